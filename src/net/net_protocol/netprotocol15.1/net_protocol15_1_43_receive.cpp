// Receive path: working copy, header test, decryption, dispatch by code,
// and the handlers of the server's acknowledgements (codes 1 to 4).
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"
#include "net/net_protocol/netprotocol15.1/module_frames.h"

#include "configurator/parameters_config.h"
#include "configurator/system_time.h"
#include "data_container/asynchronous_send_queue.h"
#include "kyv_lora/serial_exchange.h"
#include "start_app/status_manager.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/sync_timer.h"

#include <cstring>
#include <string>

namespace {

// Files sent after a download request come whole and in plain.
constexpr size_t kFileChunkMarkOffset = 19;
// A packet is treated as a plain file chunk, and is not decrypted, only when it fills the whole
// working copy, byte 19 holds file code 5 or 6, and byte 20 holds 1. Every other packet goes
// through decryption.
constexpr size_t kFileChunkFlagOffset = 20;
constexpr unsigned char kFileChunkRadio = 5;
constexpr unsigned char kFileChunkGateway = 6;

// Acknowledgement 2 carries the 16 key bytes at offsets 33 to 48. They are stored in slot
// kSlotMqtt.
constexpr size_t kKeyOffset = 33;
constexpr size_t kKeySize = 16;
constexpr char kSlotMqtt = 4;

// Acknowledgement 4 carries the server time as six bytes starting at this offset.
constexpr size_t kServerTimeOffset = 30;

// These are values of the status manager's AP upgrade flag. A value of 0 or 1 is a result still
// waiting to be reported on the next heartbeat reply. A value of 4 means the result has been
// reported.
constexpr char kUpgradeReported = 4;
constexpr signed char kUpgradeSucceeded = 0;
constexpr signed char kUpgradeFailed = 1;

// The table is searched in order, and the first entry whose code matches handles the packet. A
// code listed twice would only ever reach its first handler.
struct DispatchEntry
{
    unsigned char code;
    NetProtocol15_1_43::Handler handler;
};

// Every code the protocol knows. The commands' handlers are entered here as
// they are built; an entry without one is ignored like an unknown code.
const DispatchEntry kDispatch[] = {
    {0x01, &NetProtocol15_1_43::unpackageAckDataReporting},
    {0x02, &NetProtocol15_1_43::unpackageAckRequestSecretKey},
    {0x03, &NetProtocol15_1_43::unpackageAckHeartbeat},
    {0x04, &NetProtocol15_1_43::unpackageAckRunningMessages},
    {0x05, &NetProtocol15_1_43::unpackageAckDownLoad2640File},
    {0x06, &NetProtocol15_1_43::unpackageAckDownLoadApFile},
    {0x51, &NetProtocol15_1_43::unpackageStatusQuery},
    {0x52, &NetProtocol15_1_43::unpackageServerConfig},
    {0x53, &NetProtocol15_1_43::unpackageWirelessConfig},
    {0x54, &NetProtocol15_1_43::unpackageWorkingModeConfig},
    {0x55, &NetProtocol15_1_43::unpackageTerminalConfig},
    {0x56, &NetProtocol15_1_43::unpackageStatusConfig},
    {0x57, &NetProtocol15_1_43::unpackageSelfCheckIntervalConfig},
    {0x58, &NetProtocol15_1_43::unpackageTurnOffWirelessConfig},
    {0x59, &NetProtocol15_1_43::unpackageAOrNModeConfig},
    {0x60, &NetProtocol15_1_43::unpackageUpgrade2640Config},
    {0x61, &NetProtocol15_1_43::unpackagePowerConsumptionConfig},
    {0x62, &NetProtocol15_1_43::unpackageAckUpData},
    {0x63, &NetProtocol15_1_43::unpackageMacData},
    {0x64, &NetProtocol15_1_43::unpackageNetworkCommunicationsConfig},
    {0x65, &NetProtocol15_1_43::unpackageRebootConfig},
    {0x66, &NetProtocol15_1_43::unpackageUpgradeApConfig},
    {0x67, &NetProtocol15_1_43::unpackageEncryptionSwitchConfig},
    {0x69, &NetProtocol15_1_43::unpackageHeartbeatAddressConfig},
    {0x70, &NetProtocol15_1_43::unpackageSelectProtocolConfig},
};

// Each handler's log set has three parts: an info format for code and kind, an error format for a
// wrong kind, and a success line. The success line may be null, in which case nothing is logged on
// success.
const NetProtocol15_1_43::HandlerLogs kDataReportLogs = {
    "In Data Upload GET Respond = %d  %d", "In Data Upload GET Respond Error =%d", "Data Upload  success"};
const NetProtocol15_1_43::HandlerLogs kKeyReplyLogs = {"In AES GET Respond = 0x%x  0x%x",
                                                       "In AES GET Respond Error = %d", "Secret Key success"};
const NetProtocol15_1_43::HandlerLogs kHeartbeatLogs = {"In Heart Beat GET Respond = %d  %d",
                                                        "In Heart Beat GET Respond Error = %d", "Heart Beat ACK"};
const NetProtocol15_1_43::HandlerLogs kRunningLogs = {" In Kyv run message  GET Respond =  %d  %d",
                                                      "In Kyv Status GET Respond Error = %d", "Ack Running Messages"};

} // namespace

