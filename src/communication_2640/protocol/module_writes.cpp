/*
 * Builds, sends and judges the module parameter writes. Each EWrite indexes a row of kRows, which
 * gives the log name, the request code, the value width and the reply test. The public helpers lay
 * out the value bytes and a success line. Send frames them as FF, code, value and a one-byte sum,
 * exchanges them with the master or slave module, and applies the row's reply test. The per-engine
 * texts and the save rule come from the caller's SEngine, so one table serves both engines.
 */
#include "communication_2640/protocol/module_writes.h"

#include "communication_2640/protocol/engine_log.h"
#include "communication_2640/protocol/module_codes.h"
#include "communication_2640/protocol/module_exchange.h"
#include "kyv_lora/serial_exchange.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstring>
#include <vector>

namespace module_writes {

namespace {

using engine_log::FormatInt;
namespace param = module_param;

// Each write expects exactly two reply bytes; any other count fails the write whatever the test.
constexpr int kWriteReplyLength = 2;
constexpr unsigned char kAck = 0x55;
// Entry bytes in one white-list write. With the flag, the row width is 24 and the request 27
// bytes.
constexpr int kWhitelistEntryBytes = 23;

enum class ETest
{
    EqualPair, // reply byte 0 equals byte 1
    Ack,       // reply byte 0 is 0x55
    Save,      // as the engine says
};

struct SRow
{
    const char* name;
    unsigned char code;
    // Each width must match what the public helper supplies, since Send copies exactly this many
    // bytes from its value pointer.
    int width; // value bytes between the code and the sum
    ETest test;
};

// By EWrite.
const SRow kRows[kWriteCount] = {
    {"writeLoraNumber", param::kLoraNumber, 1, ETest::EqualPair},
    {"writeLoraNumberHigh", param::kLoraNumberHigh, 1, ETest::EqualPair},
    {"writeCellNumberHigh", param::kCellNumberHigh, 1, ETest::EqualPair},
    {"writeCellNumberLow", param::kCellNumberLow, 1, ETest::EqualPair},
    {"writeDeviceSupportFunction", param::kDeviceSupportFunction, 4, ETest::EqualPair},
    {"writeSpreadingfactor", param::kSpreadingFactor, 1, ETest::Ack},
    {"writeCenterFrequency1", param::kFrequency1, 1, ETest::Ack},
    {"writeCenterFrequency2", param::kFrequency2, 1, ETest::Ack},
    {"writeCommunicationMode", param::kCommunicationMode, 1, ETest::Ack},
    {"writeDirectedFrequency", param::kDirectedFrequency, 2, ETest::Ack},
    {"writeNodeparas", param::kNodeParas, 9, ETest::Ack},
    {"writeBeaconWhiteList", param::kBeaconWhiteList, 24, ETest::Ack},
    {"writeBeaconWhiteListFOM1", param::kBeaconWhiteList, 24, ETest::Ack},
    {"writeBeaconFreq", param::kBeaconFreq, 1, ETest::Ack},
    {"writeBeaconInterval", param::kBeaconInterval, 1, ETest::Ack},
    {"writeBeaconTimeoffset", param::kBeaconTimeOffset, 2, ETest::Ack},
    {"writeRXdelay", param::kRxDelay, 1, ETest::Ack},
    {"writeUUIDVersion", param::kUuidVersion, 1, ETest::Ack},
    {"writeLCNetWorkMode", param::kLcNetWorkMode, 1, ETest::Ack},
    {"writeMinRptInterval", param::kMinRptInterval, 3, ETest::Ack},
    {"writeDirectBroadcastPwr", param::kDirectBroadcastPwr, 1, ETest::Ack},
    {"writeSLchannelSwitchThreshold", param::kSlChannelSwitchThreshold, 1, ETest::Ack},
    {"writeSave", param::kSave, 0, ETest::Save},
};

// Lets the char buffers callers pass be used as the unsigned bytes the request is built from.
const unsigned char* Bytes(const char* bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes);
}

// A value line: text, the value (nothing for 0 and below), text.
std::string Line(const char* before, int value, const char* after = " success......")
{
    return before + CDataConvertUtil::to_string(value) + after;
}

bool Passes(const SEngine& engine, ETest test, int result, const unsigned char* reply)
{
    // The count is checked before the switch, so a short or failed exchange never reaches the byte
    // tests.
    if (result != kWriteReplyLength)
    {
        return false;
    }
    switch (test)
    {
    case ETest::EqualPair:
        return reply[0] == reply[1];
    case ETest::Ack:
        return reply[0] == kAck;
    case ETest::Save:
        // With saveWantsAck false, any two-byte reply counts as a save.
        return !engine.saveWantsAck || reply[0] == kAck;
    }
    // Reached only for a value outside ETest.
    return false;
}

// FF, code, the row's value bytes, the sum of everything after FF; sent,
// logged and tested. `info` is the line logged on success.
int Send(const SEngine& engine, EWrite write, bool slave, const unsigned char* value, const std::string& info)
{
    const SRow& row = kRows[write];
    const STexts& texts = engine.texts[write];
    Logger* log = Logger::GetInstance();
    // The code byte, the sum and FF around the value: a one-byte write is 4 bytes, node parameters
    // 12, a save 3.
    const int length = row.width + 3;
    std::vector<unsigned char> request(static_cast<size_t>(length), 0);
    request[0] = param::kLead;
    request[1] = row.code;
    // A save has width 0 and a null value, which this guard keeps from being read.
    if (row.width > 0)
    {
        std::memcpy(request.data() + 2, value, static_cast<size_t>(row.width));
    }
    // The sum covers the code and value bytes but not the leading FF. For a one-byte write,
    // request[1] and request[2] are summed into request[3].
    request[static_cast<size_t>(length - 1)] = SerialSum8(request.data() + 1, length - 2);
    log->logDebug(engine.source, __LINE__, row.name, texts.request + CDataConvertUtil::BytesToHexString(request.data(), length));

    unsigned char reply[kWriteReplyLength] = {};
    const int result = CModuleExchange::Send(slave, request.data(), length, reply, kWriteReplyLength);
    // The reply is logged before it is tested, so a failed write still leaves its raw bytes and
    // length in the debug log.
    log->logDebug(engine.source, __LINE__, row.name,
                  texts.reply + CModuleExchange::ReplyHex(reply, result, kWriteReplyLength) + "\tlength:" + CDataConvertUtil::to_string(result));
    if (!Passes(engine, row.test, result, reply))
    {
        log->logError(engine.source, __LINE__, row.name, std::string(texts.failure));
        return -1;
    }
    log->logInfo(engine.source, __LINE__, row.name, info);
    return 0;
}

// The success line of a one-byte write.
std::string ByteLine(EWrite write, unsigned char value)
{
    // Only the writes sent through Byte have a line here; any other EWrite gets an empty success
    // text.
    switch (write)
    {
    case kLoraNumber:
        return Line("lora number low = ", value);
    case kLoraNumberHigh:
        return Line("lora number high = ", value);
    case kCellNumberHigh:
        return FormatInt("Cell number high =%d,success......", value);
    case kCellNumberLow:
        return FormatInt("Cell number low = %d,success......", value);
    case kSpreadingFactor:
        return Line("set Spreading factor = ", value);
    case kFrequency1:
        return Line("set Center Frequency1  = ", value);
    case kFrequency2:
        return Line("set Center Frequency2 = ", value);
    case kCommunicationMode:
        return Line("set Communication mode =  ", value);
    case kBeaconFreq:
        return Line("set Beacon Frequence = ", value);
    case kBeaconInterval:
        return Line("set Beacon interval = ", value);
    case kRxDelay:
        return Line("set RX delay =  ", value);
    case kUuidVersion:
        return Line("set UUID Version = ", value);
    case kLcNetWorkMode:
        return Line("set LC Networkmode = ", value);
    case kDirectBroadcastPwr:
        return Line("set LC DirectBroadcastPwr = ", value);
    case kSlChannelSwitchThreshold:
        // Read as signed, so bytes of 0x80 and above are taken as negative.
        return Line("set SLchannelSwitchThreshold = ", static_cast<signed char>(value));
    default:
        return std::string();
    }
}

} // namespace

