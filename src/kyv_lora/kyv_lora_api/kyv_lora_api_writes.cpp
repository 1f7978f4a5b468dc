// Parameter writes straight to a module: FF, the write code, the value
// bytes and their sum on the module's link; the two-byte answer is tested
// by the register's rule. Nothing is stored: the store holds the values.
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "kyv_lora/kyv_lora_api/module_exchange_texts.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <string>

using namespace kyv_lora_api;

namespace kyv_lora_api {

// The rule WriteRegister uses to judge the module's two-byte answer.
enum class EWriteTest
{
    Ack,   // first byte 0x55
    Equal, // both bytes equal
};

// Holds one register's write code, answer rule, console tag and texts. The constants below are the
// whole table used by this file.
struct SRegisterWrite
{
    uint8_t code;
    EWriteTest test;
    const char* tag;
    const char* what; // "Bootloader set " + what: the debug label and the lines
    const char* failure;
};

} // namespace kyv_lora_api

namespace {

// The lora numbers, cell numbers and device support use Equal answers and kTag; every other entry
// uses Ack and kTagUpper.
const SRegisterWrite kLoraNumberHigh = {0x88, EWriteTest::Equal, kTag, "lora number high", "Bootloader set lora number high failed!"};
const SRegisterWrite kLoraNumber = {0x46, EWriteTest::Equal, kTag, "lora number low", "Bootloader set lora number low failed!"};
const SRegisterWrite kFrequency1 = {0x4E, EWriteTest::Ack, kTagUpper, "Center Frequency1", "Bootloader set Center Frequency1 failed!"};
const SRegisterWrite kFrequency2 = {0x62, EWriteTest::Ack, kTagUpper, "Center Frequency2", "Bootloader set Center Frequency2 failed!"};
const SRegisterWrite kSpreadingFactor = {0x4C, EWriteTest::Ack, kTagUpper, "Center Spreading factor",
                                         "Bootloader set Center Spreading factor failed!"};
const SRegisterWrite kCommunicationMode = {0x58, EWriteTest::Ack, kTagUpper, "Center Communication mode",
                                           "Bootloader set Center Communication mode failed!"};
// Written by WriteNodeparas with nine value bytes, not by WriteByte.
const SRegisterWrite kNodeParas = {0x60, EWriteTest::Ack, kTagUpper, "iBeacon config", "Bootloader set iBeacon config failed!"};
const SRegisterWrite kBeaconFreq = {0x8C, EWriteTest::Ack, kTagUpper, "Beacon Freq", "Bootloader set Beacon Freq failed!"};
const SRegisterWrite kBeaconInterval = {0x8A, EWriteTest::Ack, kTagUpper, "Beacon interval", "Bootloader set Beacon interval failed!"};
const SRegisterWrite kBeaconTimeOffset = {0x8E, EWriteTest::Ack, kTagUpper, "Beacon Time Offset",
                                          "Bootloader set Beacon Time Offset failed!"};
const SRegisterWrite kRxDelay = {0x96, EWriteTest::Ack, kTagUpper, "RX delay", "Bootloader set RX delay failed!"};
const SRegisterWrite kUuidVersion = {0x98, EWriteTest::Ack, kTagUpper, "UUID Version", "Bootloader set UUID Version failed!"};
// Both whitelist writes use this entry, and each sends 24 value bytes.
const SRegisterWrite kWhiteList = {0x64, EWriteTest::Ack, kTagUpper, "Beacon White List", "Bootloader set Beacon White List failed!"};
const SRegisterWrite kLCNetWorkMode = {0x9C, EWriteTest::Ack, kTagUpper, "LC Networkmode", "Bootloader set LC Networkmode failed!"};
const SRegisterWrite kMinRptInterval = {0x9E, EWriteTest::Ack, kTagUpper, "LC MinRptInterval",
                                        "Bootloader set LC MinRptInterval failed!"};
const SRegisterWrite kDirectBroadcastPwr = {0xA0, EWriteTest::Ack, kTagUpper, "LC DirectBroadcastPwr",
                                            "Bootloader set LC DirectBroadcastPwr failed!"};
const SRegisterWrite kSLchannelSwitchThreshold = {0xA2, EWriteTest::Ack, kTagUpper, "SLchannelSwitchThreshold",
                                                  "Bootloader set SLchannelSwitchThreshold failed!"};
const SRegisterWrite kDirectedFrequency = {0x56, EWriteTest::Ack, kTagUpper, "DirectedFrequency",
                                           "Bootloader set DirectedFrequency failed!"};
const SRegisterWrite kCellNumberHigh = {0x5C, EWriteTest::Equal, kTag, "cell number high", "Bootloader set cell number high failed!"};
const SRegisterWrite kCellNumberLow = {0x5E, EWriteTest::Equal, kTag, "cell number low", "Bootloader set cell number low failed!"};
const SRegisterWrite kDeviceSupport = {0x86, EWriteTest::Equal, kTag, "Device Support Function",
                                       "Bootloader set Device Support Function failed!"};
// Save sends no value bytes, so its frame is FF, FF and the sum.
const SRegisterWrite kSave = {0xFF, EWriteTest::Ack, kTagUpper, "save", "Bootloader write save failed!"};

// An answer shorter than 2 bytes fails under either rule.
constexpr int kWriteReply = 2;
// The length of a whitelist entry; callers must pass at least this many bytes.
constexpr size_t kEntryBytes = 23;

// Gives the decimal text used in the success lines.
std::string Number(unsigned value)
{
    return std::to_string(value);
}

} // namespace

