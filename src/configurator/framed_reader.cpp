/*
 * Reads the three framed socket slots and routes each frame either to a thread waiting for a key
 * reply on that slot or to a list returned to the receive thread. m_readMutex admits one reader at
 * a time: TakeFrames holds it for a whole read, while WaitKeyReply only tries it. When
 * WaitKeyReply gets the lock, it reads the slots itself and parks the frames meant for others in
 * m_held; when it does not, it waits on m_changed. m_mutex guards the waiters and m_held.
 * ExpectKeyReply must come before the request is sent, so that a fast reply already finds its
 * waiter.
 */
#include "configurator/framed_reader.h"

#include "configurator/config_protocol.h"
#include "data_container/asynchronous_send_queue.h"
#include "util/aes.h"
#include "util/console.h"
#include "util/socket_tcp.h"
#include "util/wake_fd.h"

#include <poll.h>

#include <chrono>
#include <thread>

namespace {

// A key requester reads the slots in slices of this length while it waits,
// and looks again at least this often when another thread reads.
constexpr int kRequesterSliceMs = 20;
constexpr int kRequesterLookMs = 10;
constexpr size_t kCodeOffset = CConfigProtocol::kCodeOffsetPlain;
constexpr unsigned char kKeyCode = CConfigProtocol::kCodeKey;
constexpr unsigned char kResponse = 0x01;

// A slot readable without giving a frame is looked at again after this.
constexpr int kReadableSliceMs = 10;

// Waits up to waitMs (CFramedReader::kUntilData: until data comes or the
// slots change) until one of the open slots has data; true when one has.
bool WaitForData(int waitMs)
{
    // Only slots whose fd is non-negative are polled; with none open and a finite wait, the call
    // just sleeps the whole wait and reports no data.
    pollfd fds[3];
    nfds_t count = 0;
    for (char slot = 1; slot <= 3; ++slot)
    {
        const int fd = CSocketTcp::GetSocketFd(slot);
        if (fd >= 0)
        {
            fds[count++] = {fd, POLLIN, 0};
        }
    }
    if (waitMs == CFramedReader::kUntilData)
    {
        // With no time limit, the wait is handed to KeyedChanged().Wait so that a slot change or
        // Wake can end it too.
        return CSocketTcp::KeyedChanged().Wait(fds, count, -1) > 0;
    }
    if (count == 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return false;
    }
    return poll(fds, count, waitMs) > 0;
}

} // namespace

// Frames too short to hold the code and direction bytes are refused before decryption; a copy is
// decrypted, so the frame handed on keeps its original bytes, and total is compared after the
// decrypt call has set it.
bool CFramedReader::IsKeyReply(const std::vector<unsigned char>& frame)
{
    if (frame.size() <= kCodeOffset + 1)
    {
        return false;
    }
    std::vector<unsigned char> copy = frame;
    int total = static_cast<int>(copy.size());
    CAES aes;
    if (aes.AES_CBC_decrypt_Datas(reinterpret_cast<char*>(copy.data()), &total, CAES::kDefaultKeySlot) != CAES::kDone)
    {
        return false;
    }
    return total > static_cast<int>(kCodeOffset + 1) && copy[kCodeOffset] == kKeyCode &&
           copy[kCodeOffset + 1] == kResponse;
}

// Slots 1 to 3 map to entries 0 to 2; any other slot gives null, so its frames always go to the
// others.
CFramedReader::Waiter* CFramedReader::WaiterOf(char slot)
{
    return slot >= 1 && slot <= kSlots ? &m_waiters[slot - 1] : nullptr;
}

