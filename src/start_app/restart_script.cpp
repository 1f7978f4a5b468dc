/*
 * Runs the board's restart script or reboot command through CBoard::Run and passes back its
 * result.
 */
#include "start_app/restart_script.h"

#include "util/board.h"

int RunRestartScript()
{
    return CBoard::Run({CBoard::Path(kRestartScript)});
}

int RunBoardReboot()
{
    return CBoard::Run({"reboot"});
}
