#ifndef KYV_UTIL_WORKER_THREAD_H
#define KYV_UTIL_WORKER_THREAD_H

#include "util/mutex.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>

// The worker pattern of the MQTT stack: a run flag (the loop goes on while
// it is set), a work flag (the loop works only while it is set) and one
// joinable thread running Loop(). The daemon's workers live until the
// process ends; a destroyed worker ends and joins its thread (tests).
// Threads start with SIGALRM blocked, so the heartbeat timer never cuts
// their sleeps short.
class CWorkerThread
{
public:
    explicit CWorkerThread(const char* name) : m_name(name) {}
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // pthread_create's result, logged. The system calls it once per object;
    // a second call while the thread exists answers EBUSY and starts nothing,
    // so one object never drives two loops.
    int createThread();
    // Each flag change also ends a wait of the loop's own (WakeWaits).
    void startThread();
    void stopThread();
    // Ends the loop after its pass; a Pause or a wait for work in progress
    // ends at once.
    void destroyThread();
    bool Working() const { return m_workFlag != 0; }
    bool Running() const { return m_runFlag != 0; }
    // What a loop's wait for work tests: the loop should look at its flags.
    bool Idled() const { return !Running() || !Working(); }

    // Drift-compensated pause: the period minus the pass time; 1 ms when the
    // remainder is not above 1 ms or exceeds the period (a long pass or a
    // step of the wall clock), never a pause longer than the period.
    static int64_t DriftPauseUs(int64_t periodUs, uint64_t passStartMs, uint64_t passEndMs);
    static constexpr int64_t kMinimumPauseUs = 1000;

protected:
    // The thread's whole life: usually while (Running()) { pass; pause; }.
    virtual void Loop() = 0;
    // A loop that blocks on a queue without a time bound (its stop test:
    // Idled) wakes that queue's waiters here; called after every flag change.
    virtual void WakeWaits() {}
    // Sleeps, resuming after signals, until the time is over or destroyThread.
    void Pause(int64_t microseconds);
    // Ends and joins the thread; derived destructors call it first, so the
    // loop never runs on a half-destroyed object.
    void JoinThread();

private:
    static void* threadRun(void* object);
    static constexpr size_t kThreadNameLength = 15;

    const char* m_name;
    pthread_t m_thread{};
    bool m_threadCreated = false;
    std::atomic<unsigned char> m_workFlag{0};
    std::atomic<unsigned char> m_runFlag{1};
    CMutex m_pauseMutex;
    std::condition_variable_any m_pauseChanged;
};

// A worker made of passes: each pass answers the pause (µs) that follows it.
class CPassWorker : public CWorkerThread
{
public:
    CPassWorker(const char* name, bool working) : CWorkerThread(name)
    {
        if (working)
        {
            startThread();
        }
    }

protected:
    virtual int64_t pass() = 0;
    void Loop() override
    {
        while (Running())
        {
            Pause(pass());
        }
    }
};

// GetInstance of a worker class: test, lock, test again, create; never destroyed.
template <typename T>
class CWorkerSingleton
{
public:
    static T* GetInstance()
    {
        if (m_instance.load() == nullptr)
        {
            CMutexGuard guard(m_mutex);
            if (m_instance.load() == nullptr)
            {
                m_instance.store(new T());
            }
        }
        return m_instance.load();
    }

private:
    static inline std::atomic<T*> m_instance{nullptr};
    static inline CMutex m_mutex;
};

// Microseconds of a period given in seconds in the member's own type,
// truncated as the loops use it.
template <typename Seconds>
int64_t PeriodUs(Seconds seconds)
{
    const Seconds microseconds = seconds * static_cast<Seconds>(1000) * static_cast<Seconds>(1000);
    return microseconds <= 0 ? 0 : static_cast<int64_t>(microseconds);
}

#endif
