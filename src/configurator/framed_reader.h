#ifndef KYV_CONFIGURATOR_FRAMED_READER_H
#define KYV_CONFIGURATOR_FRAMED_READER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

class CSocketTcp;

// The one reader of the three framed slots. Only one thread reads them at a
// time (the receive thread, or a key requester while nobody else does), and
// whoever reads sorts the frames: the key reply a requester waits for goes to
// it, every other frame to the receive thread's dispatcher, in the order the
// slots gave them. So a key request never swallows a server request, and the
// receive thread never takes a requester's key reply.
class CFramedReader
{
public:
    struct Frame
    {
        char slot = 0;
        std::vector<unsigned char> bytes;
    };

    // Frames read by key requesters wait for the receive thread up to this
    // many (the oldest is dropped beyond).
    static constexpr size_t kHeldFramesBound = 100;

    explicit CFramedReader(CSocketTcp& socket) : m_socket(socket) {}
    CFramedReader(const CFramedReader&) = delete;
    CFramedReader& operator=(const CFramedReader&) = delete;

    // The receive thread: waits up to waitMs (kUntilData: until data comes,
    // a slot is opened or closed, or Wake) for data on the slots, reads them
    // and answers the frames for the dispatcher, oldest first.
    static constexpr int kUntilData = -1;
    std::vector<Frame> TakeFrames(int waitMs);
    // Ends a wait of TakeFrames(kUntilData) (after a run flag changed).
    static void Wake();

    // A key requester: announce the wait before sending the request, then
    // wait up to timeoutMs for the slot's key reply (reading the slots itself
    // while nobody else does). False after the time-out; the announcement
    // ends either way.
    void ExpectKeyReply(char slot);
    bool WaitKeyReply(char slot, int timeoutMs, std::vector<unsigned char>& reply);

    // A key reply: code 2, direction 1 once decrypted with the default key
    // (a plain frame as it is).
    static bool IsKeyReply(const std::vector<unsigned char>& frame);

private:
    struct Waiter
    {
        bool waiting = false;
        bool arrived = false;
        std::vector<unsigned char> reply;
    };
    static constexpr int kSlots = 3;

    // Under m_readMutex: waits, reads, splits; key replies to their waiters.
    void ReadSlots(int waitMs, std::vector<Frame>& others);
    Waiter* WaiterOf(char slot);
    void Hold(std::vector<Frame>& frames);

    CSocketTcp& m_socket;
    // Held by the thread reading the slots.
    std::mutex m_readMutex;
    // Guards the waiters and the held frames.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Waiter m_waiters[kSlots];
    std::deque<Frame> m_held;
};

#endif
