#ifndef KYV_KYV_LORA_SERIAL_EXCHANGE_H
#define KYV_KYV_LORA_SERIAL_EXCHANGE_H

#include <cstdint>
#include <functional>

// One module request on a non-blocking serial port: drain stale input, write
// the request once, pause, then poll for the reply, test its header once and
// copy it out when its expected length has arrived. Every request of every
// module link (master, slave, both stacks) is one SExchangeSpec run by
// CSerialExchange; the request tables hold the specs.

// Sizes of the exchange's own buffers.
constexpr int kSerialReplyBufferSize = 512;
constexpr int kSerialRequestCopySize = 512;
constexpr int kSerialReadSize = 256;
constexpr int kSerialWideReadSize = 512;

// Steps of one exchange, for a link that reports them (the mode-1 master's
// version request). Every hook does nothing unless overridden.
class CExchangeTrace
{
public:
    virtual ~CExchangeTrace() {}
    // The drain read's result.
    virtual void Drained(int) {}
    // One poll read: its result and, when above 0, the bytes.
    virtual void Read(const uint8_t*, int) {}
    // The reply passed its tests with this length.
    virtual void Accepted(int) {}
    // The header or the length rule refused the reply (not a time-out).
    virtual void Refused() {}
};

// What a length rule and the engine may use and change beyond the reply bytes.
struct SExchangeContext
{
    const uint8_t* request = nullptr;
    int requestLength = 0;
    uint8_t* moduleVersion = nullptr;    // 3 bytes, or null
    uint8_t* moduleVersionNew = nullptr; // 6 bytes, or null
    int apSendProtocolVersion = 0;
    // Module lines pulsed by the radio-on request; -1 leaves the board alone.
    int bootLine = -1;
    int resetLine = -1;
    CExchangeTrace* trace = nullptr;
    // A link without an open port waits as long as an unanswered request
    // would before it fails, instead of failing at once.
    bool closedPortTimesOut = false;
};

// Result of a length rule at the header test: the expected length, or one of
// these.
constexpr int kLengthReject = -1;  // the reply is refused at once
constexpr int kLengthNotYet = -2;  // the test waits for more bytes (made later)

using LengthRule = int (*)(const uint8_t* reply, int received, SExchangeContext& context);

enum class ETestWhen : uint8_t
{
    AtLeast,          // the first time the received count is T or more
    Exactly,          // only at a poll that leaves exactly T bytes
};

enum class EChecksum : uint8_t
{
    None,
    SumLast,  // byte L-1 is the 8-bit sum of bytes 0 to L-2
    SumAfter, // byte L is the 8-bit sum of bytes 0 to L-1; L bytes are handed back
};

struct SExchangeSpec
{
    // Bytes written: writeCount, or request byte writeFromByte plus writeAdd.
    int16_t writeCount = 0;
    int8_t writeFromByte = -1;
    int16_t writeAdd = 0;
    uint32_t pauseAfterWriteUs = 0;
    uint8_t header[3] = {0, 0, 0};
    uint8_t headerLength = 0;
    uint16_t testAt = 2;
    ETestWhen testWhen = ETestWhen::AtLeast;
    // Expected length: lengthRule when set, else fixedLength.
    int16_t fixedLength = 0;
    LengthRule lengthRule = nullptr;
    EChecksum checksum = EChecksum::None;
    // The whole reply must be in when the header is tested.
    bool decideAtTest = false;
    uint32_t pollUs = 10000;
    uint16_t pollCount = 15;
    uint16_t readSize = kSerialReadSize;
    const char* zeroReadText = nullptr;   // printed for every read that returns 0
    const char* failedReadText = nullptr; // printf format with the read's result, for reads below 0
    const char* timeoutText = nullptr;    // printed when the polls run out

