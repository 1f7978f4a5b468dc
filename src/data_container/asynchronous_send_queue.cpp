/*
 * Implements the process-wide set of producer/consumer queues: five byte-frame queues and two
 * CControlParas command queues, all guarded by the one static mutex. Each push goes through
 * PushFrame or PushCommand, which bound the queue by dropping its oldest entry, append the new
 * one, and then notify m_changed so threads blocked in WaitForEntry re-check the sizes. Each take
 * goes through TakeFrame or TakeCommand, which pop the front and pass ownership of it to the
 * caller. Each frame queue's console text comes from an AsyncFrameLines table, where a null text
 * silences that line.
 */
#include "data_container/asynchronous_send_queue.h"

#include "util/data_convert_util.h"
#include "util/stream_splitter.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

std::atomic<CAsynchronousSendQueue*> CAsynchronousSendQueue::m_instance{nullptr};
// One lock covers creation, all seven queues, the drop handler and m_changed, which is built on
// it, so waiters read sizes under the same lock that pushes change them under.
CMutex CAsynchronousSendQueue::m_mutex;

// Console lines of one byte-frame queue; null: no line.
struct AsyncFrameLines
{
    // Push and take lines always carry the frame's bytes in hex; only the drop line can leave them
    // out, and each size flag appends the queue's size before that push, drop or take.
    const char* m_push;
    bool m_pushSize;
    const char* m_drop;
    bool m_dropBytes;
    bool m_dropSize;
    const char* m_take;
    bool m_takeSize;
};

namespace {

const char* const kNoLine = nullptr;

// Builds the prefix, then the bytes as hex when withBytes, then a tab and "size = count" when
// withSize, and prints it with puts, which adds the newline; a null prefix prints nothing.
void WriteLine(const char* prefix, const char* data, int length, bool withBytes, bool withSize, size_t count)
{
    if (prefix == nullptr)
    {
        return;
    }
    std::string line = prefix;
    if (withBytes)
    {
        line += CDataConvertUtil::BytesToHexString(data, length);
    }
    if (withSize)
    {
        line += "\tsize = " + std::to_string(count);
    }
    puts(line.c_str());
}

} // namespace

// The plain send queue logs every push, drop and take with bytes and size.
const AsyncFrameLines kSendLines = {
    "<Info>\t<Asynchronous>\tPushBackSend datas: ", true,
    "<WARN>\t<Configurator>\tPushBackSend remove outoff buffer datas: ", true, true,
    "<Info>\t<Asynchronous>\tGetFrontSend datas: ", true};
// The through queue logs push and take without size, and its drop line with bytes but no size.
const AsyncFrameLines kThroughLines = {
    "<Info>\t<Asynchronous>\tThrough PushBackSend datas: ", false,
    "<WARN>\t<Configurator>\tThrough PushBackSend remove outoff buffer datas: ", true, false,
    "<Info>\t<Asynchronous>\tThrough GetFrontSend datas: ", false};
// The outer and inner queues log only drops.
const AsyncFrameLines kOuterLines = {
    kNoLine, false,
    "<WARN>\t<Configurator>\tThread Handle Push Back Send Outer remove outoff buffer datas: ", true, true,
    kNoLine, false};
const AsyncFrameLines kInnerLines = {
    kNoLine, false,
    "<WARN>\t<Configurator>\tThread Handle Push Back Send Inner remove outoff buffer datas: ", true, true,
    kNoLine, false};
// The socket queue logs only a fixed drop text, without bytes or size.
const AsyncFrameLines kSocketLines = {
    kNoLine, false, "<WARN>\t<Configurator>\tSocket Push datas remove outoff buffer datas Full!", false, false,
    kNoLine, false};

CAsynchronousSendQueue* CAsynchronousSendQueue::GetInstance()
{
    // The fast path runs without the lock; the check is repeated under m_mutex so two first
    // callers cannot both create an instance.
    if (m_instance.load() == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance.load() == nullptr)
        {
            m_instance.store(new CAsynchronousSendQueue());
        }
    }
    return m_instance.load();
}

CAsynchronousSendQueue::~CAsynchronousSendQueue()
{
    Clear();
}

int CAsynchronousSendQueue::PushFrame(FrameQueue& queue, const AsyncFrameLines& lines, FrameEntry entry)
{
    {
        CMutexGuard guard(m_mutex);
        WriteLine(lines.m_push, entry.m_data, entry.m_length, true, lines.m_pushSize, queue.size());
        // With 101 entries one is dropped and the push makes 101 again; with 100 or fewer nothing
        // is dropped.
        while (queue.size() > kFrameBound)
        {
            const FrameEntry& oldest = queue.front();
            WriteLine(lines.m_drop, oldest.m_data, oldest.m_length, lines.m_dropBytes, lines.m_dropSize,
                      queue.size());
            // The queue owns a queued frame, so a dropped one is freed here; the oldest reference
            // is not used after pop_front.
            delete[] oldest.m_data;
            queue.pop_front();
        }
        queue.push_back(entry);
    }
    // Notifies after the lock scope ends, so woken waiters can take the lock at once; the result
    // is always 0.
    m_changed.NotifyAll();
    return 0;
}

