/*
 * Builds the master and slave request tables, one row per 16-bit request code, and dispatches
 * requests through them. Each row names its method and failure code, and gives a length test on
 * the incoming request. It also carries an exchange spec for CSerialExchange::Run; the spec may
 * include a length rule that works out the expected reply size from the reply's first bytes.
 * Dispatch finds the row by binary search on the request's first two bytes, then checks the
 * request length. Register rows get the request less its first byte, and the download row hands
 * off to the caller's callback. A raw result below 0, or 0 for rows that fail at zero, becomes the
 * row's failure code. Both tables are built once; the slave table starts as a copy of the
 * master's.
 */
#include "kyv_lora/serial_request_table.h"

#include "util/board.h"
#include "util/console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Pauses and poll intervals are in microseconds, so 10 * kMs is 10000.
constexpr uint32_t kMs = 1000; // microseconds

const char* const kZibV3LengthError = "\n<ERROR>\t<Kyv Lora>\tcurrent_frame_length ERROR in ZIBv3!";
const char* const kScanModeError = "<ERROR>\t<Kyv Lora>\tcurrent_frame_length ERROR in scan mode!!!";

const uint8_t kZeroVersion[6] = {0, 0, 0, 0, 0, 0};

const uint8_t* Version(const SExchangeContext& context)
{
    // Without a version pointer every version byte reads 0. StatusLength then gives 26 unless the
    // protocol version is 19 or above.
    return context.moduleVersion != nullptr ? context.moduleVersion : kZeroVersion;
}

// ---- length rules, evaluated once at the header test -----------------------

int Everything(const uint8_t*, int received, SExchangeContext&)
{
    return received;
}

int ScanLength(const uint8_t* reply, int, SExchangeContext&)
{
    // Seven bytes per record plus five, cut to one byte. reply[3] = 3 gives 26, while reply[3] =
    // 37 gives 264 & 0xFF = 8.
    return (7 * reply[3] + 5) & 0xFF;
}

int DetailLength(const uint8_t* reply, int, SExchangeContext&)
{
    // reply[11] = 10 and reply[12] = 20 give 44.
    return (reply[11] + reply[12] + 14) & 0xFF;
}

// Tag report polls: reply byte 3 (data type 0, 1 or the empty reply 2).
int TagLength(const uint8_t* reply, int type0, int type1)
{
    // Data types 0 and 1 use the caller's lengths; the empty reply 2 is always 5 bytes.
    switch (reply[3])
    {
    case 0:
        return type0;
    case 1:
        return type1;
    case 2:
        return 5;
    default:
        return kLengthReject;
    }
}

int TagLength25(const uint8_t* reply, int, SExchangeContext&)
{
    return TagLength(reply, 25, 29);
}

int TagLength53(const uint8_t* reply, int, SExchangeContext&)
{
    return TagLength(reply, 53, 57);
}

int TagLength56(const uint8_t* reply, int, SExchangeContext&)
{
    return TagLength(reply, 56, 60);
}

// The slave module has no short frames for modules at A0 and above.
int GpsTagLengthFor(const uint8_t* reply, SExchangeContext& context, bool shortFrames)
{
    // With version[1] = 0x53 and version[2] = 1, data type 1 expects 72 and type 0 expects 69. For
    // version[2] = 0 they are 69 and 66, and type 3 is always 93.
    const uint8_t* version = Version(context);
    if (version[1] == 0x53)
    {
        const int type1 = version[2] == 0 ? 69 : (version[2] == 1 ? 72 : 85);
        const int type0 = version[2] == 0 ? 66 : 69;
        const int lengths[4] = {type0, type1, 5, 93};
        if (reply[3] < 4)
        {
            return lengths[reply[3]];
        }
    }
    else if (shortFrames && version[0] >= 0xA0 && version[1] != 0)
    {
        return 5;
    }
    // An unlisted data type, or a module version no rule knows.
    CConsoleOut::Write(kZibV3LengthError);
    return kLengthReject;
}

int GpsTagLength(const uint8_t* reply, int, SExchangeContext& context)
{
    return GpsTagLengthFor(reply, context, true);
}

int SlaveGpsTagLength(const uint8_t* reply, int, SExchangeContext& context)
{
    return GpsTagLengthFor(reply, context, false);
}

int NewTagLength(const uint8_t* reply, int, SExchangeContext&)
{
    // Byte 4 counts the data bytes after a five-byte frame; 20 gives 25.
    return (reply[4] + 5) & 0xFF;
}

int Byte2Length(const uint8_t* reply, int, SExchangeContext&)
{
    // Byte 2 is taken as the whole frame length.
    return reply[2];
}

