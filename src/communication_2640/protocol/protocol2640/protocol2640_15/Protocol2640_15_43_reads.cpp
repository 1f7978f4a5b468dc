// The parameter reads of the engine: the shared read exchange with this
// engine's names, texts and the cell-number re-asks.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"

#include "communication_2640/protocol/module_reads.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_log.h"

using module_reads::SRead;

namespace {

// Each SRead holds four things: the module_reads descriptor, the method names for master and
// slave, the re-ask count, and four texts per module (request line, reply line, value text,
// failure text). Index 0 of each pair serves the master read and index 1 the slave read. The names
// must match the methods below so that log lines name the method that ran.
const SRead kLoraNumber = {
    &module_reads::kLoraNumber, {"readMasterLora2640Number", "readSlaveLora2640Number"}, 0,
    {{"Get Lora Number instruction datas: ", "Get Lora Number return datas: ", "Lora Number =%d ", "Get Lora Number failed!"},
     {"Get Slave Lora Number instruction datas: ", "Get Slave Lora Number return datas: ", "Lora Number = ", "Get Lora Number failed!"}}};

// Same layout as kLoraNumber, for the high part of the LoRa number; it has no re-asks.
const SRead kLoraNumberHigh = {
    &module_reads::kLoraNumberHigh, {"readMasterLora2640NumberHigh", "readSlaveLora2640NumberHigh"}, 0,
    {{"Get Lora Number High instruction datas: ", "Get Lora Number High return datas: ", "Lora Number High = %d", "Get Lora Number High failed!"},
     {"Get slave Lora Number High instruction datas: ", "Get slave Lora Number High return datas: ", "slave Lora Number High = ",
      "Get slave Lora Number High failed!"}}};

// The slave texts differ from the master's only in their request and reply lines. The value and
// failure texts are identical, so a failure line tells the modules apart only by its function
// name.
const SRead kBaseStationStatus = {
    &module_reads::kBaseStationStatus, {"readMasterBaseStationStatus", "readSlaveBaseStationStatus"}, 0,
    {{"Get BaseStationStatus instruction datas: ", "Get BaseStationStatus return datas: ", "Get BaseStationStatus = ", "Get BaseStationStatus failed!"},
     {"Get Slave BaseStationStatus instruction datas: ", "Get Slave BaseStationStatus return datas: ", "Get BaseStationStatus = ",
      "Get BaseStationStatus failed!"}}};

// The slave name keeps its method's spelling, readSlaveSpreadingFactore, so renaming the method
// means changing this string too.
const SRead kSpreadingFactor = {
    &module_reads::kSpreadingFactor, {"readMasterSpreadingFactor", "readSlaveSpreadingFactore"}, 0,
    {{"Get Spreading Factor instruction datas: ", "Get Spreading Factor return datas: ", "Spreading factor = ", "Get Spreading Factor failed!"},
     {"Get Slave Spreading Factor instruction datas: ", "Get Slave Spreading Factor return datas: ", "Slave Spreading factor = ",
      "Get Slave Spreading Factor failed!"}}};

// The two center frequencies are separate exchanges with their own descriptors, kFrequency1 here
// and kFrequency2 next.
const SRead kFrequency1 = {
    &module_reads::kFrequency1, {"readMasterCenterFrequency1", "readSlaveCenterFrequency1"}, 0,
    {{"Get Frequency1 instruction datas: ", "Get Frequency1 return datas: ", "Frequency1 = ", "Get Frequency1 failed!"},
     {"Get Slave Frequency1 instruction datas: ", "Get Slave Frequency1 return datas: ", "Slave Frequency1 = ", "Get Slave Frequency1 failed!"}}};

const SRead kFrequency2 = {
    &module_reads::kFrequency2, {"readMasterCenterFrequency2", "readSlaveCenterFrequency2"}, 0,
    {{"Get Frequency2 instruction datas: ", "Get Frequency2 return datas: ", "Frequency2 = ", "Get Frequency2 failed!"},
     {"Get Slave Frequency2 instruction datas: ", "Get Slave Frequency2 return datas: ", "Slave tFrequency2 = ", "Get Slave Frequency2 failed!"}}};

// The texts are split across lines only for width; each module still has exactly four.
const SRead kCommunicationMode = {
    &module_reads::kCommunicationMode, {"readMasterCommunicationMode", "readSlaveCommunicationMode"}, 0,
    {{"Get Communication mode instruction datas: ", "Get Communication mode return datas: ", "Communication mode = ",
      "Get Communication mode failed!"},
     {"Get Slave Communication mode instruction datas: ", "Get Slave Communication mode return datas: ", "Slave Communication mode = ",
      "Get Slave Communication mode failed!"}}};

// This is the first read here with re-asks: 3 for the high part, against 2 for the low part. Every
// other descriptor in this file has 0.
const SRead kCellNumberHigh = {
    &module_reads::kCellNumberHigh, {"readMasterCellNumberHigh", "readSlaveCellNumberHigh"}, 3,
    {{"Get cell number high instruction datas: ", "Get cell number high return datas: ", "Cell number high = ", "Get cell number high failed!"},
     {"Get Slave cell number high instruction datas: ", "Get Slave cell number high return datas: ", "Slave Cell number high = ",
      "Get Slave cell number high failed!"}}};

// Takes 2 re-asks, one fewer than the high part.
const SRead kCellNumberLow = {
    &module_reads::kCellNumberLow, {"readMasterCellNumberLow", "readSlaveCellNumberLow"}, 2,
    {{"Get cell number low instruction datas: ", "Get cell number low return datas: ", "Cell number low = ", "Get cell number low failed!"},
     {"Get Slave cell number low instruction datas: ", "Get Slave cell number low return datas: ", "Slave Cell number low = ",
      "Get Slave cell number low failed!"}}};

// The value texts are formats of five ints: max iBeacon number, active and sleep mode frequency,
// alarm flag and LED. Classes A, B and C differ only in their descriptor and the class letter in
// the texts.
const SRead kNodeParasA = {
    &module_reads::kNodeParasA, {"readMasterNodeParasA", "readSlaveNodeParasA"}, 0,
    {{"Get Node paras A instruction datas: ", "Get Node paras A return datas: ",
      "Class A, max ibeacon num: %d,active mode fre: %d,sleep mode fre: %d,alarm flag: %d,led: %d", "Get Node paras A failed!"},
     {"Get Slave Node paras A instruction datas: ", "Get Slave Node paras A return datas: ",
      "Slave Class A, max ibeacon num: %d,active mode fre: %d,sleep mode fre: %d,alarm flag: %d,led: %d", "Get Slave Node paras A failed!"}}};

// Class B; same five-int value text as class A.
const SRead kNodeParasB = {
    &module_reads::kNodeParasB, {"readMasterNodeParasB", "readSlaveNodeParasB"}, 0,
    {{"Get Node paras B instruction datas: ", "Get Node paras B return datas: ",
      "Class B, max ibeacon num: %d,active mode fre: %d,sleep mode fre: %d,alarm flag: %d,led: %d", "Get Node paras B failed!"},
     {"Get Slave Node paras B instruction datas: ", "Get Slave Node paras B return datas: ",
      "Slave Class B, max ibeacon num: %d,active mode fre: %d,sleep mode fre: %d,alarm flag: %d,led: %d", "Get Slave Node paras B failed!"}}};

// Class C; same five-int value text as class A.
const SRead kNodeParasC = {
    &module_reads::kNodeParasC, {"readMasterNodeParasC", "readSlaveNodeParasC"}, 0,
    {{"Get Node paras C instruction datas: ", "Get Node paras C return datas: ",
      "Class C, max ibeacon num: %d,active mode fre: %d,sleep mode fre: %d,alarm flag: %d,led: %d", "Get Node paras C failed!"},
     {"Get Slave Node paras C instruction datas: ", "Get Slave Node paras C return datas: ",
      "Slave Class C, max ibeacon num: %d,active mode fre: %d,sleep mode fre: %d,alarm flag: %d,led: %d", "Get Slave Node paras C failed!"}}};

// The value text labels the value as the first directed frequency.
const SRead kDirectedFrequency = {
    &module_reads::kDirectedFrequency, {"readMasterDirectedFrequency", "readSlaveDirectedFrequency"}, 0,
    {{"Get DirectedFrequency instruction datas: ", "Get DirectedFrequency return datas: ", "DirectedFrequency1 =",
      "Get DirectedFrequency failed!"},
     {"Get Slave DirectedFrequency instruction datas: ", "Get Slave DirectedFrequency return datas: ", "Slave DirectedFrequency1 =",
      "Get Slave DirectedFrequency failed!"}}};

// The slave failure text begins "Slave Get", unlike most slave texts, which begin "Get Slave". A
// log search for slave failures must match both orders.
const SRead kGpsActiveInterval = {
    &module_reads::kGpsActiveInterval, {"readMasterGpsActiveInterval", "readSlaveGpsActiveInterval"}, 0,
    {{"Get GpsActiveInterval instruction datas: ", "Get GpsActiveInterval return datas: ", "GpsActiveinterval = %d",
      "Get GpsActiveInterval failed!"},
     {"Get Slave GpsActiveInterval instruction datas: ", "Get Slave GpsActiveInterval return datas: ", "Slave GpsActiveinterval = %d",
      "Slave Get GpsActiveInterval failed!"}}};

// The GPS sleep interval has the same layout as the active interval above, with no re-asks.
const SRead kGpsSleepInterval = {
    &module_reads::kGpsSleepInterval, {"readMasterGpsSleepInterval", "readSlaveGpsSleepInterval"}, 0,
    {{"Get GpsSleepInterval instruction datas: ", "Get GpsSleepInterval return datas: ", "GpsSleepinterval = %d",
      "Get GpsSleepInterval failed!"},
     {"Get Slave GpsSleepInterval instruction datas: ", "Get Slave GpsSleepInterval return datas: ", "Slave GpsSleepinterval =  %d",
      "Get Slave GpsSleepInterval failed!"}}};

// The value texts carry a %d for the flag, and the slave's adds "Slave" before "Get".
const SRead kGpsOnOffFlag = {
    &module_reads::kGpsOnOffFlag, {"readMasterGpsOnOffFlag", "readSlaveGpsOnOffFlag"}, 0,
    {{"Get GpsOnOffFlag instruction datas: ", "Get GpsOnOffFlag return datas: ", "Get GpsOnOffFlag =  %d", "Get GpsOnOffFlag failed!"},
     {"Get Slave GpsOnOffFlag instruction datas: ", "Get Slave GpsOnOffFlag return datas: ", "Slave Get GpsOnOffFlag =  %d",
      "Get Slave GpsOnOffFlag failed!"}}};

// The master failure text is spelled "SelfCheckIntercal" and has no exclamation mark. Log searches
// should use it as written.
const SRead kSelfCheckInterval = {
    &module_reads::kSelfCheckInterval, {"readMasterSelfCheckInterval", "readSlaveSelfCheckInterval"}, 0,
    {{"Get SelfCheckInterval instruction datas: ", "Get SelfCheckInterval return datas: ", "SelfCheckInterval =  %d",
      "Get SelfCheckIntercal failed"},
     {"Get Slave SelfCheckInterval instruction datas: ", "Get Slave SelfCheckInterval return datas: ", "Slave SelfCheckInterval =  %d",
      "Get Slave SelfCheckIntercal failed!"}}};

// The AoA interval; its slave failure text also uses the "Slave Get" order.
const SRead kAoaInterval = {
    &module_reads::kAoaInterval, {"readMasterAoAInterval", "readSlaveAoAInterval"}, 0,
    {{"Get AoAInterval instruction datas: ", "Get AoAInterval return datas: ", "AoAInterval = ", "Get AoAInterval failed!"},
     {"Get Slave AoAInterval instruction datas: ", "Get Slave AoAInterval return datas: ", "Slave AoAinterval = ", "Slave Get AoAInterval failed!"}}};

// The last descriptor defined here; the protocol version read has the same layout and no re-asks.
const SRead kProtocolVersion = {
    &module_reads::kProtocolVersion, {"readMasterCommunicationProtocolVersion", "readSlaveCommunicationProtocolVersion"}, 0,
    {{"Get CommunicationProtocolVersion instruction datas: ", "Get CommunicationProtocolVersion return datas: ",
      "CommunicationProtocolVersion =  ", "Get CommunicationProtocolVersion failed!"},
     {"Get Slave CommunicationProtocolVersion instruction datas:  ", "Get Slave CommunicationProtocolVersion return datas:  ",
      "Slave CommunicationProtocolVersion = ", "Get Slave CommunicationProtocolVersion failed!"}}};

// Binds the engine's log source, so every read in this file logs as this engine whatever the
// descriptor. Passing slave picks index 1 of the names and texts. The result is
// module_reads::Read's, unchanged.
int Read(const SRead& read, bool slave)
{
    return module_reads::Read(protocol2640_15_43::kSource, read, slave);
}

// Any value other than kDeviceMaster counts as the slave. So an unknown DeviceType reads from the
// slave rather than returning -1, as setInNetOnOffFlag does.
bool IsSlave(DeviceType device)
{
    return device != kDeviceMaster;
}

} // namespace

