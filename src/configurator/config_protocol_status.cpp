// Gateway status reports: the server destinations and the modules' settings
// as the store holds them, in the six layouts (classic V2, V3, wearable and
// gate, new V3_1, framed). Builders only read; every value goes out as the
// parameter set's big-endian image holds it.
#include "configurator/config_protocol.h"

#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Bytes 8 and 9 of the classic head carry the code and sub-code, and bytes 10 and 11 carry the
// payload length that FinishClassic writes. The body therefore starts at byte 12.
constexpr size_t kClassicHeadLength = 12;
// In the new head, bytes 3 and 4 carry the overall length, byte 14 the code, byte 15 the sub-code
// and bytes 16 and 17 the payload length. The body starts at byte 18.
constexpr size_t kNewHeadLength = 18;
constexpr size_t kClassicCodeOffset = 8;
constexpr size_t kNewLengthOffset = 3;
// The overall length at bytes 3 and 4 counts from byte 5 on. For example, a 100-byte report writes
// 95 there.
constexpr size_t kNewLengthBase = 5;
constexpr size_t kNewCodeOffset = 14;
// Texts are capped so that their length fits the one-byte prefix that Text writes.
constexpr size_t kTextMax = 255;
// This is both the ICCID buffer size and the cap on the ICCID length that SimBlock sends.
constexpr int kIccidMax = 32;

// Sub-codes go in the byte after the status code. The wearable and gate builders both send
// kSubFamily.
constexpr unsigned char kSubV2 = 1;
constexpr unsigned char kSubV3 = 2;
constexpr unsigned char kSubFamily = 3; // wearable and gate
constexpr unsigned char kSubV31 = 4;

// Module block of the framed report: its size before the white list, and
// the extension's size.
constexpr int kBlockBase = 37;
// The extension is lcMode, three minimum-report bytes, broadcast power and switch threshold: six
// bytes. The base of 37 is the index byte, the size byte and the 35 bytes of fixed fields that
// ModuleBlock writes.
constexpr int kBlockExtension = 6;
// A block is sent for the master at two or more channels and for the slave at four or more. The
// report's module count is half the channel count.
constexpr int kModuleSlaveChannels = 4;
constexpr int kModuleMasterChannels = 2;
// Hardware model whose status request also reads the frequencies.
constexpr unsigned char kModelWithFrequencies = 0x45;

// The module facts a report reads, of the master or the slave.
struct SModuleFacts
{
    // Each field mirrors one raw value of CParameterKyvLora. Pointer fields point into that set,
    // so a facts value must not outlive the set it was built from.
    unsigned char loraHigh;
    unsigned char lora;
    unsigned char spreadingFactor;
    unsigned char communicationMode;
    unsigned char frequency1;
    unsigned char frequency2;
    unsigned char directed1;
    unsigned char directed2;
    unsigned char cellHigh;
    unsigned char cellLow;
    // These are the tag classes A, B and C. The classic builders send all three; ModuleBlock sends
    // only the first.
    const CNodeParas* classes[3];
    unsigned char beaconFreq;
    unsigned char beaconInterval;
    const unsigned char* beaconOffset;
    unsigned char whitelistCount;
    const CBeaconUuidWhiteList* whitelist;
    unsigned char uuidVersion;
    unsigned char gpsFlag;
    const unsigned char* gpsActive;
    const unsigned char* gpsSleep;
    unsigned char aoaInterval;
    unsigned char protocolVersion;
    unsigned char restCommands;
    unsigned char commands;
    unsigned char baseStation;
    const unsigned char* selfCheck;
    unsigned char rxDelay;
    unsigned char lcMode;
    const unsigned char* minReport;
    unsigned char broadcastPower;
    unsigned char switchThreshold;
};

