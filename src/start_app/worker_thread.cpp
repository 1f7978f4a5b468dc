/*
 * Runs a worker's pass() on its own POSIX thread until the run flag clears. Each pass answers the
 * pause that follows it. That pause is a timed wait on a condition variable, so destroyThread can
 * end it early. createThread and joinThread use the m_created flag so that at most one thread
 * exists per object and only it is joined.
 */
#include "start_app/worker_thread.h"

#include "util/logger.h"
#include "util/thread.h"

#include <cerrno>
#include <chrono>
#include <mutex>

CWorkerThread::CWorkerThread(const SLogForm& form, bool working) : m_form(form), m_work(working ? 1 : 0) {}

CWorkerThread::~CWorkerThread() {}

int CWorkerThread::createThread()
{
    if (m_created.exchange(true))
    {
        // The exchange sets the flag and reads the old value in one step, so two racing callers
        // cannot both create a thread.
        return EBUSY;
    }
    const int ret = CreateThreadWithoutAlarm(&m_thread, threadRun, this);
    if (ret != 0)
    {
        // Clearing the flag lets a later call try again.
        m_created = false;
        Logger::GetInstance()->logError(__FILE__, __LINE__, m_form.name,
                                        m_form.trailingSpace ? "Create thread init failed, ret = %d "
                                                             : "Create thread init failed, ret = %d",
                                        ret);
        return ret;
    }
    const char* text =
        m_form.trailingSpace ? "Create thread init success, ret = %d " : "Create thread init success, ret = %d";
    if (m_form.debugOnSuccess)
    {
        Logger::GetInstance()->logDebug(__FILE__, __LINE__, m_form.name, text, ret);
    }
    else
    {
        Logger::GetInstance()->logInfo(__FILE__, __LINE__, m_form.name, text, ret);
    }
    return ret;
}

CWorkerThread* CWorkerThread::startThread()
{
    m_work = 1;
    return this;
}

CWorkerThread* CWorkerThread::stopThread()
{
    m_work = 0;
    return this;
}

CWorkerThread* CWorkerThread::destroyThread()
{
    {
        // The run flag is cleared under the pause mutex so a waiter cannot test it and then miss
        // the notification before it sleeps.
        CMutexGuard guard(m_pauseMutex);
        m_run = 0;
    }
    m_pauseChanged.notify_all();
    return this;
}

void CWorkerThread::joinThread()
{
    // Joins only when a thread exists, and at most once.
    if (m_created.exchange(false))
    {
        pthread_join(m_thread, nullptr);
    }
}

int64_t CWorkerThread::DriftPauseUs(int64_t periodUs, uint64_t passStartMs, uint64_t passEndMs)
{
    // Unsigned difference: a clock stepped back gives a huge pass time.
    const int64_t passUs = static_cast<int64_t>((passEndMs - passStartMs) * 1000);
    const int64_t remainder = periodUs - passUs;
    // For example, a 10 s period with a 200 ms pass gives 9,800,000 µs; a 10.5 s pass leaves a
    // negative remainder and gives 1000 µs.
    if (passEndMs < passStartMs || remainder <= kMinimumPauseUs || remainder > periodUs)
    {
        return kMinimumPauseUs;
    }
    return remainder;
}

void* CWorkerThread::threadRun(void* object)
{
    static_cast<CWorkerThread*>(object)->loop();
    return nullptr;
}

void CWorkerThread::loop()
{
    // Only the run flag ends the loop; the work flag is not read here.
    while (m_run.load() != 0)
    {
        pause(pass());
    }
}

void CWorkerThread::pause(int64_t microseconds)
{
    // A zero or negative pause starts the next pass at once.
    if (microseconds <= 0)
    {
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    std::unique_lock<CMutex> lock(m_pauseMutex);
    m_pauseChanged.wait_until(lock, until, [this] { return m_run.load() == 0; });
}
