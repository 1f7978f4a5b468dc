// The server socket reset: a new parameter set for the module API and its
// uplink sockets aimed at the set's public, scan-data and private servers.
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "kyv_lora/parameter_kyv_lora.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/socket_tcp.h"
#include "util/socket_udp.h"

#include <cstdio>

namespace {

constexpr unsigned int kTcpTimeoutSeconds = 10;

// A dotted IPv4 address is aimed at directly, anything else is resolved.
bool IsAddress(const std::string& text)
{
    return CDatasCheck::IsIPAddress(text) == 0;
}

int Aim(CSocketUdp& socket, const std::string& address, int port)
{
    const auto number = static_cast<unsigned int>(port);
    return IsAddress(address) ? socket.InitIp(address.c_str(), number) : socket.InitHost(address.c_str(), number);
}

int Aim(CSocketTcp& socket, const std::string& address, int port)
{
    const auto number = static_cast<unsigned int>(port);
    return IsAddress(address) ? socket.InitIp(address.c_str(), number, kTcpTimeoutSeconds)
                              : socket.InitHost(address.c_str(), number, kTcpTimeoutSeconds);
}

} // namespace

int CKyvLoraApi::AimServer(CSocketUdp& udp, CSocketTcp& tcp, const std::string& address, int port, int socketType,
                           const char* what)
{
    const bool overUdp = socketType == 0;
    const int result = overUdp ? Aim(udp, address, port) : Aim(tcp, address, port);
    std::printf("<INFO>\t<Kyv Lora>\tResetParameter %s paras, socket type: %s, ip:%s, port:%d\n", what,
                overUdp ? "udp" : "tcp", Logger::Escape(address).c_str(), port);
    std::fflush(stdout);
    return result;
}

int CKyvLoraApi::AimSockets(const CParameterKyvLora& set)
{
    // The timer thread holds this lock for a whole pass: a re-aim never
    // changes a socket under a send.
    std::lock_guard<std::mutex> lock(m_uplink_mutex);
    {
        // The serial thread reads the copy under the state lock.
        std::lock_guard<std::mutex> state(m_state_mutex);
        *m_parameter_kyv_lora = set;
    }
    AimServer(*m_socket_udp_public, *m_socket_tcp_public, set.m_sendIpPublic, set.m_sendPortPublic,
              set.m_sendSocketTypePublic, "locate");
    AimServer(*m_socket_udp_zib_sniffer, *m_socket_tcp_zib_sniffer, set.m_sendIpZibSniffer, set.m_sendPortZibSniffer,
              set.m_sendSocketTypeZibSniffer, "zib or qel");
    m_sockets_aimed = true;
    return Aim(*m_socket_udp_private, set.m_sendIpPrivate, set.m_sendPortPrivate) == 0 ? 0 : -1;
}

int CKyvLoraApi::ResetParameter(CParameterKyvLora set)
{
    CMutexGuard guard(m_mutex);
    if (m_tid_flag_timer != 0)
    {
        SetRunFlag(m_tid_flag_timer, 0);
        JoinThreadTimer();
        std::puts("<INFO>\t<Kyv Lora>\tResetParameter JoinThreadTimer Success!");
        std::fflush(stdout);
    }
    const int result = AimSockets(set);
    if (m_tid_flag_timer != 1)
    {
        SetRunFlag(m_tid_flag_timer, 1);
        StartThreadTimer();
    }
    return result;
}

int CKyvLoraApi::ResetParameterThrough(CParameterKyvLora set)
{
    CMutexGuard guard(m_mutex);
    return AimSockets(set);
}
