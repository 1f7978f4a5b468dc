#include "configurator/config_protocol.h"

#include "util/data_convert_util.h"

#include <cstring>

namespace {
const unsigned char kUnsetIdentityByte = 0xFF;
const unsigned char kDefaultHeartbeatSeconds = 10;
}

CConfigProtocol::CConfigProtocol()
{
    // Identity and versions stay 0xFF until the owner hands them over.
    m_uplink_sequence = 0;
    m_heart_sequence = 0;
    std::memset(m_mac, kUnsetIdentityByte, sizeof(m_mac));
    std::memset(m_hw_version, kUnsetIdentityByte, sizeof(m_hw_version));
    std::memset(m_sw_version, kUnsetIdentityByte, sizeof(m_sw_version));
    std::memset(m_hw_version_new, kUnsetIdentityByte, sizeof(m_hw_version_new));
    std::memset(m_sw_version_new, kUnsetIdentityByte, sizeof(m_sw_version_new));
    std::memset(m_lan_ip, 0, sizeof(m_lan_ip));
    m_heartbeat_seconds = kDefaultHeartbeatSeconds;
}

CConfigProtocol::~CConfigProtocol() {}

int CConfigProtocol::InitIP(const unsigned char* ip)
{
    std::string text;
    CDataConvertUtil::IpBytesToStr(ip, text);
    CMutexGuard guard(m_mutex);
    std::memcpy(m_lan_ip, ip, sizeof(m_lan_ip));
    m_lan_ip_text = text;
    return 0;
}

int CConfigProtocol::GetLanIp(unsigned char* out) const
{
    CMutexGuard guard(m_mutex);
    std::memcpy(out, m_lan_ip, sizeof(m_lan_ip));
    return 0;
}

std::string CConfigProtocol::GetLanIpText() const
{
    CMutexGuard guard(m_mutex);
    return m_lan_ip_text;
}