// Braced aggregate initialisation fills fields in declaration order. The list must follow
// SModuleFacts field for field, or every later value shifts into the wrong field.
SModuleFacts MasterFacts(const CParameterKyvLora& s)
{
    return {s.m_loraNumberHighRaw,  s.m_loraNumberRaw,     s.m_spreadingFactorRaw,
            s.m_communicationModeRaw, s.m_frequency1Raw,   s.m_frequency2Raw,
            s.m_directedFrequency1Raw, s.m_directedFrequency2Raw, s.m_cellNumHighRaw,
            s.m_cellNumLowRaw,      {&s.m_nodeParasA, &s.m_nodeParasB, &s.m_nodeParasC},
            s.m_beaconFreqRaw,      s.m_beaconIntervalRaw, s.m_beaconTimeOffsetRaw,
            s.m_beaconUuidWhiteListNumberRaw, &s.m_beaconUuidWhiteList, s.m_uuidVersionRaw,
            s.m_gpsOnOffFlagRaw,    s.m_gpsActiveIntervalRaw, s.m_gpsSleepIntervalRaw,
            s.m_aoaInterval,        s.m_communicationProtocolVersion, s.m_restZibCommandCountRaw,
            s.m_zibCommandCountRaw, s.m_baseStationStatusRaw, s.m_selfCheckIntervalRaw,
            s.m_rxDelayRaw,         s.m_lcNetWorkModeRaw,  s.m_minRptIntervalRaw,
            s.m_directBroadcastPwrRaw, s.m_slChannelSwitchThresholdRaw};
}

// This takes the same fields as MasterFacts, from the slave copies, in the same order.
SModuleFacts SlaveFacts(const CParameterKyvLora& s)
{
    return {s.m_loraNumberHighSlaveRaw,  s.m_loraNumberSlaveRaw,     s.m_spreadingFactorSlaveRaw,
            s.m_communicationModeSlaveRaw, s.m_frequency1SlaveRaw,   s.m_frequency2SlaveRaw,
            s.m_directedFrequency1SlaveRaw, s.m_directedFrequency2SlaveRaw, s.m_cellNumHighSlaveRaw,
            s.m_cellNumLowSlaveRaw,      {&s.m_nodeParasASlave, &s.m_nodeParasBSlave, &s.m_nodeParasCSlave},
            s.m_beaconFreqSlaveRaw,      s.m_beaconIntervalSlaveRaw, s.m_beaconTimeOffsetSlaveRaw,
            s.m_beaconUuidWhiteListNumberSlaveRaw, &s.m_beaconUuidWhiteListSlave, s.m_uuidVersionSlaveRaw,
            s.m_gpsOnOffFlagSlaveRaw,    s.m_gpsActiveIntervalSlaveRaw, s.m_gpsSleepIntervalSlaveRaw,
            s.m_aoaIntervalSlave,        s.m_communicationProtocolVersionSlave, s.m_restZibCommandCountSlaveRaw,
            s.m_zibCommandCountSlaveRaw, s.m_baseStationStatusSlaveRaw, s.m_selfCheckIntervalSlaveRaw,
            s.m_rxDelaySlaveRaw,         s.m_lcNetWorkModeSlaveRaw,  s.m_minRptIntervalSlaveRaw,
            s.m_directBroadcastPwrSlaveRaw, s.m_slChannelSwitchThresholdSlaveRaw};
}

// Appends report fields; the builders copy the result into the caller's
// buffer (every layout stays well inside its 1024 bytes: texts are cut at
// 255 bytes and white lists at ten entries).
class CReport
{
public:
    // The vector starts with head zero bytes, which the head writers later overwrite in place.
    explicit CReport(size_t head) : m_bytes(head, 0) {}

