// Packet building common to every outgoing packet, and the packets the
// gateway sends on its own: data report, key request, heartbeat, running
// message, error packet.
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"

#include "configurator/parameters_config.h"
#include "kyv_lora/firmware/fool_proof_tool.h"
#include "data_container/queue.h"
#include "kyv_lora/device_records.h"
#include "net/net_protocol/net_protocol_control.h"
#include "start_app/status_manager.h"
#include "util/board.h"
#include "util/data_convert_util.h"
#include "util/framed_head.h"
#include "util/logger.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

// Shared by every instance; it starts at 0.
std::atomic<int> NetProtocol15_1_43::s_setTimeFlag{0};

namespace {

// Only this error type shares the running message's counter.
constexpr unsigned char kCodeErrorRunning = NetProtocol15_1_43::kCodeRunningMessage;

// The last byte of the key request, after the MAC.
constexpr unsigned char kKeyRequestMarker = 0x02;
// The connection id is therefore 0 to 65534.
constexpr int kConnectionIdModulus = 65535;

// Heartbeat payload fixed bytes.
constexpr unsigned char kHeartbeatHead[2] = {0x00, 0x03};
constexpr unsigned char kHeartbeatMiddle = 0x17;

// Run message frame: 88 6D, length byte, ..., on/off flag, ..., status, time, sum.
constexpr size_t kRunFrameLengthOffset = 2;
constexpr size_t kRunFrameDataOffset = 3;
constexpr size_t kRunFrameOnOffOffset = 20;
constexpr size_t kRunFrameStatusOffset = 51;
// 52 bytes: the frame must reach its status byte at offset 51.
constexpr size_t kRunFrameMinimum = kRunFrameStatusOffset + 1;
constexpr unsigned char kRunMarker = 1;
// The gateway's own values written over the master's frame data.
constexpr size_t kRunDataResetCount = 55;
constexpr size_t kRunDataRestartFlag = 57;
constexpr size_t kRunDataFlashSize = 59;
// The largest ICCID kept and sent, in bytes.
constexpr size_t kIccidMax = 32;

// area[0] is the length and the report bytes start at area + 1. A zero length means the record has
// no report for that module.
size_t ReportLength(const unsigned char* area)
{
    // The length byte counts the bytes after it; never past the area.
    return std::min<size_t>(area[0], CZibInfo::kRawReportSize - 1);
}

} // namespace

void NetProtocol15_1_43::PacketBuilder::PutU16(uint16_t value)
{
    unsigned char bytes[2];
    CDataConvertUtil::Uint16ToBytes2(value, bytes);
    Put(bytes, sizeof(bytes));
}

void NetProtocol15_1_43::PacketBuilder::PutU64(uint64_t value)
{
    unsigned char bytes[8];
    CDataConvertUtil::Uint64ToBytes8(value, bytes);
    Put(bytes, sizeof(bytes));
}

// All sequence counters start at 0, so the first advanced packet of each kind carries 1.
NetProtocol15_1_43::NetProtocol15_1_43()
{
    for (auto& counter : m_sequences)
    {
        counter.store(0);
    }
    // Long header from software version 21.1 on (bytes 2 and 3 as signed bytes).
    const signed char major = static_cast<signed char>(m_softwareVersion[2]);
    const signed char minor = static_cast<signed char>(m_softwareVersion[3]);
    // Each byte is compared on its own: 21.1 and 21.4 give the long header, while 21.0 and 20.5
    // give the short one.
    m_longHeader = major >= 21 && minor >= 1;
}

int NetProtocol15_1_43::CopyHeaderThrough(char* out)
{
    // The key request setting from the configuration is written into the frame start of every
    // packet.
    FramedHead::WriteStart(reinterpret_cast<unsigned char*>(out),
                           static_cast<unsigned char>(CParametersConfig::GetInstance()->GetAESKeyRequest()));
    return 0;
}

// Reads the code and kind bytes at m_codeOffset; both are sign-extended and the call always
// returns 0.
int NetProtocol15_1_43::getCodeSubCode(const char* packet, int* code, int* kind)
{
    *code = static_cast<signed char>(packet[m_codeOffset]);
    *kind = static_cast<signed char>(packet[m_codeOffset + 1]);
    return 0;
}

