/*
 * Creates the process-wide StatusManager on first use, testing the pointer again under the mutex
 * so concurrent first callers share one object.
 */
#include "start_app/status_manager.h"

std::atomic<StatusManager*> StatusManager::m_instance{nullptr};
CMutex StatusManager::m_mutex;

StatusManager* StatusManager::GetInstance()
{
    if (m_instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance == nullptr)
        {
            m_instance = new StatusManager();
        }
    }
    return m_instance;
}
