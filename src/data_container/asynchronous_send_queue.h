#ifndef KYV_DATA_CONTAINER_ASYNCHRONOUS_SEND_QUEUE_H
#define KYV_DATA_CONTAINER_ASYNCHRONOUS_SEND_QUEUE_H

#include "data_container/control_paras.h"
#include "util/mutex.h"
#include "util/stoppable_condition.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

// The queues of the set, for WaitForEntry and Size.
enum class AsyncQueue
{
    Send,
    SendThrough,
    SocketDatas,
    SendOuter,
    SendInner,
    MasterCommands,
    SlaveCommands,
};

struct AsyncFrameLines;

// Process-wide first-in-first-out queues between the server side and the
// radio side: byte frames (allocated by the producer with new char[], freed
// by the taker with delete[], or by the queue when it drops them) and
// CControlParas records for the master and the slave module (the taker
// deletes them). One mutex guards the creation and every queue.
class CAsynchronousSendQueue
{
public:
    static CAsynchronousSendQueue* GetInstance();

    // Before a push a byte-frame queue drops its oldest while it holds more
    // than this, so it holds at most one more.
    static constexpr size_t kFrameBound = 100;
    int PushBackSend(char* buffer, int length);
    int PushBackSendThrough(char* buffer, int length);
    int ThreadHandlePushBackSendOuter(char* buffer, int length);
    int ThreadHandlePushBackSendInner(char* buffer, int length);
    // The packet must hold the 9 header bytes and the length they give.
    int PushSocketDatasQueue(char* packet, char socketKey);

    // Each returns the entry's length, or -1 (out-parameters untouched) when empty.
    int GetFrontSend(char*& buffer);
    int GetFrontSendThrough(char*& buffer);
    int ThreadHandleGetFrontSendOuter(char*& buffer);
    int ThreadHandleGetFrontSendInner(char*& buffer);
    // The length by the packet's own header (CStreamSplitter::FrameLength).
    int GetSocketDatasQueue(char*& packet, char* socketKey);

    // A command queue holds at most this many records: a push onto a full
    // one drops its oldest with one WARN line. As the node lists bound
    // their nodes; a module that never answers cannot make it grow further.
    static constexpr size_t kCommandBound = 500;
    int PushBackRecvKyvLora(CControlParas* paras);
    int PushBackRecvKyvLoraThrough(CControlParas* paras);
    // Takes each record a command queue drops (slave: from the slave's), so
    // the stack that runs the records answers it as failed. Called in the
    // pushing thread after the queues' lock is released; without one the
    // record is freed. One per process: the running stack installs it.
    using DropHandler = std::function<void(bool slave, std::unique_ptr<CControlParas> record)>;
    void SetCommandDropHandler(DropHandler handler);
    // 0 when a record was taken, -1 when empty.
    int GetFrontRecvKyvLora(CControlParas*& paras);
    int GetFrontRecvKyvLoraThrough(CControlParas*& paras);

    int GetCounter() const { return m_counter.load(); }
    int GetCounterThrough() const { return m_counterThrough.load(); }
    void PlusCounter() { Advance(m_counter); }
    void PlusCounterThrough() { Advance(m_counterThrough); }

    // Waits up to timeoutMs for the queue to hold an entry: 0 when it does,
    // -1 after the time-out. Consumers wait here instead of polling.
    int WaitForEntry(AsyncQueue queue, int timeoutMs);
    // The same for whichever of two queues holds an entry first.
    int WaitForEntry(AsyncQueue first, AsyncQueue second, int timeoutMs);
    // Threads that only wait for work: no time bound; -1 once stopped()
    // answers true. Whoever sets what stopped() reads calls Wake() after.
    using StopTest = CStoppableCondition<CMutex>::StopTest;
    int WaitForEntry(AsyncQueue first, AsyncQueue second, const StopTest& stopped);
    void Wake();
    size_t Size(AsyncQueue queue);
    // Frees every queued buffer and record.
    void Clear();

private:
    struct FrameEntry
    {
        char* m_data;
        int m_length;
        char m_key;
    };
    using FrameQueue = std::deque<FrameEntry>;
    using CommandQueue = std::deque<CControlParas*>;

    CAsynchronousSendQueue() {}
    ~CAsynchronousSendQueue();

    int PushFrame(FrameQueue& queue, const AsyncFrameLines& lines, FrameEntry entry);
    int TakeFrame(FrameQueue& queue, const AsyncFrameLines& lines, char*& buffer, char* socketKey);
    int PushCommand(CommandQueue& queue, bool slave, CControlParas* paras);
    int TakeCommand(CommandQueue& queue, const char* line, CControlParas*& paras);
    size_t SizeLocked(AsyncQueue queue) const;
    static void Advance(std::atomic<int>& counter);

    FrameQueue m_sendQueue;
    FrameQueue m_sendQueueThrough;
    FrameQueue m_socketDatasQueue;
    FrameQueue m_sendQueueOuter;
    FrameQueue m_sendQueueInner;
    CommandQueue m_recvKyvLoraQueue;
    CommandQueue m_recvKyvLoraQueueThrough;
    std::atomic<int> m_counter{0};
    std::atomic<int> m_counterThrough{0};
    DropHandler m_dropHandler;

    static std::atomic<CAsynchronousSendQueue*> m_instance;
    static CMutex m_mutex;
    CStoppableCondition<CMutex> m_changed{m_mutex};
};

#endif
