#ifndef KYV_UTIL_MUTEX_H
#define KYV_UTIL_MUTEX_H

#include <pthread.h>

// The daemon's lock: a default (normal, non-recursive) POSIX mutex.
// lock()/unlock() make it usable with std::lock_guard and std::unique_lock.
class CMutex
{
public:
    CMutex();
    // Left undestroyed on purpose: static instances may still be held by a
    // worker thread while the process exits.
    ~CMutex() {}
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    int Lock();
    int Unlock();

    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    pthread_mutex_t m_mutex;
};

// Scoped hold of a CMutex.
class CMutexGuard
{
public:
    explicit CMutexGuard(CMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CMutexGuard() { m_mutex.Unlock(); }
    CMutexGuard(const CMutexGuard&) = delete;
    CMutexGuard& operator=(const CMutexGuard&) = delete;

private:
    CMutex& m_mutex;
};

#endif