int UwbLength(const uint8_t* reply, int received, SExchangeContext&)
{
    // reply[3] is the frame length, and reading continues until that many bytes are held. If more
    // arrived, the full received count is kept.
    return received >= reply[3] ? received : kLengthNotYet;
}

int GateLength(const uint8_t* reply, int, SExchangeContext&)
{
    static const int kBeaconRecordSize[6] = {0, 7, 39, 71, 39, 71};
    const int mode = reply[2];
    if (mode == 0)
    {
        return 8;
    }
    if (mode > 5)
    {
        CConsoleOut::Write(kScanModeError);
        return kLengthReject;
    }
    // Mode 1, 2 gateways and 3 beacons give 22*2 + 7*3 + 8 = 73, cut to one byte.
    return (22 * reply[5] + kBeaconRecordSize[mode] * reply[6] + 8) & 0xFF;
}

int QelLength(const uint8_t* reply, int, SExchangeContext&)
{
    return reply[2] != 0 ? 40 : 4;
}

int StatusLength(const uint8_t* reply, int, SExchangeContext& context)
{
    const uint8_t* version = Version(context);
    // Newer modules (0x53 at minor 5 or above, or major A0 and above) and protocol version 19 or
    // above give the length in byte 2. Older ones always send 26.
    const bool sized = (version[1] == 0x53 && version[2] >= 5) || version[0] >= 0xA0 ||
                       (context.apSendProtocolVersion & 0xFF) >= 19;
    return sized ? reply[2] : 26;
}

// The version reply is taken by its count alone: 6, 9 or (a UWB module,
// which only the master link knows) 8.
int VersionLengthFor(const uint8_t* reply, int received, SExchangeContext& context, bool uwb)
{
    switch (received)
    {
    case 6:
        if (context.moduleVersion != nullptr)
        {
            // Storing the version here updates the link's arrays, which later GPS and status rules
            // read through Version.
            std::memcpy(context.moduleVersion, reply + 2, 3);
        }
        return 6;
    case 9:
        if (context.moduleVersionNew != nullptr)
        {
            std::memcpy(context.moduleVersionNew, reply + 2, 6);
            if (context.moduleVersion != nullptr)
            {
                // Bytes 0, 2 and 3 of the six-byte version form the three-byte version the other
                // rules test.
                context.moduleVersion[0] = context.moduleVersionNew[0];
                context.moduleVersion[1] = context.moduleVersionNew[2];
                context.moduleVersion[2] = context.moduleVersionNew[3];
            }
        }
        return 9;
    case 8:
        return uwb ? 8 : kLengthReject;
    default:
        return kLengthReject;
    }
}

int VersionLength(const uint8_t* reply, int received, SExchangeContext& context)
{
    return VersionLengthFor(reply, received, context, true);
}

int SlaveVersionLength(const uint8_t* reply, int received, SExchangeContext& context)
{
    return VersionLengthFor(reply, received, context, false);
}

// Radio on (request byte 2 = 5) resets the module before the rest of the
// reply is awaited.
int RadioSwitchLength(const uint8_t*, int, SExchangeContext& context)
{
    const bool radioOn = context.request != nullptr && context.requestLength > 2 && context.request[2] == 5;
    // Negative line numbers skip the reset. Boot goes high, then reset pulses low for 200 ms after
    // a 100 ms settle, before the 3-byte reply is awaited.
    if (radioOn && context.bootLine >= 0 && context.resetLine >= 0)
    {
        CBoard::WriteGpio(context.bootLine, 1);
        CBoard::WriteGpio(context.resetLine, 1);
        CBoard::SleepMs(100);
        CBoard::WriteGpio(context.resetLine, 0);
        CBoard::SleepMs(200);
        CBoard::WriteGpio(context.resetLine, 1);
    }
    return 3;
}

// Register replies "b b": the second byte repeats the first.
int EchoLength(const uint8_t* reply, int, SExchangeContext&)
{
    return reply[1] == reply[0] ? 2 : kLengthReject;
}

// Support functions: all bytes held at the test but the trailing sum.
int SupportLength(const uint8_t*, int received, SExchangeContext&)
{
    // With 5 bytes held, 4 are data and the fifth is the sum.
    return received - 1;
}

// ---- the requests ----------------------------------------------------------

using S = SExchangeSpec;