// The reply is handed to module_reads as unsigned bytes, and the check logs under the engine's
// source; value is the output.
int Protocol2640_15_43::handleKyvLoraNumber(const char* reply, int length, int& value)
{
    return module_reads::CheckNumberPair(protocol2640_15_43::kSource, reinterpret_cast<const unsigned char*>(reply), length, value);
}

// Same handoff as handleKyvLoraNumber, decoding the node parameters into paras.
int Protocol2640_15_43::handleKyvLoraNodeParas(const char* reply, int length, CNodeParas& paras)
{
    return module_reads::CheckNodeParas(protocol2640_15_43::kSource, reinterpret_cast<const unsigned char*>(reply), length, paras);
}

// There is no reply check or log here: the image bytes go straight to module_reads.
void Protocol2640_15_43::NodeParasFromImage(const unsigned char* image, CNodeParas& paras)
{
    module_reads::NodeParasFromImage(image, paras);
}

// clang-format off
int Protocol2640_15_43::readMasterLora2640Number() { return Read(kLoraNumber, false); }
// Each master and slave pair below shares one descriptor, with false for the master and true for
// the slave. For example, readSlaveLora2640Number uses kLoraNumber's index-1 name and texts.
int Protocol2640_15_43::readSlaveLora2640Number() { return Read(kLoraNumber, true); }
int Protocol2640_15_43::readMasterLora2640NumberHigh() { return Read(kLoraNumberHigh, false); }
int Protocol2640_15_43::readSlaveLora2640NumberHigh() { return Read(kLoraNumberHigh, true); }
int Protocol2640_15_43::readMasterBaseStationStatus() { return Read(kBaseStationStatus, false); }
int Protocol2640_15_43::readSlaveBaseStationStatus() { return Read(kBaseStationStatus, true); }
int Protocol2640_15_43::readMasterSpreadingFactor() { return Read(kSpreadingFactor, false); }
// This method's name is spelled to match the slave name stored in kSpreadingFactor.
int Protocol2640_15_43::readSlaveSpreadingFactore() { return Read(kSpreadingFactor, true); }
int Protocol2640_15_43::readMasterCenterFrequency1() { return Read(kFrequency1, false); }
int Protocol2640_15_43::readSlaveCenterFrequency1() { return Read(kFrequency1, true); }
int Protocol2640_15_43::readMasterCenterFrequency2() { return Read(kFrequency2, false); }
int Protocol2640_15_43::readSlaveCenterFrequency2() { return Read(kFrequency2, true); }
int Protocol2640_15_43::readMasterCommunicationMode() { return Read(kCommunicationMode, false); }
int Protocol2640_15_43::readSlaveCommunicationMode() { return Read(kCommunicationMode, true); }
// The cell-number reads carry the re-asks of kCellNumberHigh (3) and kCellNumberLow (2).
int Protocol2640_15_43::readMasterCellNumberHigh() { return Read(kCellNumberHigh, false); }
int Protocol2640_15_43::readSlaveCellNumberHigh() { return Read(kCellNumberHigh, true); }
int Protocol2640_15_43::readMasterCellNumberLow() { return Read(kCellNumberLow, false); }
int Protocol2640_15_43::readSlaveCellNumberLow() { return Read(kCellNumberLow, true); }
int Protocol2640_15_43::readMasterNodeParasA() { return Read(kNodeParasA, false); }
int Protocol2640_15_43::readSlaveNodeParasA() { return Read(kNodeParasA, true); }
int Protocol2640_15_43::readMasterNodeParasB() { return Read(kNodeParasB, false); }
int Protocol2640_15_43::readSlaveNodeParasB() { return Read(kNodeParasB, true); }
int Protocol2640_15_43::readMasterNodeParasC() { return Read(kNodeParasC, false); }
int Protocol2640_15_43::readSlaveNodeParasC() { return Read(kNodeParasC, true); }
int Protocol2640_15_43::readMasterDirectedFrequency() { return Read(kDirectedFrequency, false); }
int Protocol2640_15_43::readSlaveDirectedFrequency() { return Read(kDirectedFrequency, true); }
int Protocol2640_15_43::readMasterGpsActiveInterval() { return Read(kGpsActiveInterval, false); }
int Protocol2640_15_43::readSlaveGpsActiveInterval() { return Read(kGpsActiveInterval, true); }
int Protocol2640_15_43::readMasterGpsSleepInterval() { return Read(kGpsSleepInterval, false); }
int Protocol2640_15_43::readSlaveGpsSleepInterval() { return Read(kGpsSleepInterval, true); }
int Protocol2640_15_43::readMasterGpsOnOffFlag() { return Read(kGpsOnOffFlag, false); }
int Protocol2640_15_43::readSlaveGpsOnOffFlag() { return Read(kGpsOnOffFlag, true); }
int Protocol2640_15_43::readMasterSelfCheckInterval() { return Read(kSelfCheckInterval, false); }
int Protocol2640_15_43::readSlaveSelfCheckInterval() { return Read(kSelfCheckInterval, true); }
// The AoA interval and protocol version pairs follow the same master and slave pattern.
int Protocol2640_15_43::readMasterAoAInterval() { return Read(kAoaInterval, false); }
int Protocol2640_15_43::readSlaveAoAInterval() { return Read(kAoaInterval, true); }
int Protocol2640_15_43::readMasterCommunicationProtocolVersion() { return Read(kProtocolVersion, false); }
int Protocol2640_15_43::readSlaveCommunicationProtocolVersion() { return Read(kProtocolVersion, true); }
// From here on, the descriptors are module_reads' own, so their names and texts come from there
// rather than this file. The device goes through IsSlave: readBeaconFreq(kDeviceSlave) reads the
// slave, and so would any value other than kDeviceMaster.
int Protocol2640_15_43::readBeaconFreq(DeviceType device) { return Read(module_reads::kBeaconFreq, IsSlave(device)); }
int Protocol2640_15_43::readBeaconInterval(DeviceType device) { return Read(module_reads::kBeaconInterval, IsSlave(device)); }
// The beacon time offset; its write, writeBeaconTimeoffset, takes 2 bytes.
int Protocol2640_15_43::readBeaconTimeOffset(DeviceType device) { return Read(module_reads::kBeaconTimeOffset, IsSlave(device)); }
int Protocol2640_15_43::readKyvPowerMode(DeviceType device) { return Read(module_reads::kPowerMode, IsSlave(device)); }
int Protocol2640_15_43::readKyvAdaptivePowerMode(DeviceType device) { return Read(module_reads::kAdaptivePowerMode, IsSlave(device)); }
int Protocol2640_15_43::readKyvRxDelay(DeviceType device) { return Read(module_reads::kRxDelay, IsSlave(device)); }
int Protocol2640_15_43::readKyvUUIDVersion(DeviceType device) { return Read(module_reads::kUuidVersion, IsSlave(device)); }
int Protocol2640_15_43::readLCNetWorkMode(DeviceType device) { return Read(module_reads::kLcNetWorkMode, IsSlave(device)); }
// The minimum report interval; its write, writeMinRptInterval, takes 3 bytes.
int Protocol2640_15_43::readMinRptInterval(DeviceType device) { return Read(module_reads::kMinRptInterval, IsSlave(device)); }
int Protocol2640_15_43::readDirectBroadcastPwr(DeviceType device) { return Read(module_reads::kDirectBroadcastPwr, IsSlave(device)); }
// Like every read here, its result is module_reads::Read's return, unchanged.
int Protocol2640_15_43::readSLchannelSwitchThreshold(DeviceType device) { return Read(module_reads::kSlChannelSwitchThreshold, IsSlave(device)); }
// clang-format on
