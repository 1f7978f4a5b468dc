// Status query (0x51): the gateway's network settings, 4G state and the
// parameters of both radio modules; server configuration (0x52): the MQTT
// broker and the public report frequency.
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"

#include "configurator/parameters_config.h"
#include "net/net_business/net_workers.h"
#include "net/net_interface/udp_socket/udp_base.h"
#include "start_app/radio_front.h"
#include "start_app/restart_script.h"
#include "util/board.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <algorithm>
#include <string>

namespace {

// The reads that refresh a module's values before the status reply: base
// station status, centre frequencies 1 and 2, beacon white list, cell
// number high and low.
const int kStatusReads[] = {121, 79, 99, 101, 93, 95};
// Channel count decides the module blocks in the status reply. With 2 or more channels the master
// block is sent, and with 4 or more the slave block is sent too. The module count sent is channels
// / 2, so 4 channels gives 2 and 3 channels gives 1.
constexpr unsigned char kSlaveFromChannels = 4;
constexpr unsigned char kMasterFromChannels = 2;
constexpr size_t kMaxAddressText = 255;
// ICCIDs longer than 32 bytes are cut to 32 before they are sent.
constexpr size_t kMaxIccid = 32;
// Sent as the operator when the 4G query leaves the operator byte untouched.
constexpr unsigned char kOperatorUnknown = 0xFF;
constexpr unsigned char kSim1 = 1;
constexpr unsigned char kSim2 = 2;

// Server configuration payload: A, address, port (2), a byte not read, the
// report frequency setting (2).
constexpr int kMinServerConfig = 10;
// Five bytes must follow the address: port (2), the unread byte (1) and the frequency (2).
constexpr size_t kAfterAddress = 5;
// The frequency starts three bytes after the address ends, skipping the two port bytes and the
// unread byte.
constexpr size_t kFrequencyAfterAddress = 3;
constexpr uint32_t kRestartPauseMs = 1000;
// If either frequency byte is nonzero, the report interval is set to 1.0. If both are zero, it is
// set to 0.1.
constexpr double kLongReportSeconds = 1.0;
constexpr double kShortReportSeconds = 0.1;

const NetProtocol15_1_43::HandlerLogs kStatusLogs = {" In Kyv Status GET  Request = 0x%x  0x%x",
                                                     "In Kyv Status GET Request Error = %d", "unpackage Status Query"};
const NetProtocol15_1_43::HandlerLogs kServerConfigLogs = {
    " In Kyv Config datas send destination GET Request =  0x%x  %x",
    "In Kyv Config datas send destination GET Request Error = %d", nullptr};

using Set = CParameterKyvLora;
using Byte = unsigned char Set::*;
using Pair = unsigned char (Set::*)[2];

// Where one module's values live in the parameter set.
struct SModuleFields
{
    // These member pointers let one routine write either module's block. The field order here is
    // the order in which PutModuleBlock sends them.
    Byte loraHigh, lora, spreadingFactor, communicationMode, frequency1, frequency2, directed1, directed2, cellHigh,
        cellLow;
    CNodeParas Set::*nodeA;
    Byte beaconFrequency, beaconInterval;
    Pair timeOffset;
    int Set::*listCount;
    CBeaconUuidWhiteList Set::*list;
    Byte uuidVersion, gpsSwitch;
    Pair gpsActive, gpsSleep;
    Byte aoaInterval, protocolVersion, restCommands, commands, baseStation;
    Pair selfCheck;
    Byte rxDelay, lcMode;
    unsigned char (Set::*minReport)[3];
    Byte broadcastPower, switchThreshold;
};

// Entry 0 holds the master's fields and entry 1 the slave's. Both initialisers must list members
// in the struct's field order, or values land in the wrong place in the reply.
const SModuleFields kModuleFields[2] = {
    {&Set::m_loraNumberHighRaw, &Set::m_loraNumberRaw, &Set::m_spreadingFactorRaw, &Set::m_communicationModeRaw,
     &Set::m_frequency1Raw, &Set::m_frequency2Raw, &Set::m_directedFrequency1Raw, &Set::m_directedFrequency2Raw,
     &Set::m_cellNumHighRaw, &Set::m_cellNumLowRaw, &Set::m_nodeParasA, &Set::m_beaconFreqRaw,
     &Set::m_beaconIntervalRaw, &Set::m_beaconTimeOffsetRaw, &Set::m_beaconUuidWhiteListNumber,
     &Set::m_beaconUuidWhiteList, &Set::m_uuidVersionRaw, &Set::m_gpsOnOffFlagRaw, &Set::m_gpsActiveIntervalRaw,
     &Set::m_gpsSleepIntervalRaw, &Set::m_aoaInterval, &Set::m_communicationProtocolVersion,
     &Set::m_restZibCommandCountRaw, &Set::m_zibCommandCountRaw, &Set::m_baseStationStatusRaw,
     &Set::m_selfCheckIntervalRaw, &Set::m_rxDelayRaw, &Set::m_lcNetWorkModeRaw, &Set::m_minRptIntervalRaw,
     &Set::m_directBroadcastPwrRaw, &Set::m_slChannelSwitchThresholdRaw},
    {&Set::m_loraNumberHighSlaveRaw, &Set::m_loraNumberSlaveRaw, &Set::m_spreadingFactorSlaveRaw,
     &Set::m_communicationModeSlaveRaw, &Set::m_frequency1SlaveRaw, &Set::m_frequency2SlaveRaw,
     &Set::m_directedFrequency1SlaveRaw, &Set::m_directedFrequency2SlaveRaw, &Set::m_cellNumHighSlaveRaw,
     &Set::m_cellNumLowSlaveRaw, &Set::m_nodeParasASlave, &Set::m_beaconFreqSlaveRaw, &Set::m_beaconIntervalSlaveRaw,
     &Set::m_beaconTimeOffsetSlaveRaw, &Set::m_beaconUuidWhiteListNumberSlave, &Set::m_beaconUuidWhiteListSlave,
     &Set::m_uuidVersionSlaveRaw, &Set::m_gpsOnOffFlagSlaveRaw, &Set::m_gpsActiveIntervalSlaveRaw,
     &Set::m_gpsSleepIntervalSlaveRaw, &Set::m_aoaIntervalSlave, &Set::m_communicationProtocolVersionSlave,
     &Set::m_restZibCommandCountSlaveRaw, &Set::m_zibCommandCountSlaveRaw, &Set::m_baseStationStatusSlaveRaw,
     &Set::m_selfCheckIntervalSlaveRaw, &Set::m_rxDelaySlaveRaw, &Set::m_lcNetWorkModeSlaveRaw,
     &Set::m_minRptIntervalSlaveRaw, &Set::m_directBroadcastPwrSlaveRaw, &Set::m_slChannelSwitchThresholdSlaveRaw},
};

struct SCard
{
    unsigned char present = 0;
    unsigned char operatorCode = kOperatorUnknown;
    unsigned char rssi = 0;
    unsigned char networkMode = 0;
    std::string iccid;
};

// A negative ICCID length gives an empty string, and one over 32 is cut to 32. The operator stays
// 0xFF if Get4GInfoICCID does not write it.
SCard ReadCard(CParametersConfig* config, unsigned char card)
{
    SCard out;
    char iccid[256] = {};
    char operatorCode = static_cast<char>(kOperatorUnknown);
    const int length = config->Get4GInfoICCID(card, iccid, &operatorCode);
    out.iccid.assign(iccid, static_cast<size_t>(std::max(0, std::min(length, static_cast<int>(kMaxIccid)))));
    out.operatorCode = static_cast<unsigned char>(operatorCode);
    out.present = static_cast<unsigned char>(config->Get4GInfoCardOnOffFlag(card));
    out.rssi = static_cast<unsigned char>(config->Get4GInfoRSSI(card));
    out.networkMode = static_cast<unsigned char>(config->GetCNSMODValue(card));
    return out;
}

} // namespace