// Sets only the fields every row needs. Register rows and the download row add theirs afterwards.
SSerialRequestRow Row(uint16_t code, const char* method, ELengthTest test, int16_t length, int16_t failure,
                      const SExchangeSpec& setup)
{
    SSerialRequestRow row;
    row.code = code;
    row.method = method;
    row.lengthTest = test;
    row.length = length;
    row.failureCode = failure;
    row.setup = setup;
    return row;
}

constexpr ELengthTest kNone = ELengthTest::None;
constexpr ELengthTest kEq = ELengthTest::Equal;
constexpr ELengthTest kAtMost = ELengthTest::AtMost;

void AddRequests(SerialRequestTable& table)
{
    const S scan = S::Make(2, 0x85, 0x06, 4, 0).Rule(ScanLength).Pause(10 * kMs).Sum(EChecksum::SumLast).Poll(10 * kMs, 100);
    const S tagPoll = S::Make(3, 0x88, 0x50, 4, 0);
    // fastPoll is never a row; it only carries pause and poll values that other specs copy.
    const S fastPoll = S().Pause(6500).Poll(500, 150);
    const S newTag = S::Make(3, 0x88, 0x70, 6, 0).Rule(NewTagLength).Pause(fastPoll.pauseAfterWriteUs).Poll(fastPoll.pollUs, fastPoll.pollCount);
    // Shared by the two pass-through rows, which accept whatever the module returns.
    const S through = S::Make(0, 0x89, 0xA1, 3, 0).WriteFromByte(2, 0).Rule(Everything);

    // CheckLength reports a bad request length as the failure code minus one. For this row that is
    // -16.
    table.push_back(Row(0x5553, "FlashScanRequest", kNone, 0, -15,
                        scan.Header3(0x18).Texts("<Kyv Lora>\tread ret = 0!\n", nullptr, nullptr)));
    // Two codes run the same method and spec, differing only in failure code.
    table.push_back(Row(0x5554, "ScanRequest", kNone, 0, -1, scan.Header3(0x19)));
    table.push_back(Row(0x5555, "ScanRequest", kNone, 0, -2, scan.Header3(0x19)));
    table.push_back(Row(0x5556, "DetailRequest", kEq, 3, -3,
                        S::Make(3, 0x14, 0x04, 13, 0).Header3(0x07).Rule(DetailLength).Pause(10 * kMs).Sum(EChecksum::SumLast).Poll(1 * kMs, 75)));
    table.push_back(Row(0x5557, "ChangeIdRequest", kEq, 38, -5, S::Make(38, 0x86, 0x03, 2, 3).Pause(10 * kMs).Poll(100 * kMs, 600)));
    table.push_back(Row(0x5559, "AbnormalRequest", kNone, 0, -7,
                        S::Make(2, 0x37, 0x09, 3, 6).Header3(0x52).Sum(EChecksum::SumLast).Poll(100 * kMs, 300)));
    // Broad requests are checked by their own byte 4 in CheckLength.
    table.push_back(Row(0x555A, "BroadRequest", ELengthTest::Broad, 0, -8,
                        S::Make(0, 0x89, 0x05, 2, 3).WriteFromByte(4, 6).Decide().Poll(100 * kMs, 300)));
    table.push_back(Row(0x555B, "CentralRequest", kNone, 0, -11, S::Make(2, 0x75, 0x09, 2, 3).Decide().Poll(10 * kMs, 300)));
    table.push_back(Row(0x555C, "ChangePasscodeRequest", kEq, 21, -12, S::Make(21, 0x63, 0x24, 2, 3).Poll(100 * kMs, 300)));
    table.push_back(Row(0x6643, "GetZIBInfoRequest", kEq, 3, -16, tagPoll.Rule(TagLength25)));
    table.push_back(Row(0x6653, "GetZIBInfoDetailRequest", kEq, 3, -28, tagPoll.Rule(TagLength53)));
    table.push_back(Row(0x6654, "GetUuidInfo", kEq, 4, -26, S::Make(4, 0x88, 0x54, 2, 20)));
    table.push_back(Row(0x6655, "ReleaseAlarmRequest", kEq, 8, -34, S::Make(8, 0x88, 0x56, 2, 4)));
    table.push_back(Row(0x6656, "GetInstructionListRequest", kEq, 3, -40, S::Make(3, 0x88, 0x53, 2, 5)));
    table.push_back(Row(0x6660, "GetlowTriggerInfoRequest", kEq, 4, -82, S::Make(4, 0x88, 0x60, 8, 0).Rule(GateLength)));
    table.push_back(Row(0x6661, "GetGatewayAbnormalInfoRequest", kEq, 3, -88, S::Make(3, 0x88, 0x61, 2, 5)));
    table.push_back(Row(0x6662, "SetScanModleRequest", kEq, 4, -84, S::Make(4, 0x88, 0x62, 4, 4)));
    table.push_back(Row(0x6663, "GetZIBInfoDetailBaseStationRequest", kEq, 3, -30,
                        tagPoll.Rule(TagLength56).Pause(fastPoll.pauseAfterWriteUs).Poll(fastPoll.pollUs, fastPoll.pollCount)));
    table.push_back(Row(0x6664, "GetScanModleRequest", kEq, 3, -86, S::Make(3, 0x88, 0x64, 2, 4)));
    table.push_back(Row(0x6665, "GetZIBGPSInfoDetailBaseStationRequest", kEq, 3, -90,
                        S::Make(3, 0x88, 0x50, 5, 0).Rule(GpsTagLength).Texts(nullptr, nullptr, "\n<ERROR>\t<Kyv Lora>\tabnormal_cnt full!")));
    table.push_back(Row(0x6666, "GetBeaconWhitelistRequest", kEq, 4, -92, S::Make(4, 0x88, 0x56, 8, 28)));
    table.push_back(Row(0x666A, "GetAlarmLedControl", kEq, 3, -116, S::Make(3, 0x88, 0x5A, 3, 4)));
    table.push_back(Row(0x666B, "SetAlarmLedControl", kEq, 4, -118, S::Make(4, 0x88, 0x5B, 2, 3)));
    table.push_back(Row(0x666C, "UnifiedDownloadCommandV53", kEq, 13, -114, S::Make(13, 0x88, 0x6C, 4, 5)));
    table.push_back(Row(0x666D, "GetKYVStatusInfoRequest", kEq, 3, -122, S::Make(3, 0x88, 0x6D, 8, 0).Rule(StatusLength).Poll(10 * kMs, 30)));
    // 0x6675 and 0x66F5 are the same request under two codes.
    table.push_back(Row(0x6675, "GetZIBInfoDetailBaseStationNewRequest", kEq, 3, -124, newTag));
    table.push_back(Row(0x66A5, "CancelReleaseAlarmRequest", kEq, 8, -38, S::Make(8, 0x88, 0xA6, 2, 5)));
    table.push_back(Row(0x66F5, "GetZIBInfoDetailBaseStationNewRequest", kEq, 3, -124, newTag));
    table.push_back(Row(0x6733, "GetKYVVersionWithDate", kEq, 3, -126, S::Make(3, 0, 0, 8, 0).NoHeader().Rule(Everything)));
    table.push_back(Row(0x6743, "GetBeaconInfoRequest", kEq, 3, -18, S::Make(3, 0x89, 0x50, 3, 0).Rule(QelLength)));
    table.push_back(Row(0x6744, "SetGatewayNumberRequest", kEq, 4, -20, S::Make(4, 0x89, 0x51, 2, 3)));
    table.push_back(Row(0x6745, "GetGatewayNumberRequest", kEq, 3, -22, S::Make(3, 0x89, 0x52, 2, 4)));
    table.push_back(Row(0x6746, "GetVersionRequest", kEq, 3, -24, S::Make(3, 0x89, 0x53, 2, 0).Rule(VersionLength)));
    table.push_back(Row(0x6747, "ActivateServesModleRequest", kEq, 4, -36, S::Make(4, 0x89, 0x54, 2, 0).Rule(RadioSwitchLength)));
    table.push_back(Row(0x6748, "CancleServesModleRequest", kEq, 4, -82, S::Make(4, 0x89, 0x55, 2, 3)));
    table.push_back(Row(0x67A0, "SetDeviceRole", kEq, 10, -82, S::Make(10, 0x89, 0xA0, 2, 7)));
    // Up to 80 bytes of pass-through data are accepted.
    table.push_back(Row(0x67A1, "ThroughDownlinkDatas", kAtMost, 80, -82, through));
    // mac is the through spec with a 5 ms pause, a debug text for an empty read, and header byte 1
    // set to 0xA2.
    S mac = through.Pause(5 * kMs).Texts(nullptr, "<DEBUG>\t<Kyv Lora>\tRead No bytes from serial port, ret = %d\n", nullptr);
    mac.header[1] = 0xA2;
    table.push_back(Row(0x67A2, "ThroughDownlinMac", kAtMost, 80, -82, mac));
    table.push_back(Row(0x67A3, "SetServersTimeStamp", kAtMost, 9, -82, S::Make(9, 0x89, 0xA3, 2, 3)));
    table.push_back(Row(0x67A4, "ThroughGetMasterSyncTimeStamp", kAtMost, 3, -82, S::Make(3, 0x89, 0xA4, 2, 12)));
    // The master writes 13 bytes of a request of up to 14; BuildSlave raises the slave's count to
    // 14.
    table.push_back(Row(0x67A5, "ThroughSetSlaveSyncTimeStamp", kAtMost, 14, -82, S::Make(13, 0x89, 0xA5, 2, 3)));
    table.push_back(Row(0x9001, "GetMW4_KYV_BInfoDetailBaseStationRequest", kEq, 3, -124,
                        S::Make(3, 0x91, 0x01, 5, 0).Rule(Byte2Length).Pause(fastPoll.pauseAfterWriteUs).Poll(fastPoll.pollUs, fastPoll.pollCount).Reads(kSerialWideReadSize)));
    table.push_back(Row(0x9975, "GetUWBInfoDetailRequest", kEq, 3, -40, S::Make(3, 0xAA, 0x70, 4, 0).Rule(UwbLength).Pause(10 * kMs)));
}

