/*
 * Reads the master module's six version bytes. Run sends the fixed three-byte request up to kTries
 * times through CModuleExchange, rebooting both modules after each try that gets no bytes back,
 * then passes the last reply to Check. Check tests the length, the 89 53 header and the check
 * byte, and copies the version bytes out only when all three pass. Run then records the outcome in
 * the CParametersConfig singleton: a result code either way, and on success the version bytes, a
 * send-protocol version taken from them, and the bytes from offset 3 as the through version.
 */
#include "communication_2640/protocol/module_version_read.h"

#include "communication_2640/protocol/module_exchange.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/serial_exchange.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstring>
#include <string>

namespace {

constexpr unsigned char kVersionRequest[3] = {0x67, 0x46, 0xAD};
// Result codes written to the store and confirmed at once: 0 when the reply passed the check, 2
// when it did not.
constexpr unsigned char kVersionResultRead = 0;
constexpr unsigned char kVersionResultFailed = 2;

} // namespace

int CModuleVersionRead::Check(const unsigned char* reply, int length, unsigned char* version, bool strictSum)
{
    // The length is tested first, so a failed exchange (a result of 0 or below) is rejected here.
    // The header bytes are logged sign-extended, so 0x89 shows as ffffff89.
    if (length != kReplyLength || reply[0] != 0x89 || reply[1] != 0x53)
    {
        Logger::GetInstance()->logError(__FILE__, __LINE__, "handleKyvLoraVersionNew",
                                        "HandleKyvLoraVersionNew length false or header false! len = %d, header1 = %02x, header2 = %02x",
                                        length, static_cast<int>(static_cast<signed char>(reply[0])),
                                        static_cast<int>(static_cast<signed char>(reply[1])));
        return -1;
    }
    const unsigned char sum = SerialSum8(reply, kReplyLength - 1);
    const unsigned char check = reply[kReplyLength - 1];
    // Loose mode compares only whether each value is zero: a computed sum of 0x3C passes with a
    // check byte of 0x01 but fails with 0x00. Strict mode needs the exact byte.
    if (strictSum ? check != sum : (sum == 0) != (check == 0))
    {
        return -1;
    }
    std::memcpy(version, reply + 2, 6);
    return 0;
}

int CModuleVersionRead::Run(const SStyle& style, unsigned char* version, const std::function<void()>& rebootBoth)
{
    Logger* log = Logger::GetInstance();
    // Sized to the full reply and zeroed, so the logging and Check see nine defined bytes even
    // when no try got a reply.
    unsigned char reply[kReplyLength] = {};
    int result = -1;
    for (int attempt = 1; attempt <= kTries; ++attempt)
    {
        log->logDebug(style.file, __LINE__, "readKyvVersion",
                      "Get device version instruction datas: " + CDataConvertUtil::BytesToHexString(kVersionRequest, 3));
        // Cleared on each try, so bytes from an earlier partial reply cannot survive into a later
        // one.
        std::memset(reply, 0, sizeof(reply));
        result = CModuleExchange::Send(false, kVersionRequest, 3, reply, kReplyLength);
        // Any positive byte count ends the retries; the length and header are judged only
        // afterwards, by Check.
        if (result > 0)
        {
            log->logDebug(style.file, __LINE__, "readKyvVersion",
                          "Get device version return datas: " + CModuleExchange::ReplyHex(reply, result, kReplyLength) +
                              style.lengthSeparator + std::to_string(result));
            break;
        }
        log->logDebug(style.file, __LINE__, "readKyvVersion", "Get device version Error Retry = %d", attempt);
        // Runs after every failed try, the third included.
        rebootBoth();
    }
    log->logDebug(style.file, __LINE__, "readKyvVersion",
                  "Last Get device version return datas: " + CModuleExchange::ReplyHex(reply, result, kReplyLength) +
                      style.lengthSeparator + std::to_string(result));

    CParametersConfig* store = CParametersConfig::GetInstance();
    if (style.protocolVersionFirst)
    {
        log->logDebug(style.file, __LINE__, "readKyvVersion", "tmp_version =%d", store->GetApSendProtocolVersion());
    }
    // Check writes here rather than to the caller's buffer, so `version` is left untouched on
    // failure while the log can still show the bytes.
    unsigned char read[6] = {};
    const int checked = Check(reply, result, read, style.strictSum);
    if (style.logVersion)
    {
        log->logDebug(style.file, __LINE__, "readKyvVersion", "m_version_new = " + CDataConvertUtil::BytesToHexString(read, 6));
    }
    if (checked == 0)
    {
        std::memcpy(version, read, sizeof(read));
        store->SetGetKyvVersionResult(kVersionResultRead);
        store->ConfirmGetKyvVersionResult();
        store->SetSoftWareVersionNew(read);
        // Read back after SetSoftWareVersionNew, so it comes from the bytes just handed to the
        // store. The signed char cast makes values of 0x80 and above negative.
        store->SetApSendProtocolVersion(static_cast<signed char>(store->GetSoftWareVersion_1_New()));
        store->ConfirmApSendProtocolVersion();
        store->SetApSendThroughVersionLow(read + 3);
    }
    else
    {
        store->SetGetKyvVersionResult(kVersionResultFailed);
        store->ConfirmGetKyvVersionResult();
    }
    if (!style.protocolVersionFirst)
    {
        log->logDebug(style.file, __LINE__, "readKyvVersion", "tmp_version =%d", store->GetApSendProtocolVersion());
    }
    return checked;
}