// Reads the instruction list, then the six status codes in table order, from the module numbered 0
// (master) or 1 (slave).
void NetProtocol15_1_43::RefreshModule(unsigned char module)
{
    // Results are not looked at: a read that fails leaves the stored value,
    // and the reply carries what the store holds.
    CRadioFront::read2640Data(CRadioFront::kInstructionList, module);
    for (int code : kStatusReads)
    {
        CRadioFront::read2640SerialData(module, code);
    }
}

// The master is always refused, but the slave is refreshed only with 4 or more channels. This
// matches the blocks that packageStatusQuery sends.
int NetProtocol15_1_43::unpackageStatusQuery(const unsigned char* packet, size_t)
{
    const int check = CheckKindAndVersion(packet, kKindRequest, kStatusLogs);
    if (check != 0)
    {
        return check;
    }
    const int channels = CParametersConfig::GetInstance()->GetKyv1pChannelNumber();
    RefreshModule(0);
    if (channels >= kSlaveFromChannels)
    {
        RefreshModule(1);
    }
    // The reply is built whether or not the modules' parameters were read:
    // the server always learns what the gateway holds, and the modules are
    // initialised at start-up, not by a query.
    const int result = packageStatusQuery();
    // packageStatusQuery currently returns 0 on every path, so this error log only fires if that
    // changes.
    if (result < 0)
    {
        KYV_LOG_ERROR("Handle Kyv Status Length Error, ret = %d", result);
    }
    return result;
}