int CAsynchronousSendQueue::TakeFrame(FrameQueue& queue, const AsyncFrameLines& lines, char*& buffer, char* socketKey)
{
    CMutexGuard guard(m_mutex);
    if (queue.empty())
    {
        return -1;
    }
    // Copied before pop_front destroys the front element; from here the caller owns m_data and
    // must free it with delete[].
    const FrameEntry entry = queue.front();
    WriteLine(lines.m_take, entry.m_data, entry.m_length, true, lines.m_takeSize, queue.size());
    queue.pop_front();
    buffer = entry.m_data;
    if (socketKey != nullptr)
    {
        *socketKey = entry.m_key;
    }
    return entry.m_length;
}

int CAsynchronousSendQueue::PushBackSend(char* buffer, int length)
{
    // Only the socket queue uses a key; the others store 0.
    return PushFrame(m_sendQueue, kSendLines, {buffer, length, 0});
}

int CAsynchronousSendQueue::PushBackSendThrough(char* buffer, int length)
{
    return PushFrame(m_sendQueueThrough, kThroughLines, {buffer, length, 0});
}

int CAsynchronousSendQueue::ThreadHandlePushBackSendOuter(char* buffer, int length)
{
    return PushFrame(m_sendQueueOuter, kOuterLines, {buffer, length, 0});
}

int CAsynchronousSendQueue::ThreadHandlePushBackSendInner(char* buffer, int length)
{
    return PushFrame(m_sendQueueInner, kInnerLines, {buffer, length, 0});
}

int CAsynchronousSendQueue::PushSocketDatasQueue(char* packet, char socketKey)
{
    // The length comes from the packet's own header; a null packet is queued with length 0.
    const int length =
        packet != nullptr ? CStreamSplitter::FrameLength(reinterpret_cast<const unsigned char*>(packet)) : 0;
    return PushFrame(m_socketDatasQueue, kSocketLines, {packet, length, socketKey});
}

int CAsynchronousSendQueue::GetFrontSend(char*& buffer)
{
    return TakeFrame(m_sendQueue, kSendLines, buffer, nullptr);
}

int CAsynchronousSendQueue::GetFrontSendThrough(char*& buffer)
{
    return TakeFrame(m_sendQueueThrough, kThroughLines, buffer, nullptr);
}

int CAsynchronousSendQueue::ThreadHandleGetFrontSendOuter(char*& buffer)
{
    return TakeFrame(m_sendQueueOuter, kOuterLines, buffer, nullptr);
}

int CAsynchronousSendQueue::ThreadHandleGetFrontSendInner(char*& buffer)
{
    return TakeFrame(m_sendQueueInner, kInnerLines, buffer, nullptr);
}

int CAsynchronousSendQueue::GetSocketDatasQueue(char*& packet, char* socketKey)
{
    // socketKey receives the key given at push; a null socketKey skips it.
    return TakeFrame(m_socketDatasQueue, kSocketLines, packet, socketKey);
}

int CAsynchronousSendQueue::PushCommand(CommandQueue& queue, bool slave, CControlParas* paras)
{
    // Keeps the dropped record past the lock; unless it is handed to the handler, it is freed when
    // this function returns.
    std::unique_ptr<CControlParas> dropped;
    // Copied under the lock, so a concurrent SetCommandDropHandler cannot replace the handler
    // while this copy runs.
    DropHandler handler;
    {
        CMutexGuard guard(m_mutex);
        if (queue.size() >= kCommandBound)
        {
            dropped.reset(queue.front());
            queue.pop_front();
            std::string line = slave ? "<WARN>\t<Configurator>\tPushBackRecvKyvLoraThrough remove outoff buffer record"
                                     : "<WARN>\t<Configurator>\tPushBackRecvKyvLora remove outoff buffer record";
            // A null record can have been queued, so the kind and frame count are added only for a
            // real one.
            if (dropped)
            {
                const size_t frames = slave ? dropped->m_slaveFrames.size() : dropped->m_masterFrames.size();
                line += " of kind " + std::to_string(dropped->m_type) + " (" + std::to_string(frames) + " frames)";
            }
            // This is the size before the drop: a full queue of 500 is 499 after pop_front and
            // logs size = 500.
            line += "\tsize = " + std::to_string(queue.size() + 1);
            puts(line.c_str());
            handler = m_dropHandler;
        }
        queue.push_back(paras);
    }
    m_changed.NotifyAll();
    // The answer to a dropped record may queue elsewhere: never under the lock.
    if (dropped && handler)
    {
        handler(slave, std::move(dropped));
    }
    return 0;
}

