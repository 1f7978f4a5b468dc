// The protocol object: identity and versions, the three header writers, the
// framed head and its counters, the search datagram and the key request.
#include "configurator/config_protocol.h"

#include "configurator/parameters_config.h"
#include "util/data_convert_util.h"
#include "util/framed_head.h"

#include <cstring>

namespace {

const unsigned char kUnsetIdentityByte = 0xFF;
const unsigned char kDefaultHeartbeatSeconds = 10;

// Classic and new form marks.
const unsigned char kClassicMark[2] = {0x49, 0x26};
const unsigned char kNewMark[2] = {0x49, 0x27};
// The new form carries the send-protocol version at byte 7 and the MAC at bytes 8 to 13. The
// classic form puts its MAC right after 49 26, at bytes 2 to 7.
constexpr size_t kNewFormVersionOffset = 7;
constexpr size_t kNewFormMacOffset = 8;
constexpr size_t kClassicMacOffset = 2;

// MAC form: new software version bytes 2 and 3, read signed.
constexpr signed char kMacFormMajor = 21;
// The two bytes are tested separately. Version 21.1 or 22.3 is the MAC form, but 22.0 is not
// because its minor is below 1. Unset 0xFF bytes read as -1, so a fresh instance stays in the
// plain form until versions are loaded.
constexpr signed char kMacFormMinor = 1;

// Search datagram: 49 26, six bytes, B5 00, two bytes, address, port, two bytes.
constexpr unsigned char kSearchCode = 0xB5;
// The whole datagram is 20 bytes: B5 00 at bytes 8 and 9, the address at 12 to 15, and the port at
// 16 and 17.
constexpr size_t kSearchCodeOffset = 8;
constexpr size_t kSearchAddressOffset = 12;
constexpr size_t kSearchPortOffset = 16;

// Slot 3 (data) sends marker 0. Slots 1 and 2, and any other slot value, send marker 1.
constexpr unsigned char kKeyMarkerData = 0x00;
constexpr unsigned char kKeyMarkerOther = 0x01;

} // namespace

unsigned CConfigProtocol::SendProtocolVersion()
{
    // Whatever the store holds is truncated to its low byte, which keeps the result between 0 and
    // 255.
    return static_cast<unsigned char>(CParametersConfig::GetInstance()->GetApSendProtocolVersion());
}

CConfigProtocol::CConfigProtocol()
{
    // Identity and versions stay 0xFF until the owner hands them over.
    std::memset(m_mac, kUnsetIdentityByte, sizeof(m_mac));
    std::memset(m_hw_version, kUnsetIdentityByte, sizeof(m_hw_version));
    std::memset(m_sw_version, kUnsetIdentityByte, sizeof(m_sw_version));
    std::memset(m_hw_version_new, kUnsetIdentityByte, sizeof(m_hw_version_new));
    std::memset(m_sw_version_new, kUnsetIdentityByte, sizeof(m_sw_version_new));
    // The LAN address starts at all zeros, unlike the identity bytes, which start at 0xFF.
    std::memset(m_lan_ip, 0, sizeof(m_lan_ip));
    m_heartbeat_seconds = kDefaultHeartbeatSeconds;
}

CConfigProtocol::~CConfigProtocol() {}

int CConfigProtocol::Init(const unsigned char* mac, const unsigned char* ip, unsigned char heartbeat)
{
    Init(mac);
    InitIP(ip);
    CMutexGuard guard(m_mutex);
    m_heartbeat_seconds = heartbeat;
    return 0;
}

int CConfigProtocol::Init(const unsigned char* mac)
{
    // The hex text is built before the lock is taken, so only the copies happen under m_mutex.
    const std::string text = CDataConvertUtil::BytesToHexString(mac, sizeof(m_mac));
    CMutexGuard guard(m_mutex);
    std::memcpy(m_mac, mac, sizeof(m_mac));
    m_mac_text = text;
    return 0;
}

int CConfigProtocol::InitIP(const unsigned char* ip)
{
    std::string text;
    CDataConvertUtil::IpBytesToStr(ip, text);
    CMutexGuard guard(m_mutex);
    std::memcpy(m_lan_ip, ip, sizeof(m_lan_ip));
    m_lan_ip_text = text;
    return 0;
}