    // Only the low 8 bits of value are kept.
    void U8(unsigned value) { m_bytes.push_back(static_cast<unsigned char>(value)); }
    void Bytes(const unsigned char* bytes, size_t count) { m_bytes.insert(m_bytes.end(), bytes, bytes + count); }
    void Zero(size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }
    // A one-byte length, then the text without a terminator.
    void Text(const std::string& text)
    {
        // A 300-character text sends the length byte 255 followed by its first 255 characters.
        const size_t count = std::min(text.size(), kTextMax);
        U8(static_cast<unsigned>(count));
        Bytes(reinterpret_cast<const unsigned char*>(text.data()), count);
    }
    // Eight bytes: maximum beacon count, active period (2), sleep period (2), alarm flag and LED
    // (2).
    void Class(const CNodeParas& node)
    {
        U8(node.m_maxIbeaconNumRaw);
        Bytes(node.m_activeModeFreRaw, 2);
        Bytes(node.m_sleepModeFreRaw, 2);
        U8(node.m_alarmFlagRaw);
        Bytes(node.m_ledRaw, 2);
    }
    void Wearable(const CMW4NodeParas& node)
    {
        const unsigned char image[] = {node.m_alarmFlagRaw, node.m_sendPeriodRaw, node.m_beaconFilterRaw,
                                       node.m_ledActionRaw, node.m_beaconMaxNumRaw};
        Bytes(image, sizeof(image));
    }
    // The count, then the entries under keys 1 to count (zeros for a key the
    // list lacks).
    void Whitelist(unsigned count, const CBeaconUuidWhiteList& list)
    {
        // Keys are looked up from 1 upward, not from 0.
        U8(count);
        for (unsigned key = 1; key <= count; ++key)
        {
            const auto entry = list.find(key);
            // A missing key or a null entry still writes a full-width zero entry, so each slot
            // keeps its place. For example, count 3 with only key 2 present sends zeros, entry 2,
            // zeros.
            if (entry != list.end() && entry->second)
            {
                Bytes(entry->second->data(), entry->second->size());
            }
            else
            {
                Zero(std::tuple_size<CBeaconUuidEntry>::value);
            }
        }
    }
    // GPS intervals, or the AoA byte and three zeros.
    void GpsOrAoa(const SModuleFacts& module, bool aoa)
    {
        if (aoa)
        {
            // The low nibble of aoaInterval moves to the high nibble and is ORed with
            // protocolVersion. For example, interval 0x12 with version 1 gives 0x21.
            U8(static_cast<unsigned>((module.aoaInterval & 0x0F) << 4) | module.protocolVersion);
            // The three zeros keep the same four-byte width as the two GPS intervals.
            Zero(3);
        }
        else
        {
            Bytes(module.gpsActive, 2);
            Bytes(module.gpsSleep, 2);
        }
    }

    size_t Size() const { return m_bytes.size(); }
    unsigned char* Data() { return m_bytes.data(); }
    // Writes big-endian, high byte first: 300 becomes 0x01 0x2C. The offset at+1 must already lie
    // within the report.
    void Put16(size_t at, size_t value)
    {
        m_bytes[at] = static_cast<unsigned char>(value >> 8);
        m_bytes[at + 1] = static_cast<unsigned char>(value);
    }
    // At most kReplyCapacity bytes are copied and len gets that count, so out must hold that many.
    // It returns 0 in every case.
    int CopyTo(char* out, int& len) const
    {
        const size_t count = std::min<size_t>(m_bytes.size(), CConfigProtocol::kReplyCapacity);
        std::memcpy(out, m_bytes.data(), count);
        len = static_cast<int>(count);
        return 0;
    }

private:
    std::vector<unsigned char> m_bytes;
};

// A stored count above kStatusWhitelistMax is sent as the maximum, and only that many entries
// follow.
unsigned WhitelistCount(unsigned char stored)
{
    return std::min<unsigned>(stored, CConfigProtocol::kStatusWhitelistMax);
}

// The master's values shared by V2, V3 and V3_1 (classic bytes 12 to 73+N).
void ClassicBody(CReport& report, const CParameterKyvLora& set, unsigned classCIndex)
{
    // The layout runs: master LoRa number and work mode, the public and sniffer destinations, the
    // private destination, then the radio settings, the three tag classes and two flags.
    const SModuleFacts master = MasterFacts(set);
    report.U8(master.lora);
    report.U8(set.m_workModeRaw);
    report.Text(set.m_sendIpPublic);
    report.Bytes(set.m_sendPortPublicRaw, 2);
    // Only the second, low-order byte of the big-endian send period goes out.
    report.U8(set.m_sendFrequentPublicRaw[1]);
    report.U8(set.m_sendSocketTypePublicRaw);
    report.Text(set.m_sendIpZibSniffer);
    report.Bytes(set.m_sendPortZibSnifferRaw, 2);
    report.U8(set.m_sendFrequentZibSnifferRaw[1]);
    report.U8(set.m_sendSocketTypeZibSnifferRaw);
    // Four zero bytes fill the slot between the sniffer destination and the private one.
    report.Zero(4);
    // The private address goes as four raw bytes, not as a length-prefixed text like the other
    // two.
    report.Bytes(set.m_sendIpPrivateRaw, 4);
    report.Bytes(set.m_sendPortPrivateRaw, 2);
    report.U8(set.m_sendFrequentPrivateRaw[1]);
    report.U8(set.m_sendSocketTypePrivateRaw);
    report.Zero(2);
    // The LoRa number is sent a second time to open the radio section.
    report.U8(master.lora);
    report.U8(master.spreadingFactor);
    report.U8(master.frequency1);
    report.U8(master.frequency2);
    report.U8(master.communicationMode);
    report.U8(master.cellHigh);
    report.U8(master.cellLow);
    // Classes A and B always go as 0 and 1. The third class index is the caller's: 2 for V2 and
    // V3, 3 for V3_1.
    const unsigned indexes[3] = {0, 1, classCIndex};
    for (int i = 0; i < 3; ++i)
    {
        report.U8(indexes[i]);
        report.Class(*master.classes[i]);
    }
    // Only the low 8 bits of the on/off flag are sent.
    report.U8(static_cast<unsigned>(set.m_onOffFlagRaw) & 0xFF);
    report.U8(set.m_outFlagRaw);
}