// ---- the parameter registers -----------------------------------------------

enum class EWriteReply : uint8_t
{
    Ack,  // 55 55
    Echo, // b b
};

enum class EReadReply : uint8_t
{
    None,      // no read register
    Echo,      // b b
    Sum2,      // 2 value bytes and their sum
    Sum3,      // 3 value bytes and their sum
    Node,      // exactly 9: 8 parameter bytes and their sum
    Wearable,  // 6 bytes, tested by the caller
    Support,   // at least 4, the last the sum of those before
};

// Each entry yields a write row at 0xFF00 | writeCode. Unless readReply is None, it also yields a
// read row at the next code.
struct SRegister
{
    uint8_t writeCode;
    const char* writeMethod;
    const char* writeAoaMethod;
    int16_t writeLength;
    EWriteReply writeReply;
    int16_t writeFailure;
    const char* readMethod;
    const char* readAoaMethod;
    EReadReply readReply;
    int16_t readFailure;
    // 0xFF46/47 and 0xFF88/89 only fail below 0.
    bool failsAtZero;
};

constexpr EWriteReply kAck = EWriteReply::Ack;
constexpr EWriteReply kEcho = EWriteReply::Echo;

const SRegister kRegisters[] = {
    {0x46, "SerialWriteGatewayNumber", nullptr, 4, kAck, -44, "SerialReadGatewayNumber", nullptr, EReadReply::Echo, -46, false},
    {0x4C, "SerialWriteSF", nullptr, 4, kAck, -48, "SerialReadSF", nullptr, EReadReply::Echo, -50, true},
    {0x4E, "SerialWriteFrequency", nullptr, 4, kAck, -52, "SerialReadFrequency", nullptr, EReadReply::Echo, -54, true},
    {0x52, "SerialWriteFV_H", nullptr, 4, kAck, -56, "SerialReadFV_H", nullptr, EReadReply::Echo, -58, true},
    {0x56, "SerialWriteDirectedFrequency", nullptr, 5, kEcho, -98, "SerialReadDirectedFrequency", nullptr, EReadReply::Sum2, -100, true},
    {0x58, "SerialWriteCommunicationMode", nullptr, 4, kAck, -60, "SerialReadCommunicationMode", nullptr, EReadReply::Echo, -62, true},
    {0x5C, "SerialWriteCellNumberHigh", nullptr, 4, kAck, -64, "SerialReadCellNumberHigh", nullptr, EReadReply::Echo, -66, true},
    {0x5E, "SerialWriteCellNumberLow", nullptr, 4, kAck, -68, "SerialReadCellNumberLow", nullptr, EReadReply::Echo, -70, true},
    {0x60, "SerialWriteClassNodeParameters", nullptr, 12, kAck, -72, "SerialReadFClassNodeParameters", nullptr, EReadReply::Node, -74, true},
    {0x62, "SerialWriteCH2Frequency", nullptr, 4, kAck, -76, "SerialReadCH2Frequency", nullptr, EReadReply::Echo, -78, true},
    {0x64, "SerialWriteBeaconWhitelistRequest", nullptr, 27, kAck, -94, nullptr, nullptr, EReadReply::None, 0, true},
    {0x68, "SerialWriteGpsOnOffFlag", nullptr, 4, kEcho, -102, "SerialReadGpsOnOffFlag", nullptr, EReadReply::Echo, -104, true},
    {0x74, "SerialWriteGpsActiveInterval", "SerialWriteAoAInterval", 5, kEcho, -106,
     "SerialReadGpsActiveInterval", "SerialReadAoAInterval", EReadReply::Sum2, -108, true},
    {0x76, "SerialWriteGpsSleepInterval", "SerialWriteCommunicationProtocolVersion", 5, kEcho, -110,
     "SerialReadGpsSleepInterval", "SerialReadCommunicationProtocolVersion", EReadReply::Sum2, -112, true},
    {0x78, "SerialWriteBaseStationStatus", nullptr, 4, kEcho, -114, "SerialReadBaseStationStatus", nullptr, EReadReply::Echo, -116, true},
    {0x7A, "SerialWriteSelfCheckInterval", nullptr, 5, kEcho, -118, "SerialReadSelfCheckInterval", nullptr, EReadReply::Sum2, -120, true},
    {0x7C, "SerialWriteMW4ClassNodeParameters", nullptr, 9, kAck, -126, "SerialReadMW4ClassNodeParameters", nullptr, EReadReply::Wearable, -128, true},
    {0x84, "SerialWriteTxPowerLevel", nullptr, 4, kEcho, -118, "SerialReadTxPowerLevel", nullptr, EReadReply::Echo, -120, true},
    {0x86, "SerialWriteDeviceSupportFunction", nullptr, 7, kEcho, -118, "SerialReadDeviceSupportFunction", nullptr, EReadReply::Support, -120, true},
    {0x88, "SerialWriteGatewayNumberHigh", nullptr, 4, kAck, -44, "SerialReadGatewayNumberHigh", nullptr, EReadReply::Echo, -46, false},
    {0x8A, "SerialWriteBeaconInterval", nullptr, 4, kEcho, -128, "SerialReadBeaconInterval", nullptr, EReadReply::Echo, -128, true},
    {0x8C, "SerialWriteBeaconFreq", nullptr, 4, kEcho, -128, "SerialReadBeaconFreq", nullptr, EReadReply::Echo, -128, true},
    {0x8E, "SerialWriteBeaconTimeOffset", nullptr, 5, kEcho, -128, "SerialReadBeaconTimeOffset", nullptr, EReadReply::Sum2, -128, true},
    {0x90, "SerialWritePingSlot", nullptr, 4, kEcho, -128, "SerialReadPingSlot", nullptr, EReadReply::Echo, -128, true},
    {0x92, "SerialWriteKyvPowerMode", nullptr, 4, kEcho, -128, "SerialReadKyvPowerMode", nullptr, EReadReply::Echo, -128, true},
    {0x94, "SerialWriteAdaptivePowerMode", nullptr, 4, kEcho, -128, "SerialReadAdaptivePowerMode", nullptr, EReadReply::Echo, -128, true},
    {0x96, "SerialWriteKyvLoraRxDelay", nullptr, 4, kEcho, -128, "SerialReadKyvLoraRxDelay", nullptr, EReadReply::Echo, -128, true},
    {0x98, "SerialWriteKyvLoraUUIDVersion", nullptr, 4, kEcho, -128, "SerialReadKyvLoraUUIDVersion", nullptr, EReadReply::Echo, -128, true},
    {0x9C, "SerialWriteLCNetWorkMode", nullptr, 4, kEcho, -130, "SerialReadLCNetWorkMode", nullptr, EReadReply::Echo, -132, true},
    {0x9E, "SerialWriteMinRptInterval", nullptr, 6, kEcho, -134, "SerialReadMinRptInterval", nullptr, EReadReply::Sum3, -136, true},
    {0xA0, "SerialWriteDirectBroadcastPwr", nullptr, 4, kEcho, -138, "SerialReadDirectBroadcastPwr", nullptr, EReadReply::Echo, -140, true},
    {0xA2, "SerialWriteSLchannelSwitchThreshold", nullptr, 4, kEcho, -138, "SerialReadSLchannelSwitchThreshold", nullptr, EReadReply::Echo, -140, true},
};