void CConfigProtocol::ReloadOldVersions()
{
    unsigned char hw[2];
    unsigned char sw[4];
    CParametersConfig* config = CParametersConfig::GetInstance();
    // The store is read into locals first, because the store must never be called while m_mutex is
    // held.
    config->GetHardwareVersion(hw);
    config->GetSoftWareVersion(sw);
    CMutexGuard guard(m_mutex);
    std::memcpy(m_hw_version, hw, sizeof(hw));
    std::memcpy(m_sw_version, sw, sizeof(sw));
}

void CConfigProtocol::ReloadNewVersions()
{
    unsigned char hw[3];
    unsigned char sw[6];
    CParametersConfig* config = CParametersConfig::GetInstance();
    config->GetHardwareVersionNew(hw);
    config->GetSoftWareVersionNew(sw);
    CMutexGuard guard(m_mutex);
    std::memcpy(m_hw_version_new, hw, sizeof(hw));
    std::memcpy(m_sw_version_new, sw, sizeof(sw));
    // The old forms follow the new ones.
    std::memcpy(m_hw_version, m_hw_version_new, sizeof(m_hw_version));
    std::memcpy(m_sw_version, m_sw_version_new, sizeof(m_sw_version));
}

int CConfigProtocol::InitVersion()
{
    // Version 18 loads the old forms. Versions 19, 20 and anything from 21 up load the new forms.
    if (SendProtocolVersion() < kNewFormVersion)
    {
        ReloadOldVersions();
    }
    else
    {
        ReloadNewVersions();
    }
    return 0;
}

CConfigProtocol::Identity CConfigProtocol::Snapshot() const
{
    // All fields are copied under one lock. A builder therefore never mixes a MAC and a version
    // from two different refreshes.
    Identity copy;
    CMutexGuard guard(m_mutex);
    std::memcpy(copy.mac, m_mac, sizeof(copy.mac));
    std::memcpy(copy.hw, m_hw_version, sizeof(copy.hw));
    std::memcpy(copy.sw, m_sw_version, sizeof(copy.sw));
    std::memcpy(copy.hwNew, m_hw_version_new, sizeof(copy.hwNew));
    std::memcpy(copy.swNew, m_sw_version_new, sizeof(copy.swNew));
    std::memcpy(copy.lanIp, m_lan_ip, sizeof(copy.lanIp));
    copy.heartbeat = m_heartbeat_seconds;
    return copy;
}

int CConfigProtocol::CopyHeader(char* out)
{
    const Identity identity = Snapshot();
    std::memcpy(out, kClassicMark, sizeof(kClassicMark));
    std::memcpy(out + kClassicMacOffset, identity.mac, sizeof(identity.mac));
    return 0;
}

int CConfigProtocol::CopyHeaderNew(char* out)
{
    // The version is read from the store before the snapshot, so the store call does not happen
    // inside the identity lock.
    const unsigned version = SendProtocolVersion();
    const Identity identity = Snapshot();
    out[0] = static_cast<char>(FramedHead::kMark0);
    out[1] = static_cast<char>(FramedHead::kMark1);
    // Byte 2 stays 0. Bytes 3 and 4 are left for the caller to fill with the length.
    out[2] = out[3] = out[4] = 0;
    std::memcpy(out + 5, kNewMark, sizeof(kNewMark));
    out[kNewFormVersionOffset] = static_cast<char>(version);
    std::memcpy(out + kNewFormMacOffset, identity.mac, sizeof(identity.mac));
    return 0;
}

int CConfigProtocol::CopyHeaderThrough(char* out)
{
    // Byte 2 of the framed head carries the store's key-request state.
    const auto state = static_cast<unsigned char>(CParametersConfig::GetInstance()->GetAESKeyRequest());
    FramedHead::WriteStart(reinterpret_cast<unsigned char*>(out), state);
    return 0;
}

bool CConfigProtocol::MacFormOf(const unsigned char* swNew)
{
    return static_cast<signed char>(swNew[2]) >= kMacFormMajor && static_cast<signed char>(swNew[3]) >= kMacFormMinor;
}

bool CConfigProtocol::IsMacForm() const
{
    CMutexGuard guard(m_mutex);
    return MacFormOf(m_sw_version_new);
}

uint64_t CConfigProtocol::NextSequence(Counter counter)
{
    std::atomic<uint64_t>& sequence = counter == Counter::Heart ? m_heart_sequence : m_uplink_sequence;
    // fetch_add returns the old value, so the first draw answers 1. Concurrent callers each
    // receive a distinct number.
    return sequence.fetch_add(1) + 1;
}

