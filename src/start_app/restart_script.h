#ifndef KYV_START_APP_RESTART_SCRIPT_H
#define KYV_START_APP_RESTART_SCRIPT_H

// The board script that restarts the daemon in the stored mode.
constexpr const char* kRestartScript = "/home/zelmor_kyv/restart_kyv.sh";

// Runs the restart script (no shell, no arguments); its exit status, or -1
// when it could not be started.
int RunRestartScript();

// Reboots the board with the "reboot" command.
int RunBoardReboot();

#endif
