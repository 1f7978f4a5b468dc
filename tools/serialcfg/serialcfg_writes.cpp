/*
 * Builds the module's request frames and sends each one over the shared serial link, returning the
 * link's result unchanged. A parameter frame is a lead byte, a code, a body and an 8-bit sum over
 * code and body. Flag and CW frames instead sum every byte before the sum, the lead included. Most
 * writes ignore the reply's content. The flag writes and the save write check the reply's first
 * bytes and print a success or failure line.
 */
#include "serialcfg/serialcfg_writes.h"

#include "kyv_lora/serial_exchange.h"
#include "serialcfg/serialcfg_texts.h"

#include <algorithm>

namespace serialcfg {

namespace {

// First reply byte of an accepted save.
constexpr uint8_t kAccepted = 0x55;
// A flag write counts as done only when the reply starts with this byte followed by that flag's
// own reply code.
constexpr uint8_t kFlagReplyLead = 0x89;
constexpr uint8_t kOnOffReply = 0x54;
constexpr uint8_t kOutReply = 0x55;

// Sums from index from to the end, so from must not exceed bytes.size().
uint8_t Sum(const Bytes& bytes, size_t from)
{
    return SerialSum8(bytes.data() + from, static_cast<int>(bytes.size() - from));
}

} // namespace

// The frame is count + 3 bytes: lead, code, body, sum. The sum starts at index 1 and covers count
// + 1 bytes, leaving the lead out. For example, count 2 gives 5 bytes, with the sum over bytes 1
// to 3.
Bytes CParameterWrites::ParameterFrame(uint8_t code, const uint8_t* body, int count)
{
    // Sized first and filled in place (GCC 12 misreads an insert into a
    // two-byte vector at -O2 as out of bounds).
    Bytes frame(static_cast<size_t>(count) + 3);
    frame[0] = code::kParameterLead;
    frame[1] = code;
    std::copy(body, body + count, frame.begin() + 2);
    frame.back() = SerialSum8(frame.data() + 1, count + 1);
    return frame;
}

Bytes CParameterWrites::FlagFrame(uint8_t flagCode, uint8_t value)
{
    // Sum(frame, 0) covers all three bytes, the lead included, unlike ParameterFrame.
    Bytes frame{code::kFlagLead, flagCode, value};
    frame.push_back(Sum(frame, 0));
    return frame;
}

Bytes CParameterWrites::CwFrame(uint8_t channelCode)
{
    Bytes frame{code::kFlagLead, channelCode};
    frame.push_back(Sum(frame, 0));
    return frame;
}

Bytes CParameterWrites::Value8Frame(uint8_t code, uint32_t value)
{
    const uint8_t body = static_cast<uint8_t>(value);
    return ParameterFrame(code, &body, 1);
}

Bytes CParameterWrites::Value16Frame(uint8_t code, uint32_t value)
{
    // High byte first. For example, 300 (0x012C) is sent as 01 2C, and any bits above 16 are
    // dropped.
    const uint8_t body[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return ParameterFrame(code, body, 2);
}

int CParameterWrites::Write8(uint8_t code, uint32_t value)
{
    ReplyBuffer reply;
    return Send(Value8Frame(code, value), reply);
}

int CParameterWrites::Write16(uint8_t code, uint32_t value)
{
    ReplyBuffer reply;
    return Send(Value16Frame(code, value), reply);
}

int CParameterWrites::WriteRecord(uint8_t code, const uint8_t* bytes, int count)
{
    ReplyBuffer reply;
    return Send(ParameterFrame(code, bytes, count), reply);
}

int CParameterWrites::WriteDirectFrequency(uint32_t offset1, uint32_t offset2)
{
    // Each offset is cut to its low byte, and the pair goes out as one two-byte record.
    const uint8_t body[2] = {static_cast<uint8_t>(offset1), static_cast<uint8_t>(offset2)};
    return WriteRecord(code::kDirectFrequency, body, 2);
}

int CParameterWrites::WriteCWCommand(uint8_t channelCode)
{
    ReplyBuffer reply;
    return Send(CwFrame(channelCode), reply);
}

int CParameterWrites::WriteFlag(uint8_t flagCode, uint8_t value, uint8_t replyCode)
{
    ReplyBuffer reply;
    const int result = Send(FlagFrame(flagCode, value), reply);
    // result > 0 is tested first, so the reply bytes are looked at only after a reply arrived.
    if (result > 0 && reply[0] == kFlagReplyLead && reply[1] == replyCode)
    {
        m_out << text::kFlagWriteOk;
    }
    else
    {
        m_out << text::kFlagWriteFailed << result;
    }
    m_out << text::kBar << std::endl;
    return result;
}

int CParameterWrites::WriteOnOffFlag(uint8_t value)
{
    return WriteFlag(code::kOnOffFlag, value, kOnOffReply);
}

int CParameterWrites::WriteOutFlag(uint8_t value)
{
    return WriteFlag(code::kOutFlag, value, kOutReply);
}

int CParameterWrites::WriteSave()
{
    ReplyBuffer reply;
    const int result = Send(SaveFrame(), reply);
    // Only the first reply byte decides the outcome. A non-positive result prints the failure with
    // the link's code.
    if (result > 0 && reply[0] == kAccepted)
    {
        m_out << text::kSaveOk;
    }
    else
    {
        m_out << text::kSaveFailed << result;
    }
    m_out << text::kBar << std::endl;
    return result;
}

} // namespace serialcfg