void CAsynchronousSendQueue::SetCommandDropHandler(DropHandler handler)
{
    CMutexGuard guard(m_mutex);
    m_dropHandler = std::move(handler);
}

int CAsynchronousSendQueue::TakeCommand(CommandQueue& queue, const char* line, CControlParas*& paras)
{
    // On success the caller owns paras and must delete it; on empty, paras is left untouched.
    CMutexGuard guard(m_mutex);
    if (queue.empty())
    {
        return -1;
    }
    paras = queue.front();
    queue.pop_front();
    puts(line);
    return 0;
}

int CAsynchronousSendQueue::PushBackRecvKyvLora(CControlParas* paras)
{
    return PushCommand(m_recvKyvLoraQueue, false, paras);
}

int CAsynchronousSendQueue::PushBackRecvKyvLoraThrough(CControlParas* paras)
{
    return PushCommand(m_recvKyvLoraQueueThrough, true, paras);
}

int CAsynchronousSendQueue::GetFrontRecvKyvLora(CControlParas*& paras)
{
    return TakeCommand(m_recvKyvLoraQueue, "<DEBUG>\t<Configurator>\tGet front node paras", paras);
}

int CAsynchronousSendQueue::GetFrontRecvKyvLoraThrough(CControlParas*& paras)
{
    return TakeCommand(m_recvKyvLoraQueueThrough, "<DEBUG>\t<Configurator>\tGet Through front node paras", paras);
}

void CAsynchronousSendQueue::Advance(std::atomic<int>& counter)
{
    // compare_exchange_weak reloads value on failure and can fail spuriously, hence the loop; 254
    // becomes 255, and 255 or anything above becomes 0.
    int value = counter.load();
    while (!counter.compare_exchange_weak(value, value >= 255 ? 0 : value + 1))
    {
    }
}

size_t CAsynchronousSendQueue::SizeLocked(AsyncQueue queue) const
{
    // The caller must hold m_mutex; Size locks it, and the wait predicates run with it held.
    switch (queue)
    {
    case AsyncQueue::Send:
        return m_sendQueue.size();
    case AsyncQueue::SendThrough:
        return m_sendQueueThrough.size();
    case AsyncQueue::SocketDatas:
        return m_socketDatasQueue.size();
    case AsyncQueue::SendOuter:
        return m_sendQueueOuter.size();
    case AsyncQueue::SendInner:
        return m_sendQueueInner.size();
    case AsyncQueue::MasterCommands:
        return m_recvKyvLoraQueue.size();
    case AsyncQueue::SlaveCommands:
        return m_recvKyvLoraQueueThrough.size();
    }
    // A value outside the enum counts as empty.
    return 0;
}

size_t CAsynchronousSendQueue::Size(AsyncQueue queue)
{
    CMutexGuard guard(m_mutex);
    return SizeLocked(queue);
}

int CAsynchronousSendQueue::WaitForEntry(AsyncQueue queue, int timeoutMs)
{
    // Passing the queue twice makes the two-queue wait check one queue.
    return WaitForEntry(queue, queue, timeoutMs);
}

int CAsynchronousSendQueue::WaitForEntry(AsyncQueue first, AsyncQueue second, int timeoutMs)
{
    std::unique_lock<CMutex> lock(m_mutex);
    return m_changed.WaitFor(lock, timeoutMs, [&] { return SizeLocked(first) > 0 || SizeLocked(second) > 0; }) ? 0 : -1;
}

int CAsynchronousSendQueue::WaitForEntry(AsyncQueue first, AsyncQueue second, const StopTest& stopped)
{
    std::unique_lock<CMutex> lock(m_mutex);
    return m_changed.Wait(lock, [&] { return SizeLocked(first) > 0 || SizeLocked(second) > 0; }, stopped) ? 0 : -1;
}

void CAsynchronousSendQueue::Wake()
{
    m_changed.Wake();
}

void CAsynchronousSendQueue::Clear()
{
    CMutexGuard guard(m_mutex);
    // Frames are freed with delete[], matching the producers' new char[]; records are freed with
    // delete, which also frees their frames.
    for (FrameQueue* queue :
         {&m_sendQueue, &m_sendQueueThrough, &m_socketDatasQueue, &m_sendQueueOuter, &m_sendQueueInner})
    {
        for (const FrameEntry& entry : *queue)
        {
            delete[] entry.m_data;
        }
        queue->clear();
    }
    for (CommandQueue* queue : {&m_recvKyvLoraQueue, &m_recvKyvLoraQueueThrough})
    {
        for (CControlParas* paras : *queue)
        {
            delete paras;
        }
        queue->clear();
    }
}