// Header order: frame start, 8-byte sequence, flags and a zero byte, then in the long form the MAC
// and the connection id, then code, kind and protocol version.
void NetProtocol15_1_43::BeginPacket(PacketBuilder& packet, SequenceCounter counter, bool reply, unsigned char code,
                                     unsigned char kind, uint16_t connectionId, bool advance, bool alwaysLong)
{
    char start[kHeaderStart];
    CopyHeaderThrough(start);
    packet.Put(reinterpret_cast<const unsigned char*>(start), kHeaderStart);
    // When advancing, the new value is sent: a counter at 4 becomes 5 and 5 is written. Otherwise
    // the last value sent is reused and the counter does not move.
    const uint64_t sequence = advance ? m_sequences[counter].fetch_add(1) + 1 : m_sequences[counter].load();
    packet.PutU64(sequence);
    if (m_longHeader || alwaysLong)
    {
        // The long form is used for every packet once the version allows it; alwaysLong forces it
        // for a single packet.
        packet.Put(reply ? kFlagsReplyLong : kFlagsRequestLong);
        packet.Put(0);
        packet.Put(m_mac, sizeof(m_mac));
        packet.PutU16(connectionId);
    }
    else
    {
        packet.Put(reply ? kFlagsReplyShort : kFlagsRequestShort);
        packet.Put(0);
    }
    packet.Put(code);
    packet.Put(kind);
    packet.Put(kVersion);
}

int NetProtocol15_1_43::FinishPacket(PacketBuilder& packet, unsigned char queueCode, char slot)
{
    std::vector<unsigned char>& bytes = packet.Bytes();
    int total = static_cast<int>(bytes.size());
    // Room for the padding the encryption adds.
    bytes.resize(bytes.size() + kAesBlock);
    if (m_aes.AES_CBC_encrypt_Datas(reinterpret_cast<char*>(bytes.data()), &total, static_cast<int>(bytes.size()),
                                    slot) != CAES::kDone)
    {
        KYV_LOG_ERROR("packet of code 0x%02x not encrypted, not sent", queueCode);
        return -1;
    }
    NetDataType message;
    // The queue code travels with the encrypted bytes, so the sender knows which packet kind it
    // carries.
    message.setData(static_cast<char>(queueCode), total, reinterpret_cast<const char*>(bytes.data()));
    CQueue::GetInstance()->pushQueueNetSendData(message);
    return 0;
}

// Only the four self-initiated codes build a packet. Any other type does nothing, and 0 is
// returned whatever the builder returns.
int NetProtocol15_1_43::packageSendData(char type, const char* data, int length, DeviceType module)
{
    switch (static_cast<unsigned char>(type))
    {
    case kCodeDataReport:
        packageDataReporting();
        break;
    case kCodeKeyRequest:
        packageRequestSecretKey();
        break;
    case kCodeHeartbeat:
        packageHeartbeat();
        break;
    case kCodeRunningMessage:
        packageRunningMessage(data, length, module);
        break;
    default:
        break;
    }
    return 0;
}

int NetProtocol15_1_43::packageDataReporting()
{
    std::vector<CZibInfo> records;
    CQueue::GetInstance()->getVectorzibInfos(records);
    // Over the limit, no packet is sent at all and the function still returns 0.
    if (records.size() > m_maxTagRecords)
    {
        KYV_LOG_WARN("zib_datas_public overflow!");
        return 0;
    }
    int result = 0;
    // The records are sent in chunks of kRecordsPerReport, one packet per chunk; the result of the
    // last chunk is returned.
    for (size_t first = 0; first < records.size(); first += kRecordsPerReport)
    {
        const size_t last = std::min(first + kRecordsPerReport, records.size());
        const std::vector<CZibInfo> group(records.begin() + static_cast<long>(first),
                                          records.begin() + static_cast<long>(last));
        result = packageDataReportingData(group);
    }
    return result;
}

