#ifndef KYV_TOOLS_WATCHDOG_WATCHDOG_H
#define KYV_TOOLS_WATCHDOG_WATCHDOG_H

#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The daemon's heartbeat: two bytes to 127.0.0.1 on this port.
constexpr uint16_t kWatchdogHeartbeatPort = 10001;
constexpr uint8_t kWatchdogHeartbeat[2] = {0x0F, 0x0D};

extern const char* const kWatchdogKillScript;
extern const char* const kWatchdogRunScript;

// The watchdog's waits in milliseconds. The defaults are the board's.
struct WatchdogPeriods
{
    uint32_t startDelayMs = 5000;
    uint32_t limitMs = 10000; // a silence longer than this restarts the daemon
    uint32_t checkMs = 2000;
    uint32_t retryMs = 2000; // socket, bind and thread creation
};

// Test-only overrides, read by the program and honoured only on a stand-in
// board (KYV_BOARD_ROOT set), so a real board always runs the fixed periods
// and port:
//   KYV_WATCHDOG_PERIODS_MS="start,limit,check,retry"  (milliseconds)
//   KYV_WATCHDOG_PORT="port"
// A malformed value is ignored with a console line.
int ParseWatchdogPeriods(const char* text, WatchdogPeriods& periods);
WatchdogPeriods WatchdogPeriodsFromEnvironment();
uint16_t WatchdogPortFromEnvironment();

// When the daemon was last heard of, on the monotonic clock (the daemon sets
// the wall clock, so a clock step must neither fake nor hide a silence).
// Written by the receiver and by the check; lock-free.
class CHeartbeatMonitor
{
public:
    explicit CHeartbeatMonitor(uint32_t limitMs) : m_limitMs(limitMs) {}

    // A datagram whose first two bytes are 0F 0D.
    static bool IsHeartbeat(const uint8_t* data, size_t length);
    // Only the daemon on this board counts: the sender must be 127.0.0.1.
    static bool FromLoopback(const sockaddr_in& sender);

    void NoteHeartbeat(uint64_t nowMs);
    // One check at nowMs: true when the daemon has been silent for more than
    // the limit (always on the first check before any heartbeat). The check's
    // time then becomes the reference, so a restarted daemon gets a whole limit.
    bool Check(uint64_t nowMs);

private:
    static constexpr uint64_t kNever = UINT64_MAX;
    const uint32_t m_limitMs;
    std::atomic<uint64_t> m_lastMs{kNever};
};

// The watchdog program: a heartbeat receiver and a periodic check, which runs
// the daemon's kill script twice and its run script when the daemon falls
// silent.
class CWatchdog
{
public:
    using Clock = std::function<uint64_t()>;
    using Output = std::function<void(const std::string&)>;

    // port 0 binds a free port (tests; see BoundPort).
    explicit CWatchdog(const WatchdogPeriods& periods, uint16_t port = kWatchdogHeartbeatPort);
    ~CWatchdog() = default;
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

    // Set before Run. The clock is monotonic milliseconds; the output takes
    // console text as it is, line breaks included.
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    void SetOutput(Output output) { m_output = std::move(output); }

    // Waits the start delay, runs both threads and joins them. On the board
    // they never end; Stop ends them (tests). Returns 0.
    int Run();
    void Stop();

    // One check: restarts the daemon when it has been silent too long.
    void TimerFunc();

    // The port bound by the receiver, 0 until the bind succeeded.
    uint16_t BoundPort() const { return m_boundPort.load(); }

private:
    static void* receiveThread(void* object);
    static void* timerThread(void* object);
    void ReceiveLoop();
    void TimerLoop();
    // Creates a thread, retrying while creation fails; false when stopped first.
    bool CreateThread(pthread_t& thread, void* (*body)(void*), const char* name);
    int OpenSocket();
    // Waits up to ms; false when Stop was called.
    bool WaitMs(uint32_t ms);
    bool Stopping() const { return m_stop.load(); }
    void Print(const std::string& text) const;

    const WatchdogPeriods m_periods;
    const uint16_t m_port;
    CHeartbeatMonitor m_monitor;
    Clock m_clock;
    Output m_output;
    std::atomic<uint16_t> m_boundPort{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
};

#endif