int Byte(const SEngine& engine, EWrite write, bool slave, unsigned char value)
{
    // The row's width decides how many bytes are read from &value, so this call fits the width-1
    // rows.
    return Send(engine, write, slave, &value, ByteLine(write, value));
}

int DeviceSupport(const SEngine& engine, bool slave, char kyvType, char backupBattery, char channelNumber, char support4G)
{
    // The bytes go on the wire in argument order.
    const char value[4] = {kyvType, backupBattery, channelNumber, support4G};
    return Send(engine, kDeviceSupport, slave, Bytes(value), "Set Device Support Function success......");
}

int DirectedFrequency(const SEngine& engine, bool slave, unsigned char frequency1, unsigned char frequency2)
{
    const unsigned char value[2] = {frequency1, frequency2};
    // The first Line has an empty tail, so the two texts run together into one success line.
    const std::string info = Line("set DirectedFrequency1 =", frequency1, "") + Line("set DirectedFrequency2 =", frequency2, " success.......");
    return Send(engine, kDirectedFrequency, slave, value, info);
}

int NodeParas(const SEngine& engine, bool slave, unsigned char nodeClass, unsigned char number, const char* activeInterval,
              const char* sleepInterval, unsigned char alarmFlag, const char* led)
{
    // Nine bytes in row order: class, number, two bytes of each interval, the alarm flag and two
    // LED bytes. The success line reports only the number.
    const unsigned char value[9] = {nodeClass, number, Bytes(activeInterval)[0], Bytes(activeInterval)[1], Bytes(sleepInterval)[0],
                                    Bytes(sleepInterval)[1], alarmFlag, Bytes(led)[0], Bytes(led)[1]};
    return Send(engine, kNodeParas, slave, value, Line("set Max iBeacon number =  ", number));
}

