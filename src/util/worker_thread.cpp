#include "util/worker_thread.h"

#include "util/logger.h"

CWorkerThread::~CWorkerThread()
{
    JoinThread();
}

int CWorkerThread::createThread()
{
    const int ret = pthread_create(&m_thread, nullptr, threadRun, this);
    if (ret != 0)
    {
        KYV_LOG_ERROR("<%s> Create thread init failed, ret = %d", m_name, ret);
    }
    else
    {
        m_threadCreated = true;
        KYV_LOG_INFO("<%s> Create thread init success, ret = %d", m_name, ret);
    }
    return ret;
}

void CWorkerThread::JoinThread()
{
    destroyThread();
    if (m_threadCreated)
    {
        m_threadCreated = false;
        pthread_join(m_thread, nullptr);
    }
}

void* CWorkerThread::threadRun(void* object)
{
    static_cast<CWorkerThread*>(object)->Loop();
    return nullptr;
}
