// Classic and new setting and command requests (radio request 0xB2): server
// destinations and gateway settings into the store, module and device
// commands as records for the master module.
#include "configurator/config_protocol.h"

#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"
#include "net/net_protocol/netprotocol15.1/module_frames.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstring>
#include <string>

namespace {

using ConfiguratorConsole::kDebug;
using Frame = module_frames::Frame;

// This label goes with each frame queued for the master by QueueMaster, so that the record logs
// it.
const char* const kPushText = "Push back receive KYV-Lora datas:";

// Request kinds of the records built here.
constexpr int kKindNone = 0;
// These kinds tag the records queued for the master and are independent of the kind the dispatcher
// reports back.
constexpr int kKindAlarm = 27;
constexpr int kKindReleaseAlarm = 28;
constexpr int kKindCancelReleaseAlarm = 29;
constexpr int kKindCancelAll = 30;
constexpr int kKindOnOff = 41;
constexpr int kKindOut = 42;
constexpr int kKindGate = 44;
constexpr int kKindCancelDownload = 46;
constexpr int kKindTransmit = 52;
constexpr int kKindStationStatus = 54;
constexpr int kKindSelfCheck = 55;

// Minimum lengths.
constexpr int kPublicMinimum = 28;
constexpr int kPrivateMinimum = 24;
constexpr int kTextDestinationMinimum = 25;
constexpr int kDeviceListMinimum = 14;
constexpr int kFlagMinimum = 20;
constexpr int kShortMinimum = 16;
constexpr int kAutoModeMinimum = 25;
constexpr int kGateParaMinimum = 26;
constexpr int kGateTriggerMinimum = 21;
constexpr int kUnifiedMinimum = 17;
constexpr int kAlarmMinimum = 20;
constexpr int kVisualAlarmMinimum = 27;
constexpr int kTransmitMinimum = 25;

// Offsets the Part fixes whatever the form.
constexpr int kFixedPayload = 12;
constexpr int kPrivatePort = 16;
constexpr int kPrivatePeriod = 18;
constexpr int kPrivateSocket = 20;
constexpr int kAutoModeAt = 18;
constexpr int kAutoVersionAt = 19;
constexpr int kDeviceListTail = 20;
// Each device entry is 6 bytes, and its two number bytes start at 17 within the packet, so entry i
// uses bytes 17 + 6i and 18 + 6i.
constexpr int kDeviceEntry = 6;
constexpr int kDeviceHighAt = 17;
// Only the low six bits of the high number byte go into the frame, so 0xC5 becomes 0x05.
constexpr unsigned char kDeviceHighMask = 0x3F;
constexpr int kSelectorAt = 12;
constexpr int kAlarmTypeAt = 13;
constexpr int kAlarmParameterAt = 14;
constexpr int kAlarmCountAt = 15;
constexpr int kAlarmEntriesAt = 16;
// Alarm entries are 7 bytes from 16, with the identifier at 2..5 and the value at 6.
// Cancel-download entries are 8 bytes from 14, with the identifier at 3..6 and the value at 7.
constexpr int kAlarmEntry = 7;
constexpr int kCancelCountAt = 13;
constexpr int kCancelEntriesAt = 14;
constexpr int kCancelEntry = 8;
constexpr int kReleaseIdAt = 14;
constexpr int kReleaseValueAt = 18;

// Selectors of the unified command.
constexpr unsigned char kSelectCancelDownload = 0x69;
// The selector is read at 12, and the alarm type at 13 only when the selector is 0x68.
constexpr unsigned char kSelectCancelAll = 0xFF;
constexpr unsigned char kSelectAlarm = 0x68;
constexpr unsigned char kAlarmAudible = 1;
constexpr unsigned char kAlarmVisual = 2;

// Module command heads.
constexpr unsigned char kDeviceHead = 0x66;
constexpr unsigned char kDetail = 0x44;
constexpr unsigned char kNoSleep = 0x45;
constexpr unsigned char kGatewayNumber = 0x44;
constexpr unsigned char kOnOffFlag = 0x47;
constexpr unsigned char kOutFlag = 0x48;
constexpr unsigned char kRelease = 0x55;
constexpr unsigned char kCancelRelease = 0xA5;
constexpr unsigned char kScanMode = 0x62;
constexpr unsigned char kUnified = 0x6C;
constexpr unsigned char kStationStatusRegister = 0x78;
constexpr unsigned char kSelfCheckRegister = 0x7A;
constexpr unsigned char kCommandCancelAll = 0x01;
constexpr unsigned char kCommandCancelDownload = 0x02;
constexpr unsigned char kCommandAudible = 0x03;
constexpr unsigned char kCommandVisual = 0x04;
constexpr unsigned char kEveryDevice = 0xFF;

// This is the size of the destination text buffer. A length byte can name at most 127 bytes, so
// the text always fits with zeros after it.
constexpr int kAddressField = 256;

const unsigned char* Bytes(const char* data)
{
    return reinterpret_cast<const unsigned char*>(data);
}

// The 8-bit sum of the frame so far, appended.
Frame& Summed(Frame& frame)
{
    // The sum wraps at 8 bits, so 66 62 01 gets 0xC9 appended. The same frame is returned so that
    // callers can sum a frame inline.
    unsigned char sum = 0;
    for (unsigned char byte : frame)
    {
        sum = static_cast<unsigned char>(sum + byte);
    }
    frame.push_back(sum);
    return frame;
}

// One record for the master with these frames, logged and queued.
void QueueMaster(int kind, const std::vector<Frame>& frames)
{
    // All frames of one request go into a single record, in the order given, and are pushed
    // together.
    CModuleRecord record(static_cast<ServerPacketType>(kind), true);
    for (const Frame& frame : frames)
    {
        record.Add(frame, kPushText, CModuleRecord::Log::Console);
    }
    record.Push();
}

// A destination text: length byte (signed), the text; false when it does not
// fit the packet with `after` more bytes, or is no server address.
bool DestinationText(const char* data, int len, int at, int after, unsigned char* field, int& textLength)
{
    // The length byte is read as signed, so 0x80..0xFF give negative lengths and are refused. A
    // text of 10 bytes at 12 with 5 bytes after it needs len of at least 28.
    textLength = static_cast<signed char>(data[at]);
    if (textLength < 0 || at + 1 + textLength + after > len)
    {
        CConsoleOut::Printf("%sDestination text of %d bytes does not fit %d bytes, refused\n", ConfiguratorConsole::kError,
                            textLength, len);
        return false;
    }
    const std::string text(data + at + 1, static_cast<size_t>(textLength));
    // IsServerAddress returns 0 for an acceptable text, and any other value refuses the request
    // before the store changes.
    if (CDatasCheck::IsServerAddress(text) != 0)
    {
        CConsoleOut::Printf("%s\"%s\" is no server address, refused\n", ConfiguratorConsole::kError,
                                    Logger::Escape(text).c_str());
        return false;
    }
    // The field is zeroed before the copy, so a shorter text ends in zeros rather than leftover
    // stack bytes.
    std::memset(field, 0, kAddressField);
    std::memcpy(field, text.data(), text.size());
    return true;
}

// The public (false) or scan-data (true) destination as text, port, send
// period and socket type from `at`.
int TextDestination(const char* data, int len, int at, bool scanData)
{
    unsigned char field[kAddressField];
    int n = 0;
    if (!DestinationText(data, len, at, 5, field, n))
    {
        return -1;
    }
    // After the text come 2 bytes of port, 2 bytes of send period and 1 byte of socket type, which
    // are the 5 bytes DestinationText reserved.
    const unsigned char* rest = Bytes(data) + at + 1 + n;
    CParametersConfig* store = CParametersConfig::GetInstance();
    // Both branches set all four values before confirming any, so a refused text changes nothing.
    if (scanData)
    {
        store->SetKyvLoraSendIpZibSniffer(field);
        store->SetKyvLoraSendPortZibSniffer(rest);
        store->SetKyvLoraSendFrequentZibSniffer(rest + 2);
        store->SetKyvLoraSendSocketTypeZibSniffer(static_cast<signed char>(rest[4]));
        store->ConfirmKyvLoraSendIpZibSniffer();
        store->ConfirmKyvLoraSendPortZibSniffer();
        store->ConfirmKyvLoraSendFrequentZibSniffer();
        store->ConfirmKyvLoraSendSocketTypeZibSniffer();
        return 0;
    }
    store->SetKyvLoraSendIpPublicV2(field);
    store->SetKyvLoraSendPortPublic(rest);
    store->SetKyvLoraSendFrequentPublic(rest + 2);
    store->SetKyvLoraSendSocketTypePublic(static_cast<signed char>(rest[4]));
    store->ConfirmKyvLoraSendIpPublicV2();
    store->ConfirmKyvLoraSendPortPublic();
    store->ConfirmKyvLoraSendFrequentPublic();
    store->ConfirmKyvLoraSendSocketTypePublic();
    return 0;
}

// One 66 44 / 66 45 record per device; the packet holds exactly its devices.
int DeviceNumbers(const char* data, int len, unsigned char command)
{
    // The device list needs the exact length: 20 + 6 × count. A count of 2 accepts only a 32-byte
    // request.
    if (len < kDeviceListMinimum)
    {
        return -1;
    }
    const int count = Bytes(data)[kFixedPayload];
    if (len != kDeviceListTail + kDeviceEntry * count)
    {
        return -1;
    }
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    for (int i = 0; i < count; ++i)
    {
        const int at = kDeviceHighAt + kDeviceEntry * i;
        // Each frame is 66, command, high, low, counter and sum. The shared counter advances once
        // per device, so each frame carries its own number.
        Frame frame = {kDeviceHead, command, static_cast<unsigned char>(Bytes(data)[at] & kDeviceHighMask),
                       Bytes(data)[at + 1], static_cast<unsigned char>(queues->GetCounter())};
        queues->PlusCounter();
        Summed(frame);
        CConsoleOut::Printf("%sPush back receive KYV-Lora datas, num=%d: %s\n", kDebug, i,
                            CDataConvertUtil::BytesToHexString(frame.data(), static_cast<int>(frame.size())).c_str());
        // Each device gets its own record of kind 0, logged by the line above rather than by the
        // record.
        CModuleRecord record(static_cast<ServerPacketType>(kKindNone), true);
        record.Add(frame, "", CModuleRecord::Log::None);
        record.Push();
    }
    return 0;
}

// A three-byte 67 command with the value at `at`.
int FlagCommand(const char* data, int len, int minimum, int at, unsigned char command, int kind)
{
    if (len < minimum)
    {
        return -1;
    }
    // The single frame comes from module_frames::Flag with the command and the one byte at `at`.
    QueueMaster(kind, {module_frames::Flag(command, Bytes(data)[at])});
    return 0;
}

// A parameter write and the save, in one record.
int ParameterAndSave(const char* data, int len, unsigned char registerCode, int count, int kind)
{
    // The register value starts at the payload offset. For the self-check interval, 2 bytes, a
    // new-form request needs at least 20 bytes.
    const int at = CConfigProtocol::ClassicPayloadOffset();
    // The new form's payload starts past the classic minimum.
    if (len < kShortMinimum || len < at + count)
    {
        return -1;
    }
    // The parameter frame comes before the save frame in the same record, so the two are queued in
    // that order.
    QueueMaster(kind, {module_frames::Parameter(registerCode, Bytes(data) + at, static_cast<size_t>(count)),
                       module_frames::Save()});
    return 0;
}

// Unified device command frames: one per entry of `entrySize` bytes from
// `entriesAt` (identifier at `idAt` within, value byte after it).
int UnifiedCommands(const char* data, int len, int minimum, int countAt, int entriesAt, int entrySize, int idAt,
                    unsigned char command, unsigned char parameter, int kind)
{
    if (len < minimum)
    {
        return -1;
    }
    // A count of 0x80 or more names no entries.
    const int count = static_cast<signed char>(data[countAt]);
    // An audible alarm with 2 entries of 7 bytes from 16 needs len of at least 30. A count of 0 or
    // a negative count queues an empty record.
    if (count > 0 && entriesAt + entrySize * count > len)
    {
        CConsoleOut::Printf("%s%d device entries do not fit %d bytes, refused\n", ConfiguratorConsole::kError, count, len);
        return -1;
    }
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i)
    {
        const unsigned char* entry = Bytes(data) + entriesAt + entrySize * i;
        // Each frame is 66 6C, the 4-byte identifier, the command, 00, the parameter, the entry's
        // value byte and the sum, 11 bytes in all.
        Frame frame = {kDeviceHead, kUnified};
        frame.insert(frame.end(), entry + idAt, entry + idAt + 4);
        frame.push_back(command);
        frame.push_back(0x00);
        frame.push_back(parameter);
        frame.push_back(entry[idAt + 4]);
        frames.push_back(Summed(frame));
    }
    QueueMaster(kind, frames);
    return 0;
}

