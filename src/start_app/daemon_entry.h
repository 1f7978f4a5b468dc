#ifndef KYV_START_APP_DAEMON_ENTRY_H
#define KYV_START_APP_DAEMON_ENTRY_H

// The daemon's start after its heartbeat timer: loads the configuration
// store, reads the net connect mode and brings up the chosen stack. Runs on a
// thread of its own (SIGALRM blocked) so the heartbeat signal never cuts a
// start-up exchange short; returns when the stack's threads run.
// Answers the net connect mode it acted on.
int StartDaemonStacks();

// Net connect modes.
constexpr int kModeConfigurator = 0;
constexpr int kModeMqtt = 1;

#endif
