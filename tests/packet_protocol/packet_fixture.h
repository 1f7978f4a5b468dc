#ifndef KYV_TESTS_PACKET_PROTOCOL_PACKET_FIXTURE_H
#define KYV_TESTS_PACKET_PROTOCOL_PACKET_FIXTURE_H

// Frames for the codec's golden tables, written as hex from the modules'
// wire tables: Hex() takes the bytes as written, Framed() pads the written
// bytes with zeros to a frame length and appends the 8-bit sum. The sum is
// computed here, never by the code under test.

#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "util/sync_timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace packettest {

using Bytes = std::vector<unsigned char>;

inline Bytes Hex(const std::string& text)
{
    Bytes bytes;
    std::string digits;
    for (char c : text)
    {
        if (c != ' ')
        {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
    {
        bytes.push_back(static_cast<unsigned char>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

inline unsigned char Sum(const Bytes& bytes)
{
    unsigned sum = 0;
    for (unsigned char b : bytes)
    {
        sum += b;
    }
    return static_cast<unsigned char>(sum);
}

// The pieces in order, zeros up to length - 1, then the sum.
inline Bytes Framed(size_t length, std::initializer_list<std::string> pieces)
{
    Bytes frame;
    for (const std::string& piece : pieces)
    {
        const Bytes bytes = Hex(piece);
        frame.insert(frame.end(), bytes.begin(), bytes.end());
    }
    EXPECT_LT(frame.size(), length) << "pieces longer than the frame";
    frame.resize(length - 1, 0);
    frame.push_back(Sum(frame));
    return frame;
}

// n zero bytes as hex, for the pieces of Framed().
inline std::string Zeros(size_t n)
{
    std::string text;
    for (size_t i = 0; i < n; ++i)
    {
        text += "00 ";
    }
    return text;
}

// The frame with byte i replaced and the sum made right again.
inline Bytes With(Bytes frame, size_t i, unsigned char value)
{
    frame[i] = value;
    frame.back() = Sum(Bytes(frame.begin(), frame.end() - 1));
    return frame;
}

// The frame with a wrong sum.
inline Bytes BadSum(Bytes frame)
{
    frame.back() = static_cast<unsigned char>(frame.back() + 1);
    return frame;
}

inline Bytes Range(unsigned char first, size_t count)
{
    Bytes bytes;
    for (size_t i = 0; i < count; ++i)
    {
        bytes.push_back(static_cast<unsigned char>(first + i));
    }
    return bytes;
}

inline const char* Chars(const Bytes& bytes)
{
    return reinterpret_cast<const char*>(bytes.data());
}

inline int Length(const Bytes& bytes)
{
    return static_cast<int>(bytes.size());
}

template <size_t N>
Bytes Of(const unsigned char (&array)[N])
{
    return Bytes(array, array + N);
}

// Console lines written meanwhile (the parsers print to standard output).
class LogCapture
{
public:
    LogCapture() { testing::internal::CaptureStdout(); }
    ~LogCapture()
    {
        if (!m_done)
        {
            testing::internal::GetCapturedStdout();
        }
    }
    const std::string& Text()
    {
        if (!m_done)
        {
            m_text = testing::internal::GetCapturedStdout();
            m_done = true;
        }
        return m_text;
    }
    bool Has(const std::string& piece) { return Text().find(piece) != std::string::npos; }
    size_t Count(const std::string& piece)
    {
        size_t count = 0;
        for (size_t at = Text().find(piece); at != std::string::npos; at = Text().find(piece, at + 1))
        {
            ++count;
        }
        return count;
    }

private:
    bool m_done = false;
    std::string m_text;
};

// The receive time lies between two clock readings around the call.
struct TimeWindow
{
    uint64_t before = GetCurrentTimeMillisecond();
    bool Holds(uint64_t stamp) const { return stamp >= before && stamp <= GetCurrentTimeMillisecond(); }
};

// One row of a parser's envelope table: frame -> result, pending count
// (kUntouched: not written), records and acknowledgements appended, a piece
// of the console output.
constexpr int kUntouched = 99;

struct SEnvelopeCase
{
    std::string name;
    Bytes frame;
    int result;
    int pending;
    size_t records;
    size_t acks;
    std::string log;
};

// parse(frame, records, acks, pending) -> result, for lists of any record type.
template <typename Record, typename Parse>
void RunEnvelopeCases(const std::vector<SEnvelopeCase>& cases, Parse parse)
{
    for (const SEnvelopeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Record> records(1);
        std::vector<Record> acks(2);
        int pending = kUntouched;
        LogCapture log;
        EXPECT_EQ(parse(c.frame, records, acks, pending), c.result);
        EXPECT_EQ(pending, c.pending);
        // Lists are only appended to.
        EXPECT_EQ(records.size(), 1 + c.records);
        EXPECT_EQ(acks.size(), 2 + c.acks);
        EXPECT_TRUE(log.Has(c.log)) << log.Text();
    }
}

} // namespace packettest

#endif