// Release alarm and its cancel: one device.
int ReleaseAlarm(const char* data, int len, unsigned char command, int kind)
{
    if (len < kAlarmMinimum)
    {
        return -1;
    }
    // The frame is 66, the command, the identifier from 14..17, the value from 18 and the sum, 8
    // bytes in all. It is one record for one device.
    Frame frame = {kDeviceHead, command};
    frame.insert(frame.end(), Bytes(data) + kReleaseIdAt, Bytes(data) + kReleaseIdAt + 4);
    frame.push_back(Bytes(data)[kReleaseValueAt]);
    QueueMaster(kind, {Summed(frame)});
    return 0;
}

} // namespace

int CConfigProtocol::UnpackageKyvLoraParaPublic(const char* data, const int& len)
{
    if (len < kPublicMinimum)
    {
        return -1;
    }
    // The public destination here is a 4-byte address at the payload start, then the port at +4,
    // the period at +6 and the socket type at +8.
    const unsigned char* p = Bytes(data) + ClassicPayloadOffset();
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->SetKyvLoraSendIpPublic(p);
    store->SetKyvLoraSendPortPublic(p + 4);
    store->SetKyvLoraSendFrequentPublic(p + 6);
    store->SetKyvLoraSendSocketTypePublic(static_cast<signed char>(p[8]));
    store->ConfirmKyvLoraSendIpPublic();
    store->ConfirmKyvLoraSendPortPublic();
    store->ConfirmKyvLoraSendFrequentPublic();
    store->ConfirmKyvLoraSendSocketTypePublic();
    return 0;
}