// Returns the chosen handler's result. It returns 0 for a refused, undecryptable or unknown
// packet, or for a code whose entry has no handler.
int NetProtocol15_1_43::unpackageReceivedData(const char* data, int length)
{
    if (data == nullptr || length <= 0 || static_cast<size_t>(length) > kWorkingCopySize)
    {
        // Nothing in the carrier is longer than the working copy; a longer
        // packet is refused whole rather than parsed cut.
        KYV_LOG_ERROR("unpackageReceivedData  data error");
        return 0;
    }
    // The copy is zero-filled, so bytes past the received length read as 0 at fixed offsets.
    // Decryption works in place on this copy and never touches the caller's buffer.
    unsigned char packet[kWorkingCopySize] = {};
    size_t size = static_cast<size_t>(length);
    memcpy(packet, data, size);
    if (packet[0] != kMark0 || packet[1] != kMark1)
    {
        KYV_LOG_ERROR("unpackageReceivedData  data error");
        return 0;
    }

    // The encryption byte is read before decryption rewrites the buffer in place. It selects the
    // key routine: the key hand-over value uses the default slot, and anything else uses the
    // session slot.
    const unsigned char encryption = packet[kEncryptionOffset];
    // Because longer packets were refused above, this size test means exactly the working-copy
    // size.
    if (size >= kWorkingCopySize && packet[kFileChunkMarkOffset] == kFileChunkRadio &&
        packet[kFileChunkFlagOffset] == 1)
    {
        KYV_LOG_INFO("In Receive After Bootloader datas with no need for decrypt");
    }
    else if (size >= kWorkingCopySize && packet[kFileChunkMarkOffset] == kFileChunkGateway &&
             packet[kFileChunkFlagOffset] == 1)
    {
        KYV_LOG_INFO("In Receive After AP datas with no need for decrypt");
    }
    else
    {
        // The decrypt routines read the cipher length from total and write the plain length back
        // into it.
        int total = static_cast<int>(size);
        const int result =
            encryption == kEncryptionKeyHandOver
                ? m_aes.AES_CBC_decrypt_SecretKey(reinterpret_cast<char*>(packet), &total, kSlotDefault)
                : m_aes.AES_CBC_decrypt_Datas(reinterpret_cast<char*>(packet), &total, kSlotSession);
        if (result == CAES::kRefused)
        {
            // Not whole cipher blocks: nothing trustworthy to dispatch.
            KYV_LOG_ERROR("received packet of %zu bytes cannot be decrypted, dropped", size);
            return 0;
        }
        // A non-positive result, or one larger than the received size, leaves size unchanged. The
        // handlers then see the full received length.
        if (total > 0 && static_cast<size_t>(total) <= size)
        {
            // Decryption only ever shortens the packet; the bytes past the
            // plain length are its padding, no longer part of it.
            memset(packet + total, 0, size - static_cast<size_t>(total));
            size = static_cast<size_t>(total);
        }
        // Key hand-over packets and key-request replies are logged without their contents, so key
        // bytes never reach the log.
        const bool carriesKey = encryption == kEncryptionKeyHandOver || packet[kReceivedCodeOffset] == kCodeKeyRequest;
        KYV_LOG_DEBUG(std::string("In Receive After Decrypt len =") + std::to_string(length) + " data:" +
                      (carriesKey ? std::string("<key hand-over not shown>")
                                  : CDataConvertUtil::BytesToHexString(packet, length)));
    }

    // Only the code is used for dispatch. The kind is checked later by each handler through
    // CheckKindAndVersion.
    int code = 0;
    int kind = 0;
    getCodeSubCode(reinterpret_cast<const char*>(packet), &code, &kind);
    for (const DispatchEntry& entry : kDispatch)
    {
        if (entry.code == static_cast<unsigned char>(code))
        {
            // The handler is called on this instance with the decrypted copy and its plain size.
            return entry.handler == nullptr ? 0 : (this->*entry.handler)(packet, size);
        }
    }
    return 0;
}

