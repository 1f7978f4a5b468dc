/*
 * Decodes configuration payloads into the CParametersConfig singleton: the close mode, the
 * auto/normal mode with optional protocol versions, the Ethernet/4G order, and the outer and inner
 * server addresses. Each function returns -1 before storing anything when the payload is too short
 * or malformed, and returns 0 after storing. Each value is stored with a Set call followed by its
 * Confirm call, and bytes meant as signed pass through S8.
 */
#include "configurator/gateway_settings.h"

#include "configurator/parameters_config.h"
#include "util/byte_reader.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace gateway_settings {

namespace {

constexpr unsigned char kModeWithVersions = 1;
constexpr signed char kSelectorWithThrough = 2;
constexpr size_t kThroughVersionSize = 3;
constexpr int kMinCloseMode = 1;
constexpr int kMinAutoOrNormal = 1;
constexpr int kMinAutoOrNormalVersion = 3;
constexpr int kMinAutoOrNormalThrough = 6;
constexpr int kMinNetworkMode = 2;
constexpr int kMinServerDestinations = 10;

signed char S8(unsigned char byte)
{
    return static_cast<signed char>(byte);
}

// One length-prefixed address text and its port; false when it runs past
// the payload, is longer than allowed or is no acceptable address.
bool ReadAddress(CByteReader& reader, unsigned maxLength, std::string& address, unsigned char* port)
{
    // Layout: one length byte, that many text bytes, then two port bytes copied as they are; for
    // example, a 9-byte text uses 1 + 9 + 2 = 12 bytes. The length is checked against maxLength
    // before any text is read.
    uint8_t textLength = 0;
    if (!reader.ReadU8(textLength) || textLength > maxLength)
    {
        return false;
    }
    const uint8_t* text = reader.Peek(textLength);
    if (text == nullptr || !reader.Skip(textLength) || !reader.ReadBytes(port, 2))
    {
        return false;
    }
    address.assign(reinterpret_cast<const char*>(text), textLength);
    return CDatasCheck::IsServerAddress(address) == 0;
}

} // namespace

// Only the first byte is used; any further bytes are ignored.
int CloseMode(const unsigned char* payload, int n)
{
    if (n < kMinCloseMode)
    {
        return -1;
    }
    CParametersConfig* config = CParametersConfig::GetInstance();
    config->SetConfigOpenOrClose2640Mode(S8(payload[0]));
    config->ConfirmConfigOrClose2640Mode();
    return 0;
}

int AutoOrNormalMode(const unsigned char* payload, int n)
{
    if (n < kMinAutoOrNormal)
    {
        return -1;
    }
    // For example, {1, 2, v, a, b, c} with n = 6 stores mode 1, protocol version v and the through
    // version from a, b, c. {1, 1, v} stores the mode and v. {0} stores only the mode. The
    // selector byte payload[1] is never stored.
    const bool withVersion = payload[0] == kModeWithVersions;
    const bool withThrough = withVersion && n >= 2 && S8(payload[1]) >= kSelectorWithThrough;
    // The versions the request names must all be there before anything is stored.
    if ((withVersion && n < kMinAutoOrNormalVersion) || (withThrough && n < kMinAutoOrNormalThrough))
    {
        return -1;
    }
    CParametersConfig* config = CParametersConfig::GetInstance();
    config->SetAutoOrNormalMode(S8(payload[0]));
    config->ConfirmAutoOrNormalMode();
    if (withVersion)
    {
        config->SetApSendProtocolVersion(S8(payload[2]));
        config->ConfirmApSendProtocolVersion();
        if (withThrough)
        {
            config->SetApSendThroughVersionLow(payload + kMinAutoOrNormalThrough - kThroughVersionSize);
        }
    }
    return 0;
}

int NetworkMode(const unsigned char* payload, int n)
{
    // Both bytes are read: a one-byte payload would leave the order unknown.
    if (n < kMinNetworkMode)
    {
        return -1;
    }
    // Both bytes are handed over in one call as signed values.
    CParametersConfig::GetInstance()->ConfirmEthernetOr4GNet(S8(payload[0]), S8(payload[1]));
    return 0;
}

// Ten bytes is only a first gate; ReadAddress then checks each length against what is left. Both
// addresses are parsed and checked before any of the four values is set, and each confirm runs
// only after all four sets.
int ServerDestinations(const unsigned char* payload, int n, unsigned maxOuter, unsigned maxInner)
{
    if (n < kMinServerDestinations)
    {
        return -1;
    }
    CByteReader reader(payload, static_cast<size_t>(n));
    std::string outer;
    std::string inner;
    unsigned char outerPort[2] = {};
    unsigned char innerPort[2] = {};
    if (!ReadAddress(reader, maxOuter, outer, outerPort) || !ReadAddress(reader, maxInner, inner, innerPort))
    {
        // A length that leaves the payload, or a text that is no address:
        // nothing is stored.
        KYV_LOG_ERROR("server destinations refused: lengths or addresses not acceptable");
        return -1;
    }
    CParametersConfig* config = CParametersConfig::GetInstance();
    config->SetKyvLoraSendIpOuter(outer.c_str());
    config->SetKyvLoraSendPortOuter(outerPort);
    config->SetKyvLoraSendIpInner(inner.c_str());
    config->SetKyvLoraSendPortInner(innerPort);
    config->ConfirmKyvLoraSendPortOuter();
    config->ConfirmKyvLoraSendIpOuter();
    config->ConfirmKyvLoraSendPortInner();
    config->ConfirmKyvLoraSendIpInner();
    return 0;
}

} // namespace gateway_settings