int CConfigProtocol::UnpackageKyvLoraParaPrivate(const char* data, const int& len)
{
    if (len < kPrivateMinimum)
    {
        return -1;
    }
    // Unlike the public one, the private destination is read at fixed offsets 12..20 whatever the
    // form.
    const unsigned char* p = Bytes(data);
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->SetKyvLoraSendIpPrivate(p + kFixedPayload);
    store->SetKyvLoraSendPortPrivate(p + kPrivatePort);
    store->SetKyvLoraSendFrequentPrivate(p + kPrivatePeriod);
    store->SetKyvLoraSendSocketTypePrivate(static_cast<signed char>(p[kPrivateSocket]));
    store->ConfirmKyvLoraSendIpPrivate();
    store->ConfirmKyvLoraSendPortPrivate();
    store->ConfirmKyvLoraSendFrequentPrivate();
    store->ConfirmKyvLoraSendSocketTypePrivate();
    return 0;
}

int CConfigProtocol::UnpackageKyvLoraParaPublicV2(const char* data, const int& len)
{
    // The text form of the public destination. Its address passes DestinationText before anything
    // is stored.
    return len < kTextDestinationMinimum ? -1 : TextDestination(data, len, ClassicPayloadOffset(), false);
}

int CConfigProtocol::UnpackageKyvLoraParaZibSniffer(const char* data, const int& len)
{
    return len < kTextDestinationMinimum ? -1 : TextDestination(data, len, ClassicPayloadOffset(), true);
}