// Builds FF, the code and the value bytes, lets WithSum append their sum, and exchanges the frame
// on the given module labelled "Bootloader set " + what. Example: WriteByte(kLoraNumber, 3, 0)
// sends FF 46 03 and the sum to the master. It returns 0 or -1 and never retries.
int CKyvLoraApi::WriteRegister(const SRegisterWrite& write, const ModuleBytes& value, unsigned char module,
                               const std::string& shown)
{
    ModuleBytes frame{0xFF, write.code};
    frame.insert(frame.end(), value.begin(), value.end());
    const std::string label = std::string("Bootloader set ") + write.what;
    SModuleReply reply;
    Exchange(module, WithSum(frame), reply, Texts(write.tag, label));
    const unsigned char* r = reply.bytes;
    // Example: the answer 55 00 passes Ack but fails Equal; 07 07 passes Equal but fails Ack; 55
    // 55 passes both.
    const bool accepted = reply.Has(kWriteReply) && (write.test == EWriteTest::Ack ? r[0] == 0x55 : r[0] == r[1]);
    if (!accepted)
    {
        CConsoleOut::Tagged("ERROR", write.tag, write.failure);
        return -1;
    }
    // The shown line is printed only on success; the failure text comes from the table.
    CConsoleOut::Tagged("INFO", write.tag, shown);
    return 0;
}

namespace {

// "Bootloader set <what> = <value> success......."
std::string Success(const SRegisterWrite& write, const std::string& value)
{
    // Example: kLoraNumber with "3" gives "Bootloader set lora number low = 3 success.......".
    return std::string("Bootloader set ") + write.what + " = " + value + " success.......";
}

} // namespace

// Sends a single value byte and shows it in decimal.
int CKyvLoraApi::WriteByte(const SRegisterWrite& write, unsigned char value, unsigned char module)
{
    return WriteRegister(write, {value}, module, Success(write, Number(value)));
}

// clang-format off
int CKyvLoraApi::WriteLoraNumberHigh(unsigned char number, unsigned char module) { return WriteByte(kLoraNumberHigh, number, module); }
// Each of these one-line writes goes through WriteByte: one value byte, judged by its table
// entry's rule.
int CKyvLoraApi::WriteLoraNumber(unsigned char number, unsigned char module) { return WriteByte(kLoraNumber, number, module); }
int CKyvLoraApi::WriteCenterFrequency1(unsigned char frequency, unsigned char module) { return WriteByte(kFrequency1, frequency, module); }
int CKyvLoraApi::WriteCenterFrequency2(unsigned char frequency, unsigned char module) { return WriteByte(kFrequency2, frequency, module); }
int CKyvLoraApi::WriteSpreadingfactor(unsigned char factor, unsigned char module) { return WriteByte(kSpreadingFactor, factor, module); }
int CKyvLoraApi::WriteCommunicationMode(unsigned char mode, unsigned char module) { return WriteByte(kCommunicationMode, mode, module); }
int CKyvLoraApi::WriteBeaconFreq(unsigned char frequency, unsigned char module) { return WriteByte(kBeaconFreq, frequency, module); }
int CKyvLoraApi::WriteBeaconInterval(unsigned char interval, unsigned char module) { return WriteByte(kBeaconInterval, interval, module); }
int CKyvLoraApi::WriteRXdelay(unsigned char delay, unsigned char module) { return WriteByte(kRxDelay, delay, module); }
int CKyvLoraApi::WriteUUIDVersion(unsigned char version, unsigned char module) { return WriteByte(kUuidVersion, version, module); }
int CKyvLoraApi::WriteLCNetWorkMode(unsigned char mode, unsigned char module) { return WriteByte(kLCNetWorkMode, mode, module); }
int CKyvLoraApi::WriteDirectBroadcastPwr(unsigned char power, unsigned char module) { return WriteByte(kDirectBroadcastPwr, power, module); }
int CKyvLoraApi::WriteSLchannelSwitchThreshold(unsigned char threshold, unsigned char module) { return WriteByte(kSLchannelSwitchThreshold, threshold, module); }
int CKyvLoraApi::WriteCellNumberHigh(unsigned char cell, unsigned char module) { return WriteByte(kCellNumberHigh, cell, module); }
int CKyvLoraApi::WriteCellNumberLow(unsigned char cell, unsigned char module) { return WriteByte(kCellNumberLow, cell, module); }
// clang-format on