    // Builders for the request tables.
    static constexpr SExchangeSpec Make(int16_t write, uint8_t h0, uint8_t h1, uint16_t testAt, int16_t length)
    {
        SExchangeSpec setup;
        setup.writeCount = write;
        setup.header[0] = h0;
        setup.header[1] = h1;
        setup.headerLength = 2;
        setup.testAt = testAt;
        setup.fixedLength = length;
        return setup;
    }
    // A copy with one field changed.
    template <typename T, typename V>
    constexpr SExchangeSpec With(T SExchangeSpec::*field, V value) const
    {
        SExchangeSpec setup = *this;
        setup.*field = static_cast<T>(value);
        return setup;
    }
    constexpr SExchangeSpec Header3(uint8_t h2) const
    {
        SExchangeSpec setup = With(&SExchangeSpec::headerLength, 3);
        setup.header[2] = h2;
        return setup;
    }
    constexpr SExchangeSpec NoHeader() const { return With(&SExchangeSpec::headerLength, 0); }
    constexpr SExchangeSpec OneByteHeader() const { return With(&SExchangeSpec::headerLength, 1); }
    constexpr SExchangeSpec Rule(LengthRule rule) const { return With(&SExchangeSpec::lengthRule, rule); }
    constexpr SExchangeSpec Pause(uint32_t us) const { return With(&SExchangeSpec::pauseAfterWriteUs, us); }
    constexpr SExchangeSpec Poll(uint32_t us, uint16_t count) const
    {
        return With(&SExchangeSpec::pollUs, us).With(&SExchangeSpec::pollCount, count);
    }
    constexpr SExchangeSpec Sum(EChecksum kind) const { return With(&SExchangeSpec::checksum, kind); }
    constexpr SExchangeSpec WriteFromByte(int8_t index, int16_t add) const
    {
        return With(&SExchangeSpec::writeFromByte, index).With(&SExchangeSpec::writeAdd, add);
    }
    constexpr SExchangeSpec When(ETestWhen when) const { return With(&SExchangeSpec::testWhen, when); }
    constexpr SExchangeSpec Decide() const { return With(&SExchangeSpec::decideAtTest, true); }
    constexpr SExchangeSpec Reads(uint16_t size) const { return With(&SExchangeSpec::readSize, size); }
    constexpr SExchangeSpec Texts(const char* zeroRead, const char* failedRead, const char* timeout) const
    {
        return With(&SExchangeSpec::zeroReadText, zeroRead)
            .With(&SExchangeSpec::failedReadText, failedRead)
            .With(&SExchangeSpec::timeoutText, timeout);
    }
};

// The reply checks of one exchange, fed with the bytes as they arrive. Kept
// apart from the port so any byte sequence can be checked on its own.
class CReplyAssembler
{
public:
    enum EState
    {
        NeedMore,
        Done,
        Rejected,
    };

    CReplyAssembler(const SExchangeSpec& setup, SExchangeContext& context) : m_spec(setup), m_context(context) {}

    // Room left in the reply buffer; a feed never takes more.
    int Room() const { return kSerialReplyBufferSize - m_received; }
    // Appends up to Room() bytes and makes the tests that are due.
    EState Feed(const uint8_t* data, int count);
    EState State() const { return m_state; }
    int Received() const { return m_received; }
    // The accepted reply (valid in state Done).
    const uint8_t* Reply() const { return m_reply; }
    int Length() const { return m_length; }

private:
    EState Check();

    const SExchangeSpec& m_spec;
    SExchangeContext& m_context;
    uint8_t m_reply[kSerialReplyBufferSize] = {};
    int m_received = 0;
    bool m_tested = false;
    int m_length = 0;      // L, the bytes handed back
    int m_frameLength = 0; // bytes the checks need (L, or L + 1 with a trailing sum)
    EState m_state = NeedMore;
};

class CSerialExchange
{
public:
    // Runs one exchange on fd; copies the accepted reply (at most
    // kSerialReplyBufferSize bytes) into reply and returns its length, or -1.
    // A negative fd fails at once, or after the request's whole wait when
    // the context says closedPortTimesOut; nothing is read or written.
    static int Run(int fd, const SExchangeSpec& setup, SExchangeContext& context, uint8_t* reply);

    // Bytes this exchange writes for the request.
    static int WriteCount(const SExchangeSpec& setup, const uint8_t* request, int requestLength);

    // Every wait of an exchange (the pause after the write, each poll's
    // pause) goes to the hook when one is set, instead of sleeping: tests
    // count the waits and skip them. An empty hook sleeps again.
    using WaitHook = std::function<void(uint32_t us)>;
    static void SetWaitHook(WaitHook hook);

    // Consecutive reads returning 0 that are retried at once; later ones count
    // as polls, so a port stuck at end of file still times out.
    static constexpr int kZeroReadsRetried = 8;
};

// The 8-bit additive sum of count bytes.
uint8_t SerialSum8(const uint8_t* data, int count);

#endif