int CConfigProtocol::UnpackageKyvLoraZibDetail(const char* data, const int& len)
{
    return DeviceNumbers(data, len, kDetail);
}

int CConfigProtocol::UnpackageKyvLoraZibNoSleep(const char* data, const int& len)
{
    return DeviceNumbers(data, len, kNoSleep);
}

int CConfigProtocol::UnpackageKyvLoraNumber(const char* data, const int& len)
{
    // The gateway number reads its value at fixed byte 12, while the on/off and out flags below
    // read at the payload offset of the current form.
    return FlagCommand(data, len, kFlagMinimum, kFixedPayload, kGatewayNumber, kKindNone);
}

int CConfigProtocol::UnpackageKyvLoraOnOffFlag(const char* data, const int& len)
{
    return FlagCommand(data, len, kFlagMinimum, ClassicPayloadOffset(), kOnOffFlag, kKindOnOff);
}

int CConfigProtocol::UnpackageKyvLoraOutFlag(const char* data, const int& len)
{
    return FlagCommand(data, len, kFlagMinimum, ClassicPayloadOffset(), kOutFlag, kKindOut);
}

int CConfigProtocol::UnpackageKyvLoraReleaseAlarmV53(const char* data, const int& len)
{
    return ReleaseAlarm(data, len, kRelease, kKindReleaseAlarm);
}

int CConfigProtocol::UnpackageKyvLoraCancelReleaseAlarmV53(const char* data, const int& len)
{
    return ReleaseAlarm(data, len, kCancelRelease, kKindCancelReleaseAlarm);
}

