#ifndef KYV_UTIL_THREAD_H
#define KYV_UTIL_THREAD_H

#include <pthread.h>
#include <signal.h>

// Base of a detached worker thread with a virtual body. The object must
// outlive its body.
class CThread
{
public:
    CThread() {}
    virtual ~CThread() {}
    virtual void Run() = 0;

    int StartThread();
    void JoinThread();
    static void* ThreadFunc(void* object);

private:
    pthread_t m_thread{};
    pthread_attr_t m_attr{};
};

// Holds SIGALRM blocked in the calling thread while it lives. Threads created
// meanwhile inherit the block, so the heartbeat timer's signal always lands
// on the main thread and never cuts a worker's sleep or read short.
class CAlarmBlock
{
public:
    CAlarmBlock();
    ~CAlarmBlock();
    CAlarmBlock(const CAlarmBlock&) = delete;
    CAlarmBlock& operator=(const CAlarmBlock&) = delete;

private:
    sigset_t m_previous;
};

// pthread_create with default attributes and SIGALRM blocked in the new thread.
int CreateThreadWithoutAlarm(pthread_t* thread, void* (*body)(void*), void* argument);

#endif
