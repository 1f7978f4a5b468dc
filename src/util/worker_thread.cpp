/*
 * Runs a worker's Loop on one joinable thread named after the worker, created with SIGALRM
 * blocked. startThread and stopThread flip the work flag. destroyThread clears the run flag under
 * the pause mutex and wakes both Pause and the derived class's own waits. JoinThread then joins at
 * most once, and the destructor calls it.
 */
#include "util/worker_thread.h"

#include "util/logger.h"
#include "util/thread.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

CWorkerThread::~CWorkerThread()
{
    JoinThread();
}

int CWorkerThread::createThread()
{
    if (m_threadCreated)
    {
        // A second create while a thread exists starts nothing and leaves the existing thread
        // untouched.
        return EBUSY;
    }
    const int ret = CreateThreadWithoutAlarm(&m_thread, threadRun, this);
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
    // The flag is cleared before joining, so a repeated JoinThread never joins the same thread
    // twice.
    if (m_threadCreated)
    {
        m_threadCreated = false;
        pthread_join(m_thread, nullptr);
    }
}

void* CWorkerThread::threadRun(void* object)
{
    CWorkerThread* worker = static_cast<CWorkerThread*>(object);
    // The worker's name (cut to the kernel's 15 characters) shows in top,
    // perf and /proc, so a busy thread can be told from the others.
    pthread_setname_np(pthread_self(), std::string(worker->m_name).substr(0, kThreadNameLength).c_str());
    worker->Loop();
    return nullptr;
}

void CWorkerThread::startThread()
{
    m_workFlag = 1;
    WakeWaits();
}

void CWorkerThread::stopThread()
{
    m_workFlag = 0;
    WakeWaits();
}

void CWorkerThread::destroyThread()
{
    {
        // The flag is cleared under the pause mutex, so a Pause between its predicate test and its
        // sleep cannot miss the notify.
        CMutexGuard guard(m_pauseMutex);
        m_runFlag = 0;
    }
    m_pauseChanged.notify_all();
    WakeWaits();
}

void CWorkerThread::Pause(int64_t microseconds)
{
    if (microseconds <= 0)
    {
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    std::unique_lock<CMutex> lock(m_pauseMutex);
    // The deadline is on the steady clock, so wall-clock steps do not change the pause. The
    // predicate absorbs spurious wake-ups, and a cleared run flag ends the wait early.
    m_pauseChanged.wait_until(lock, until, [this] { return m_runFlag.load() == 0; });
}

int64_t CWorkerThread::DriftPauseUs(int64_t periodUs, uint64_t passStartMs, uint64_t passEndMs)
{
    // An end before the start means the wall clock stepped back, so the shortest pause is used.
    if (passEndMs < passStartMs)
    {
        return kMinimumPauseUs;
    }
    // For example, a period of 100000 µs and a 30 ms pass leave 70000 µs. A 150 ms pass gives
    // -50000, which becomes 1000.
    const int64_t remainder = periodUs - static_cast<int64_t>((passEndMs - passStartMs) * 1000);
    return remainder <= kMinimumPauseUs || remainder > periodUs ? kMinimumPauseUs : remainder;
}