int NetProtocol15_1_43::packageStatusQuery()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    // The parameter set is read once. Every module field in the reply comes from this one copy.
    const CParameterKyvLora set = config->GetKyvLoraParameters();
    PacketBuilder packet;
    BeginPacket(packet, kSeqReply51, true, kCodeStatusQuery, kKindReply, 0, true, true);

    std::string broker;
    int port = 0;
    config->GetMqttBrokerIP(broker);
    config->GetMqttBrokerPort(port);
    // The text up to its first 0 byte, as long as its length byte can say.
    broker = broker.substr(0, std::min(broker.find('\0'), kMaxAddressText));
    packet.Put(static_cast<unsigned char>(broker.size()));
    packet.Put(reinterpret_cast<const unsigned char*>(broker.data()), broker.size());
    // Only the low 16 bits of the stored port are sent.
    packet.PutU16(static_cast<uint16_t>(port));
    packet.Put(set.m_sendFrequentPublicRaw, sizeof(set.m_sendFrequentPublicRaw));
    packet.Put(set.m_kyvTypeRaw);
    packet.Put(set.m_backupBatteryRaw);
    const unsigned char channels = set.m_kyv1pChannelNumberRaw;
    packet.Put(channels);
    packet.Put(set.m_isSupport4GRaw);
    // Card entries appear only when 4G is supported. Each card takes six fixed bytes (present,
    // operator, rssi, mode, a zero, ICCID length) followed by the ICCID.
    if (set.m_isSupport4GRaw == 1)
    {
        const SCard cards[2] = {ReadCard(config, kSim1), ReadCard(config, kSim2)};
        for (const SCard& card : cards)
        {
            packet.Put(card.present);
            packet.Put(card.operatorCode);
            packet.Put(card.rssi);
            packet.Put(card.networkMode);
            packet.Put(0);
            packet.Put(static_cast<unsigned char>(card.iccid.size()));
            packet.Put(reinterpret_cast<const unsigned char*>(card.iccid.data()), card.iccid.size());
        }
    }
    packet.Put(static_cast<unsigned char>(config->GetEthernetOr4GNet()));
    packet.Put(static_cast<unsigned char>(config->Get4GSIMChoiceOrder()));
    packet.Put(set.m_getKyvVersionResultRaw);
    packet.Put(static_cast<unsigned char>(config->GetConfigOpenOrClose2640Mode()));
    packet.Put(static_cast<unsigned char>(channels / 2));
    // With fewer than 2 channels the reply ends at the module count, which is 0 in that case.
    if (channels >= kMasterFromChannels)
    {
        PutModuleBlock(packet, set, 0);
    }
    if (channels >= kSlaveFromChannels)
    {
        PutModuleBlock(packet, set, 1);
    }
    FinishPacket(packet, kCodeStatusQuery, kSlotSession);
    return 0;
}