// One packet per chunk, with at most one group per module. A record enters a module's group only
// when its report for that module has a nonzero length.
int NetProtocol15_1_43::packageDataReportingData(const std::vector<CZibInfo>& records)
{
    struct Group
    {
        unsigned char module;
        std::vector<const unsigned char*> areas;
        // An unsigned char, so the total wraps modulo 256: lengths 200 and 100 give 44.
        unsigned char total = 0;
    };
    Group groups[2] = {{0, {}, 0}, {1, {}, 0}};
    for (const CZibInfo& record : records)
    {
        const unsigned char* areas[2] = {record.m_masterReport, record.m_slaveReport};
        for (size_t g = 0; g < 2; ++g)
        {
            const size_t length = ReportLength(areas[g]);
            if (length != 0)
            {
                // Only records with a report of this module are entries of its group.
                groups[g].areas.push_back(areas[g]);
                groups[g].total = static_cast<unsigned char>(groups[g].total + length);
            }
        }
    }

    PacketBuilder packet;
    BeginPacket(packet, kSeqDataReport, false, kCodeDataReport, kKindRequest,
                static_cast<uint16_t>(CParametersConfig::GetInstance()->GetSocketConnectID(3)));
    // 0, 1 or 2. With no report at all, a packet holding only the zero count is still sent.
    const unsigned char groupCount =
        static_cast<unsigned char>((groups[0].areas.empty() ? 0 : 1) + (groups[1].areas.empty() ? 0 : 1));
    packet.Put(groupCount);
    for (const Group& group : groups)
    {
        if (group.areas.empty())
        {
            continue;
        }
        packet.Put(group.module);
        packet.Put(group.total);
        packet.Put(static_cast<unsigned char>(group.areas.size()));
        for (size_t index = 0; index < group.areas.size(); ++index)
        {
            const size_t length = ReportLength(group.areas[index]);
            // The index is the report's position within its module's group, not the record's
            // position in the chunk.
            packet.Put(static_cast<unsigned char>(index));
            packet.Put(static_cast<unsigned char>(length));
            packet.Put(group.areas[index] + 1, length);
        }
    }
    KYV_LOG_DEBUG(std::string("Before Encrypt Package Through data = ") +
                  CDataConvertUtil::BytesToHexString(packet.Bytes().data(), static_cast<int>(packet.Size())) +
                  " len = " + std::to_string(packet.Size()));
    // An encryption failure is logged by FinishPacket, and this function still returns 0.
    FinishPacket(packet, kCodeDataReport, kSlotSession);
    return 0;
}

int NetProtocol15_1_43::packageRequestSecretKey()
{
    // Reseeded from the clock on each call, so two requests in the same second get the same
    // connection id.
    srand(static_cast<unsigned int>(time(nullptr)));
    const uint16_t connectionId = static_cast<uint16_t>(rand() % kConnectionIdModulus);
    PacketBuilder packet;
    BeginPacket(packet, kSeqKeyRequest, false, kCodeKeyRequest, kKindRequest, connectionId);
    // The key hand-over is always encrypted, with the default key.
    packet.Bytes()[kEncryptionOffset] = kEncryptionKeyHandOver;
    packet.Put(m_mac, sizeof(m_mac));
    packet.Put(kKeyRequestMarker);
    // Encrypted with the default key slot rather than the session slot used by the other packets.
    return FinishPacket(packet, kCodeKeyRequest, kSlotDefault) == 0 ? 0 : -1;
}