int CConfigProtocol::UnpackageKyvLoraUnifiedCommand(const char* data, const int& len)
{
    if (len < kUnifiedMinimum)
    {
        return -1;
    }
    // The selector is at fixed byte 12. An alarm with any type other than 1 or 2 is refused
    // without queuing anything.
    const unsigned char selector = Bytes(data)[kSelectorAt];
    if (selector == kSelectCancelDownload)
    {
        return UnpackageKyvLoraCancelDownloadCommandV53(data, len);
    }
    if (selector == kSelectCancelAll)
    {
        return UnpackageKyvLoraCancelAllCommandV53(data, len);
    }
    if (selector == kSelectAlarm)
    {
        const unsigned char type = Bytes(data)[kAlarmTypeAt];
        if (type == kAlarmAudible)
        {
            return UnpackageKyvLoraAudibleAlarmV53(data, len);
        }
        if (type == kAlarmVisual)
        {
            return UnpackageKyvLoraVisualAlarmV53(data, len);
        }
        CConsoleOut::Line(std::string(kDebug) + "No this AlarmDevices......");
        return -1;
    }
    CConsoleOut::Line(std::string(kDebug) + "No this Unified Command......");
    return -1;
}

int CConfigProtocol::UnpackageKyvLoraAudibleAlarmV53(const char* data, const int& len)
{
    // The parameter byte at 14 is the same for every entry. Each entry adds only its identifier
    // and value.
    return UnifiedCommands(data, len, kAlarmMinimum, kAlarmCountAt, kAlarmEntriesAt, kAlarmEntry, 2, kCommandAudible,
                           len > kAlarmParameterAt ? Bytes(data)[kAlarmParameterAt] : 0, kKindAlarm);
}

int CConfigProtocol::UnpackageKyvLoraVisualAlarmV53(const char* data, const int& len)
{
    return UnifiedCommands(data, len, kVisualAlarmMinimum, kAlarmCountAt, kAlarmEntriesAt, kAlarmEntry, 2,
                           kCommandVisual, len > kAlarmParameterAt ? Bytes(data)[kAlarmParameterAt] : 0, kKindAlarm);
}

int CConfigProtocol::UnpackageKyvLoraCancelDownloadCommandV53(const char* data, const int& len)
{
    // Cancel download always sends parameter 00 and takes the identifier from 3 bytes into each
    // 8-byte entry.
    return UnifiedCommands(data, len, kAlarmMinimum, kCancelCountAt, kCancelEntriesAt, kCancelEntry, 3,
                           kCommandCancelDownload, 0x00, kKindCancelDownload);
}

int CConfigProtocol::UnpackageKyvLoraCancelAllCommandV53(const char*, const int&)
{
    // The frame is fixed at ten bytes plus the sum and addresses every device. The request's
    // content is not read.
    Frame frame = {kDeviceHead, kUnified, kEveryDevice, kEveryDevice, kEveryDevice, kEveryDevice, kCommandCancelAll,
                   kEveryDevice, kEveryDevice, kEveryDevice};
    QueueMaster(kKindCancelAll, {Summed(frame)});
    return 0;
}

int CConfigProtocol::UnpackageKyvLoraUnifiedCommandAPTransmit(const char* data, const int& len)
{
    const int at = ClassicPayloadOffset();
    if (len < kTransmitMinimum || len <= at + 8)
    {
        return -1;
    }
    const unsigned char* p = Bytes(data);
    // The count is read at payload + 2 as a signed byte, so 0x80 and above queue no frames.
    const int count = static_cast<signed char>(p[at + 2]);
    // The first command's length byte stands for every command.
    const int dataLength = p[at + 8];
    // Each command takes 8 bytes plus its data. With data length 4 and 2 commands, a classic
    // request needs len of at least 12 + 3 + 24 = 39.
    const int commandSize = 8 + dataLength;
    if (count > 0 && at + 3 + commandSize * count > len)
    {
        CConsoleOut::Printf("%s%d commands of %d bytes do not fit %d bytes, refused\n", ConfiguratorConsole::kError, count,
                            commandSize, len);
        return -1;
    }
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i)
    {
        const unsigned char* command = p + at + 3 + commandSize * i;
        // A frame is the two bytes at the payload start, command bytes 0..4 and then bytes 6 up to
        // the command's end, skipping byte 5. No sum is appended.
        Frame frame = {p[at], p[at + 1]};
        frame.insert(frame.end(), command, command + 5);
        frame.insert(frame.end(), command + 6, command + 6 + dataLength + 2);
        frames.push_back(frame);
    }
    QueueMaster(kKindTransmit, frames);
    return 0;
}

int CConfigProtocol::UnpackageBaseStationStatus(const char* data, const int& len)
{
    // This writes one register byte and then the save frame.
    return ParameterAndSave(data, len, kStationStatusRegister, 1, kKindStationStatus);
}