void NetProtocol15_1_43::PutModuleBlock(PacketBuilder& packet, const CParameterKyvLora& set,
                                        unsigned char module) const
{
    // Any module number other than 0 selects the slave fields. The block still carries the number
    // as passed.
    const SModuleFields& f = kModuleFields[module == 0 ? 0 : 1];
    const size_t start = packet.Size();
    packet.Put(module);
    packet.Put(0); // the block length, once known
    for (Byte byte : {f.loraHigh, f.lora, f.spreadingFactor, f.communicationMode, f.frequency1, f.frequency2,
                      f.directed1, f.directed2, f.cellHigh, f.cellLow})
    {
        packet.Put(set.*byte);
    }
    const CNodeParas& node = set.*f.nodeA;
    packet.Put(node.m_maxIbeaconNumRaw);
    packet.Put(node.m_activeModeFreRaw, 2);
    packet.Put(node.m_sleepModeFreRaw, 2);
    packet.Put(node.m_alarmFlagRaw);
    packet.Put(node.m_ledRaw, 2);
    packet.Put(set.*f.beaconFrequency);
    packet.Put(set.*f.beaconInterval);
    packet.Put(set.*f.timeOffset, 2);

    // The modules have ten slots; a count outside 0..10 is sent as the
    // nearest count the record can carry, so the reply stays within its buffer.
    const int stored = set.*f.listCount;
    // The count is clamped into 0..kWhitelistSlots. For example, a stored 12 is sent as 10 and a
    // stored -1 as 0, and in both cases the warning records the difference.
    const size_t count = static_cast<size_t>(std::max(0, std::min(stored, static_cast<int>(kWhitelistSlots))));
    if (static_cast<size_t>(stored) != count)
    {
        KYV_LOG_WARN("module %d white-list count %d sent as %zu", module, stored, count);
    }
    packet.Put(static_cast<unsigned char>(count));
    const CBeaconUuidWhiteList& list = set.*f.list;
    // Entries are numbered from 1. A missing number, or one with a null entry, is sent as zeros,
    // so each listed slot always takes kWhitelistEntrySize bytes.
    for (size_t number = 1; number <= count; ++number)
    {
        const auto entry = list.find(static_cast<uint32_t>(number));
        if (entry != list.end() && entry->second)
        {
            packet.Put(entry->second->data(), kWhitelistEntrySize);
        }
        else
        {
            const unsigned char empty[kWhitelistEntrySize] = {};
            packet.Put(empty, sizeof(empty));
        }
    }

    packet.Put(set.*f.uuidVersion);
    packet.Put(set.*f.gpsSwitch);
    // In the AOA form, the interval goes in the high nibble and the protocol version in the low
    // nibble (interval 3 with version 2 gives 0x32). Three zero bytes follow, so the block keeps
    // the four bytes the two GPS pairs would take.
    if (AoaForm())
    {
        packet.Put(static_cast<unsigned char>((set.*f.aoaInterval << 4) | set.*f.protocolVersion));
        const unsigned char zeros[3] = {};
        packet.Put(zeros, sizeof(zeros));
    }
    else
    {
        packet.Put(set.*f.gpsActive, 2);
        packet.Put(set.*f.gpsSleep, 2);
    }
    packet.Put(set.*f.restCommands);
    packet.Put(set.*f.commands);
    packet.Put(set.*f.baseStation);
    packet.Put(set.*f.selfCheck, 2);
    packet.Put(set.*f.rxDelay);
    // The extended items add six bytes: mode, three report bytes, power and threshold.
    if (ExtendedItems())
    {
        packet.Put(set.*f.lcMode);
        packet.Put(set.*f.minReport, 3);
        packet.Put(set.*f.broadcastPower);
        packet.Put(set.*f.switchThreshold);
    }
    // A block of ten entries (253 + 20 or 26 bytes) is longer than its
    // length byte can say: the byte keeps the low eight bits, and the
    // white-list count gives the layout.
    packet.Bytes()[start + 1] = static_cast<unsigned char>((packet.Size() - start) & 0xFF);
}