SSerialRequestRow RegisterRow(uint8_t code, const char* method, const char* aoaMethod, int16_t length, int16_t failure,
                              bool failsAtZero, const SExchangeSpec& reply)
{
    // writeCode 0x4C becomes row 0xFF4C, and its read row becomes 0xFF4D.
    SSerialRequestRow row = Row(static_cast<uint16_t>(0xFF00 | code), method, kEq, length, failure, reply);
    row.aoaMethod = aoaMethod;
    row.failsAtZero = failsAtZero;
    row.withoutFirstByte = true;
    // The module gets the request less its 0xFF marker.
    row.setup.writeCount = static_cast<int16_t>(length - 1);
    return row;
}

SExchangeSpec ReadReplySpec(EReadReply form)
{
    switch (form)
    {
    case EReadReply::Sum2:
        return S::Make(0, 0, 0, 3, 3).NoHeader().Sum(EChecksum::SumLast);
    case EReadReply::Sum3:
        return S::Make(0, 0, 0, 4, 4).NoHeader().Sum(EChecksum::SumLast);
    case EReadReply::Node:
        return S::Make(0, 0, 0, 9, 9).NoHeader().When(ETestWhen::Exactly).Sum(EChecksum::SumLast);
    case EReadReply::Wearable:
        return S::Make(0, 0, 0, 6, 6).NoHeader();
    case EReadReply::Support:
        return S::Make(0, 0, 0, 4, 0).NoHeader().Rule(SupportLength).Sum(EChecksum::SumAfter);
    case EReadReply::Echo:
    case EReadReply::None:
        break;
    }
    // Echo and None both get the two-byte echo reply; None never reaches here from AddRegisters.
    return S::Make(0, 0, 0, 2, 0).NoHeader().Rule(EchoLength);
}

