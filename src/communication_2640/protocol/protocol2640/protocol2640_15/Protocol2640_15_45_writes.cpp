// The parameter writes of the 15.45 engine: the shared writes with this
// engine's texts. No operation of the system calls them; the store is not
// touched.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45.h"

#include "communication_2640/protocol/module_writes.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45_log.h"

namespace mw = module_writes;

namespace {

// clang-format off
const mw::SEngine kWrites = {
    protocol2640_15_45::kSource,
    {
        {"set lora number low instruction datas: ", " set lora number low return datas: ", "set lora number low failed!"},
        {"set lora number high instruction datas: ", " set lora number high return datas:  ", "set lora number high failed!"},
        {"set cell number high instruction datas: ", "set cell number high return datas: ", "set cell number high failed!"},
        {"set cell number low instruction datas: ", "set cell number low return datas: ", "set cell number low failed!"},
        {"set Device Support Function instruction datas:", "set Device Support Function return datas:  ", "set Device Support Function failed!"},
        {"set Spreading factor instruction datas: ", "set Spreading factor return datas: ", " set Center Spreading factor failed!"},
        {"set Center Frequency1 instruction datas: ", " set Center Frequency1 return datas: ", "set Center Frequency1 failed!"},
        {"set Center Frequency2 instruction datas:  ", " set Center Frequency2 return datas: ", "set Center Frequency2 failed!"},
        {"set Communication mode instruction datas: ", "set Communication mode return datas: ", "set Center Communication mode failed!"},
        {"set DirectedFrequency instruction datas:", "set DirectedFrequency return datas: ", "set DirectedFrequency failed!"},
        {"set iBeacon config instruction datas: ", " set iBeacon config return datas: ", "set iBeacon config failed!"},
        {" set Beacon White List datas: ", " set Beacon White List datas: ", "set Beacon White List failed!"},
        {"set Beacon White List datas: ", " set Beacon White List datas: ", "set Beacon White List failed!"},
        {"set Beacon Frequence instruction datas: ", "set Beacon Frequence return datas: ", "set Beacon Frequence failed!"},
        {"set Beacon interval instruction datas: ", "set Beacon interval return datas: ", "set Beacon interval failed!"},
        {"set Beacon Time Offset datas: ", "set Beacon Time Offset return datas: ", "set Beacon Time Offset failed!"},
        {"set RX delay datas: ", "set RX delay return datas:  ", "set RX delay failed!"},
        {"set UUID Version datas: ", "set UUID Version return datas: ", "set UUID Version failed!"},
        {"set LC Networkmode datas: ", "set LC Networkmode return datas: ", "set LC Networkmode failed!"},
        {"set LC MinRptInterval datas: ", "set LC MinRptInterval return datas: ", "set LC MinRptInterval failed!"},
        {"set LC DirectBroadcastPwr datas: ", "set LC DirectBroadcastPwr return datas: ", "Bootloader set LC DirectBroadcastPwr failed!"},
        {"set SLchannelSwitchThreshold datas: ", "set SLchannelSwitchThreshold return datas: ", "set SLchannelSwitchThreshold failed!"},
        {"write save instruction datas: ", "write save return datas: ", "write save failed!"},
    },
    // The save succeeds on 0x55 and any byte: the link tests the first.
    false,
};
// clang-format on

bool IsSlave(DeviceType device)
{
    // Every device value other than kDeviceMaster selects the slave module, so any unrecognised
    // value writes to the slave.
    return device != kDeviceMaster;
}

} // namespace

