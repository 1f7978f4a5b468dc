// Heartbeats of the three forms, classic and new acknowledgements, framed
// final results, module data results and the downlink acknowledgement.
#include "configurator/config_protocol.h"

#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <cstring>
#include <vector>

namespace {

// Acknowledgement sub-codes by request kind: VelkV2 model, every other model.
struct AckSubCode
{
    // AckSubCodeOf compares this against the kind passed to GetAck or GetNack.
    int kind;
    // This sub-code is sent when IsVelkV2 holds.
    unsigned char velk;
    // This sub-code is sent for every model except VelkV2.
    unsigned char other;
};
// The first row with a matching kind wins, and an unlisted kind yields 0. For example, kind 21
// gives 3 on VelkV2 and 4 elsewhere, while kind 15 gives 0 on VelkV2, the same as an unknown kind;
// kinds 20, 26 and 53 share sub-code 7 on other models.
const AckSubCode kAckSubCodes[] = {
    {15, 0, 1},  {17, 0, 2},  {18, 0, 3},  {20, 0, 7},  {21, 3, 4},  {23, 4, 5},  {24, 5, 6},  {26, 0, 7},
    {27, 0, 14}, {28, 0, 15}, {29, 0, 16}, {30, 0, 17}, {41, 0, 8},  {42, 0, 9},  {44, 7, 0},  {46, 0, 18},
    {47, 17, 0}, {49, 19, 19}, {52, 0, 20}, {53, 0, 7}, {54, 0, 22}, {55, 0, 23},
};

// The lookup scans the table row by row.
unsigned char AckSubCodeOf(int kind, bool velk)
{
    for (const AckSubCode& row : kAckSubCodes)
    {
        if (row.kind == kind)
        {
            return velk ? row.velk : row.other;
        }
    }
    return 0;
}

// Final result codes by record kind.
struct ResultCode
{
    // ResultCodeOf matches this against a record kind.
    int kind;
    // Each code listed here is one of the framed request codes whose dispatcher row acknowledges
    // at once with an Ack; this code then carries the later final result.
    unsigned char code;
};
const ResultCode kResultCodes[] = {
    {RECORD_WIRELESS, 0x53},       {RECORD_WORKING_MODE, 0x54}, {RECORD_BASE_STATION_STATUS, 0x56},
    {RECORD_SELF_CHECK, 0x57},     {RECORD_RADIO_FIRMWARE, 0x60}, {RECORD_POWER, 0x61},
    {RECORD_GATEWAY_UPGRADE, 0x66},
    // A failed pass-through answers under its request's own code.
    {RECORD_TAG_COMMAND, 0x55},
};

// An unlisted kind, such as RECORD_COMMAND_RESPONSE, returns -1, and GetThroughAck then builds
// nothing.
int ResultCodeOf(int kind)
{
    for (const ResultCode& row : kResultCodes)
    {
        if (row.kind == kind)
        {
            return row.code;
        }
    }
    return -1;
}

// Classic acknowledgement: code, sub-code, 00 08, eight zero bytes.
constexpr unsigned char kAckPayloadLength = 8;
// The classic header fills bytes 0 to 7, so the code lands at byte 8, as in GetHeart.
constexpr size_t kClassicCodeOffset = 8;
// The new header is longer, so the code lands at byte 14, as in GetHeartNew.
constexpr size_t kNewCodeOffset = 14;
// Bytes 3 and 4 of the new header count the bytes that follow byte 4, that is, the total length
// minus 5.
constexpr size_t kNewLengthOffset = 3;

// Classic heartbeat: twelve bytes after the length; new heartbeat: 29 after
// byte 4, sixteen after its own length.
constexpr unsigned char kHeartPayload = 0x0C;
constexpr unsigned char kHeartNewRest = 0x1D;
constexpr unsigned char kHeartNewPayload = 0x10;
// The new acknowledgement ends at byte 25 (code at 14, sub-code, two length bytes and eight
// zeros), which leaves 21 bytes after byte 4.
constexpr unsigned char kAckNewRest = 0x15;
constexpr unsigned char kHeartThroughHead[2] = {0x00, 0x03};
constexpr unsigned char kHeartThroughMiddle = 0x17;

// Module data results.
constexpr unsigned char kDataResultCommand = 0x02;
// This is the direction byte for a command-response report.
constexpr unsigned char kDataResultReport = 0x03;
// The command form reads record bytes 2 to 5 and byte 9, so the record needs 10 bytes.
constexpr int kCommandRecordMin = 10;
// The report form reads record bytes 7 to 10 and byte 72, so the record needs 73 bytes.
constexpr int kReportRecordMin = 73;
constexpr size_t kReportTagOffset = 7;
constexpr size_t kReportByteOffset = 72;

// Downlink acknowledgement: work buffer and the record's fixed parts.
constexpr int kDownlinkWorkBuffer = 128;
// The acknowledgement copies n - 10 bytes starting at record byte 9, so a record length below 10
// leaves nothing to quote.
constexpr int kDownlinkRecordMin = 10;
// For n = 14, record bytes 9 to 12 are copied (4 bytes); bytes 0 to 8 and byte 13 are left out.
constexpr int kDownlinkCommandStart = 9;

// The value is narrowed to 16 bits before conversion, so only values below 65536 keep their
// meaning.
void PutLength16(unsigned char* out, unsigned value)
{
    CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(value), out);
}

} // namespace