void AddRegisters(SerialRequestTable& table)
{
    const S ack = S::Make(0, 0x55, 0x55, 2, 2);
    const S echo = S::Make(0, 0, 0, 2, 0).NoHeader().Rule(EchoLength);
    for (const SRegister& reg : kRegisters)
    {
        table.push_back(RegisterRow(reg.writeCode, reg.writeMethod, reg.writeAoaMethod, reg.writeLength, reg.writeFailure,
                                    reg.failsAtZero, reg.writeReply == kAck ? ack : echo));
        if (reg.readReply != EReadReply::None)
        {
            // Node-parameter reads carry one more request byte, so they are 4 bytes long instead
            // of 3.
            const bool byClass = reg.readReply == EReadReply::Node || reg.readReply == EReadReply::Wearable;
            table.push_back(RegisterRow(static_cast<uint8_t>(reg.writeCode + 1), reg.readMethod, reg.readAoaMethod,
                                        byClass ? 4 : 3, reg.readFailure, reg.failsAtZero, ReadReplySpec(reg.readReply)));
        }
    }
    // Save: FF FF FF, answered 55 and one byte that is not examined.
    table.push_back(RegisterRow(0xFF, "SerialSave", nullptr, 3, -80, true, S::Make(0, 0x55, 0, 1, 2).OneByteHeader()));

    // RegisterRow gives code 0xFFFD, and the row is then moved to 0xFDFD. It keeps
    // withoutFirstByte, so the download callback gets the request less byte 0. Its empty spec is
    // never run.
    SSerialRequestRow download = RegisterRow(0xFD, "SerialBootloaderV53", nullptr, 3, -120, true, S());
    download.code = 0xFDFD;
    download.download = true;
    table.push_back(download);
}