int CConfigProtocol::WriteThroughHead(unsigned char* out, Counter counter, unsigned char control, unsigned char code,
                                      unsigned char direction)
{
    // One snapshot feeds both the MAC-form test and the MAC that is written, so the two always
    // agree.
    return WriteThroughHeadFor(Snapshot(), out, counter, control, code, direction);
}

int CConfigProtocol::WriteThroughHeadFor(const Identity& identity, unsigned char* out, Counter counter,
                                         unsigned char control, unsigned char code, unsigned char direction)
{
    // Bytes 0 to 8 come from the framed start, and the 8-byte sequence then fills bytes 9 to 16.
    CopyHeaderThrough(reinterpret_cast<char*>(out));
    const bool macForm = MacFormOf(identity.swNew);
    CDataConvertUtil::Uint64ToBytes8(NextSequence(counter), out + kSequenceOffset);
    // For example, control 0x40 becomes 0x60 in the MAC form.
    out[kControlOffset] = static_cast<unsigned char>(macForm ? control | kControlMacBit : control);
    out[kControlOffset + 1] = 0;
    size_t position = kCodeOffsetPlain;
    if (macForm)
    {
        std::memcpy(out + kMacOffset, identity.mac, sizeof(identity.mac));
        // The service writes the slot's connection id here before sending.
        out[kConnectionIdOffset] = out[kConnectionIdOffset + 1] = 0;
        position = kCodeOffsetMac;
    }
    // The returned offset works out to 19 + 3 = 22 in the plain form and 27 + 3 = 30 in the MAC
    // form.
    out[position++] = code;
    out[position++] = direction;
    out[position++] = kThroughVersion;
    return static_cast<int>(position);
}

int CConfigProtocol::UnpackageSearch(const char* data, const int& len, char* ip, unsigned int& port)
{
    // Only a datagram of exactly kSearchLength bytes is considered. Any other length returns -1,
    // and ip and port are left untouched.
    if (data == nullptr || len != kSearchLength)
    {
        return -1;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (bytes[0] != kClassicMark[0] || bytes[1] != kClassicMark[1] || bytes[kSearchCodeOffset] != kSearchCode ||
        bytes[kSearchCodeOffset + 1] != 0)
    {
        return -1;
    }
    // The four address bytes are copied in the order they appear in the datagram.
    std::memcpy(ip, bytes + kSearchAddressOffset, 4);
    uint16_t value = 0;
    CDataConvertUtil::Bytes2ToUint16(&value, bytes + kSearchPortOffset);
    port = value;
    return 0;
}

int CConfigProtocol::ApRequestAESKeyThrough(char* out, int& len, char slot)
{
    // The MAC-form test must see the versions as they are now.
    ReloadNewVersions();
    auto* frame = reinterpret_cast<unsigned char*>(out);
    const Identity identity = Snapshot();
    int position = WriteThroughHeadFor(identity, frame, Counter::Uplink, kControlRequest, kCodeKey, kDirectionRequest);
    // The request itself always goes in plain.
    frame[FramedHead::kStateOffset] = 0;
    // The MAC (6 bytes) plus the marker (1 byte) make the 7-byte payload. That gives 22 + 7 = 29
    // bytes in the plain form or 30 + 7 = 37 in the MAC form.
    std::memcpy(frame + position, identity.mac, sizeof(identity.mac));
    position += static_cast<int>(sizeof(identity.mac));
    frame[position++] = static_cast<unsigned char>(slot) == kSlotData ? kKeyMarkerData : kKeyMarkerOther;
    len = position;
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

std::string CConfigProtocol::GetMacText() const
{
    CMutexGuard guard(m_mutex);
    return m_mac_text;
}

bool CConfigProtocol::IsVelkV2() const
{
    CMutexGuard guard(m_mutex);
    // Only the high nibble of byte 1 is tested, so 0x63 gives true and 0x73 gives false. From
    // version 19 on, this byte is the copy taken from the new hardware version.
    return (m_hw_version[1] & 0xF0) == 0x60;
}

int CConfigProtocol::GetHwVersion(unsigned char* out) const
{
    CMutexGuard guard(m_mutex);
    std::memcpy(out, m_hw_version, sizeof(m_hw_version));
    return 0;
}