// clang-format off
int Protocol2640_15_45::writeCellNumberHigh(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kCellNumberHigh, IsSlave(device), value); }
// Each one-byte write here passes the module flag, a register constant and the value to mw::Byte
// together with this engine's kWrites table, and returns mw::Byte's result as it is.
int Protocol2640_15_45::writeCellNumberLow(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kCellNumberLow, IsSlave(device), value); }
int Protocol2640_15_45::writeLoraNumberHigh(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kLoraNumberHigh, IsSlave(device), value); }
int Protocol2640_15_45::writeLoraNumber(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kLoraNumber, IsSlave(device), value); }
// Frequency 1 and frequency 2 are separate one-byte writes. writeDirectedFrequency is the call
// that sends two bytes at once.
int Protocol2640_15_45::writeCenterFrequency1(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kFrequency1, IsSlave(device), value); }
int Protocol2640_15_45::writeCenterFrequency2(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kFrequency2, IsSlave(device), value); }
// The value reaches mw::Byte as given, and this engine checks no range on it.
int Protocol2640_15_45::writeSpreadingfactor(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kSpreadingFactor, IsSlave(device), value); }
int Protocol2640_15_45::writeCommunicationMode(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kCommunicationMode, IsSlave(device), value); }
// Beacon frequency and beacon interval are separate writes, each with a single byte.
int Protocol2640_15_45::writeBeaconFreq(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kBeaconFreq, IsSlave(device), value); }
int Protocol2640_15_45::writeBeaconInterval(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kBeaconInterval, IsSlave(device), value); }
// The RX delay takes one byte here, while the beacon time offset and the minimum report interval
// take byte strings.
int Protocol2640_15_45::writeRXdelay(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kRxDelay, IsSlave(device), value); }
int Protocol2640_15_45::writeUUIDVersion(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kUuidVersion, IsSlave(device), value); }
int Protocol2640_15_45::writeLCNetWorkMode(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kLcNetWorkMode, IsSlave(device), value); }
int Protocol2640_15_45::writeDirectBroadcastPwr(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kDirectBroadcastPwr, IsSlave(device), value); }
int Protocol2640_15_45::writeSLchannelSwitchThreshold(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kSlChannelSwitchThreshold, IsSlave(device), value); }
// The save carries no value byte. Only the module flag and the kWrites table go to mw::Save.
int Protocol2640_15_45::writeSave(DeviceType device) { return mw::Save(kWrites, IsSlave(device)); }
// The offset is passed as a bare pointer with no length. mw::BeaconTimeOffset decides how many
// bytes to read, so the buffer must hold at least that many.
int Protocol2640_15_45::writeBeaconTimeoffset(DeviceType device, const char* offset) { return mw::BeaconTimeOffset(kWrites, IsSlave(device), offset); }
// Like the time offset, the interval goes as a bare pointer, so it must point at as many bytes as
// mw::MinRptInterval reads.
int Protocol2640_15_45::writeMinRptInterval(DeviceType device, const char* interval) { return mw::MinRptInterval(kWrites, IsSlave(device), interval); }
// The entry bytes and the flag go to mw::WhiteList together. No slot is chosen here, and the
// device only picks the module.
int Protocol2640_15_45::writeBeaconWhiteList(DeviceType device, const char* entry, char flag) { return mw::WhiteList(kWrites, IsSlave(device), entry, flag); }
// This write takes no device argument. The slot char, the entry and the flag go to
// mw::WhiteListFom1 unchanged.
int Protocol2640_15_45::writeBeaconWhiteListFOM1(char slot, const char* entry, char flag) { return mw::WhiteListFom1(kWrites, slot, entry, flag); }
// clang-format on

int Protocol2640_15_45::writeDirectedFrequency(DeviceType device, unsigned char frequency1, unsigned char frequency2)
{
    // Both frequency bytes go in one call, in the order given.
    return mw::DirectedFrequency(kWrites, IsSlave(device), frequency1, frequency2);
}

int Protocol2640_15_45::writeDeviceSupportFunction(DeviceType device, char kyvType, char backupBattery, char channelNumber, char support4G)
{
    // The four char arguments are passed unchanged, and the device only picks the module.
    return mw::DeviceSupport(kWrites, IsSlave(device), kyvType, backupBattery, channelNumber, support4G);
}

int Protocol2640_15_45::writeNodeparas(DeviceType device, unsigned char nodeClass, unsigned char number, const char* activeInterval,
                                       const char* sleepInterval, unsigned char alarmFlag, const char* led)
{
    // The two interval pointers and the led pointer are passed without lengths, so each must point
    // at as many bytes as mw::NodeParas reads.
    return mw::NodeParas(kWrites, IsSlave(device), nodeClass, number, activeInterval, sleepInterval, alarmFlag, led);
}