// The versions are reloaded before the snapshot is taken, so the frame carries the reloaded
// values. Byte 9 is 1 only on VelkV2, and byte 23 is always 0.
int CConfigProtocol::GetHeart(char* out, int& len)
{
    ReloadOldVersions();
    const Identity identity = Snapshot();
    auto* frame = reinterpret_cast<unsigned char*>(out);
    CopyHeader(out);
    frame[8] = kClassicHeartbeat;
    frame[9] = IsVelkV2() ? 1 : 0;
    PutLength16(frame + 10, kHeartPayload);
    std::memcpy(frame + 12, identity.hw, sizeof(identity.hw));
    std::memcpy(frame + 14, identity.sw, sizeof(identity.sw));
    std::memcpy(frame + 18, identity.lanIp, sizeof(identity.lanIp));
    frame[22] = identity.heartbeat;
    frame[23] = 0;
    len = kHeartLength;
    return 0;
}

// As in GetHeart, the reload precedes the snapshot. Bytes 32 and 33 carry the send protocol
// version and the auto-or-normal mode, both read at build time.
int CConfigProtocol::GetHeartNew(char* out, int& len)
{
    ReloadNewVersions();
    const Identity identity = Snapshot();
    auto* frame = reinterpret_cast<unsigned char*>(out);
    CopyHeaderNew(out);
    PutLength16(frame + kNewLengthOffset, kHeartNewRest);
    frame[14] = kClassicHeartbeat;
    frame[15] = 0;
    PutLength16(frame + 16, kHeartNewPayload);
    std::memcpy(frame + 18, identity.hwNew, sizeof(identity.hwNew));
    std::memcpy(frame + 21, identity.swNew, sizeof(identity.swNew));
    std::memcpy(frame + 27, identity.lanIp, sizeof(identity.lanIp));
    frame[31] = identity.heartbeat;
    frame[32] = static_cast<unsigned char>(SendProtocolVersion());
    frame[33] = static_cast<unsigned char>(CParametersConfig::GetInstance()->GetAutoOrNormalMode());
    len = kHeartNewLength;
    return 0;
}