int VersionResult(const CParameterKyvLora& set)
{
    // The builders send only the low byte of this result.
    return set.m_getKyvVersionResultRaw;
}

unsigned char CloseMode()
{
    // Read from the configuration singleton, not from the parameter set.
    return static_cast<unsigned char>(CParametersConfig::GetInstance()->GetConfigOpenOrClose2640Mode());
}

void SimBlock(CReport& report, unsigned char card)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    char iccid[kIccidMax] = {};
    char operatorCode = 0;
    // The ICCID length is clamped to 0..32. A negative return sends length 0 and no ICCID bytes; a
    // return of 40 sends 32.
    const int length = std::max(0, std::min(config->Get4GInfoICCID(card, iccid, &operatorCode), kIccidMax));
    report.U8(static_cast<unsigned>(config->Get4GInfoCardOnOffFlag(card)));
    report.U8(static_cast<unsigned char>(operatorCode));
    report.U8(static_cast<unsigned>(config->Get4GInfoRSSI(card)));
    report.U8(static_cast<unsigned>(config->GetCNSMODValue(card)));
    // This byte is always zero. The block is six bytes plus the ICCID.
    report.U8(0);
    report.U8(static_cast<unsigned>(length));
    report.Bytes(reinterpret_cast<const unsigned char*>(iccid), static_cast<size_t>(length));
}

void ModuleBlock(CReport& report, unsigned index, const SModuleFacts& module, bool aoa, bool extension)
{
    // The capped count drives both the size byte and the entries actually written, so the two
    // agree. For example, ten entries with the extension give 37 + 230 + 6 = 273, and the size
    // byte carries 0x11.
    const unsigned count = WhitelistCount(module.whitelistCount);
    report.U8(index);
    // Ten entries make a block longer than its size byte holds: the byte
    // carries the low 8 bits, as the servers read it.
    report.U8(static_cast<unsigned>(kBlockBase + 23 * static_cast<int>(count) + (extension ? kBlockExtension : 0)));
    report.U8(module.loraHigh);
    report.U8(module.lora);
    report.U8(module.spreadingFactor);
    report.U8(module.communicationMode);
    report.U8(module.frequency1);
    report.U8(module.frequency2);
    report.U8(module.directed1);
    report.U8(module.directed2);
    report.U8(module.cellHigh);
    report.U8(module.cellLow);
    // Only class A is reported per module in this form.
    report.Class(*module.classes[0]);
    report.U8(module.beaconFreq);
    report.U8(module.beaconInterval);
    report.Bytes(module.beaconOffset, 2);
    report.Whitelist(count, *module.whitelist);
    report.U8(module.uuidVersion);
    report.U8(module.gpsFlag);
    // With aoa set, the four interval bytes become the AoA byte and three zeros.
    report.GpsOrAoa(module, aoa);
    report.U8(module.restCommands);
    report.U8(module.commands);
    report.U8(module.baseStation);
    report.Bytes(module.selfCheck, 2);
    report.U8(module.rxDelay);
    // Without the extension the block ends at rxDelay, six bytes shorter.
    if (extension)
    {
        report.U8(module.lcMode);
        report.Bytes(module.minReport, 3);
        report.U8(module.broadcastPower);
        report.U8(module.switchThreshold);
    }
}

} // namespace

