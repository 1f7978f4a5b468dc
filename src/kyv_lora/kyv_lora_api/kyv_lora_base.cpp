/*
 * Starts, reaps and joins the three worker threads of one object, each looping on its derived body
 * until a join or a cleared run flag ends it. Start and join of one kind serialize on that kind's
 * control mutex. m_lifeMutex guards m_alive and m_joining, so a thread's decision to end and
 * StartThread's test of that decision never interleave. kThreadTexts, kEntries and Tid are all
 * indexed by EThread, so their orders must match the enum's.
 */
#include "kyv_lora/kyv_lora_api/kyv_lora_base.h"

#include "data_container/slist_node.h"

#include "util/thread.h"

#include <chrono>
#include <cstdio>

namespace {

struct SThreadTexts
{
    const char* name; // shown by top and ps (at most 15 characters)
    const char* entry;
    const char* createFailed;
    const char* created;
};

const SThreadTexts kThreadTexts[] = {
    {"KyvLoraTimer", "<INFO>\t<Kyv Lora>\tThread timer start!", "<ERROR>\t<Kyv Lora>\tCreate thread timer failed, ret = %d\n",
     "<INFO>\t<Kyv Lora>\tCreate thread timer success, ret = %d\n"},
    {"KyvLoraSerial", "<INFO>\t<Kyv Lora>\tThread serial start!", "<ERROR>\t<Kyv Lora>\tCreate thread serial failed, ret = %d\n",
     "<INFO>\t<Kyv Lora>\tCreate thread serial success, ret = %d\n"},
    {"KyvLoraPolling", "<INFO>\t<Kyv Lora>\tThread Polling start!",
     "<ERROR>\t<Kyv Lora>\tCreate thread polling failed, ret = %d\n",
     "<INFO>\t<Kyv Lora>\tCreate thread polling success, ret = %d\n"},
};

void* (*const kEntries[])(void*) = {CKyvLoraBase::ThreadTimerFunc, CKyvLoraBase::ThreadSerialFunc,
                                    CKyvLoraBase::ThreadPollingFunc};

} // namespace

pthread_t& CKyvLoraBase::Tid(EThread kind)
{
    pthread_t* const tids[] = {&m_tid_timer, &m_tid_serial, &m_tid_polling};
    // Valid only for the three thread kinds; kThreadKinds itself would index past the array.
    return *tids[kind];
}

int CKyvLoraBase::StartThread(EThread kind)
{
    std::lock_guard<std::mutex> lock(m_threadControl[kind]);
    // Started but no longer alive means the thread left Entry on a cleared flag and must still be
    // joined before its id is reused.
    if (m_started[kind])
    {
        {
            std::lock_guard<std::mutex> life(m_lifeMutex);
            if (m_alive[kind])
            {
                // The running loop goes on with its flag set again.
                return 0;
            }
        }
        // It ended on a cleared flag without a join: reaped, then started anew.
        pthread_join(Tid(kind), nullptr);
        m_started[kind] = false;
    }
    // Marked alive before the thread exists: a thread that ends at once clears the mark itself,
    // and setting it after creation could overwrite that.
    SetAlive(kind, true);
    const int ret = CreateThreadWithoutAlarm(&Tid(kind), kEntries[kind], this);
    // Both texts print pthread_create's code, which is 0 on success.
    std::printf(ret != 0 ? kThreadTexts[kind].createFailed : kThreadTexts[kind].created, ret);
    std::fflush(stdout);
    if (ret != 0)
    {
        SetAlive(kind, false);
        return -1;
    }
    // Named here rather than in the thread, so the name is there once the start returns.
    pthread_setname_np(Tid(kind), kThreadTexts[kind].name);
    m_started[kind] = true;
    return 0;
}

int CKyvLoraBase::JoinThread(EThread kind)
{
    std::lock_guard<std::mutex> lock(m_threadControl[kind]);
    if (!m_started[kind])
    {
        return 0;
    }
    {
        // A join in progress ends the thread whatever its flag says now.
        std::lock_guard<std::mutex> life(m_lifeMutex);
        // Set under the life lock so Entry's end-of-body test sees it; the join still waits for
        // the running body to return by itself.
        m_joining[kind] = true;
    }
    const int ret = pthread_join(Tid(kind), nullptr);
    {
        std::lock_guard<std::mutex> life(m_lifeMutex);
        m_joining[kind] = false;
        m_alive[kind] = false;
    }
    m_started[kind] = false;
    return ret;
}

void* CKyvLoraBase::Entry(void* object, EThread kind)
{
    CKyvLoraBase* self = static_cast<CKyvLoraBase*>(object);
    std::puts(kThreadTexts[kind].entry);
    std::fflush(stdout);
    // Each turn runs the body once; the body's own loop decides how long one turn lasts.
    for (;;)
    {
        switch (kind)
        {
        case kTimer:
            self->ThreadTimer();
            break;
        case kSerial:
            self->ThreadSerial();
            break;
        default:
            self->ThreadPolling();
            break;
        }
        std::lock_guard<std::mutex> life(self->m_lifeMutex);
        // This test and the clearing of m_alive share the lock with StartThread, so a start either
        // finds the thread alive and leaves it running, or finds it ended and reaps it. With the
        // base RunFlagSet, which returns false, the body runs exactly once.
        if (self->m_joining[kind] || !self->RunFlagSet(kind))
        {
            self->m_alive[kind] = false;
            return nullptr;
        }
    }
}

void CKyvLoraBase::SetAlive(EThread kind, bool alive)
{
    std::lock_guard<std::mutex> life(m_lifeMutex);
    m_alive[kind] = alive;
}

int CKyvLoraBase::StartThreadTimer() { return StartThread(kTimer); }
int CKyvLoraBase::StartThreadSerial() { return StartThread(kSerial); }
int CKyvLoraBase::StartThreadPolling() { return StartThread(kPolling); }
int CKyvLoraBase::JoinThreadTimer() { return JoinThread(kTimer); }
int CKyvLoraBase::JoinThreadSerial() { return JoinThread(kSerial); }
int CKyvLoraBase::JoinThreadPolling() { return JoinThread(kPolling); }
void* CKyvLoraBase::ThreadTimerFunc(void* object) { return Entry(object, kTimer); }
void* CKyvLoraBase::ThreadSerialFunc(void* object) { return Entry(object, kSerial); }
void* CKyvLoraBase::ThreadPollingFunc(void* object) { return Entry(object, kPolling); }

void CKyvLoraBase::SetRunFlag(std::atomic<unsigned char>& flag, unsigned char value)
{
    {
        // Writing under the pause mutex stops a Pause from reading the old value and then sleeping
        // through the notify.
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        flag = value;
    }
    m_pauseChanged.notify_all();
    // The polling thread sleeps on the link-node lists while they are empty.
    CSlistNode::Wake();
}

void CKyvLoraBase::Pause(const std::atomic<unsigned char>& flag, int64_t microseconds)
{
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    // The predicate is tested before any wait, so a flag that is already clear returns at once.
    // Otherwise the wait ends on a notify that finds the flag clear, or when the time runs out,
    // for example after 970000 µs when the pass took 30 ms.
    m_pauseChanged.wait_for(lock, std::chrono::microseconds(microseconds), [&flag] { return flag == 0; });
}