int NetProtocol15_1_43::packageHeartbeat()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    // Zero-filled, so any byte the configuration does not fill is sent as 0.
    unsigned char lanIp[4] = {};
    unsigned char through[3] = {};
    config->GetLanIp(lanIp);
    config->GetApSendThroughVersionLow(through);

    PacketBuilder packet;
    BeginPacket(packet, kSeqHeartbeat, false, kCodeHeartbeat, kKindRequest);
    packet.Put(kHeartbeatHead, sizeof(kHeartbeatHead));
    // Hardware version bytes 1 and 2, then software version bytes 2 to 5.
    packet.Put(m_hardwareVersion + 1, 2);
    packet.Put(m_softwareVersion + 2, 4);
    packet.Put(kHeartbeatMiddle);
    packet.Put(static_cast<unsigned char>(config->GetApSendProtocolVersion()));
    packet.Put(through, sizeof(through));
    packet.Put(lanIp, sizeof(lanIp));
    // The period the heartbeat really runs at, not a setting it refuses.
    packet.Put(static_cast<unsigned char>(EffectiveHeartbeatPeriod(config->GetSystemHeartBeat())));
    packet.Put(static_cast<unsigned char>(config->GetAutoOrNormalMode()));

    // Incremented on every heartbeat built; nothing in this code lowers it.
    const int unanswered = ++m_netConnectFlag;
    if (unanswered >= 2)
    {
        KYV_LOG_DEBUG("reconnect----------------------->m_netConnectFlag = %d", unanswered);
    }
    const int result = FinishPacket(packet, kCodeHeartbeat, kSlotSession);
    KYV_LOG_DEBUG("m_netConnectFlag = %d", unanswered);
    // Equality, so the reboot command runs only when the count reaches the threshold, not on each
    // heartbeat after it.
    if (unanswered == kRebootAtUnansweredHeartbeats)
    {
        CBoard::Run({"reboot"});
    }
    // The change-net flag is set while the count is at or above its threshold and cleared below
    // it.
    StatusManager::GetInstance()->setChangeNetFlag(unanswered >= kChangeNetAtUnansweredHeartbeats);
    return result;
}

// The 4G fields are filled only when 4G is supported; otherwise they keep their defaults, and
// BuildRunningMessage does not send them.
int NetProtocol15_1_43::ReadRunningNetState(RunningNetState& state)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    state.netInUse = static_cast<unsigned char>(config->GetUsingNetMode());
    state.support4G = config->GetIsSupport4G() == 1;
    if (state.support4G)
    {
        // A configured card 1 selects card 1; any other value selects card 2.
        const unsigned char card = config->Get4GNowUsingCardNumber() == 1 ? 1 : 2;
        state.simPresent = static_cast<unsigned char>(config->Get4GInfoCardOnOffFlag(card));
        char iccid[kIccidMax + 1] = {};
        char operatorCode = static_cast<char>(0xFF);
        const int length = config->Get4GInfoICCID(card, iccid, &operatorCode);
        // The returned length is clamped to 0 to 32, so a negative or oversized length cannot
        // overrun `iccid`.
        state.iccid.assign(iccid, static_cast<size_t>(std::max(0, std::min(length, static_cast<int>(kIccidMax)))));
        state.operatorCode = static_cast<unsigned char>(operatorCode);
        state.rssi = static_cast<unsigned char>(config->Get4GInfoRSSI(card));
        state.networkMode = static_cast<unsigned char>(config->GetCNSMODValue(card));
    }
    state.resetCount = static_cast<uint32_t>(config->GetRestKyvTimes());
    state.restartFlag = static_cast<uint32_t>(config->GetSystemRestartFlag());
    state.flashSize = FoolProofTool::GetInstance()->getFlashSize();
    return 0;
}

// Each module's flag is set and then confirmed in the configuration; any module other than the
// master counts as the slave.
int NetProtocol15_1_43::StoreModuleOnOffFlag(DeviceType module, char flag)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    const auto value = static_cast<signed char>(flag);
    if (module == kDeviceMaster)
    {
        config->SetKyvLoraOnOffFlag(value);
        config->ConfirmKyvLoraOnOffFlag();
    }
    else
    {
        config->SetKyvLoraOnOffFlagSlave(value);
        config->ConfirmKyvLoraOnOffFlagSlave();
    }
    return 0;
}

int NetProtocol15_1_43::packageRunningMessage(const char* frame, int length, DeviceType module)
{
    // The frame must reach the status byte (52 bytes) and may not exceed kWorkingCopySize.
    if (frame == nullptr || length < static_cast<int>(kRunFrameMinimum) || length > static_cast<int>(kWorkingCopySize))
    {
        KYV_LOG_ERROR("run message frame of %d bytes refused", length);
        return -1;
    }
    RunningNetState state;
    if (ReadRunningNetState(state) != 0)
    {
        return -1;
    }
    const int result = BuildRunningMessage(state, frame, length, module);
    // The on/off flag at frame byte 20 is stored after the build, even if the packet could not be
    // encrypted.
    StoreModuleOnOffFlag(module, frame[kRunFrameOnOffOffset]);
    return result;
}