void CFramedReader::ReadSlots(int waitMs, std::vector<Frame>& others)
{
    const auto start = std::chrono::steady_clock::now();
    const bool readable = WaitForData(waitMs);
    m_socket.SelectNew();
    bool read = false;
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    char* packet = nullptr;
    char slot = 0;
    int length = 0;
    // Drains the queue until it reports a negative length; each packet buffer is copied into the
    // frame and then released with delete[].
    while ((length = queues->GetSocketDatasQueue(packet, &slot)) >= 0)
    {
        read = true;
        Frame frame;
        frame.slot = slot;
        frame.bytes.assign(packet, packet + length);
        delete[] packet;
        std::lock_guard<std::mutex> lock(m_mutex);
        Waiter* waiter = WaiterOf(slot);
        // Only a waiter that is waiting and has no reply yet takes a key reply; a second key reply
        // on the same slot goes to the others.
        if (waiter != nullptr && waiter->waiting && !waiter->arrived && IsKeyReply(frame.bytes))
        {
            waiter->reply = std::move(frame.bytes);
            waiter->arrived = true;
            m_changed.notify_all();
        }
        else
        {
            others.push_back(std::move(frame));
        }
    }
    // A slot that stays readable without giving a frame (its server closed,
    // or another thread holds it) must not make the caller spin.
    const auto spent = std::chrono::steady_clock::now() - start;
    // A finite wait sleeps out the rest of waitMs when nothing was read; for example, 20 ms
    // requested and 3 ms spent gives 17 ms more. A wait with no limit sleeps 10 ms only when poll
    // saw data, and otherwise returns at once.
    const auto slice = std::chrono::milliseconds(waitMs == kUntilData ? (readable ? kReadableSliceMs : 0) : waitMs);
    if (!read && spent < slice)
    {
        std::this_thread::sleep_for(slice - spent);
    }
}

void CFramedReader::Hold(std::vector<Frame>& frames)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Frame& frame : frames)
    {
        // With 100 frames held, the 101st pushes out the oldest one.
        if (m_held.size() >= kHeldFramesBound)
        {
            CConsoleOut::Printf("<WARN>\t<Configurator>\tHeld server frames over %zu, oldest dropped\n", kHeldFramesBound);
            m_held.pop_front();
        }
        m_held.push_back(std::move(frame));
    }
}

std::vector<CFramedReader::Frame> CFramedReader::TakeFrames(int waitMs)
{
    // Held frames come first, then the slots are read, without waiting when anything was held, so
    // parked frames are not delayed by a long wait.
    std::lock_guard<std::mutex> read(m_readMutex);
    std::vector<Frame> frames;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        frames.assign(std::make_move_iterator(m_held.begin()), std::make_move_iterator(m_held.end()));
        m_held.clear();
    }
    ReadSlots(frames.empty() ? waitMs : 0, frames);
    return frames;
}

void CFramedReader::Wake()
{
    CSocketTcp::KeyedChanged().Signal();
}

void CFramedReader::ExpectKeyReply(char slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Waiter* waiter = WaiterOf(slot);
    if (waiter != nullptr)
    {
        waiter->waiting = true;
        waiter->arrived = false;
        waiter->reply.clear();
    }
}

bool CFramedReader::WaitKeyReply(char slot, int timeoutMs, std::vector<unsigned char>& reply)
{
    Waiter* waiter = WaiterOf(slot);
    if (waiter == nullptr)
    {
        return false;
    }
    // The deadline and arrival are checked under m_mutex at the start of each round. Either way
    // the waiter is reset, so a key reply arriving later goes to the others. Without a prior
    // ExpectKeyReply, nothing is delivered and the call returns false at the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (waiter->arrived || std::chrono::steady_clock::now() >= deadline)
            {
                const bool arrived = waiter->arrived;
                reply = std::move(waiter->reply);
                waiter->reply.clear();
                waiter->waiting = false;
                waiter->arrived = false;
                return arrived;
            }
        }
        std::unique_lock<std::mutex> read(m_readMutex, std::try_to_lock);
        if (read.owns_lock())
        {
            // Nobody else reads: read the slots, keep the others' frames.
            std::vector<Frame> others;
            ReadSlots(kRequesterSliceMs, others);
            Hold(others);
        }
        else
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::milliseconds(kRequesterLookMs), [waiter] { return waiter->arrived; });
        }
    }
}
