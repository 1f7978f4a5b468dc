#ifndef KYV_COMMUNICATION_2640_PROTOCOL_MODULE_VERSION_READ_H
#define KYV_COMMUNICATION_2640_PROTOCOL_MODULE_VERSION_READ_H

#include <functional>

// The master module's version read (67 46 AD), shared by the protocol front
// and the engine; they differ only in log texts and in where the version
// bytes are kept.
class CModuleVersionRead
{
public:
    struct SStyle
    {
        const char* file;            // source named by the log lines
        const char* lengthSeparator; // before the reply length
        bool logVersion;             // "m_version_new = " after the check
        bool protocolVersionFirst;   // "tmp_version" before the check
        bool strictSum;              // the check byte must be the sum
    };

    // The reply check: exactly 9 bytes, 89 53, and the check byte the sum of
    // bytes 0 to 7 (strict), or zero exactly when that sum is zero. The six
    // version bytes go to `version` only on success. 0 or -1.
    static int Check(const unsigned char* reply, int length, unsigned char* version, bool strictSum);

    // Up to three tries, each failed one followed by both reboots; then the
    // check and the store's version result, versions and send-protocol
    // version. `version` receives the bytes only on success. 0 or -1.
    static int Run(const SStyle& style, unsigned char* version, const std::function<void()>& rebootBoth);

    static constexpr int kTries = 3;
    static constexpr int kReplyLength = 9;
};

#endif