SerialRequestTable BuildMaster()
{
    SerialRequestTable table;
    AddRequests(table);
    AddRegisters(table);
    // FindRow's lower_bound needs ascending codes. It returns the first of any equal codes, so a
    // code added twice would shadow its second row.
    std::sort(table.begin(), table.end(),
              [](const SSerialRequestRow& a, const SSerialRequestRow& b) { return a.code < b.code; });
    return table;
}

// The slave module's link: the master's table with the slave's differences.
SerialRequestTable BuildSlave()
{
    // Built from the finished master table, so Master() is constructed first. remove_if keeps the
    // order, so the sort still holds.
    SerialRequestTable table = CSerialRequestTable::Master();
    table.erase(std::remove_if(table.begin(), table.end(), [](const SSerialRequestRow& row) { return row.code == 0x9975; }),
                table.end());
    for (SSerialRequestRow& row : table)
    {
        // A third of the master's polls; the slow 0x55 requests but 0x5556 keep theirs.
        const bool keepsCount = (row.code >> 8) == 0x55 && row.code != 0x5556;
        if (!keepsCount)
        {
            row.setup.pollCount = static_cast<uint16_t>(row.setup.pollCount / 3);
        }
    }
    // Both codes are present in the master table, so Find returns a row here.
    CSerialRequestTable::Find(table, 0x6746)->setup.lengthRule = SlaveVersionLength;
    CSerialRequestTable::Find(table, 0x6665)->setup.lengthRule = SlaveGpsTagLength;
    // Register, value, sum and two zero bytes of the cleared dispatch buffer.
    CSerialRequestTable::Find(table, 0xFF9C)->setup.writeCount = 5;
    // The slave's time record is 14 bytes, its sum included.
    CSerialRequestTable::Find(table, 0x67A5)->setup.writeCount = 14;
    SExchangeSpec& mac = CSerialRequestTable::Find(table, 0x67A2)->setup;
    // The slave's MAC pass-through reads at once and prints nothing on an empty read.
    mac.pauseAfterWriteUs = 0;
    mac.failedReadText = nullptr;
    return table;
}

