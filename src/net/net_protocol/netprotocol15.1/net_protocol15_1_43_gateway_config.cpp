// Gateway configuration commands: requests that change the gateway itself
// (radio close mode, auto-or-normal mode, network mode, reboot, encryption,
// configurator server addresses, stack), and their immediate replies.
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"

#include "configurator/gateway_settings.h"
#include "configurator/parameters_config.h"
#include "start_app/restart_script.h"
#include "util/board.h"
#include "util/byte_reader.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <string>

namespace {

// Only 0xF0 requests encryption; the setting then stores 2, and any other request byte stores 0.
constexpr unsigned char kEncryptionOnRequest = 0xF0;
constexpr unsigned char kEncryptionOn = 2;
constexpr unsigned char kEncryptionOff = 0;
// Stack codes accepted by the select-protocol request; any other byte changes nothing and gets no
// reply.
constexpr int kConfiguratorStack = 0;
constexpr int kMqttStack = 1;
// Pause before a reboot or restart, giving a reply that has been queued time to be sent.
constexpr uint32_t kHandOverPauseMs = 1000;

// Payload sizes a request needs before anything is stored.
constexpr unsigned int kMaxOuterAddress = 124;
// Both limits are handed to ServerDestinations together with the payload.
constexpr unsigned int kMaxInnerAddress = 127;

// The first text traces an accepted request and the second is the error format for a failed
// kind/version check.
const NetProtocol15_1_43::HandlerLogs kTurnOffWirelessLogs = {
    " In Close Config Wireless GET Request = 0x%x  0x%x", "In Close Config Wireless GET Request Error = %d", nullptr};
const NetProtocol15_1_43::HandlerLogs kAutoOrNormalLogs = {
    " In Config Auto Or Normal Mode GET Request =  0x%x  0x%x", "In Config Auto Or Normal Mode GET Request Error =  %d",
    nullptr};
const NetProtocol15_1_43::HandlerLogs kNetworkModeLogs = {" In Config Net Work Mode GET Request =  0x%x  0x%x",
                                                          "In Config Net Work Mode GET Request Error = %d", nullptr};
const NetProtocol15_1_43::HandlerLogs kRebootLogs = {" In Config Reboot GET Request = 0x%x  0x%x",
                                                     " In Reboot AP Request Error =  %d", nullptr};
const NetProtocol15_1_43::HandlerLogs kEncryptionLogs = {"In Config AP AES Request Value GET Request =0x%x 0x%x",
                                                         " In Config AP AES Request Value GET Request Error = %d",
                                                         nullptr};
const NetProtocol15_1_43::HandlerLogs kHeartbeatAddressLogs = {
    "In Kyv Config Heart send destination GET Request = %d %d",
    "In Kyv Config Heart send destination GET Request Error =  %d", nullptr};
const NetProtocol15_1_43::HandlerLogs kSelectProtocolLogs = {"In Kyv  Config  Select Protocol  Request = %d %d",
                                                             "In Kyv  Config  Select Protocol  Request = %d", nullptr};

} // namespace

// Builds a reply with the given sequence counter and code and adds the body only when size is
// nonzero. It returns 0 in every case, so callers cannot see send failures.
int NetProtocol15_1_43::CommandReply(SequenceCounter counter, unsigned char code, const unsigned char* payload,
                                     size_t size)
{
    PacketBuilder packet;
    BeginPacket(packet, counter, true, code, kKindReply);
    if (size > 0)
    {
        packet.Put(payload, size);
    }
    FinishPacket(packet, code, kSlotSession);
    return 0;
}

// A result of 0 or more is logged as success and a negative one as an error, and the reply body
// carries the outcome.
int NetProtocol15_1_43::ResultReply(SequenceCounter counter, unsigned char code, int result, const char* errorLog,
                                    const char* okLog)
{
    if (result < 0)
    {
        KYV_LOG_ERROR(errorLog, result);
    }
    else
    {
        KYV_LOG_INFO(okLog);
    }
    // The body is two bytes: result 0 gives {1, 0} and result -2 gives {0, 0}.
    const unsigned char pair[2] = {static_cast<unsigned char>(result >= 0 ? 1 : 0), 0};
    return CommandReply(counter, code, pair, sizeof(pair));
}

int NetProtocol15_1_43::packageTurnOffWirelessConfig(int result)
{
    return ResultReply(kSeqReply58, kCodeTurnOffWireless, result, "Handle How to Close Wireless Length Error, ret =%d",
                       "Config How to Close Wireless Success!");
}

