#ifndef KYV_UTIL_THREAD_H
#define KYV_UTIL_THREAD_H

#include <pthread.h>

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

#endif
