/*
 * Handles the server switch command on the receive thread. A datagram with both marks and a full
 * address and port is acknowledged at once. It then gets a success reply when it names the stored
 * inner server under the configurator mode. Otherwise it goes to RunSwitch, which tests the server
 * for up to 1000 s, stores it with that mode, replies and restarts. The acknowledgement and the
 * reply both start with 49 26, the device MAC and B5, followed by their kind byte.
 */
#include "net/net_interface/udp_socket/tcp_udp_socket_center.h"

#include "configurator/parameters_config.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstring>
#include <string>

namespace {
constexpr unsigned char kHead[2] = {0x49, 0x26};
constexpr size_t kMacSize = 6;
// Offset 8: the B5 mark, then the kind byte, then the payload.
constexpr size_t kFormOffset = sizeof(kHead) + kMacSize;
constexpr unsigned char kMark = 0xB5;
constexpr unsigned char kAckKind = 0x01;
constexpr unsigned char kReplyKind = 0x02;
// Connect mode stored for the configurator stack, also checked by the same-settings test.
constexpr int kConfiguratorStack = 0;

void StoreInnerServer(const std::string& address, unsigned int port)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    config->SetServerIPInner(address);
    config->SetServerPortInner(port);
    config->SetNetConnectMode(kConfiguratorStack);
}

const CUdpBase::SSwitch kTcpSwitch = {"tcp udp", TcpUdpSocketCenter::kTestTimeoutSeconds, StoreInnerServer};

// 49 26, the device MAC (read afresh each time), B5, kind.
void BuildHead(unsigned char kind, unsigned char* out)
{
    memcpy(out, kHead, sizeof(kHead));
    // Fills the 6 bytes after the head, which is why the mark sits at offset 8.
    CParametersConfig::GetInstance()->GetDeviceMac(out + sizeof(kHead));
    out[kFormOffset] = kMark;
    out[kFormOffset + 1] = kind;
}
} // namespace

std::atomic<TcpUdpSocketCenter*> TcpUdpSocketCenter::m_instance{nullptr};
CMutex TcpUdpSocketCenter::m_mutex;

TcpUdpSocketCenter* TcpUdpSocketCenter::GetInstance()
{
    if (m_instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance == nullptr)
        {
            m_instance = new TcpUdpSocketCenter();
        }
    }
    return m_instance;
}

int TcpUdpSocketCenter::receive1()
{
    return ReceiveAndUnpack(kCommandSize, "Tcp udp");
}

int TcpUdpSocketCenter::ParseCommand(const unsigned char* data, size_t size, SLanSwitchCommand& out)
{
    // 49 26 at 0, B5 00 at 8, the address at 12 to 15 and the port at 16 and 17: 18 of the 20
    // bytes read are needed.
    return ParseLanSwitch(data, size, kMarkOffset, kAddressOffset, out);
}

int TcpUdpSocketCenter::unpackageData(char* data, int length)
{
    if (data == nullptr || length < 0)
    {
        return -1;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    KYV_LOG_DEBUG("unpackageData" + std::to_string(length) + " data:" + CDataConvertUtil::BytesToHexString(bytes, length));
    SLanSwitchCommand command;
    const int parsed = ParseCommand(bytes, static_cast<size_t>(length), command);
    // Reached by datagrams of 10 to 17 bytes; shorter or unmarked ones are dropped below without
    // any reply.
    if (parsed == kLanSwitchTruncated)
    {
        // Not acknowledged: it never passed its tests.
        KYV_LOG_WARN("tcp udp command of %d bytes ends before its port, refused", length);
        sendAsyAck(0);
        return -1;
    }
    if (parsed != 0)
    {
        return -1;
    }
    // Sent before the same-settings check, so each full command gets this acknowledgement and then
    // exactly one reply.
    sendAck();
    KYV_LOG_DEBUG("ip = " + command.address);
    KYV_LOG_DEBUG("port = %d", command.port);

    CParametersConfig* config = CParametersConfig::GetInstance();
    int mode = -1;
    config->GetNetConnectMode(mode);
    if (command.address == config->GetServerIPInner() && command.port == config->GetServerPortInner() &&
        mode == kConfiguratorStack)
    {
        KYV_LOG_INFO("-----tcp udp same ip and port");
        sendAsyAck(1);
        return 0;
    }
    // Up to 1000 s of testing on this thread: no further command is read until it ends.
    return RunSwitch(kTcpSwitch, command.address, command.port,
                     [this](unsigned char result) { sendAsyAck(result); });
}

void TcpUdpSocketCenter::BuildAck(unsigned char* out)
{
    BuildHead(kAckKind, out);
    // A fixed 01 in the last byte, 11 bytes in all.
    out[kFormOffset + 2] = 0x01;
}

void TcpUdpSocketCenter::BuildReply(unsigned char result, unsigned char* out)
{
    BuildHead(kReplyKind, out);
    out[kFormOffset + 2] = result;
    // 12 bytes in all, matching kReplySize.
    out[kFormOffset + 3] = 0x00;
}

int TcpUdpSocketCenter::sendAck()
{
    unsigned char ack[kAckSize];
    BuildAck(ack);
    return sendTo(ack, static_cast<int>(sizeof(ack)));
}

int TcpUdpSocketCenter::sendAsyAck(unsigned char result)
{
    unsigned char reply[kReplySize];
    BuildReply(result, reply);
    return sendTo(reply, static_cast<int>(sizeof(reply)));
}