int NetProtocol15_1_43::packageAOrNModeConfig(int result)
{
    return ResultReply(kSeqReply59, kCodeAutoOrNormal, result, "Handle Auto Or Normal Length Error, ret =%d",
                       "Config Auto Or Normal Success!");
}

int NetProtocol15_1_43::packageNetworkCommunicationsConfig(int result)
{
    return ResultReply(kSeq64, kCodeNetwork, result, "Handle Net Work Mode Length Error, ret = %d",
                       "Config Net Work Mode Success!");
}

// The reply is queued before the caller reboots the board; the success text is logged once it has
// been queued.
int NetProtocol15_1_43::packageRebootConfig()
{
    CommandReply(kSeq65And70, kCodeReboot, nullptr, 0);
    KYV_LOG_INFO("Reboot AP Success!");
    return 0;
}

int NetProtocol15_1_43::packageEncryptionSwitchConfig()
{
    return CommandReply(kSeqReply67, kCodeEncryptionSwitch, nullptr, 0);
}

// On success the body is byte 1 followed by the request's own payload; on failure it is the
// two-byte {0, 0} from ResultReply.
int NetProtocol15_1_43::packageHeartbeatAddressConfigData(int result, const char* packet, int length)
{
    // A length shorter than the payload offset counts as failure, so the copy below never gets a
    // reversed range.
    if (result < 0 || packet == nullptr || length < static_cast<int>(kReceivedPayloadOffset))
    {
        // With -1 only the error text is used, so the null success text is never logged.
        return ResultReply(kSeqReply69, kCodeHeartbeatAddress, -1, "Handle Heart Send Destination Length Error, ret =%d",
                           nullptr);
    }
    KYV_LOG_INFO("Config Heart Send Destination Success!");
    // The server sees which addresses were taken: its own request payload.
    std::vector<unsigned char> payload(1, 1);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(packet);
    payload.insert(payload.end(), bytes + kReceivedPayloadOffset, bytes + length);
    return CommandReply(kSeqReply69, kCodeHeartbeatAddress, payload.data(), payload.size());
}

int NetProtocol15_1_43::packageAckSelectProtocolConfig(int result)
{
    // The result is truncated to one byte; the caller in this file passes 1.
    const unsigned char byte = static_cast<unsigned char>(result);
    return CommandReply(kSeq65And70, kCodeSelectProtocol, &byte, 1);
}

int NetProtocol15_1_43::unpackageTurnOffWirelessConfigData(const unsigned char* payload, const int& n)
{
    // The first byte is logged only when it exists; CloseMode still receives the count n, even
    // when it is zero.
    if (n >= 1)
    {
        KYV_LOG_DEBUG("unpackageTurnOffWirelessConfigData = %d", payload[0]);
    }
    return gateway_settings::CloseMode(payload, n);
}

int NetProtocol15_1_43::unpackageTurnOffWirelessConfig(const unsigned char* packet, size_t length)
{
    // The parser and the reply builder are handed over as member pointers, as with the other
    // gateway requests.
    return HandleRequest(packet, length, kTurnOffWirelessLogs, &NetProtocol15_1_43::unpackageTurnOffWirelessConfigData,
                         &NetProtocol15_1_43::packageTurnOffWirelessConfig);
}

int NetProtocol15_1_43::unpackageAOrNModeConfigData(const unsigned char* payload, const int& n)
{
    return gateway_settings::AutoOrNormalMode(payload, n);
}

int NetProtocol15_1_43::unpackageAOrNModeConfig(const unsigned char* packet, size_t length)
{
    return HandleRequest(packet, length, kAutoOrNormalLogs, &NetProtocol15_1_43::unpackageAOrNModeConfigData,
                         &NetProtocol15_1_43::packageAOrNModeConfig);
}

int NetProtocol15_1_43::unpackageNetworkCommunicationsConfigData(const unsigned char* payload, const int& n)
{
    return gateway_settings::NetworkMode(payload, n);
}