// ---- server configuration

int NetProtocol15_1_43::packageServerConfig(int result)
{
    // A result of 1 is sent as success and -1 as failure. The two texts are the logs for a failing
    // and a succeeding reply.
    return ResultReply(kSeqReply52, kCodeServerConfig, result, "Handle Send Destination Length Error, ret = %d",
                       "Config Send Destination Success!");
}

int NetProtocol15_1_43::unpackageServerConfig(const unsigned char* packet, size_t length)
{
    const int check = CheckKindAndVersion(packet, kKindRequest, kServerConfigLogs);
    if (check != 0)
    {
        return check;
    }
    const int n = PayloadLength(length);
    // A payload shorter than 10 bytes is dropped with no reply and returns 0.
    if (n < kMinServerConfig)
    {
        return 0;
    }
    const unsigned char* payload = Payload(packet);
    const size_t textLength = payload[0];
    // The +1 is the address length byte. For example, an address of 4 bytes needs n of at least
    // 10, since 4 + 5 + 1 = 10.
    if (textLength + kAfterAddress + 1 > static_cast<size_t>(n))
    {
        // The address would leave no room for the fields after it.
        KYV_LOG_ERROR("server configuration: address of %zu bytes in a payload of %d", textLength, n);
        packageServerConfig(-1);
        return -1;
    }
    const unsigned char* text = payload + 1;
    // The address is cut at the first zero byte inside its field.
    const std::string address(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(std::find(text, text + textLength, 0) - text));
    uint32_t port = 0;
    CDataConvertUtil::Bytes2ToUint32(&port, text + textLength);
    const unsigned char* frequency = text + textLength + kFrequencyAfterAddress;
    KYV_LOG_DEBUG("ip = " + Logger::Escape(address));
    KYV_LOG_DEBUG("port = %d", static_cast<int>(port));
    if (CDatasCheck::IsServerAddress(address) != 0)
    {
        // Only an IPv4 address or a host name is ever stored or connected to.
        KYV_LOG_ERROR("server configuration: broker address refused");
        packageServerConfig(-1);
        return -1;
    }

    CParametersConfig* config = CParametersConfig::GetInstance();
    // The lambda reads the frequency bytes from the packet. It is only called within this
    // function, while the packet is still valid.
    auto storeFrequency = [config, frequency]() {
        const bool slow = (frequency[0] | frequency[1]) != 0;
        DataReportingCenter::GetInstance()->setInterval(slow ? kLongReportSeconds : kShortReportSeconds);
        config->SetKyvLoraSendFrequentPublic(frequency);
        config->ConfirmKyvLoraSendFrequentPublic();
    };
    std::string storedAddress;
    int storedPort = 0;
    config->GetMqttBrokerIP(storedAddress);
    config->GetMqttBrokerPort(storedPort);
    // An unchanged broker gets no reachability test and no restart. Only the frequency is stored,
    // and success is replied.
    if (address == storedAddress && static_cast<int>(port) == storedPort)
    {
        storeFrequency();
        packageServerConfig(1);
        return 0;
    }

    // On a negative result, nothing is stored and a failure reply is sent. The negative result is
    // returned. On success, the broker and frequency are stored before the restart.
    const int result = RunReachabilityTest(address, port, kReachabilitySeconds);
    KYV_LOG_DEBUG("InitIp = %d", result);
    if (result < 0)
    {
        packageServerConfig(-1);
    }
    else
    {
        config->SetMqttBrokerIP(address);
        config->SetMqttBrokerPort(port);
        storeFrequency();
        packageServerConfig(1);
        // The reply is queued for the publish thread: give it time to leave.
        CBoard::SleepMs(kRestartPauseMs);
        RunRestartScript();
    }
    KYV_LOG_DEBUG("----------------------------->%d.%d", frequency[0], frequency[1]);
    return result;
}
