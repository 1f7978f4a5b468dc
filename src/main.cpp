// kyv_gateway: the gateway daemon.
#include "start_app/daemon_entry.h"
#include "start_app/timer.h"
#include "util/logger.h"
#include "util/thread.h"

#include <unistd.h>

namespace {

constexpr int kTimerPeriodMs = 100;
constexpr int kWatchdogPeriodMs = 2000;

void* StartUp(void*)
{
    StartDaemonStacks();
    return nullptr;
}

} // namespace

int main(int, char**)
{
    // The heartbeat first: it must run whatever the start-up does.
    CTimer timer;
    if (timer.Init(kTimerPeriodMs, kWatchdogPeriodMs) == 0)
    {
        KYV_LOG_INFO("***************************** Init Timer Success **************************");
    }
    else
    {
        KYV_LOG_ERROR("***************************** Init Timer Failed  **************************");
    }
    // The main thread only takes the timer's signal from here on; every
    // other thread blocks it.
    pthread_t startUp;
    if (CreateThreadWithoutAlarm(&startUp, StartUp, nullptr) != 0)
    {
        StartUp(nullptr);
    }
    for (;;)
    {
        sleep(1000);
    }
}