int NetProtocol15_1_43::unpackageNetworkCommunicationsConfig(const unsigned char* packet, size_t length)
{
    // Unlike the HandleRequest handlers, this one checks for 4G support before parsing anything.
    const int check = CheckKindAndVersion(packet, kKindRequest, kNetworkModeLogs);
    if (check != 0)
    {
        return check;
    }
    // The working copy is zero past the packet: both bytes can be logged.
    const unsigned char* payload = Payload(packet);
    KYV_LOG_DEBUG("netMode = %d,SIMChoice =%d", payload[0], payload[1]);
    // Only a value of exactly 1 lets the payload be parsed; any other value replies with failure
    // and leaves the settings unchanged.
    if (CParametersConfig::GetInstance()->GetIsSupport4G() == 1)
    {
        packageNetworkCommunicationsConfig(unpackageNetworkCommunicationsConfigData(payload, PayloadLength(length)));
    }
    else
    {
        packageNetworkCommunicationsConfig(-1);
        KYV_LOG_ERROR("Handle Net Work Mode Not support 4G so Config Failed");
    }
    return 0;
}

// The payload is not read, so any request that passes the check reboots the board.
int NetProtocol15_1_43::unpackageRebootConfig(const unsigned char* packet, size_t)
{
    const int check = CheckKindAndVersion(packet, kKindRequest, kRebootLogs);
    if (check != 0)
    {
        return check;
    }
    // The order is: reply, pause, reboot. Rebooting first would lose the reply.
    packageRebootConfig();
    // The reply is queued for the publish thread: give it time to leave.
    CBoard::SleepMs(kHandOverPauseMs);
    RunBoardReboot();
    return 0;
}

int NetProtocol15_1_43::unpackageEncryptionSwitchConfig(const unsigned char* packet, size_t length)
{
    const int check = CheckKindAndVersion(packet, kKindRequest, kEncryptionLogs);
    if (check != 0)
    {
        return check;
    }
    // An empty payload gets no reply at all.
    if (PayloadLength(length) < 1)
    {
        // No byte, no decision: encryption stays as it is.
        KYV_LOG_ERROR("encryption switch without its byte ignored");
        return 0;
    }
    // For example, 0xF0 stores 2 and 0x01 stores 0, which turns encryption off.
    CParametersConfig::GetInstance()->SetAESKeyRequest(Payload(packet)[0] == kEncryptionOnRequest ? kEncryptionOn
                                                                                                 : kEncryptionOff);
    packageEncryptionSwitchConfig();
    return 0;
}

int NetProtocol15_1_43::unpackageHeartbeatAddressConfigData(const unsigned char* payload, int n)
{
    return gateway_settings::ServerDestinations(payload, n, kMaxOuterAddress, kMaxInnerAddress);
}

int NetProtocol15_1_43::unpackageHeartbeatAddressConfig(const unsigned char* packet, size_t length)
{
    const int check = CheckKindAndVersion(packet, kKindRequest, kHeartbeatAddressLogs);
    if (check != 0)
    {
        return check;
    }
    // The parse result is returned to the caller after the reply has gone out.
    const int result = unpackageHeartbeatAddressConfigData(Payload(packet), PayloadLength(length));
    // Answered either way, so the server learns whether its addresses were taken.
    packageHeartbeatAddressConfigData(result, reinterpret_cast<const char*>(packet), static_cast<int>(length));
    return result;
}

int NetProtocol15_1_43::unpackageSelectProtocolConfig(const unsigned char* packet, size_t length)
{
    const int check = CheckKindAndVersion(packet, kKindRequest, kSelectProtocolLogs);
    if (check != 0)
    {
        return check;
    }
    if (PayloadLength(length) < 1)
    {
        // No byte, no decision: the stack stays as it is.
        KYV_LOG_ERROR("select protocol without its byte ignored");
        return 0;
    }
    const unsigned char mode = Payload(packet)[0];
    // An unknown mode is dropped silently: nothing is stored and nothing is replied.
    if (mode != kConfiguratorStack && mode != kMqttStack)
    {
        return 0;
    }
    // The mode is stored before either reply, so both replies report a setting that is already
    // saved.
    CParametersConfig::GetInstance()->SetNetConnectMode(mode);
    // A direct reply and an asynchronous acknowledgement are both sent, and both carry 1.
    packageAckSelectProtocolConfig(1);
    packageAsyAckSelectProtocolConfig(1);
    // Only the configurator stack triggers the restart script after the pause; choosing MQTT
    // restarts nothing here.
    if (mode == kConfiguratorStack)
    {
        CBoard::SleepMs(kHandOverPauseMs);
        RunRestartScript();
    }
    return 0;
}