int CConfigProtocol::UnpackageSelfCheckInterval(const char* data, const int& len)
{
    // This writes two bytes from the payload and then the save frame.
    return ParameterAndSave(data, len, kSelfCheckRegister, 2, kKindSelfCheck);
}

int CConfigProtocol::UnpackageConfigOpenOrClose2640Mode(const char* data, const int& len)
{
    // The 2640 mode byte is the first payload byte in either form.
    if (len < kShortMinimum || len <= ClassicPayloadOffset())
    {
        return -1;
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->SetConfigOpenOrClose2640Mode(static_cast<signed char>(data[ClassicPayloadOffset()]));
    store->ConfirmConfigOrClose2640Mode();
    return 0;
}

int CConfigProtocol::UnpackageAutoOrNormalMode(const char* data, const int& len)
{
    if (len < kAutoModeMinimum)
    {
        return -1;
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
    // The mode and version are read at fixed bytes 18 and 19, which do not move with the form.
    const signed char mode = static_cast<signed char>(data[kAutoModeAt]);
    store->SetAutoOrNormalMode(mode);
    store->ConfirmAutoOrNormalMode();
    // Only in mode 1 is the AP send-protocol version taken from the request itself. Mode 0 leaves
    // it to the finish link.
    if (mode == 1)
    {
        store->SetApSendProtocolVersion(static_cast<signed char>(data[kAutoVersionAt]));
        store->ConfirmApSendProtocolVersion();
    }
    return 0;
}

int CConfigProtocol::UnpackageKyvLoraVelkV2ParaPublicV2(const char* data, const int& len)
{
    // The gate's fields stand where the request's own form puts them.
    const int at = ClassicPayloadOffset();
    // The minimum is 26 bytes in the classic form and 32 in the new one, before the text's own
    // length is checked.
    if (len < kGateParaMinimum + at - kFixedPayload)
    {
        CConsoleOut::Line("<Error>\t<Configurator>\tUnpackageKyvLoraVelkV2ParaPublicV2 Failed, len <= 25!");
        return -1;
    }
    unsigned char field[kAddressField];
    int n = 0;
    // The 11 bytes after the text are port 2, period 2, RSSI threshold 1, scan-mode frequency 2,
    // scan mode, one more byte, socket type and second scan mode.
    if (!DestinationText(data, len, at, 11, field, n))
    {
        return -1;
    }
    const unsigned char* rest = Bytes(data) + at + 1 + n;
    const unsigned char scanMode = rest[7];
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->SetKyvLoraSendIpPublicV2(field);
    store->SetKyvLoraSendPortPublic(rest);
    store->SetKyvLoraSendFrequentPublic(rest + 2);
    store->SetVelkV2RssiThreshold(static_cast<signed char>(rest[4]));
    store->SetKyvLoraSendSocketTypePublic(static_cast<signed char>(rest[9]));
    store->SetVelkV2Scanmode2Fre(rest + 5);
    store->SetVelkV2Scanmode2(static_cast<signed char>(rest[10]));
    store->ConfirmKyvLoraSendIpPublic();
    store->ConfirmKyvLoraSendPortPublic();
    store->ConfirmKyvLoraSendFrequentPublic();
    store->ConfirmKyvLoraSendSocketTypePublic();
    store->ConfirmVelkV2RssiThreshold();
    store->ConfirmVelkV2Scanmode2Fre();
    store->ConfirmVelkV2Scanmode2();
    // The scan mode also goes to the master as 66 62, the mode and the sum, in a record of kind
    // 44.
    Frame frame = {kDeviceHead, kScanMode, scanMode};
    QueueMaster(kKindGate, {Summed(frame)});
    return 0;
}

int CConfigProtocol::UnpackageKyvLoraVelkV2LfTrigger(const char* data, const int& len)
{
    const int at = ClassicPayloadOffset();
    // The minimum is 21 bytes in the classic form and 27 in the new one. The rest is checked as a
    // scan-data destination.
    if (len < kGateTriggerMinimum + at - kFixedPayload)
    {
        CConsoleOut::Line("<Error>\t<Configurator>\tUnpackageKyvLoraVelkV2ParaPublicV2 Failed, len <= 20!");
        return -1;
    }
    return TextDestination(data, len, at, true);
}

// It accepts any request without reading it and returns 0.
int CConfigProtocol::UnpackageKyvLoraWorkMode(const char*, const int&)
{
    return 0;
}
