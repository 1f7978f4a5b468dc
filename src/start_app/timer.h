#ifndef KYV_START_APP_TIMER_H
#define KYV_START_APP_TIMER_H

#include "util/socket_udp.h"

#include <atomic>

// The watchdog heartbeat: an interval timer raises SIGALRM every timer period
// and every (watchdog period / timer period + 1)th tick the handler sends
// 0F 0D to the watchdog on 127.0.0.1:10001. It depends on nothing but the
// process being alive. Worker threads block SIGALRM (CAlarmBlock), so the
// signal always lands on the main thread.
class CTimer
{
public:
    static constexpr unsigned int kWatchdogPort = 10001;

    CTimer();
    ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // 0 on success, -1 when the timer cannot start (a period of 0 or below
    // included: the tick threshold divides by it), else the socket's result.
    // The port is the watchdog's; tests give their own.
    int Init(int timerPeriodMs, int watchdogPeriodMs, unsigned int port = kWatchdogPort);
    // Tests only: disarms the timer and restores the default action.
    void Stop();

    static void TimerFunction(int signal);

    int timerPeriod() const { return m_timer_period; }
    int watchdogPeriod() const { return m_watchdog_period; }
    static int threshold() { return m_watchdog_trigger_threshold; }

private:
    int m_timer_period = 0;
    int m_watchdog_period = 0;

    static CSocketUdp* m_socket_heart;
    static const char m_watchdog_datas[2];
    // Touched only by Init (before the first tick) and the handler; lock-free
    // so the handler may use them.
    static std::atomic<int> m_watchdog_trigger_index;
    static std::atomic<int> m_watchdog_trigger_threshold;
};

#endif
