#include "watchdog/watchdog.h"

// kyv_watchdog: starts the gateway daemon and restarts it whenever its
// heartbeat stops. Takes no arguments; the periods and the port are the
// board's unless a stand-in board asks for test ones (see watchdog.h).
int main()
{
    CWatchdog watchdog(WatchdogPeriodsFromEnvironment(), WatchdogPortFromEnvironment());
    return watchdog.Run();
}
