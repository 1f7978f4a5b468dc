/*
 * Drives the watchdog heartbeat from SIGALRM. Init derives a tick threshold, aims the UDP socket,
 * installs the handler and arms a repeating real-time timer. The handler shares only lock-free
 * counters, the socket pointer and the two-byte message with Init. Init must run after
 * construction, because the constructor creates the socket the handler sends through.
 */
#include "start_app/timer.h"

#include <sys/time.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

CSocketUdp* CTimer::m_socket_heart = nullptr;
const char CTimer::m_watchdog_datas[2] = {0x0F, 0x0D};
std::atomic<int> CTimer::m_watchdog_trigger_index{0};
std::atomic<int> CTimer::m_watchdog_trigger_threshold{0};

static_assert(std::atomic<int>::is_always_lock_free, "the SIGALRM handler needs lock-free counters");

CTimer::CTimer()
{
    m_socket_heart = new CSocketUdp();
    m_watchdog_trigger_index = 0;
    m_watchdog_trigger_threshold = 0;
}

CTimer::~CTimer()
{
    Stop();
    delete m_socket_heart;
    m_socket_heart = nullptr;
}

int CTimer::Init(int timerPeriodMs, int watchdogPeriodMs, unsigned int port)
{
    m_timer_period = timerPeriodMs;
    m_watchdog_period = watchdogPeriodMs;
    if (timerPeriodMs <= 0)
    {
        printf("<ERROR>\t<Timer>\tsetitimer error: %d\n", EINVAL);
        fflush(stdout);
        return -1;
    }
    // For example, a 100 ms timer with a 1000 ms watchdog period gives threshold 10. Ticks 1 to 10
    // raise the index to 10, and the 11th tick sends and resets it. A watchdog period shorter than
    // the timer period gives 0, which sends on every tick.
    m_watchdog_trigger_threshold = watchdogPeriodMs / timerPeriodMs;
    m_watchdog_trigger_index = 0;
    // The socket is aimed before the first tick can use it (the first tick
    // comes 1 s after the timer starts).
    const int socketResult = m_socket_heart->InitIp("127.0.0.1", port);

    struct sigaction action = {};
    action.sa_handler = TimerFunction;
    sigemptyset(&action.sa_mask);
    // Interrupted calls of the main thread resume instead of failing.
    action.sa_flags = SA_RESTART;
    // The handler is installed before the timer is armed, so no tick meets the default action,
    // which would end the process.
    sigaction(SIGALRM, &action, nullptr);

    struct itimerval value = {};
    value.it_value.tv_sec = 1;
    value.it_value.tv_usec = 0;
    value.it_interval.tv_sec = timerPeriodMs / 1000;
    // The period is split into seconds and remaining microseconds: 1500 ms gives 1 s and 500000
    // µs, and 10 ms gives 0 s and 10000 µs.
    value.it_interval.tv_usec = timerPeriodMs * 1000 - value.it_interval.tv_sec * 1000000;
    if (setitimer(ITIMER_REAL, &value, nullptr) != 0)
    {
        printf("<ERROR>\t<Timer>\tsetitimer error: %d\n", errno);
        fflush(stdout);
        return -1;
    }
    puts("<INFO>\t<Timer>\tsetitimer start sucess!");
    fflush(stdout);
    return socketResult;
}

void CTimer::Stop()
{
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);
}

void CTimer::TimerFunction(int)
{
    // errno is saved and restored because Sendto may change it under the interrupted main thread.
    const int saved = errno;
    if (m_watchdog_trigger_index.load() < m_watchdog_trigger_threshold.load())
    {
        m_watchdog_trigger_index.fetch_add(1);
    }
    else
    {
        if (m_socket_heart != nullptr)
        {
            m_socket_heart->Sendto(m_watchdog_datas, sizeof(m_watchdog_datas));
        }
        m_watchdog_trigger_index = 0;
    }
    errno = saved;
}
