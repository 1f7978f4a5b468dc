/*
 * Runs one request and reply on a non-blocking serial port. Run reads and discards stale input,
 * writes the request padded with zeros, pauses, and then polls reads into a CReplyAssembler until
 * it reports Done or Rejected, or the polls run out. The assembler tests the header and length
 * once, as soon as the test is due, then waits for the whole frame and checks its 8-bit sum. All
 * waits go through a process-wide hook, which each exchange captures once under a mutex so tests
 * can replace sleeping.
 */
#include "kyv_lora/serial_exchange.h"

#include "util/console.h"
#include "util/mutex.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

// The sum wraps modulo 256, so 0xF0 + 0x20 gives 0x10. A count of 0 or less gives 0.
uint8_t SerialSum8(const uint8_t* data, int count)
{
    uint8_t sum = 0;
    for (int i = 0; i < count; ++i)
    {
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    return sum;
}

CReplyAssembler::EState CReplyAssembler::Feed(const uint8_t* data, int count)
{
    // Once the state is Done or Rejected, later feeds leave the buffer and the state unchanged. A
    // count of 0 or less also changes nothing.
    if (m_state != NeedMore || count <= 0)
    {
        return m_state;
    }
    // The copy is capped at the space left, so the 512-byte buffer cannot overflow. Bytes of a
    // read beyond that space are dropped.
    const int taken = std::min(count, Room());
    std::memcpy(m_reply + m_received, data, static_cast<size_t>(taken));
    m_received += taken;
    m_state = Check();
    return m_state;
}

CReplyAssembler::EState CReplyAssembler::Check()
{
    // The header and length test passes once at most. After that, later feeds only wait for the
    // frame to be complete.
    if (!m_tested)
    {
        // With Exactly and testAt 4, a read that takes the count from 3 to 6 skips past the test
        // point, and the test can never become due. The exchange then ends by timing out. With
        // AtLeast, the same read would be tested at 6.
        const bool due = m_spec.testWhen == ETestWhen::Exactly ? m_received == m_spec.testAt
                                                                : m_received >= m_spec.testAt;
        if (!due)
        {
            return NeedMore;
        }
        // Bytes not yet received are still zero in the buffer, so testAt should cover the header
        // length. A header length of 0 always matches.
        if (std::memcmp(m_reply, m_spec.header, m_spec.headerLength) != 0)
        {
            return Rejected;
        }
        // A length rule that returns kLengthNotYet leaves m_tested false, so the test runs again
        // on the next feed. kLengthReject is -1, so it is refused by the check below.
        const int length = m_spec.lengthRule != nullptr ? m_spec.lengthRule(m_reply, m_received, m_context)
                                                        : m_spec.fixedLength;
        if (length == kLengthNotYet)
        {
            return NeedMore;
        }
        // With SumAfter and L = 10, eleven bytes are needed: the sum byte comes after the ten
        // bytes that are handed back.
        const int frame = length + (m_spec.checksum == EChecksum::SumAfter ? 1 : 0);
        // A length below the bytes the test has just looked at (a wrapped
        // length byte, 0 in particular) cannot describe this reply.
        if (length <= 0 || frame < m_spec.testAt)
        {
            return Rejected;
        }
        m_tested = true;
        m_length = length;
        m_frameLength = frame;
        // With decideAtTest and L = 8, a reply holding 6 bytes at test time is refused instead of
        // being waited for.
        if (m_spec.decideAtTest && m_received < m_frameLength)
        {
            return Rejected;
        }
    }
    if (m_received < m_frameLength)
    {
        return NeedMore;
    }
    switch (m_spec.checksum)
    {
    case EChecksum::SumLast:
        // With SumLast and L = 5, the sum of bytes 0 to 3 must equal byte 4. The sum byte is
        // included in the length that is handed back.
        if (SerialSum8(m_reply, m_length - 1) != m_reply[m_length - 1])
        {
            return Rejected;
        }
        break;
    case EChecksum::SumAfter:
        if (SerialSum8(m_reply, m_length) != m_reply[m_length])
        {
            return Rejected;
        }
        break;
    case EChecksum::None:
        break;
    }
    // Bytes received beyond the frame stay in the buffer, but only Length() bytes are copied out.
    return Done;
}

// With writeFromByte 2, request[2] = 0x10 and writeAdd 4, this gives 20. An index past the
// request, or a null request, counts as 0, leaving only writeAdd. The result is clamped to between
// 0 and 512.
int CSerialExchange::WriteCount(const SExchangeSpec& setup, const uint8_t* request, int requestLength)
{
    int count = setup.writeCount;
    if (setup.writeFromByte >= 0)
    {
        const int index = setup.writeFromByte;
        count = (index < requestLength && request != nullptr ? request[index] : 0) + setup.writeAdd;
    }
    return std::max(0, std::min(count, kSerialRequestCopySize));
}

namespace {

// This mutex and hook are shared by every exchange in the process.
CMutex g_waitHookMutex;
CSerialExchange::WaitHook g_waitHook;

// The waits of one exchange: the hook taken once at its start, or sleeps.
class CWaits
{
public:
    // The hook is captured once, so a SetWaitHook call during an exchange affects only later
    // exchanges. The mutex is not held while waiting.
    CWaits()
    {
        CMutexGuard guard(g_waitHookMutex);
        m_hook = g_waitHook;
    }
    void operator()(uint32_t us) const
    {
        if (m_hook)
        {
            m_hook(us);
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        }
    }

private:
    CSerialExchange::WaitHook m_hook;
};

} // namespace

void CSerialExchange::SetWaitHook(WaitHook hook)
{
    CMutexGuard guard(g_waitHookMutex);
    g_waitHook = std::move(hook);
}

int CSerialExchange::Run(int fd, const SExchangeSpec& setup, SExchangeContext& context, uint8_t* reply)
{
    // The waits are set up before the port check, so a closed port also waits through the hook.
    const CWaits wait;
    if (fd < 0)
    {
        // Without a port nothing is read or written, but the waits of an
        // unanswered request are kept when the link asks for them.
        if (context.closedPortTimesOut)
        {
            // The pause plus pollCount waits equals the waits of an open port that never answers.
            if (setup.pauseAfterWriteUs > 0)
            {
                wait(setup.pauseAfterWriteUs);
            }
            for (int poll = 0; poll < setup.pollCount; ++poll)
            {
                wait(setup.pollUs);
            }
        }
        return -1;
    }
    CExchangeTrace noTrace;
    // Without a trace from the caller, a local CExchangeTrace receives the steps, and its hooks do
    // nothing.
    CExchangeTrace& trace = context.trace != nullptr ? *context.trace : noTrace;
    // The read size is capped at the size of the input buffer.
    const int readSize = std::min<int>(setup.readSize, kSerialWideReadSize);
    uint8_t input[kSerialWideReadSize];
    // Whatever was waiting is stale.
    trace.Drained(static_cast<int>(read(fd, input, static_cast<size_t>(readSize))));

    // Bytes past the caller's request are written as zeros, never as
    // whatever lay beyond it.
    uint8_t copy[kSerialRequestCopySize] = {};
    const int writeCount = WriteCount(setup, context.request, context.requestLength);
    // A negative request length counts as 0, and the copy never reads past the request.
    const int available = std::min(std::max(context.requestLength, 0), writeCount);
    if (available > 0 && context.request != nullptr)
    {
        std::memcpy(copy, context.request, static_cast<size_t>(available));
    }
    // A partial write is not completed or retried.
    if (write(fd, copy, static_cast<size_t>(writeCount)) < 0)
    {
        // A failed write shows as a reply that never comes.
    }
    if (setup.pauseAfterWriteUs > 0)
    {
        wait(setup.pauseAfterWriteUs);
    }

    CReplyAssembler assembler(setup, context);
    int polls = 0;
    int zeroReads = 0;
    for (;;)
    {
        ssize_t got = -1;
        // When the buffer is full, no read is made and got stays -1. The reply state then comes
        // from State(), and only the poll count moves on.
        const int room = assembler.Room();
        if (room > 0)
        {
            got = read(fd, input, static_cast<size_t>(std::min(readSize, room)));
            trace.Read(input, static_cast<int>(got));
        }
        if (got == 0)
        {
            if (setup.zeroReadText != nullptr)
            {
                CConsoleOut::Write(setup.zeroReadText);
            }
            // Up to eight consecutive zero reads are retried at once, with no wait and no poll
            // counted. The ninth falls through and counts as a poll.
            if (++zeroReads <= kZeroReadsRetried)
            {
                continue;
            }
        }
        else
        {
            zeroReads = 0;
        }
        if (got < 0 && setup.failedReadText != nullptr)
        {
            std::printf(setup.failedReadText, static_cast<int>(got));
            std::fflush(stdout);
        }
        const CReplyAssembler::EState state =
            got > 0 ? assembler.Feed(input, static_cast<int>(got)) : assembler.State();
        if (state == CReplyAssembler::Done)
        {
            trace.Accepted(assembler.Length());
            // The caller's reply buffer must hold up to kSerialReplyBufferSize bytes.
            std::memcpy(reply, assembler.Reply(), static_cast<size_t>(assembler.Length()));
            return assembler.Length();
        }
        if (state == CReplyAssembler::Rejected)
        {
            trace.Refused();
            return -1;
        }
        wait(setup.pollUs);
        // The count is checked after it is incremented, so a pollCount of 0 still allows one read
        // and one wait.
        if (++polls >= setup.pollCount)
        {
            if (setup.timeoutText != nullptr)
            {
                CConsoleOut::Write(setup.timeoutText);
            }
            return -1;
        }
    }
}