namespace {

// Classic head: 49 26 MAC D3 sub-code; FinishClassic writes the payload length.
void ClassicHead(CConfigProtocol& protocol, CReport& report, unsigned char subCode)
{
    // CopyHeader writes into the zeroed head bytes that the constructor reserved.
    protocol.CopyHeader(reinterpret_cast<char*>(report.Data()));
    report.Data()[kClassicCodeOffset] = CConfigProtocol::kClassicStatus;
    report.Data()[kClassicCodeOffset + 1] = subCode;
}

int FinishClassic(CReport& report, char* out, int& len)
{
    // The payload length excludes the 12-byte head. For example, an 80-byte report stores 68 at
    // bytes 10 and 11.
    report.Put16(kClassicCodeOffset + 2, report.Size() - kClassicHeadLength);
    return report.CopyTo(out, len);
}

} // namespace

// The classic body followed by two zero bytes.
int CConfigProtocol::GetKyvLoraStatusV2(CParameterKyvLora set, char* out, int& len)
{
    CReport report(kClassicHeadLength);
    ClassicHead(*this, report, kSubV2);
    ClassicBody(report, set, 2);
    report.Zero(2);
    return FinishClassic(report, out, len);
}

int CConfigProtocol::GetKyvLoraStatusV3(CParameterKyvLora set, char* out, int& len)
{
    // The identity is read after InitVersion. Its software and hardware bytes choose the layout of
    // the tail below.
    InitVersion();
    const Identity identity = Snapshot();
    const SModuleFacts master = MasterFacts(set);
    CReport report(kClassicHeadLength);
    ClassicHead(*this, report, kSubV3);
    ClassicBody(report, set, 2);
    report.U8(master.uuidVersion);
    report.U8(0);
    report.U8(master.directed1);
    report.U8(master.directed2);
    report.U8(master.gpsFlag);
    // The AoA byte replaces the GPS intervals only when software byte 3, read as signed, is at
    // least 3 and hardware byte 1 is at least 0xA1. For example, sw[3] = 4 with hw[1] = 0xA2 sends
    // AoA, while sw[3] = 0x80 reads as -128 and sends GPS.
    report.GpsOrAoa(master, static_cast<signed char>(identity.sw[3]) >= 3 && identity.hw[1] >= 0xA1);
    report.Whitelist(WhitelistCount(master.whitelistCount), *master.whitelist);
    report.U8(master.restCommands);
    report.U8(master.commands);
    // From software byte 5 up, four status bytes are sent. Below it, four zeros keep the report
    // the same length.
    if (identity.sw[3] >= 5)
    {
        report.U8(master.baseStation);
        report.Bytes(master.selfCheck, 2);
        report.U8(static_cast<unsigned>(VersionResult(set)));
        report.U8(CloseMode());
    }
    else
    {
        report.Zero(4);
    }
    return FinishClassic(report, out, len);
}

// This layout repeats the destinations of the classic body but skips the private destination, the
// cell high byte and the tag classes. It sends the three wearable records with indexes 0 to 2
// instead.
int CConfigProtocol::GetKyvLoraOrvakimbleStatusV01(CParameterKyvLora set, char* out, int& len)
{
    const SModuleFacts master = MasterFacts(set);
    CReport report(kClassicHeadLength);
    ClassicHead(*this, report, kSubFamily);
    report.U8(master.lora);
    report.U8(set.m_workModeRaw);
    report.Text(set.m_sendIpPublic);
    report.Bytes(set.m_sendPortPublicRaw, 2);
    report.U8(set.m_sendFrequentPublicRaw[1]);
    report.U8(set.m_sendSocketTypePublicRaw);
    report.Text(set.m_sendIpZibSniffer);
    report.Bytes(set.m_sendPortZibSnifferRaw, 2);
    report.U8(set.m_sendFrequentZibSnifferRaw[1]);
    report.U8(set.m_sendSocketTypeZibSnifferRaw);
    report.U8(master.spreadingFactor);
    report.U8(master.frequency1);
    report.U8(master.frequency2);
    report.U8(master.communicationMode);
    // Only the low byte of the cell number is sent here.
    report.U8(master.cellLow);
    const CMW4NodeParas* classes[] = {&set.m_orvaKimbleNodeParasA, &set.m_orvaKimbleNodeParasB,
                                      &set.m_orvaKimbleNodeParasKyv};
    for (unsigned i = 0; i < 3; ++i)
    {
        report.U8(i);
        report.Wearable(*classes[i]);
    }
    report.U8(master.directed1);
    report.U8(master.directed2);
    report.Zero(4);
    return FinishClassic(report, out, len);
}