// The LAN address is copied into m_lan_ip under m_mutex before the versions are reloaded and the
// snapshot is taken. The head uses the heartbeat counter, not the uplink counter. The body quotes
// hwNew bytes 1 to 2, swNew bytes 2 to 5 and the three pass-through version bytes.
int CConfigProtocol::GetHeartThrough(char* out, int& len)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    unsigned char lanIp[4];
    config->GetLanIp(lanIp);
    {
        // The address text stays as it was.
        CMutexGuard guard(m_mutex);
        std::memcpy(m_lan_ip, lanIp, sizeof(m_lan_ip));
    }
    unsigned char through[3];
    config->GetApSendThroughVersionLow(through);
    ReloadNewVersions();
    auto* frame = reinterpret_cast<unsigned char*>(out);
    const Identity identity = Snapshot();
    int position =
        WriteThroughHeadFor(identity, frame, Counter::Heart, kControlRequest, kCodeHeartbeat, kDirectionRequest);
    std::memcpy(frame + position, kHeartThroughHead, sizeof(kHeartThroughHead));
    position += 2;
    // Only two of the new hardware bytes, starting at index 1, are sent.
    std::memcpy(frame + position, identity.hwNew + 1, 2);
    position += 2;
    // Four software bytes, starting at index 2, are sent.
    std::memcpy(frame + position, identity.swNew + 2, 4);
    position += 4;
    frame[position++] = kHeartThroughMiddle;
    frame[position++] = static_cast<unsigned char>(SendProtocolVersion());
    std::memcpy(frame + position, through, sizeof(through));
    position += 3;
    std::memcpy(frame + position, identity.lanIp, sizeof(identity.lanIp));
    position += 4;
    frame[position++] = identity.heartbeat;
    frame[position++] = static_cast<unsigned char>(config->GetAutoOrNormalMode());
    len = position;
    return 0;
}

// For example, kind 21 on VelkV2 gives the classic frame: header, code, sub-code 3, length 8 and
// eight zero bytes. Any model whose send version is below kNewFormVersion takes the classic form
// too; the others get the new header with 21 as the remaining length.
int CConfigProtocol::BuildAck(unsigned char code, int kind, char* out, int& len)
{
    auto* frame = reinterpret_cast<unsigned char*>(out);
    const bool velk = IsVelkV2();
    const unsigned char subCode = AckSubCodeOf(kind, velk);
    // The VelkV2 model always takes the classic form.
    if (velk || SendProtocolVersion() < kNewFormVersion)
    {
        CopyHeader(out);
        frame[kClassicCodeOffset] = code;
        frame[kClassicCodeOffset + 1] = subCode;
        PutLength16(frame + kClassicCodeOffset + 2, kAckPayloadLength);
        std::memset(frame + kClassicCodeOffset + 4, 0, kAckPayloadLength);
        len = kAckLength;
        return 0;
    }
    CopyHeaderNew(out);
    PutLength16(frame + kNewLengthOffset, kAckNewRest);
    frame[kNewCodeOffset] = code;
    frame[kNewCodeOffset + 1] = subCode;
    PutLength16(frame + kNewCodeOffset + 2, kAckPayloadLength);
    std::memset(frame + kNewCodeOffset + 4, 0, kAckPayloadLength);
    len = kAckNewLength;
    return 0;
}

// GetAck and GetNack differ only in the code byte; the kind selects the sub-code.
int CConfigProtocol::GetAck(int kind, char* out, int& len)
{
    return BuildAck(kClassicAck, kind, out, len);
}

int CConfigProtocol::GetNack(int kind, char* out, int& len)
{
    return BuildAck(kClassicNack, kind, out, len);
}

// The frame is head, selector, ok byte and a zero; for example, a successful wireless result for
// module 1 ends in 01 01 00. The direction is kDirectionResult, so the server can tell this from
// the immediate Ack.
int CConfigProtocol::GetThroughAck(int kind, char* out, int& len, unsigned char selector, bool ok)
{
    const int code = ResultCodeOf(kind);
    if (code < 0)
    {
        // Without a code the frame would carry no code, direction or version.
        CConsoleOut::Printf("%sGetThroughAck: no result code for kind %d, nothing built\n", ConfiguratorConsole::kError,
                            kind);
        len = 0;
        return -1;
    }
    auto* frame = reinterpret_cast<unsigned char*>(out);
    int position = WriteThroughHead(frame, Counter::Uplink, kControlReply, static_cast<unsigned char>(code),
                                    kDirectionResult);
    // The gateway upgrade result names no module.
    if (kind != RECORD_GATEWAY_UPGRADE)
    {
        frame[position++] = selector;
    }
    frame[position++] = ok ? 1 : 0;
    frame[position++] = 0;
    len = position;
    return 0;
}