int CKyvLoraApi::WriteNodeparas(unsigned char cls, unsigned char maxIbeacon, const unsigned char* active,
                                const unsigned char* sleep, unsigned char alarm, const unsigned char* trailing,
                                unsigned char module)
{
    // The nine bytes go in this order, and active, sleep and trailing must each hold two bytes.
    // Only maxIbeacon appears in the success line.
    const ModuleBytes value{cls, maxIbeacon, active[0], active[1], sleep[0], sleep[1], alarm, trailing[0], trailing[1]};
    return WriteRegister(kNodeParas, value, module,
                         "Bootloader set Max iBeacon number = " + Number(maxIbeacon) + " success.......");
}

int CKyvLoraApi::WriteBeaconTimeoffset(const unsigned char* offset, unsigned char module)
{
    // The two bytes are shown high byte first: {0x01, 0x2C} shows as 300.
    return WriteRegister(kBeaconTimeOffset, {offset[0], offset[1]}, module,
                         Success(kBeaconTimeOffset, Number(offset[0] * 256u + offset[1])));
}

int CKyvLoraApi::WriteBeaconWhiteList(const unsigned char* entry, unsigned char module, unsigned char flag)
{
    // The 23 entry bytes come first, then the flag, for 24 value bytes.
    ModuleBytes value(entry, entry + kEntryBytes);
    value.push_back(flag);
    return WriteRegister(kWhiteList, value, module, Success(kWhiteList, "flag " + Number(flag)));
}

int CKyvLoraApi::WriteBeaconWhiteListFOM1(unsigned char slot, const unsigned char* entry, unsigned char flag)
{
    // The flag takes the place of the entry's last byte.
    ModuleBytes value{slot};
    // The slot, the first 22 entry bytes and the flag make 24 value bytes as well. This write
    // always goes to module 0.
    value.insert(value.end(), entry, entry + kEntryBytes - 1);
    value.push_back(flag);
    return WriteRegister(kWhiteList, value, 0, Success(kWhiteList, "flag " + Number(flag)));
}

int CKyvLoraApi::WriteMinRptInterval(const unsigned char* interval, unsigned char module)
{
    // The three bytes are shown as hex text rather than in decimal.
    return WriteRegister(kMinRptInterval, {interval[0], interval[1], interval[2]}, module,
                         Success(kMinRptInterval, CDataConvertUtil::BytesToHexString(interval, 3)));
}

int CKyvLoraApi::WriteDirectedFrequency(unsigned char frequency1, unsigned char frequency2, unsigned char module)
{
    // Both values are shown in decimal, separated by ", ".
    return WriteRegister(kDirectedFrequency, {frequency1, frequency2}, module,
                         Success(kDirectedFrequency, Number(frequency1) + ", " + Number(frequency2)));
}

int CKyvLoraApi::WriteDeviceSupportFunction(unsigned char type, unsigned char battery, unsigned char channels,
                                            unsigned char support4G, unsigned char module)
{
    // The four bytes are sent in this order and judged by the Equal rule; the success line shows
    // none of them.
    return WriteRegister(kDeviceSupport, {type, battery, channels, support4G}, module,
                         "Bootloader Set Device Support Function success......");
}

int CKyvLoraApi::WriteSave(unsigned char module)
{
    // Only FF, FF and the sum are sent, and the answer must start with 0x55.
    return WriteRegister(kSave, {}, module, "Bootloader write save success.......");
}