// The gate layout sends the public and sniffer destinations with their full two-byte send periods,
// unlike the other layouts, which send only the low byte.
int CConfigProtocol::GetKyvLoraVelkV2StatusV2(CParameterKyvLora set, char* out, int& len)
{
    CReport report(kClassicHeadLength);
    ClassicHead(*this, report, kSubFamily);
    report.Text(set.m_sendIpPublic);
    report.Bytes(set.m_sendPortPublicRaw, 2);
    report.Bytes(set.m_sendFrequentPublicRaw, 2);
    // Only the low 8 bits of the RSSI threshold are sent.
    report.U8(static_cast<unsigned>(set.m_velkV2RssiThreshold) & 0xFF);
    report.Bytes(set.m_velkV2Scanmode2FreRaw, 2);
    report.U8(set.m_velkV2ScanmodeRaw);
    report.U8(set.m_workModeRaw);
    // Placed between work mode and socket type, this byte is always zero.
    report.U8(0);
    report.U8(set.m_sendSocketTypePublicRaw);
    report.U8(set.m_velkV2Scanmode2Raw);
    report.Text(set.m_sendIpZibSniffer);
    report.Bytes(set.m_sendPortZibSnifferRaw, 2);
    report.Bytes(set.m_sendFrequentZibSnifferRaw, 2);
    report.U8(set.m_sendSocketTypeZibSnifferRaw);
    report.U8(0);
    return FinishClassic(report, out, len);
}

// V3_1 uses the 18-byte new head but the same classic body, then a tail like V3's at software 5
// and up, without the AoA choice.
int CConfigProtocol::GetKyvLoraStatusV3_1(CParameterKyvLora set, char* out, int& len)
{
    const SModuleFacts master = MasterFacts(set);
    CReport report(kNewHeadLength);
    CopyHeaderNew(reinterpret_cast<char*>(report.Data()));
    report.Data()[kNewCodeOffset] = kClassicStatus;
    report.Data()[kNewCodeOffset + 1] = kSubV31;
    // The new form numbers its third tag class 3.
    ClassicBody(report, set, 3);
    report.Zero(2);
    report.U8(master.directed1);
    report.U8(master.directed2);
    report.U8(master.gpsFlag);
    // This layout always sends the GPS intervals.
    report.GpsOrAoa(master, false);
    report.Whitelist(WhitelistCount(master.whitelistCount), *master.whitelist);
    report.U8(master.restCommands);
    report.U8(master.commands);
    report.U8(master.baseStation);
    report.Bytes(master.selfCheck, 2);
    report.U8(static_cast<unsigned>(VersionResult(set)));
    report.U8(CloseMode());
    // Both lengths are written last, once the size is final. A 150-byte report writes 145 at bytes
    // 3 and 4 and 132 at bytes 16 and 17.
    report.Put16(kNewLengthOffset, report.Size() - kNewLengthBase);
    report.Put16(kNewCodeOffset + 2, report.Size() - kNewHeadLength);
    return report.CopyTo(out, len);
}

