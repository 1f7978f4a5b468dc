#ifndef KYV_START_APP_WORKER_THREAD_H
#define KYV_START_APP_WORKER_THREAD_H

#include "util/mutex.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>

// The mode-1 stack's worker pattern: a run flag (the loop runs while it is
// set), a work flag (the loop works only while it is set, else idles through
// its pauses) and one POSIX thread that repeats pass() and sleeps the pause
// pass() returns. Threads are created with SIGALRM blocked; pauses wait on a
// condition variable, so no signal shortens them and destroyThread ends them.
class CWorkerThread
{
public:
    struct SLogForm
    {
        const char* name;
        bool debugOnSuccess;  // success line at debug level instead of info
        bool trailingSpace;   // "ret = %d " instead of "ret = %d"
    };

    CWorkerThread(const SLogForm& form, bool working);
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Starts the thread; the result of pthread_create. The system calls it
    // once per object; a second call while the thread exists does nothing
    // and answers EBUSY, so one object never drives two loops.
    int createThread();
    CWorkerThread* startThread();
    CWorkerThread* stopThread();
    // Ends the loop after its current pass; the pause is cut short.
    CWorkerThread* destroyThread();
    // Tests only: waits for the ended thread (after destroyThread).
    void joinThread();

    bool working() const { return m_work.load() != 0; }
    bool running() const { return m_run.load() != 0; }

    // Drift-compensated pause: the period minus the pass time; 1 ms when the
    // remainder is not above 1 ms or exceeds the period (a long pass or a
    // step of the wall clock), never a pause longer than the period.
    static int64_t DriftPauseUs(int64_t periodUs, uint64_t passStartMs, uint64_t passEndMs);

    static constexpr int64_t kMinimumPauseUs = 1000;

protected:
    // One pass; answers the pause that follows it, in microseconds.
    virtual int64_t pass() = 0;

private:
    static void* threadRun(void* object);
    void loop();
    void pause(int64_t microseconds);

    SLogForm m_form;
    pthread_t m_thread{};
    std::atomic<bool> m_created{false};
    std::atomic<unsigned char> m_work;
    std::atomic<unsigned char> m_run{1};
    CMutex m_pauseMutex;
    std::condition_variable_any m_pauseChanged;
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