template <typename Table>
auto FindRow(Table& table, uint16_t code) -> decltype(&table[0])
{
    // Compares row codes against the bare code, so no key row has to be built.
    auto found = std::lower_bound(table.begin(), table.end(), code,
                                  [](const SSerialRequestRow& row, uint16_t value) { return row.code < value; });
    return found != table.end() && found->code == code ? &*found : nullptr;
}

} // namespace

const SerialRequestTable& CSerialRequestTable::Master()
{
    // A function-local static, so the table is built on first use and shared afterwards.
    static const SerialRequestTable table = BuildMaster();
    return table;
}

const SerialRequestTable& CSerialRequestTable::Slave()
{
    static const SerialRequestTable table = BuildSlave();
    return table;
}

const SSerialRequestRow* CSerialRequestTable::Find(const SerialRequestTable& table, uint16_t code)
{
    return FindRow(table, code);
}

SSerialRequestRow* CSerialRequestTable::Find(SerialRequestTable& table, uint16_t code)
{
    return FindRow(table, code);
}

int CSerialRequestTable::CheckLength(const SSerialRequestRow& row, int length, const uint8_t* request, int maxLength)
{
    // failureCode -24 makes a bad length -25.
    const int badLength = row.failureCode - 1;
    // The length cap applies before the row's own test, even for rows with no test.
    if (length > std::min(maxLength, kMaxRequestLength))
    {
        return badLength;
    }
    switch (row.lengthTest)
    {
    case ELengthTest::None:
        return 0;
    case ELengthTest::Equal:
        return length == row.length ? 0 : badLength;
    case ELengthTest::AtMost:
        return length <= row.length ? 0 : badLength;
    case ELengthTest::Broad:
        // Shorter than 5 means byte 4 is absent. That case gets its own code, failureCode - 2.
        if (length < 5)
        {
            return row.failureCode - 2;
        }
        // Byte 4 counts the payload after six fixed bytes: 10 gives a required length of 16.
        return length == request[4] + 6 ? 0 : badLength;
    }
    return badLength;
}

int CSerialRequestTable::MapResult(const SSerialRequestRow& row, int result)
{
    // Result 0 on 0xFF4C returns -48, while result 0 on 0xFF46 stays 0.
    const bool failed = result < 0 || (row.failsAtZero && result == 0);
    return failed ? row.failureCode : result;
}

int CSerialRequestTable::Dispatch(const SerialRequestTable& table, int length, const uint8_t* request, uint8_t* reply,
                                  SDispatchCall& call)
{
    // Cleared first, so an early return leaves no method from an earlier call.
    call.method = nullptr;
    call.methodResult = 0;
    if (length < 2 || request == nullptr)
    {
        return kTooShort;
    }
    // The code is big-endian: a request starting FF 4C finds row 0xFF4C.
    const SSerialRequestRow* row = Find(table, static_cast<uint16_t>(request[0] << 8 | request[1]));
    if (row == nullptr)
    {
        return kUnknownCode;
    }
    const int badLength =
        CheckLength(*row, length, request, call.maxRequestLength > 0 ? call.maxRequestLength : kMaxRequestLength);
    if (badLength != 0)
    {
        return badLength;
    }

    // Register codes and the download get the request less its byte 0, in
    // a cleared buffer: bytes a method writes beyond the request are zeros.
    uint8_t buffer[kDispatchBufferSize] = {};
    std::memcpy(buffer, request + 1, static_cast<size_t>(length - 1));
    const uint8_t* input = row->withoutFirstByte ? buffer : request;
    const int inputLength = row->withoutFirstByte ? length - 1 : length;

    // AoA callers get the row's alternative method name when it has one.
    call.method = call.aoa && row->aoaMethod != nullptr ? row->aoaMethod : row->method;
    int result = -1;
    if (row->download)
    {
        // The download row with no callback yields -1, which MapResult turns into -120.
        result = call.download ? call.download(call.fd, input, reply) : -1;
    }
    else
    {
        // Length rules see this input. For 0x6747, which keeps byte 0, request[2] is the full
        // request's third byte.
        call.context.request = input;
        call.context.requestLength = inputLength;
        result = CSerialExchange::Run(call.fd, row->setup, call.context, reply);
    }
    // The raw result is kept for the caller before MapResult replaces a failure with the row's
    // code.
    call.methodResult = result;
    return MapResult(*row, result);
}