int WhiteList(const SEngine& engine, bool slave, const char* entry, char flag)
{
    unsigned char value[kWhitelistEntryBytes + 1];
    // Bytes 0 to 22 are the entry as given; byte 23 is the flag.
    std::memcpy(value, entry, kWhitelistEntryBytes);
    value[kWhitelistEntryBytes] = static_cast<unsigned char>(flag);
    return Send(engine, kWhiteList, slave, value, FormatInt("set Beacon White List = %d success", static_cast<signed char>(flag)));
}

int WhiteListFom1(const SEngine& engine, char slot, const char* entry, char flag)
{
    // The slot, then the entry's first 22 bytes; the flag takes the place of its last.
    unsigned char value[kWhitelistEntryBytes + 1];
    // Layout: the slot at 0, entry bytes at 1 to 22, the flag at 23. Always sent to the master.
    value[0] = static_cast<unsigned char>(slot);
    std::memcpy(value + 1, entry, kWhitelistEntryBytes - 1);
    value[kWhitelistEntryBytes] = static_cast<unsigned char>(flag);
    return Send(engine, kWhiteListFom1, false, value, Line("Bootloader set Beacon White List = ", static_cast<signed char>(flag), "success......."));
}

int BeaconTimeOffset(const SEngine& engine, bool slave, const char* offset)
{
    // Both offset bytes are sent; only the first appears in the success line.
    return Send(engine, kBeaconTimeOffset, slave, Bytes(offset), Line("set Beacon Time Offset = ", static_cast<signed char>(offset[0])));
}

int MinRptInterval(const SEngine& engine, bool slave, const char* interval)
{
    // All three interval bytes are sent and logged as hex.
    return Send(engine, kMinRptInterval, slave, Bytes(interval),
                "set LC MinRptInterval = " + CDataConvertUtil::BytesToHexString(Bytes(interval), 3) + " success......");
}

int Save(const SEngine& engine, bool slave)
{
    // Width 0, so the request is FF, the code and a sum covering the code alone.
    return Send(engine, kSave, slave, nullptr, "write save success.......");
}

} // namespace module_writes
