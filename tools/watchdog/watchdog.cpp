/*
 * Keeps the gateway daemon running. A receiver thread listens on a loopback UDP port for heartbeat
 * datagrams and stamps each one's arrival time in CHeartbeatMonitor. A timer thread checks that
 * stamp every checkMs and, when it is older than limitMs, runs the kill script twice and the run
 * script once. The threads share the monitor's atomic stamp, the stop flag and the bound-port
 * atomic. Every sleep and retry goes through WaitMs on one condition variable, so Stop wakes them
 * all. Periods and port are taken from the environment only when KYV_BOARD_ROOT is set and
 * non-empty.
 */
#include "watchdog/watchdog.h"

#include "util/board.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Both paths go through CBoard::Path before they are run.
const char* const kWatchdogKillScript = "/home/zelmor_kyv/kill_kyv.sh";
const char* const kWatchdogRunScript = "/home/zelmor_kyv/run_kyv.sh";

namespace {

const char* const kPeriodsVariable = "KYV_WATCHDOG_PERIODS_MS";
const char* const kPortVariable = "KYV_WATCHDOG_PORT";
// recvfrom cuts longer datagrams to this size. IsHeartbeat compares only their leading bytes.
const size_t kReceiveBufferSize = 64;
// Longest wait an override may ask for: a day.
const uint64_t kMaxOverrideMs = 86400000;
// The receiver looks at the stop flag this often while no datagram comes.
const int kReceivePollMs = 200;

// Owns one socket descriptor.
class CSocketFd
{
public:
    CSocketFd() = default;
    ~CSocketFd()
    {
        if (m_fd >= 0)
        {
            close(m_fd);
        }
    }
    CSocketFd(const CSocketFd&) = delete;
    CSocketFd& operator=(const CSocketFd&) = delete;