// Returns 2 when the kind byte differs from the expected kind, and 1 when the version byte is
// newer than kVersion. Otherwise it returns 0. Equal or older versions are accepted.
int NetProtocol15_1_43::CheckKindAndVersion(const unsigned char* packet, unsigned char expectedKind,
                                            const HandlerLogs& logs)
{
    // Code and kind are logged as signed values, so a byte of 0xFF shows as -1.
    const int code = static_cast<signed char>(packet[kReceivedCodeOffset]);
    const int kind = static_cast<signed char>(packet[kReceivedKindOffset]);
    KYV_LOG_INFO(logs.info, code, kind);
    if (packet[kReceivedKindOffset] != expectedKind)
    {
        KYV_LOG_ERROR(logs.kindError, kind);
        return 2;
    }
    const unsigned int version = packet[kReceivedVersionOffset];
    if (version > kVersion)
    {
        KYV_LOG_ERROR("Uknow prot_version = %d", version);
        return 1;
    }
    if (logs.success != nullptr)
    {
        KYV_LOG_INFO(logs.success);
    }
    return 0;
}

// A packet no longer than the header gives a payload of 0. Parsers therefore never receive a
// negative count.
int NetProtocol15_1_43::PayloadLength(size_t length)
{
    return length > kReceivedPayloadOffset ? static_cast<int>(length - kReceivedPayloadOffset) : 0;
}

const unsigned char* NetProtocol15_1_43::Payload(const unsigned char* packet)
{
    return packet + kReceivedPayloadOffset;
}

// A failed kind or version check is returned with no reply. Otherwise the parser's result is
// passed straight to the reply builder, and the function returns 0.
int NetProtocol15_1_43::HandleRequest(const unsigned char* packet, size_t length, const HandlerLogs& logs,
                                      PayloadParser parser, ResultBuilder reply)
{
    const int check = CheckKindAndVersion(packet, kKindRequest, logs);
    if (check != 0)
    {
        return check;
    }
    const int n = PayloadLength(length);
    (this->*reply)((this->*parser)(Payload(packet), n));
    return 0;
}

int NetProtocol15_1_43::unpackageAckDataReporting(const unsigned char* packet, size_t)
{
    return CheckKindAndVersion(packet, kKindReply, kDataReportLogs);
}

// The key goes through a local buffer that is wiped after it is stored. It is stored only when
// kind and version pass.
int NetProtocol15_1_43::unpackageAckRequestSecretKey(const unsigned char* packet, size_t)
{
    const int result = CheckKindAndVersion(packet, kKindReply, kKeyReplyLogs);
    if (result != 0)
    {
        return result;
    }
    unsigned char key[kKeySize];
    memcpy(key, packet + kKeyOffset, kKeySize);
    CParametersConfig::GetInstance()->SetAESKey(key, kSlotMqtt);
    memset(key, 0, sizeof(key));
    return 0;
}

