/*
 * Thin wrappers over one default POSIX mutex; Lock and Unlock return pthread's error code
 * unchanged.
 */
#include "util/mutex.h"

CMutex::CMutex()
{
    pthread_mutex_init(&m_mutex, nullptr);
}

int CMutex::Lock()
{
    return pthread_mutex_lock(&m_mutex);
}

int CMutex::Unlock()
{
    return pthread_mutex_unlock(&m_mutex);
}
