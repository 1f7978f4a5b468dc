#ifndef KYV_UTIL_WORKER_THREAD_H
#define KYV_UTIL_WORKER_THREAD_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

// The worker pattern of the MQTT stack: a run flag (the loop goes on while
// it is set), a work flag (the loop works only while it is set) and one
// joinable thread running Loop(). The daemon's workers live until the
// process ends; a destroyed worker ends and joins its thread (tests).
class CWorkerThread
{
public:
    explicit CWorkerThread(const char* name) : m_name(name) {}
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // pthread_create's result, logged.
    int createThread();
    void startThread() { m_workFlag = 1; }
    void stopThread() { m_workFlag = 0; }
    void destroyThread() { m_runFlag = 0; }
    bool Working() const { return m_workFlag != 0; }
    bool Running() const { return m_runFlag != 0; }

    // The pause after a pass of a periodic worker: the period less the
    // whole milliseconds the pass took, or 1 ms when that remainder is not
    // above 1 ms or exceeds the period (a slow pass, a clock gone back).
    static int64_t PauseUs(int64_t elapsedMs, int64_t periodUs)
    {
        const int64_t remainder = periodUs - 1000 * elapsedMs;
        return remainder > 1000 && remainder <= periodUs ? remainder : 1000;
    }

protected:
    // The thread's whole life: usually while (Running()) { pass; pause; }.
    virtual void Loop() = 0;
    // Ends and joins the thread; derived destructors call it first, so the
    // loop never runs on a half-destroyed object.
    void JoinThread();

private:
    static void* threadRun(void* object);

    const char* m_name;
    pthread_t m_thread{};
    bool m_threadCreated = false;
    std::atomic<unsigned char> m_workFlag{0};
    std::atomic<unsigned char> m_runFlag{1};
};

#endif