// A valid heartbeat reply clears the connect flag and the change-net flag. A pending AP upgrade
// result (0 or 1) is sent exactly once per result. The flag, and the persisted SysUpgrade unit,
// are then set to 4.
int NetProtocol15_1_43::unpackageAckHeartbeat(const unsigned char* packet, size_t)
{
    const int result = CheckKindAndVersion(packet, kKindReply, kHeartbeatLogs);
    if (result != 0)
    {
        return result;
    }
    m_netConnectFlag.store(0);
    StatusManager* status = StatusManager::GetInstance();
    status->setChangeNetFlag(false);
    const signed char upgrade = status->getAPUpDateFlag();
    if (upgrade == kUpgradeSucceeded || upgrade == kUpgradeFailed)
    {
        // Reported once: the flag stays at 4 from now on.
        status->setAPUpDateFlag(kUpgradeReported);
        // The success argument is true only for kUpgradeSucceeded, so a result of 1 is reported as
        // a failure.
        packageSendDataAck(static_cast<char>(kCodeUpgradeAp), upgrade == kUpgradeSucceeded, 0, 0, nullptr, nullptr);
        CParametersConfig::GetInstance()->WriteConfigUnit("SysUpgrade", "4");
    }
    return 0;
}

int NetProtocol15_1_43::unpackageAckRunningMessages(const unsigned char* packet, size_t length)
{
    const int result = CheckKindAndVersion(packet, kKindReply, kRunningLogs);
    if (result != 0)
    {
        return result;
    }
    return unpackageAckRunningMessagesData(packet, length);
}

void NetProtocol15_1_43::PushTimeRecord(const unsigned char* record, size_t size, bool master)
{
    PushModuleFrame(record, size, master, RECORD_SERVER_TIME, "Master Push back Time Stamp receive   KYV-Lora datas:",
                    "Slave Push back Time Stamp receive   KYV-Lora datas:");
}

// Builds one record of the given packet type holding this frame. The log line is chosen by master,
// and the record is pushed at once.
void NetProtocol15_1_43::PushModuleFrame(const unsigned char* frame, size_t size, bool master, int kind,
                                         const std::string& masterLog, const std::string& slaveLog)
{
    CModuleRecord record(static_cast<ServerPacketType>(kind), master);
    record.Add(module_frames::Frame(frame, frame + size), master ? masterLog : slaveLog, CModuleRecord::Log::Info);
    record.Push();
}

// The six time bytes are both converted to a number and framed for the modules. The marks start at
// 0xFF, so if the configuration leaves them unset, neither branch runs.
int NetProtocol15_1_43::unpackageAckRunningMessagesData(const unsigned char* packet, size_t&)
{
    uint64_t serverTime = 0;
    CDataConvertUtil::Bytes6ToUint64(&serverTime, packet + kServerTimeOffset);

    unsigned char masterMark = 0xFF;
    unsigned char masterValue = 0xFF;
    unsigned char slaveMark = 0xFF;
    unsigned char slaveValue = 0xFF;
    CParametersConfig::GetInstance()->GetRunMesegeInfo(&masterMark, &masterValue, &slaveMark, &slaveValue);

    const module_frames::Frame record = module_frames::ServerTime(packet + kServerTimeOffset);

    if (masterMark == 0)
    {
        int expected = 0;
        // The exchange from 0 to 1 succeeds only once per process. Only the first master reply
        // sets the system clock and the sync timer. Later replies still push the time record.
        if (s_setTimeFlag.compare_exchange_strong(expected, 1))
        {
            KYV_LOG_DEBUG("master time = %lld", static_cast<long long>(serverTime));
            SetSystemTime(serverTime);
            CSyncTimer::GetInstance()->SetTimeStamp(serverTime);
        }
        PushTimeRecord(record.data(), record.size(), true);
    }
    if (slaveMark == 1)
    {
        PushTimeRecord(record.data(), record.size(), false);
    }
    return 0;
}
