#ifndef KYV_DATA_CONTAINER_NET_QUEUES_H
#define KYV_DATA_CONTAINER_NET_QUEUES_H

#include "data_container/net_data_type.h"
#include "util/logger.h"
#include "util/mutex.h"
#include "util/stoppable_condition.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>

// The MQTT stack's exchange between the radio side and the server side: the
// net send queue and net receive queue of server packets and the vector of
// tag report records. Each container has its own lock; no operation takes two.
// The daemon's instance is CQueue = CNetQueues<CZibInfo>.
template <typename TagRecord>
class CNetQueues
{
public:
    // Before a push each packet queue drops its oldest while it holds more
    // than kPacketBound (the record vector: kTagRecordBound), so it holds at
    // most one more.
    static constexpr size_t kPacketBound = 100;
    static constexpr size_t kTagRecordBound = 1000;

    static CNetQueues* GetInstance()
    {
        if (m_instance.load() == nullptr)
        {
            CMutexGuard guard(m_mutex);
            if (m_instance.load() == nullptr)
            {
                m_instance.store(new CNetQueues());
            }
        }
        return m_instance.load();
    }

    int pushQueueNetSendData(const NetDataType& message) { return Push(m_send, message); }
    int popQueueNetSendData(NetDataType& message) { return Pop(m_send, message); }
    int pushQueueNetRecvData(const NetDataType& message) { return Push(m_recv, message); }
    int popQueueNetRecvData(NetDataType& message) { return Pop(m_recv, message); }
    // 0 once the queue holds a packet, -1 after timeoutMs: consumers wait here.
    int waitQueueNetSendData(int timeoutMs) { return Wait(m_send, timeoutMs); }
    int waitQueueNetRecvData(int timeoutMs) { return Wait(m_recv, timeoutMs); }
    // Threads that only wait for work: no time bound; -1 once stopped()
    // answers true. Whoever sets what stopped() reads calls wakeWaiters() after.
    using StopTest = typename CStoppableCondition<CMutex>::StopTest;
    int waitQueueNetSendData(const StopTest& stopped) { return Wait(m_send, stopped); }
    int waitQueueNetRecvData(const StopTest& stopped) { return Wait(m_recv, stopped); }
    void wakeWaiters()
    {
        m_send.m_changed.Wake();
        m_recv.m_changed.Wake();
        m_zibInfosChanged.Wake();
    }
    size_t sizeQueueNetSendData() { return Size(m_send); }
    size_t sizeQueueNetRecvData() { return Size(m_recv); }

    int pushVectorzibInfos(const TagRecord& record)
    {
        {
            CMutexGuard guard(m_zibInfosMutex);
            while (m_zibInfos.size() > kTagRecordBound)
            {
                m_zibInfos.pop_front();
            }
            Logger::GetInstance()->logDebug(__FILE__, __LINE__, "pushVectorzibInfos", "pushVectorzibInfos");
            m_zibInfos.push_back(record);
        }
        m_zibInfosChanged.NotifyAll();
        return 0;
    }
    int getVectorzibInfosSize()
    {
        CMutexGuard guard(m_zibInfosMutex);
        return static_cast<int>(m_zibInfos.size());
    }
    // Appends every held record, oldest first, to the caller's list (not
    // cleared first) and empties the vector.
    template <typename List>
    int getVectorzibInfos(List& records)
    {
        CMutexGuard guard(m_zibInfosMutex);
        for (const TagRecord& record : m_zibInfos)
        {
            records.push_back(record);
        }
        m_zibInfos.clear();
        return 0;
    }
    int waitVectorzibInfos(int timeoutMs)
    {
        std::unique_lock<CMutex> lock(m_zibInfosMutex);
        return m_zibInfosChanged.WaitFor(lock, timeoutMs, [this] { return !m_zibInfos.empty(); }) ? 0 : -1;
    }
    int waitVectorzibInfos(const StopTest& stopped)
    {
        std::unique_lock<CMutex> lock(m_zibInfosMutex);
        return m_zibInfosChanged.Wait(lock, [this] { return !m_zibInfos.empty(); }, stopped) ? 0 : -1;
    }

    int getMaxBufferNumbe() const { return m_maxBufferNumbe.load(); }
    void setMaxBufferNumbe(int value) { m_maxBufferNumbe.store(value); }

private:
    struct PacketQueue
    {
        CMutex m_mutex;
        std::deque<NetDataType> m_items;
        CStoppableCondition<CMutex> m_changed{m_mutex};
    };

    CNetQueues() {}

    static int Push(PacketQueue& queue, const NetDataType& message)
    {
        {
            CMutexGuard guard(queue.m_mutex);
            while (queue.m_items.size() > kPacketBound)
            {
                queue.m_items.pop_front();
            }
            queue.m_items.push_back(message);
        }
        queue.m_changed.NotifyAll();
        return 0;
    }
    static int Pop(PacketQueue& queue, NetDataType& message)
    {
        CMutexGuard guard(queue.m_mutex);
        if (queue.m_items.empty())
        {
            return -1;
        }
        message = std::move(queue.m_items.front());
        queue.m_items.pop_front();
        return 0;
    }
    static int Wait(PacketQueue& queue, int timeoutMs)
    {
        std::unique_lock<CMutex> lock(queue.m_mutex);
        return queue.m_changed.WaitFor(lock, timeoutMs, [&queue] { return !queue.m_items.empty(); }) ? 0 : -1;
    }
    static int Wait(PacketQueue& queue, const StopTest& stopped)
    {
        std::unique_lock<CMutex> lock(queue.m_mutex);
        return queue.m_changed.Wait(lock, [&queue] { return !queue.m_items.empty(); }, stopped) ? 0 : -1;
    }
    static size_t Size(PacketQueue& queue)
    {
        CMutexGuard guard(queue.m_mutex);
        return queue.m_items.size();
    }

    PacketQueue m_send;
    PacketQueue m_recv;
    CMutex m_zibInfosMutex;
    CStoppableCondition<CMutex> m_zibInfosChanged{m_zibInfosMutex};
    std::deque<TagRecord> m_zibInfos;
    // Read only by the heartbeat's debug line; starts at the packet bound.
    std::atomic<int> m_maxBufferNumbe{static_cast<int>(kPacketBound)};

    static inline std::atomic<CNetQueues*> m_instance{nullptr};
    static inline CMutex m_mutex;
};

#endif