// Only tag commands and command responses are built here. len is cleared first, so a refused call
// leaves a length of 0. The command form adds the store's command config state and reset count;
// the report form adds a fixed 1.
int CConfigProtocol::GetThroughAck1Frame(int kind, const unsigned char* record, int recordLength, char* out, int& len,
                                         unsigned char selector, bool ok)
{
    len = 0;
    const bool command = kind == RECORD_TAG_COMMAND;
    if ((!command && kind != RECORD_COMMAND_RESPONSE) || record == nullptr ||
        recordLength < (command ? kCommandRecordMin : kReportRecordMin))
    {
        CConsoleOut::Printf("%sGetThroughAck1Frame: kind %d with a record of %d bytes, nothing built\n",
                            ConfiguratorConsole::kError, kind, recordLength);
        return -1;
    }
    auto* frame = reinterpret_cast<unsigned char*>(out);
    int position = WriteThroughHead(frame, Counter::Uplink, kControlReply, kCodeModuleData,
                                    command ? kDataResultCommand : kDataResultReport);
    frame[position++] = selector;
    if (command)
    {
        CParametersConfig* config = CParametersConfig::GetInstance();
        std::memcpy(frame + position, record + 2, 4);
        position += 4;
        // Byte 9 is the last byte the 10-byte minimum covers.
        frame[position++] = record[9];
        frame[position++] = static_cast<unsigned char>(config->GetKyvLora2640CommandConfigState());
        frame[position++] = static_cast<unsigned char>(config->GetKyvLoraRestZibCommandCount());
    }
    else
    {
        std::memcpy(frame + position, record + kReportTagOffset, 4);
        position += 4;
        // Byte 72 is the last byte the 73-byte minimum covers.
        frame[position++] = record[kReportByteOffset];
        frame[position++] = 1;
    }
    frame[position++] = ok ? 1 : 0;
    frame[position++] = 0;
    len = position;
    return 0;
}

// The record's own length byte n at index 2 must lie between 10 and recordLength, and the frame
// must fit the 128-byte work buffer. A null record or one of 2 bytes or fewer gives n = -1 and is
// refused.
int CConfigProtocol::TxDownLinkDatasAck(const unsigned char* record, int recordLength, char result, char direction)
{
    const int n = record != nullptr && recordLength > 2 ? record[2] : -1;
    const Identity identity = Snapshot();
    // The head ends at the code offset plus four bytes: code, direction, version and the result
    // byte.
    const int head = static_cast<int>(MacFormOf(identity.swNew) ? kCodeOffsetMac : kCodeOffsetPlain) + 4;
    if (n < kDownlinkRecordMin || n > recordLength || head + n - kDownlinkRecordMin > kDownlinkWorkBuffer)
    {
        CConsoleOut::Printf("%sThrough TxDownLinkDatasAck: record length %d of %d bytes refused\n",
                            ConfiguratorConsole::kError, n, recordLength);
        return -1;
    }
    unsigned char work[kDownlinkWorkBuffer];
    int position = WriteThroughHeadFor(identity, work, Counter::Uplink, kControlReply, kCodeMacCommand,
                                       static_cast<unsigned char>(direction));
    // The result byte comes first in the body, before the quoted command.
    work[position++] = static_cast<unsigned char>(result);
    // The command without its first six bytes and without the sum.
    const int count = n - kDownlinkRecordMin;
    std::memcpy(work + position, record + kDownlinkCommandStart, static_cast<size_t>(count));
    position += count;
    // The heap copy is passed to PushBackSend and is not freed here.
    char* frame = new char[position];
    std::memcpy(frame, work, static_cast<size_t>(position));
    CConsoleOut::Line(std::string(ConfiguratorConsole::kDebug) + "Through TxDownLinkDatasAck push back send datas: " +
                      std::to_string(position) + "\t" + CDataConvertUtil::BytesToHexString(work, position));
    CAsynchronousSendQueue::GetInstance()->PushBackSend(frame, position);
    return 0;
}
