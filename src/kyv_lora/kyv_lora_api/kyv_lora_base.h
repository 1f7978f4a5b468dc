#ifndef KYV_KYV_LORA_KYV_LORA_API_KYV_LORA_BASE_H
#define KYV_KYV_LORA_KYV_LORA_API_KYV_LORA_BASE_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The thread machinery of the mode-0 module API: three joinable threads
// (timer, serial, polling), each running one pure body of the derived class.
// A thread is joined only when it was started and not joined since, so a stop
// after a failed start, or without a start, waits for nothing; a start while
// the thread of that kind runs starts no second one.
class CKyvLoraBase
{
public:
    CKyvLoraBase() {}
    // Derived destructors stop their threads first (StopAllThreads): a body
    // must never run on a half-destroyed object.
    virtual ~CKyvLoraBase() {}
    CKyvLoraBase(const CKyvLoraBase&) = delete;
    CKyvLoraBase& operator=(const CKyvLoraBase&) = delete;

    virtual int ThreadTimer() = 0;
    virtual int ThreadSerial() = 0;
    virtual int ThreadPolling() = 0;

    // 0, or -1 after the failure line (pthread_create's code in it).
    int StartThreadTimer();
    int StartThreadSerial();
    int StartThreadPolling();
    // pthread_join's result; 0 when no thread of the kind is running.
    int JoinThreadTimer();
    int JoinThreadSerial();
    int JoinThreadPolling();

    static void* ThreadTimerFunc(void* object);
    static void* ThreadSerialFunc(void* object);
    static void* ThreadPollingFunc(void* object);

protected:
    enum EThread
    {
        kTimer,
        kSerial,
        kPolling,
        kThreadKinds,
    };

    // Sets or clears a run flag; clearing also ends a Pause in progress and
    // the polling thread's wait for link nodes, so a stop takes effect at
    // once instead of after the loop's period.
    void SetRunFlag(std::atomic<unsigned char>& flag, unsigned char value);
    // Sleeps up to `microseconds`, returning early once `flag` is clear.
    void Pause(const std::atomic<unsigned char>& flag, int64_t microseconds);
    bool Started(EThread kind) const { return m_started[kind]; }
    // Whether the kind's run flag is set. A body that returns while its flag
    // has been set again runs once more: a stop that races a start never
    // leaves the kind marked started with no thread behind it.
    virtual bool RunFlagSet(EThread kind) const
    {
        (void)kind;
        return false;
    }

    pthread_t m_tid_timer{};
    pthread_t m_tid_serial{};
    pthread_t m_tid_polling{};

private:
    int StartThread(EThread kind);
    int JoinThread(EThread kind);
    static void* Entry(void* object, EThread kind);
    void SetAlive(EThread kind, bool alive);
    pthread_t& Tid(EThread kind);

    // Start and join of one kind never overlap. One lock per kind: a thread
    // being joined may itself start a thread of another kind (a socket reset
    // from the serial thread restarts the timer) and must not wait for the joiner.
    std::mutex m_threadControl[kThreadKinds];
    std::atomic<bool> m_started[kThreadKinds] = {};
    // Whether the started thread is still inside its body (false once it
    // decided to end); the decision and the test of it share the lock.
    std::mutex m_lifeMutex;
    bool m_alive[kThreadKinds] = {};
    bool m_joining[kThreadKinds] = {};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseChanged;
};

#endif
