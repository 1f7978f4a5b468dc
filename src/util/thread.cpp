/*
 * Starts detached pthreads that run CThread::Run through ThreadFunc. Creation happens inside a
 * CAlarmBlock scope, so the new threads inherit a blocked SIGALRM. CAlarmBlock saves the caller's
 * mask and restores it on destruction. CreateThreadWithoutAlarm applies the same scope to a plain
 * pthread_create.
 */
#include "util/thread.h"

#include <cstdio>

int CThread::StartThread()
{
    int ret = pthread_attr_init(&m_attr);
    if (ret != 0)
    {
        printf("<ERROR>\t<Util>\tCreate thread failed, ret = %d\n", ret);
        return ret;
    }
    ret = pthread_attr_setdetachstate(&m_attr, PTHREAD_CREATE_DETACHED);
    if (ret != 0)
    {
        printf("<ERROR>\t<Util>\tCreate thread failed, ret = %d\n", ret);
        pthread_attr_destroy(&m_attr);
        return ret;
    }
    {
        // A new thread copies the creator's signal mask at pthread_create, so the block need only
        // cover the call. The creator's own mask is restored when the scope ends.
        CAlarmBlock alarmBlock;
        ret = pthread_create(&m_thread, &m_attr, ThreadFunc, this);
    }
    if (ret != 0)
    {
        printf("<ERROR>\t<Util>\tCreate thread failed, ret = %d\n", ret);
    }
    else
    {
        printf("<INFO>\t<Util>\tCreate thread success, ret = %d\n", ret);
    }
    fflush(stdout);
    // Destroying the attributes after creation does not affect the thread already started with
    // them.
    pthread_attr_destroy(&m_attr);
    return ret;
}

void CThread::JoinThread()
{
    // The thread runs detached: joining it is undefined once it has ended, so
    // there is nothing to wait for here.
    puts("<INFO>\t<Util>\tThread join!");
}

void* CThread::ThreadFunc(void* object)
{
    puts("<INFO>\t<Util>\tThread start!");
    static_cast<CThread*>(object)->Run();
    puts("<INFO>\t<Util>\tThread end!");
    fflush(stdout);
    return nullptr;
}

CAlarmBlock::CAlarmBlock()
{
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    // The previous mask is saved so the restore puts back exactly what the caller had, including a
    // SIGALRM it had blocked itself.
    pthread_sigmask(SIG_BLOCK, &alarm, &m_previous);
}

CAlarmBlock::~CAlarmBlock()
{
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

int CreateThreadWithoutAlarm(pthread_t* thread, void* (*body)(void*), void* argument)
{
    CAlarmBlock alarmBlock;
    return pthread_create(thread, nullptr, body, argument);
}