    // Closes any descriptor already held before taking the new one. A negative fd leaves the
    // holder empty.
    void Reset(int fd)
    {
        if (m_fd >= 0)
        {
            close(m_fd);
        }
        m_fd = fd;
    }
    int Get() const { return m_fd; }

private:
    int m_fd = -1;
};

// steady_clock, so wall-clock changes cannot fake or hide a silence.
uint64_t MonotonicMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Reads decimal digits up to `end` (or the string's end); no sign, no blanks.
bool ParseDecimal(const char*& text, char end, uint64_t max, uint64_t& value)
{
    // Leaves text on the terminator or on the first bad character, for the caller to check. The
    // test after each digit stops the parse once the value passes max, which keeps it far from
    // overflow for the maxima used here. An empty field, as in ",5", returns false.
    value = 0;
    const char* start = text;
    while (*text != '\0' && *text != end)
    {
        if (*text < '0' || *text > '9')
        {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        if (value > max)
        {
            return false;
        }
        ++text;
    }
    return text != start;
}

// Environment overrides are read only on a board marked this way.
bool OnStandInBoard()
{
    const char* root = std::getenv("KYV_BOARD_ROOT");
    return root != nullptr && root[0] != '\0';
}

} // namespace

// Expects exactly four comma-separated decimals: start delay, limit, check period and retry
// period, each at most a day, with nothing after the fourth. For example, "0,3000,500,100" gives
// no start delay, a 3 s limit, a check every 500 ms and a retry every 100 ms. "0,3000,500" and
// "1,2,3,4," both fail. periods is written only on success.
int ParseWatchdogPeriods(const char* text, WatchdogPeriods& periods)
{
    if (text == nullptr)
    {
        return -1;
    }
    uint64_t values[4] = {};
    for (size_t i = 0; i < 4; ++i)
    {
        const bool last = i == 3;
        if (!ParseDecimal(text, last ? '\0' : ',', kMaxOverrideMs, values[i]))
        {
            return -1;
        }
        if (!last)
        {
            if (*text != ',')
            {
                return -1;
            }
            ++text;
        }
    }
    // No start delay is fine; a zero limit or period is not.
    if (*text != '\0' || values[1] == 0 || values[2] == 0 || values[3] == 0)
    {
        return -1;
    }
    periods.startDelayMs = static_cast<uint32_t>(values[0]);
    periods.limitMs = static_cast<uint32_t>(values[1]);
    periods.checkMs = static_cast<uint32_t>(values[2]);
    periods.retryMs = static_cast<uint32_t>(values[3]);
    return 0;
}

WatchdogPeriods WatchdogPeriodsFromEnvironment()
{
    WatchdogPeriods periods;
    const char* text = std::getenv(kPeriodsVariable);
    if (!OnStandInBoard() || text == nullptr)
    {
        return periods;
    }
    if (ParseWatchdogPeriods(text, periods) != 0)
    {
        printf("<Watchdog>\tIgnored malformed %s\n", kPeriodsVariable);
        fflush(stdout);
        // A malformed value falls back to all the defaults.
        return WatchdogPeriods();
    }
    return periods;
}

uint16_t WatchdogPortFromEnvironment()
{
    const char* text = std::getenv(kPortVariable);
    if (!OnStandInBoard() || text == nullptr)
    {
        return kWatchdogHeartbeatPort;
    }
    uint64_t port = 0;
    // Port 0 is rejected along with anything above 65535 or any non-digit.
    if (!ParseDecimal(text, '\0', 65535, port) || port == 0)
    {
        printf("<Watchdog>\tIgnored malformed %s\n", kPortVariable);
        fflush(stdout);
        return kWatchdogHeartbeatPort;
    }
    return static_cast<uint16_t>(port);
}

bool CHeartbeatMonitor::IsHeartbeat(const uint8_t* data, size_t length)
{
    return data != nullptr && length >= sizeof(kWatchdogHeartbeat) &&
           std::memcmp(data, kWatchdogHeartbeat, sizeof(kWatchdogHeartbeat)) == 0;
}

bool CHeartbeatMonitor::FromLoopback(const sockaddr_in& sender)
{
    return sender.sin_family == AF_INET && sender.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

void CHeartbeatMonitor::NoteHeartbeat(uint64_t nowMs)
{
    m_lastMs.store(nowMs);
}

// A never-stamped monitor counts as silent, so the first check restarts the daemon when no
// heartbeat has arrived. The stamp then moves to the check's time, so a further restart needs
// another full limit. For example, with a 3000 ms limit, a heartbeat at 1000 and a check at 4500,
// a restart happens and the next one can come only at a check after 7500.
bool CHeartbeatMonitor::Check(uint64_t nowMs)
{
    uint64_t last = m_lastMs.load();
    // A heartbeat noted after this check read the clock is no silence.
    if (last != kNever && (last >= nowMs || nowMs - last <= m_limitMs))
    {
        return false;
    }
    // The check's time becomes the reference, unless a heartbeat came in
    // meanwhile: that one is newer and stays.
    m_lastMs.compare_exchange_strong(last, nowMs);
    return true;
}

// The clock and output are held as callables, defaulted here to the monotonic clock and to stdout
// flushed after each text.
CWatchdog::CWatchdog(const WatchdogPeriods& periods, uint16_t port)
    : m_periods(periods), m_port(port), m_monitor(periods.limitMs), m_clock(MonotonicMs),
      m_output([](const std::string& text) {
          fputs(text.c_str(), stdout);
          fflush(stdout);
      })
{
}

// Waits the start delay first. A Stop during that wait ends Run with 0 before any thread starts.
// The timer thread is created only after the receiver exists, and each thread is joined only if it
// was created.
int CWatchdog::Run()
{
    if (!WaitMs(m_periods.startDelayMs))
    {
        return 0;
    }
    Print("***************************** Init Watchdog **************************\n");
    pthread_t receiver{};
    pthread_t timer{};
    const bool haveReceiver = CreateThread(receiver, receiveThread, "receiveThread");
    const bool haveTimer = haveReceiver && CreateThread(timer, timerThread, "timerThread");
    if (haveTimer)
    {
        // The board's text: the line break comes before the "s".
        Print("<Watchdog>\tMax timeout of sniffer heart is:" + std::to_string(m_periods.limitMs / 1000) + "\ns");
    }
    if (haveReceiver)
    {
        pthread_join(receiver, nullptr);
    }
    if (haveTimer)
    {
        pthread_join(timer, nullptr);
    }
    return 0;
}

// The flag is set under the wait mutex before notifying. Otherwise a thread between checking the
// predicate and sleeping could miss the wake-up and sleep out its full period.
void CWatchdog::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_stop.store(true);
    }
    m_wake.notify_all();
}

void CWatchdog::TimerFunc()
{
    if (!m_monitor.Check(m_clock()))
    {
        return;
    }
    // The scripts' results say nothing the next check would not.
    const std::string killScript = CBoard::Path(kWatchdogKillScript);
    CBoard::Run({killScript});
    CBoard::Run({killScript});
    CBoard::Run({CBoard::Path(kWatchdogRunScript)});
    Print("<Watchdog>\tDouble mode sniffer was die,already restart!\n");
}

// pthread entry points. object is the CWatchdog that CreateThread passes as this.
void* CWatchdog::receiveThread(void* object)
{
    static_cast<CWatchdog*>(object)->ReceiveLoop();
    return nullptr;
}

void* CWatchdog::timerThread(void* object)
{
    static_cast<CWatchdog*>(object)->TimerLoop();
    return nullptr;
}

// Retries every retryMs until creation works or Stop is called, reporting the failure only once.
bool CWatchdog::CreateThread(pthread_t& thread, void* (*body)(void*), const char* name)
{
    bool reported = false;
    while (pthread_create(&thread, nullptr, body, this) != 0)
    {
        if (!reported)
        {
            Print(std::string("<Watchdog>\tCreate watchdog ") + name + " error!\n");
            reported = true;
        }
        if (!WaitMs(m_periods.retryMs))
        {
            return false;
        }
    }
    Print(std::string("<Watchdog>\tCreate watchdog ") + name + " success!\n");
    return true;
}

int CWatchdog::OpenSocket()
{
    // Close-on-exec: the daemon started by the run script must not inherit
    // the heartbeat port.
    int fd = -1;
    // Retries every retryMs. A Stop during the wait returns -1, which ReceiveLoop treats as no
    // socket.
    while ((fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0)
    {
        if (!WaitMs(m_periods.retryMs))
        {
            return -1;
        }
    }
    return fd;
}

void CWatchdog::ReceiveLoop()
{
    CSocketFd socketFd;
    socketFd.Reset(OpenSocket());
    const int fd = socketFd.Get();
    if (fd < 0)
    {
        return;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));

    // Only the daemon on this board may keep it alive: listen on loopback.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool reported = false;
    while (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        if (!reported)
        {
            Print("<Watchdog>\tWatchdog bind listen port failed!\n");
            reported = true;
        }
        if (!WaitMs(m_periods.retryMs))
        {
            return;
        }
    }
    sockaddr_in bound = {};
    socklen_t boundLength = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    // Records the port actually bound, so other threads can read it through the atomic.
    m_boundPort.store(ntohs(bound.sin_port));
    Print("<Watchdog>\tWatchdog bind listen port:" + std::to_string(ntohs(bound.sin_port)) + "\n");

    uint8_t buffer[kReceiveBufferSize];
    // The 200 ms poll timeout lets the loop see Stop soon even with no traffic. A poll failure
    // other than EINTR waits retryMs and ends the loop only if Stop comes during that wait.
    while (!Stopping())
    {
        pollfd ready = {fd, POLLIN, 0};
        const int events = poll(&ready, 1, kReceivePollMs);
        if (events < 0 && errno != EINTR && !WaitMs(m_periods.retryMs))
        {
            return;
        }
        if (events <= 0)
        {
            continue;
        }
        sockaddr_in sender = {};
        socklen_t senderLength = sizeof(sender);
        const ssize_t got =
            recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got < 0)
        {
            continue;
        }
        // Datagrams from any non-loopback sender are logged and dropped without touching the
        // monitor.
        if (!CHeartbeatMonitor::FromLoopback(sender))
        {
            char text[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
            Print(std::string("<Watchdog>\tWatchdog ignored a datagram from ") + text + "\n");
            continue;
        }
        if (CHeartbeatMonitor::IsHeartbeat(buffer, static_cast<size_t>(got)))
        {
            // The stamp is the arrival time on the same clock the timer checks against.
            m_monitor.NoteHeartbeat(m_clock());
            Print("<Watchdog>\tWatchdog receive sniffer heart beat!\n");
        }
    }
}

void CWatchdog::TimerLoop()
{
    // do-while, so the first check runs at once. With no heartbeat yet, that first check restarts
    // the daemon.
    do
    {
        TimerFunc();
    } while (WaitMs(m_periods.checkMs));
}

// Returns true when the full period passes and false once Stop is called. The predicate is checked
// before sleeping, so an earlier Stop returns false at once.
bool CWatchdog::WaitMs(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void CWatchdog::Print(const std::string& text) const
{
    m_output(text);
}
