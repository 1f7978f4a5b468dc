/*
 * Handles the MQTT switch command on the receive thread, parsing each datagram with the shared
 * layout. A command naming the broker and mode already stored gets a success reply at once. Any
 * other command goes through RunSwitch, which tests the broker, stores it with the MQTT mode,
 * replies and restarts. Every reply echoes the 8-byte request identifier taken from bytes 2 to 9
 * of the command.
 */
#include "net/net_interface/udp_socket/mqtt_udp_socket_center.h"

#include "configurator/parameters_config.h"
#include "net/net_interface/udp_socket/tcp_udp_socket_center.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstring>
#include <string>

namespace {
// First three bytes of the 13-byte reply, followed by the request identifier, the result and a
// closing 00.
constexpr unsigned char kReplyHead[3] = {0x70, 0x02, 0x01};
// Connect mode stored for the MQTT stack, also checked by the same-settings test below.
constexpr int kMqttStack = 1;

void StoreBroker(const std::string& address, unsigned int port)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    config->SetMqttBrokerIP(address);
    config->SetMqttBrokerPort(port);
    config->SetNetConnectMode(kMqttStack);
}

const CUdpBase::SSwitch kMqttSwitch = {"mqtt udp", MqttUdpSocketCenter::kTestTimeoutSeconds, StoreBroker};
} // namespace

std::atomic<MqttUdpSocketCenter*> MqttUdpSocketCenter::m_instance{nullptr};
CMutex MqttUdpSocketCenter::m_mutex;

MqttUdpSocketCenter* MqttUdpSocketCenter::GetInstance()
{
    if (m_instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance == nullptr)
        {
            m_instance = new MqttUdpSocketCenter();
        }
    }
    return m_instance;
}

int MqttUdpSocketCenter::receive1()
{
    return ReceiveAndUnpack(kCommandSize, "mqtt udp");
}

int MqttUdpSocketCenter::ParseCommand(const unsigned char* data, size_t size, SLanSwitchCommand& out)
{
    // 49 26 at 0, B5 00 at 16, the address at 20 to 23 and the port at 24 and 25: 26 bytes are
    // needed, of the 28 read.
    return ParseLanSwitch(data, size, kMarkOffset, kAddressOffset, out);
}

int MqttUdpSocketCenter::unpackageData(char* data, int length)
{
    if (data == nullptr || length < 0)
    {
        return -1;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    KYV_LOG_DEBUG("unpackageData" + std::to_string(length) + " data:" + CDataConvertUtil::BytesToHexString(bytes, length));
    SLanSwitchCommand command;
    const int parsed = ParseCommand(bytes, static_cast<size_t>(length), command);
    // Reached by datagrams of 18 to 25 bytes; shorter or unmarked ones fall to the silent drop
    // below.
    if (parsed == kLanSwitchTruncated)
    {
        // Marked, so the request identifier (before the marks) is there.
        KYV_LOG_WARN("mqtt udp command of %d bytes ends before its port, refused", length);
        sendAsyAck(0, bytes + kRequestIdOffset);
        return -1;
    }
    if (parsed != 0)
    {
        return -1;
    }
    unsigned char requestId[kRequestIdSize];
    // The lambda below captures this array by reference; RunSwitch calls it before returning,
    // while the array still exists.
    memcpy(requestId, bytes + kRequestIdOffset, kRequestIdSize);
    KYV_LOG_DEBUG("ip = " + command.address);
    KYV_LOG_DEBUG("port = %d", command.port);

    CParametersConfig* config = CParametersConfig::GetInstance();
    std::string storedAddress;
    int storedPort = 0;
    int mode = -1;
    config->GetMqttBrokerIP(storedAddress);
    config->GetMqttBrokerPort(storedPort);
    config->GetNetConnectMode(mode);
    // All three values must match, so the same broker under the other stack still switches.
    if (command.address == storedAddress && static_cast<int>(command.port) == storedPort && mode == kMqttStack)
    {
        KYV_LOG_INFO("-----mqtt udp same ip and port");
        sendAsyAck(1, requestId);
        return 0;
    }
    // Runs the 15 s test on this thread, so no further command is read until it ends.
    return RunSwitch(kMqttSwitch, command.address, command.port,
                     [this, &requestId](unsigned char result) { sendAsyAck(result, requestId); });
}

void MqttUdpSocketCenter::BuildReply(unsigned char result, const unsigned char* requestId, unsigned char* out)
{
    memcpy(out, kReplyHead, sizeof(kReplyHead));
    memcpy(out + sizeof(kReplyHead), requestId, kRequestIdSize);
    out[sizeof(kReplyHead) + kRequestIdSize] = result;
    out[sizeof(kReplyHead) + kRequestIdSize + 1] = 0x00;
}

int MqttUdpSocketCenter::sendAsyAck(unsigned char result, const unsigned char* requestId)
{
    unsigned char reply[kReplySize];
    BuildReply(result, requestId, reply);
    return sendTo(reply, static_cast<int>(sizeof(reply)));
}

int MqttUdpSocketCenter::sendAck()
{
    unsigned char ack[kAckSize];
    TcpUdpSocketCenter::BuildAck(ack);
    // Borrows the server listener's acknowledgement form, so it carries the device MAC rather than
    // a request identifier.
    return sendTo(ack, static_cast<int>(sizeof(ack)));
}