int NetProtocol15_1_43::BuildRunningMessage(const RunningNetState& state, const char* frame, int length,
                                            DeviceType module)
{
    if (frame == nullptr || length < static_cast<int>(kRunFrameMinimum) || length > static_cast<int>(kWorkingCopySize))
    {
        KYV_LOG_ERROR("run message frame of %d bytes refused", length);
        return -1;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(frame);
    const size_t size = static_cast<size_t>(length);
    const bool master = module == kDeviceMaster;

    PacketBuilder packet;
    BeginPacket(packet, kSeqRunningAndError, false, kCodeRunningMessage, kKindRequest);
    packet.Put(state.netInUse);
    // With 4G: 1, SIM, operator, RSSI, network mode, 0, then the ICCID length and bytes. Without
    // 4G: a single 0.
    if (state.support4G)
    {
        const size_t iccidSize = std::min(state.iccid.size(), kIccidMax);
        packet.Put(1);
        packet.Put(state.simPresent);
        packet.Put(state.operatorCode);
        packet.Put(state.rssi);
        packet.Put(state.networkMode);
        packet.Put(0);
        packet.Put(static_cast<unsigned char>(iccidSize));
        packet.Put(reinterpret_cast<const unsigned char*>(state.iccid.data()), iccidSize);
    }
    else
    {
        packet.Put(0);
    }
    packet.Put(kRunMarker);
    packet.Put(master ? 0 : 1);
    // The status byte at frame offset 51 is also kept in the configuration, per module.
    CParametersConfig::GetInstance()->SetRunMesegeInfo(master ? 0 : 1, bytes[kRunFrameStatusOffset]);

    // The frame's length byte minus 2, as one byte.
    packet.Put(static_cast<unsigned char>(bytes[kRunFrameLengthOffset] - 2));
    // Frame data: after the length byte, without the closing sum.
    const size_t dataStart = packet.Size();
    // length - 4. A 62-byte frame gives 58 data bytes, frame bytes 3 to 60; byte 61, the sum, is
    // left out.
    const size_t dataSize = size - kRunFrameDataOffset - 1;
    packet.Put(bytes + kRunFrameDataOffset, dataSize);
    if (master)
    {
        // The gateway's own counters ride in the master's frame data; they
        // replace frame bytes and never lengthen the packet.
        const struct
        {
            size_t offset;
            unsigned char value;
        } own[] = {{kRunDataResetCount, static_cast<unsigned char>(state.resetCount >> 8)},
                   {kRunDataResetCount + 1, static_cast<unsigned char>(state.resetCount)},
                   {kRunDataRestartFlag, static_cast<unsigned char>(state.restartFlag)},
                   {kRunDataFlashSize, static_cast<unsigned char>(state.flashSize)}};
        // Only offsets inside the copied data are written. With 58 data bytes, offsets 55 to 57
        // are replaced and the flash size at 59 is skipped.
        for (const auto& value : own)
        {
            if (value.offset < dataSize)
            {
                // The reset count goes high byte then low byte; the restart flag and the flash
                // size keep only their low byte.
                packet.Bytes()[dataStart + value.offset] = value.value;
            }
        }
    }
    return FinishPacket(packet, kCodeRunningMessage, kSlotSession) == 0 ? 0 : -1;
}

// Only data[0], the status byte, is sent; the length and module arguments are not used.
int NetProtocol15_1_43::packageSendErrorData(char type, const char* data, int, DeviceType)
{
    if (data == nullptr)
    {
        KYV_LOG_ERROR("error packet of type %d without its status byte", type);
        return -1;
    }
    const unsigned char code = static_cast<unsigned char>(type);
    PacketBuilder packet;
    // Only a running message error moves the shared counter on.
    BeginPacket(packet, kSeqRunningAndError, false, code, kKindRequest, 0, code == kCodeErrorRunning);
    packet.Put(static_cast<unsigned char>(data[0]));
    // The result of FinishPacket is ignored; the function returns 0 once it gets this far.
    FinishPacket(packet, code, kSlotSession);
    return 0;
}