int CConfigProtocol::GetKyvLoraStatusThrough(CParameterKyvLora set, char* out, int& len)
{
    // The new version bytes are reloaded before the snapshot. The swNew and hwNew values below
    // come from it.
    ReloadNewVersions();
    const Identity identity = Snapshot();
    CParametersConfig* config = CParametersConfig::GetInstance();
    unsigned char head[kHeadLengthMax] = {};
    // The head is built apart from the report, and start is its length. The report starts empty
    // and copies exactly that many bytes.
    const int start = WriteThroughHeadFor(identity, head, Counter::Uplink, kControlReply, kCodeStatus,
                                          kDirectionResponse);
    CReport report(0);
    report.Bytes(head, static_cast<size_t>(start));
    report.Text(set.m_sendIpZibSniffer);
    report.Bytes(set.m_sendPortZibSnifferRaw, 2);
    report.Bytes(set.m_sendFrequentZibSnifferRaw, 2);
    report.U8(set.m_kyvTypeRaw);
    report.U8(set.m_backupBatteryRaw);
    report.U8(set.m_kyv1pChannelNumberRaw);
    report.U8(set.m_isSupport4GRaw);
    // The two SIM blocks go out only when the 4G flag is exactly 1. Any other value sends none.
    if (set.m_isSupport4GRaw == 1)
    {
        SimBlock(report, 1);
        SimBlock(report, 2);
    }
    report.U8(static_cast<unsigned>(config->GetEthernetOr4GNet()));
    report.U8(static_cast<unsigned>(config->Get4GSIMChoiceOrder()));
    report.U8(static_cast<unsigned>(VersionResult(set)));
    report.U8(CloseMode());
    // The channel byte is read as signed. 4 sends a module count of 2 and 3 sends 1, while 0xFF
    // reads as -1 and sends -1 / 2 = 0 with no blocks.
    const int channels = static_cast<signed char>(set.m_kyv1pChannelNumberRaw);
    report.U8(static_cast<unsigned>(channels / 2));
    // AoA needs new software byte 4 of at least 1. The extension needs new hardware byte 1 of at
    // least 0x45, both read as signed.
    const bool aoa = static_cast<signed char>(identity.swNew[4]) >= 1;
    const bool extension = static_cast<signed char>(identity.hwNew[1]) >= 0x45;
    if (channels >= kModuleMasterChannels)
    {
        ModuleBlock(report, 0, MasterFacts(set), aoa, extension);
    }
    if (channels >= kModuleSlaveChannels)
    {
        ModuleBlock(report, 1, SlaveFacts(set), aoa, extension);
    }
    // The copy always returns 0, so its result is not checked. The log shows the bytes as they
    // were copied into out.
    report.CopyTo(out, len);
    CConsoleOut::Printf("%sGet Through Kyv Status len = %d  datas = %s\n", ConfiguratorConsole::kInfo, len,
                        CDataConvertUtil::BytesToHexString(out, len).c_str());
    return 0;
}

int CConfigProtocol::HandleStatusRequest(SFramedRequest& request)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    CKyvLoraApi* api = CKyvLoraApi::GetInstance();
    const int channels = static_cast<signed char>(config->GetKyv1pChannelNumber());
    // If the serial thread is running, it is destroyed first. The check at the end starts it again
    // when it is not running.
    if (api->GetKyvThreadFlagStatus() != 0)
    {
        CConsoleOut::Printf("%sIn Configurator Protocol Kyv Serial Thread is alive, kill it!\n",
                            ConfiguratorConsole::kInfo);
        api->DestroyKyvLoraSerial();
    }
    ReloadNewVersions();
    // The centre frequencies are read only when hardware byte 1 equals the model value exactly.
    const bool frequencies = Snapshot().hw[1] == kModelWithFrequencies;
    api->ReadInstructionList();
    api->ReadBaseStationStatus();
    if (frequencies)
    {
        api->ReadCenterFrequency1();
        api->ReadCenterFrequency2();
    }
    // Slave reads use the same four-channel threshold that decides whether the slave block is
    // reported.
    if (channels >= kModuleSlaveChannels)
    {
        api->ReadInstructionListSlave();
        api->ReadBaseStationStatusSlave();
        if (frequencies)
        {
            api->ReadCenterFrequency1Slave();
            api->ReadCenterFrequency2Slave();
        }
    }
    if (api->GetKyvThreadFlagStatus() == 0)
    {
        CConsoleOut::Printf("%sIn Configurator Protocol Kyv Serial have be killed , now start it!\n",
                            ConfiguratorConsole::kInfo);
        api->StartKyvLoraSerial();
    }
    // The parameters are fetched after all the reads above. The reply length is written through
    // request.replyLength.
    return GetKyvLoraStatusThrough(config->GetKyvLoraParameters(), request.reply, *request.replyLength);
}
