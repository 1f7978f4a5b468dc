// Arbitrary datagrams through both LAN listeners' command parsers, in a
// zero-padded buffer of the listener's size and as raw bytes of any length
// (as the receive thread hands them over). A parsed command must name a
// valid IPv4 address and a 16-bit port, and parse only when its marks are
// there and the datagram holds its port.
#include "net/net_interface/udp_socket/mqtt_udp_socket_center.h"
#include "net/net_interface/udp_socket/tcp_udp_socket_center.h"
#include "util/data_convert_util.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <typename Listener>
void ParseAsListener(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> buffer(Listener::kCommandSize, 0);
    memcpy(buffer.data(), data, size < buffer.size() ? size : buffer.size());
    SLanSwitchCommand command;
    const bool marked = buffer[0] == 0x49 && buffer[1] == 0x26 && buffer[Listener::kMarkOffset] == 0xB5 &&
                        buffer[Listener::kMarkOffset + 1] == 0x00;
    const int result = Listener::ParseCommand(buffer.data(), buffer.size(), command);
    if ((result == 0) != marked)
    {
        abort();
    }
    if (result == 0 && (CDatasCheck::IsIPAddress(command.address) != 0 || command.port > 0xFFFF))
    {
        abort();
    }
    // The raw datagram on its own length: never read past it.
    std::vector<uint8_t> raw(data, data + size);
    SLanSwitchCommand rawCommand;
    if (Listener::ParseCommand(raw.data(), raw.size(), rawCommand) == 0 && size < Listener::kAddressOffset + 6)
    {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ParseAsListener<MqttUdpSocketCenter>(data, size);
    ParseAsListener<TcpUdpSocketCenter>(data, size);
    if (size >= MqttUdpSocketCenter::kRequestIdOffset + MqttUdpSocketCenter::kRequestIdSize)
    {
        unsigned char reply[MqttUdpSocketCenter::kReplySize];
        MqttUdpSocketCenter::BuildReply(data[0], data + MqttUdpSocketCenter::kRequestIdOffset, reply);
    }
    return 0;
}
