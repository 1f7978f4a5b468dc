// The classic and new request dispatcher: a server's answer on a one-shot
// exchange (send-protocol below 21) carries one request; its code, and for
// the radio, gate, alarm-LED and boot-loader requests its sub-code, pick the
// handler, and the reply is an acknowledgement, a negative one or a report.
#include "configurator/config_protocol.h"

#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "data_container/control_paras.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "net/net_protocol/netprotocol15.1/module_frames.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <cstring>
#include <string>

namespace {

using ConfiguratorConsole::kDebug;
using ConfiguratorConsole::kError;
using ConfiguratorConsole::kInfo;

// Request codes.
constexpr unsigned char kCodeWifiSniffer = 0xB1;
constexpr unsigned char kCodeKyvLora = 0xB2;
constexpr unsigned char kCodeFinishLink = 0xB4;
constexpr unsigned char kCodeAlarmLed = 0xB5;
constexpr unsigned char kCodeBootloader = 0xB6;

// Request kinds the dispatcher reports (they pick the acknowledgement's sub-code).
constexpr int kKindNone = 0;
// The status and mode rows carry no handler, and both dispatchers recognise a status row by its
// kind rather than by its sub-code, so a row's kind also decides whether RunRow sees it at all.
constexpr int kKindStatus = 11;
constexpr int kKindMode = 12;
constexpr int kKindFinishLink = 31;
constexpr int kKindVelkStatus = 43;
constexpr int kKindAlarmLed = 47;
constexpr int kKindAlarmLedStatus = 48;
constexpr int kKindBootloader = 49;
// A row that leaves the kind as it was.
constexpr int kKindUnchanged = -1;

// Classic and new layouts.
constexpr int kClassicHead = 12;
// The new head is 18 bytes against the classic 12. In both forms the request code stands four
// bytes and the sub-code three bytes before the payload: bytes 8 and 9 in the classic form, bytes
// 14 and 15 in the new one.
constexpr int kNewHead = 18;
constexpr unsigned char kClassicMark[2] = {0x49, 0x26};
constexpr unsigned char kNewMark[2] = {0x19, 0x18};
constexpr unsigned char kNewInnerMark[2] = {0x49, 0x27};
// The MAC ends just before the request code in each form: it starts at 2 ahead of the code at 8,
// and at 8 ahead of the code at 14.
constexpr int kClassicMacAt = 2;
constexpr int kNewMacAt = 8;

// Module families (hardware version byte 1, high nibble) and the module
// version from which the report carries the V53 fields.
constexpr unsigned char kFamilyMask = 0xF0;
constexpr unsigned char kFamilyV2 = 0x40;
constexpr unsigned char kFamilyWearable = 0x90;
constexpr unsigned char kFamilyV3 = 0xA0;
// This is checked against software byte 2 before any family test. A module reporting 0x53 or above
// takes the V3 or V3_1 layout whatever its family nibble says.
constexpr unsigned char kModuleVersionV53 = 0x53;
// Status layouts (BuildClassicStatus).
constexpr int kLayoutV2 = 1;
constexpr int kLayoutV3 = 2;
constexpr int kLayoutV3_1 = 3;
constexpr int kLayoutWearable = 4;
constexpr int kLayoutGate = 5;

// Alarm LED record and status frame.
constexpr int kAlarmLedMinimum = 16;
// The alarm-LED frame is these two bytes, the value and their 8-bit sum. For value 1 the sum is
// 0x66 + 0x6B + 0x01 = 0xD2.
constexpr unsigned char kAlarmLedHead[2] = {0x66, 0x6B};
constexpr unsigned char kAlarmLedStatusCode = 0xD7;
// The status frame is the copied header, the code at 8, the length bytes 00 00 04 at 9..11, the
// value at 12 and three zero bytes, which makes 16 bytes.
constexpr int kAlarmLedStatusLength = 16;

// Finish link: the version the server announces, whatever the form.
constexpr int kAnnouncedVersionAt = 18;

// This label goes with each frame queued for the master, so that the record logs it to the
// console.
const char* const kPushText = "Push back receive KYV-Lora datas:";

// It is read on every call, so a change of the send-protocol version moves the head check, the MAC
// position, the code and sub-code positions and the payload offset together.
bool NewForm()
{
    return CConfigProtocol::SendProtocolVersion() >= CConfigProtocol::kNewFormVersion;
}

// The cast to unsigned char comes first, so bytes of 0x80 and above stay positive. That lets 0xB2
// compare equal to kCodeKyvLora instead of turning into a negative char.
int At(const char* data, int offset)
{
    return static_cast<unsigned char>(data[offset]);
}

// One sub-code of the radio request.
using Handler = int (CConfigProtocol::*)(const char*, const int&);
// One row drives RunRow. The handler parses the request, reset has the module API reload its
// destinations afterwards, kind goes back to the caller, and the text fields only change console
// lines.
struct SubCodeRow
{
    int subCode;
    const char* name;
    Handler handler;  // null: the status report
    bool reset;       // the module API's destinations follow the new values
    // This is written to the caller's kind unless it is kKindUnchanged. The values kKindStatus and
    // kKindVelkStatus also send the row to a report path instead of RunRow.
    int kind;
    const char* entryName = nullptr;   // where the entry line's name differs
    const char* successLine = nullptr; // where the success line differs
    bool lowerUnpackage = false;       // "unpackage success"
};

// Sub-codes 0, 14, 17, 18 and anything above 25 have no row. FindRow then returns null and the
// request gets a negative acknowledgement.
const SubCodeRow kKyvLoraRows[] = {
    {1, "SUBCODE_KYV_LORA_STATUS", nullptr, false, kKindStatus},
    {2, "SUBCODE_KYV_LORA_MODE", nullptr, false, kKindMode},
    {3, "SUBCODE_KYV_LORA_PARA", &CConfigProtocol::UnpackageKyvLoraParaPublic, true, 13},
    {4, "SUBCODE_KYV_LORA_PARA_PRIVATE", &CConfigProtocol::UnpackageKyvLoraParaPrivate, true, 14},
    {5, "SUBCODE_KYV_LORA_ZIB_DETAIL", &CConfigProtocol::UnpackageKyvLoraZibDetail, false, 15},
    {6, "SUBCODE_KYV_LORA_LORA_PARA_V2", &CConfigProtocol::UnpackageKyvLoraParaPublicV2, true, 16, nullptr, nullptr,
     true},
    {7, "SUBCODE_KYV_LORA_ZIB_NO_SLEEP", &CConfigProtocol::UnpackageKyvLoraZibNoSleep, false, 17},
    {8, "SUBCODE_KYV_LORA_NUMBER", &CConfigProtocol::UnpackageKyvLoraNumber, false, 18},
    {9, "SUBCODE_KYV_LORA_LORA_PARA_ZIB_SNIFFER", &CConfigProtocol::UnpackageKyvLoraParaZibSniffer, true, 19, nullptr,
     nullptr, true},
    {10, "SUBCODE_KYV_LORA_WIRELESS_PARAS", &CConfigProtocol::UnpackageKyvLoraWirelessParas, false, 20},
    {11, "SUBCODE_KYV_LORA_ON_OFF_FLAG", &CConfigProtocol::UnpackageKyvLoraOnOffFlag, false, 41},
    {12, "SUBCODE_KYV_LORA_OUT_FLAG", &CConfigProtocol::UnpackageKyvLoraOutFlag, false, 42},
    {13, "SUBCODE_KYV_LORA_WIRELESS_PARAS_V53", &CConfigProtocol::UnpackageKyvLoraWirelessParasV53, false, 26},
    {15, "SUBCODE_KYV_LORA_RELEASE_ALARM_V53", &CConfigProtocol::UnpackageKyvLoraReleaseAlarmV53, false, 28,
     "SUBCODE_KYV_LORA_RELEASE_ALRAM_V53", "<DEBUG>\t<Configurator>\ttSUBCODE_KYV_LORA_RELEASE_ALARM_V53 success"},
    {16, "SUBCODE_KYV_LORA_CANCEL_RELEASE_ALARM_V53", &CConfigProtocol::UnpackageKyvLoraCancelReleaseAlarmV53, false,
     29, nullptr, "<DEBUG>\t<Configurator>\ttSUBCODE_KYV_LORA_CANCEL_RELEASE_ALARM_V53 success"},
    {19, "SUBCODE_KYV_LORA_UNIFIED_COMMAND_V53", &CConfigProtocol::UnpackageKyvLoraUnifiedCommand, false, kKindNone},
    {20, "SUBCODE_KYV_LORA_UNIFIED_COMMAND_AP_TRANSMIT", &CConfigProtocol::UnpackageKyvLoraUnifiedCommandAPTransmit,
     false, kKindNone},
    {21, "SUBCODE_KYV_LORA_ORVAKIMBLE_PARAS_V01", &CConfigProtocol::UnpackageKyvLoraOrvaKimbleWirelessParasV01, false, 53},
    {22, "SUBCODE_KYV_LORA_BASE_STATION_STATUS", &CConfigProtocol::UnpackageBaseStationStatus, false, 54, nullptr,
     "<DEBUG>\t<Configurator>\ttSUBCODE_KYV_LORA_BASE_STATOIN_STATUS success"},
    {23, "SUBCODE_KYV_LORA_SELF_CHECK_INTERVAL", &CConfigProtocol::UnpackageSelfCheckInterval, false, 55, nullptr,
     "<DEBUG>\t<Configurator>\ttSUBCODE_KYV_LORA_SELF_CHECK_INTERVAL success"},
    {24, "SUBCODE_KYV_LORA_CONFIG_OPEN_OR_CLOSE_2640_MODE", &CConfigProtocol::UnpackageConfigOpenOrClose2640Mode, false,
     kKindUnchanged},
    {25, "SUBCODE_KYV_LORA_AUTO_OR_NORMAL_MODE", &CConfigProtocol::UnpackageAutoOrNormalMode, false, kKindUnchanged},
};

// The gate model's radio requests.
const SubCodeRow kVelkRows[] = {
    {1, "SUBCODE_KYV_LORA_VELKV2_STATUS", nullptr, false, kKindVelkStatus},
    {7, "SUBCODE_KYV_LORA_VELKV2_PARA_V2", &CConfigProtocol::UnpackageKyvLoraVelkV2ParaPublicV2, false, 44},
    {8, "SUBCODE_KYV_LORA_VELKV2_LF_TRIGGER", &CConfigProtocol::UnpackageKyvLoraVelkV2LfTrigger, true, 45, nullptr,
     nullptr, true},
};

// This is a linear scan in table order. The first row with the sub-code is returned, and null
// means the table has no such row.
template <size_t N>
const SubCodeRow* FindRow(const SubCodeRow (&rows)[N], int subCode)
{
    for (const SubCodeRow& row : rows)
    {
        if (row.subCode == subCode)
        {
            return &row;
        }
    }
    return nullptr;
}

// The sub-code is printed in hex, so sub-code 21 shows as 15.
void EntryLine(const SubCodeRow& row)
{
    CConsoleOut::Printf("%s%s: %hx\n", kDebug, row.entryName != nullptr ? row.entryName : row.name,
                        static_cast<unsigned short>(row.subCode));
}

// A row's own success line replaces the default line only when the result is 0. A failure prints
// the row name followed by "failed".
void OutcomeLine(const SubCodeRow& row, int result)
{
    if (result == 0 && row.successLine != nullptr)
    {
        CConsoleOut::Line(row.successLine);
        return;
    }
    CConsoleOut::Printf("%s%s %s", kDebug, row.name, result == 0 ? "success\n" : "failed\n");
}

// The module API re-aims its report sockets at the new destinations.
int ResetModuleDestinations(const SubCodeRow& row)
{
    // It returns 0 whatever ResetParameter does, so once the handler has succeeded the row's
    // result stays 0.
    CKyvLoraApi::GetInstance()->ResetParameter(CParametersConfig::GetInstance()->GetKyvLoraParameters());
    CConsoleOut::Printf("%s%s %s success\n", kDebug, row.name, row.lowerUnpackage ? "unpackage" : "Unpackage");
    return 0;
}

// The request's head: the form the send-protocol version selects, this
// gateway's MAC and length fields that match the packet.
bool HeadFits(const char* data, int len)
{
    // Both forms compare lengths taken big-endian from the head with the real packet length. A
    // request that does not match gets no reply at all.
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (!NewForm())
    {
        // Classic form: the mark is at 0..1 and bytes 10..11 give the payload length. A 20-byte
        // request needs 00 08 there.
        return len >= kClassicHead && std::memcmp(p, kClassicMark, 2) == 0 &&
               p[10] * 256 + p[11] == len - kClassicHead;
    }
    // New form: the mark is at 0..1, byte 2 is zero, bytes 3..4 count everything after the first
    // five bytes, the inner mark is at 5..6 and bytes 16..17 give the payload length. A 24-byte
    // request needs 00 13 at 3..4 and 00 06 at 16..17.
    return len >= kNewHead && std::memcmp(p, kNewMark, 2) == 0 && p[2] == 0 && p[3] * 256 + p[4] == len - 5 &&
           std::memcmp(p + 5, kNewInnerMark, 2) == 0 && p[16] * 256 + p[17] == len - kNewHead;
}

} // namespace

// This is public so that the settings handlers read the payload where the current form puts it: at
// 12 in the classic form and 18 in the new one.
int CConfigProtocol::ClassicPayloadOffset()
{
    return NewForm() ? kNewHead : kClassicHead;
}

int CConfigProtocol::Unpackage(const char* data, const int& len, int& kind, char* out, int& outlen)
{
    // outlen starts at -1, so every early refusal leaves the caller nothing to send. Only the
    // paths that build an acknowledgement, a negative one or a report replace it.
    outlen = -1;
    // A null packet or a head that does not fit is dropped without a negative acknowledgement, and
    // kind is left as the caller passed it.
    if (data == nullptr || !HeadFits(data, len))
    {
        CConsoleOut::Printf("%sRequest of %d bytes without a %s head, ignored\n", kError, len,
                            NewForm() ? "new" : "classic");
        return -1;
    }
    // The identity is taken once, so the MAC check and the version check below both use the same
    // values.
    const Identity identity = Snapshot();
    const int macAt = NewForm() ? kNewMacAt : kClassicMacAt;
    // A request meant for another gateway's MAC is ignored silently: there is no reply and kind is
    // left untouched.
    if (std::memcmp(data + macAt, identity.mac, sizeof(identity.mac)) != 0)
    {
        CConsoleOut::Printf("%sRequest for MAC %s, not this gateway's, ignored\n", kError,
                            CDataConvertUtil::BytesToHexString(data + macAt, 6).c_str());
        return -1;
    }
    const int code = At(data, ClassicPayloadOffset() - 4);
    switch (code)
    {
    // This request is accepted, but outlen stays -1 and kind is not set, so the server gets no
    // answer.
    case kCodeWifiSniffer:
        CConsoleOut::Printf("%sCODE_WIFI_SNIFFER: %hx\n", kDebug, static_cast<unsigned short>(code));
        return 0;
    case kCodeKyvLora:
        CConsoleOut::Printf("%sCODE_KYV_LORA: %hx\n", kDebug, static_cast<unsigned short>(code));
        // Without hardware byte 1 no family is known, so the radio request is refused with no
        // reply and kind left as it was.
        if (identity.hw[1] == 0)
        {
            CConsoleOut::Line(std::string("<Error>\t<Configurator>\t") + "Version false, can not unpackage frame!");
            return -1;
        }
        // The gate model uses its own, smaller sub-code table. Every other model uses
        // kKyvLoraRows.
        return IsVelkV2() ? UnpackageKyvLoraVelkV2(data, len, kind, out, outlen)
                          : UnpackageKyvLora(data, len, kind, out, outlen);
    case kCodeFinishLink:
        CConsoleOut::Printf("%sCODE_FINISH_LINK: %hx\n", kDebug, static_cast<unsigned short>(code));
        // The announced version is stored before the reply. The finish link is always
        // acknowledged, because the return value is not looked at.
        UnpackageComparaApVersion(data, len);
        kind = kKindFinishLink;
        GetAck(kKindFinishLink, out, outlen);
        return 0;
    case kCodeAlarmLed:
        CConsoleOut::Printf("%sCODE_ALARM_LED: %hx\n", kDebug, static_cast<unsigned short>(code));
        return UnpackageAlarmLedControl(data, len, kind, out, outlen);
    case kCodeBootloader:
        CConsoleOut::Printf("%sCODE_BOOTLOADER: %hx\n", kDebug, static_cast<unsigned short>(code));
        return UnpackageBootloader(data, len, kind, out, outlen);
    default:
        // An unknown request code gets a negative acknowledgement and kind 0, unlike the MAC and
        // head refusals above, which answer nothing.
        kind = kKindNone;
        GetNack(kKindNone, out, outlen);
        CConsoleOut::Line(std::string(kError) + "Failed to unpackage header1!");
        return -1;
    }
}

namespace {

// The shared walk of a sub-code row: handler, reset, answer, kind.
int RunRow(CConfigProtocol& protocol, const SubCodeRow& row, const char* data, int len, int& kind, char* out,
           int& outlen)
{
    // This is the order for every handled row: entry line, handler, destination reset, answer,
    // outcome line, kind. The status rows never come here.
    EntryLine(row);
    int result = -1;
    if (row.handler != nullptr)
    {
        result = (protocol.*row.handler)(data, len);
        // The reset runs only after a successful parse, so a refused request leaves the module
        // API's destinations as they were.
        if (result == 0 && row.reset)
        {
            result = ResetModuleDestinations(row);
        }
    }
    if (result == 0)
    {
        // The acknowledgement is always built with kind 0. The row's kind only reaches the caller
        // through the kind argument.
        protocol.GetAck(kKindNone, out, outlen);
        OutcomeLine(row, result);
    }
    else
    {
        protocol.GetNack(kKindNone, out, outlen);
        if (row.handler == nullptr)
        {
            // The mode request has no handler at all.
            CConsoleOut::Printf("%s%s failed!\n", kDebug, row.name);
        }
        else
        {
            OutcomeLine(row, result);
        }
    }
    // Rows 24 and 25 leave the caller's kind at whatever value it had on entry.
    if (row.kind != kKindUnchanged)
    {
        kind = row.kind;
    }
    return result;
}

} // namespace

int CConfigProtocol::UnpackageKyvLora(const char* data, const int& len, int& kind, char* out, int& outlen)
{
    outlen = -1;
    // The sub-code sits at byte 9 in the classic form and at byte 15 in the new one.
    const int at = ClassicPayloadOffset() - 3;
    const int subCode = At(data, at);
    const SubCodeRow* row = FindRow(kKyvLoraRows, subCode);
    if (row == nullptr)
    {
        kind = kKindNone;
        GetNack(kKindNone, out, outlen);
        CConsoleOut::Line(std::string(kError) + "In Kyv Lora Failed to unpackage header2 KYV-Lora!");
        return -1;
    }
    // The status row answers with a report instead of an acknowledgement, so it bypasses RunRow.
    if (row->kind == kKindStatus)
    {
        EntryLine(*row);
        // ClassicStatusReport returns 0 without building anything for a module that is below V53
        // and of an unknown family, which is why outlen is checked as well.
        const int result = ClassicStatusReport(out, outlen);
        if (result == 0 && outlen <= 0)
        {
            // Not a success: the server hears nothing.
            CConsoleOut::Printf("%s%s: no report for this module family, nothing answered\n", kDebug, row->name);
        }
        else
        {
            OutcomeLine(*row, result);
        }
        // Kind is set to status whatever the result, including when no report was built.
        kind = kKindStatus;
        return result;
    }
    return RunRow(*this, *row, data, len, kind, out, outlen);
}

int CConfigProtocol::UnpackageKyvLoraVelkV2(const char* data, const int& len, int& kind, char* out, int& outlen)
{
    outlen = -1;
    // The gate's fields stand where the request's own form puts them.
    const int subCode = At(data, ClassicPayloadOffset() - 3);
    const SubCodeRow* row = FindRow(kVelkRows, subCode);
    if (row == nullptr)
    {
        kind = kKindNone;
        GetNack(kKindNone, out, outlen);
        CConsoleOut::Line(std::string(kError) + "In Kyv Lora Velkv2 Failed to unpackage header2 KYV-Lora!");
        return -1;
    }
    // The gate always answers with the gate layout, whatever its family nibble and module version.
    if (row->kind == kKindVelkStatus)
    {
        EntryLine(*row);
        const int result = BuildClassicStatus(kLayoutGate, out, outlen);
        OutcomeLine(*row, result);
        kind = kKindVelkStatus;
        return result;
    }
    return RunRow(*this, *row, data, len, kind, out, outlen);
}

int CConfigProtocol::ClassicStatusReport(char* out, int& outlen)
{
    const Identity identity = Snapshot();
    const unsigned char family = identity.hw[1] & kFamilyMask;
    const unsigned char moduleVersion = identity.sw[2];
    // The V53 branch pauses the serial thread, reads from the module, then builds the V3 or V3_1
    // report.
    if (moduleVersion >= kModuleVersionV53)
    {
        CKyvLoraApi* api = CKyvLoraApi::GetInstance();
        // The module reads take the master's line: the serial thread pauses
        // around them, so two threads never share the link.
        const bool serialRan = api->GetKyvThreadFlagStatus() != 0;
        if (serialRan)
        {
            api->DestroyKyvLoraSerial();
        }
        api->ReadInstructionList();
        api->ReadBaseStationStatus();
        if (serialRan)
        {
            api->StartKyvLoraSerial();
        }
        // The serial thread is checked again after the reads. If it is still not running, for
        // example because it was not running on entry, StartKyvLora is called.
        if (api->GetKyvThreadFlagStatus() == 0)
        {
            CConsoleOut::Line(std::string(kInfo) + "In Configurator Protocol Kyv have be killed all , now start all !");
            api->StartKyvLora();
        }
        const unsigned v = SendProtocolVersion();
        // V3_1 is used only for send-protocol versions from kNewFormVersion up to but not
        // including kFramedFormVersion. Every other V53 module gets V3.
        return BuildClassicStatus(v >= kNewFormVersion && v < kFramedFormVersion ? kLayoutV3_1 : kLayoutV3, out,
                                  outlen);
    }
    if (family == kFamilyV2)
    {
        return BuildClassicStatus(kLayoutV2, out, outlen);
    }
    if (family == kFamilyWearable)
    {
        return BuildClassicStatus(kLayoutWearable, out, outlen);
    }
    if (family == kFamilyV3)
    {
        return BuildClassicStatus(kLayoutV3, out, outlen);
    }
    // A module below V53 whose family is none of the three gets only this log line and a result of
    // 0, with outlen still -1.
    CConsoleOut::Printf("%sIn Subcode kyv lora status but not V53 and V52 and Orvakimble.Software_version = %s\n", kDebug,
                        CDataConvertUtil::BytesToHexString(identity.sw, 4).c_str());
    return 0;
}

int CConfigProtocol::UnpackageAlarmLedControl(const char* data, const int& len, int& kind, char* out, int& outlen)
{
    outlen = -1;
    const int subCode = At(data, ClassicPayloadOffset() - 3);
    // Sub-code 0 forwards the on/off value to the module. Sub-code 1 answers from the stored value
    // without touching the module.
    if (subCode == 0)
    {
        CConsoleOut::Printf("%sSUBCODE_ALARM_LED_CONTROL:%hx\n", kDebug, static_cast<unsigned short>(subCode));
        const int result = UnpackageAlarmLedControlOnOffFlag(data, len);
        if (result == 0)
        {
            GetAck(kKindNone, out, outlen);
            CConsoleOut::Line(std::string(kDebug) + "SUBCODE_ALARM_LED_CONTROL success");
        }
        else
        {
            GetNack(kKindNone, out, outlen);
            CConsoleOut::Line(std::string(kDebug) + "SUBCODE_ALARM_LED_CONTROL failed");
        }
        // Kind is 47 whether the forward succeeded or not, and the reply is an acknowledgement or
        // a negative one accordingly.
        kind = kKindAlarmLed;
        return result;
    }
    if (subCode == 1)
    {
        CConsoleOut::Printf("%sSUBCODE_ALARM_LED_CONTROL_STATUS: %hx\n", kDebug, static_cast<unsigned short>(subCode));
        // The report is built from the raw value held in the parameter store, not read back from
        // the module.
        const int result =
            GetAlarmLedControlStatus(CParametersConfig::GetInstance()->GetKyvLoraParameters().m_alarmLedControlRaw, out,
                                     outlen);
        CConsoleOut::Line(std::string(kDebug) + "SUBCODE_ALARM_LED_CONTROL_STATUS " +
                          (result == 0 ? "success" : "failed"));
        kind = kKindAlarmLedStatus;
        return result;
    }
    // Any other sub-code gets a negative acknowledgement and kind 0.
    kind = kKindNone;
    GetNack(kKindNone, out, outlen);
    CConsoleOut::Line(std::string(kError) + "In Alarm Led Control Failed to unpackage header2 !");
    return -1;
}

int CConfigProtocol::UnpackageAlarmLedControlOnOffFlag(const char* data, const int& len)
{
    const int at = ClassicPayloadOffset();
    // The check is payload offset plus 4: a classic request of 15 bytes is refused and one of 16
    // bytes passes.
    if (len < at + kAlarmLedMinimum - kClassicHead)
    {
        return -1;
    }
    // The value byte is the first payload byte, at 12 in the classic form or 18 in the new one.
    const unsigned char value = static_cast<unsigned char>(data[at]);
    module_frames::Frame frame = {kAlarmLedHead[0], kAlarmLedHead[1], value};
    frame.push_back(static_cast<unsigned char>(frame[0] + frame[1] + frame[2]));
    // One record with kind 47 carries the single summed frame to the master.
    CModuleRecord record(static_cast<ServerPacketType>(kKindAlarmLed), true);
    record.Add(frame, kPushText, CModuleRecord::Log::Console);
    record.Push();
    return 0;
}

int CConfigProtocol::GetAlarmLedControlStatus(int alarmLedControl, char* out, int& outlen)
{
    // Bytes before index 8 are left to CopyHeader, and bytes 8..15 are filled here. A stored value
    // of 1 gives D7 00 00 04 01 00 00 00.
    auto* frame = reinterpret_cast<unsigned char*>(out);
    CopyHeader(out);
    frame[8] = kAlarmLedStatusCode;
    frame[9] = 0;
    frame[10] = 0;
    frame[11] = 4;
    frame[12] = static_cast<unsigned char>(alarmLedControl);
    std::memset(frame + 13, 0, 3);
    outlen = kAlarmLedStatusLength;
    return 0;
}

int CConfigProtocol::UnpackageBootloader(const char* data, const int& len, int& kind, char* out, int& outlen)
{
    outlen = -1;
    // Only sub-code 0 is handled here, and any other value is logged in hex and refused.
    const int subCode = At(data, ClassicPayloadOffset() - 3);
    if (subCode == 0)
    {
        CConsoleOut::Printf("%sSUBCODE_UPDATA_COMMAND: %hx\n", kDebug, static_cast<unsigned short>(subCode));
        const int result = UnpackageBootloaderUpdataCommand(data, len);
        if (result == 0)
        {
            GetAck(kKindNone, out, outlen);
            CConsoleOut::Line(std::string(kDebug) + "SUBCODE_UPDATA_COMMAND success");
        }
        else
        {
            GetNack(kKindNone, out, outlen);
            CConsoleOut::Line(std::string(kDebug) + "SUBCODE_UPDATA_COMMAND failed");
        }
        // Kind is 49 whether the update command succeeded or failed.
        kind = kKindBootloader;
        return result;
    }
    kind = kKindNone;
    GetNack(kKindNone, out, outlen);
    CConsoleOut::Printf("%sIn UnpackageBootloader Unknow to unpackage header2 ! %hx\n", kError,
                        static_cast<unsigned short>(subCode));
    return -1;
}

int CConfigProtocol::UnpackageComparaApVersion(const char* data, const int& len)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    const int current = static_cast<int>(SendProtocolVersion());
    int unset = -1;
    // Each stored version is seeded from the current send-protocol version only while it still
    // holds -1. Later finish links change it only through the assignments below.
    m_outer_send_version.compare_exchange_strong(unset, current);
    unset = -1;
    m_inner_send_version.compare_exchange_strong(unset, current);
    // Only in mode 0 does a finish link set the AP send-protocol version. In mode 1
    // UnpackageAutoOrNormalMode writes it straight from the request.
    if (store->GetAutoOrNormalMode() == 0)
    {
        // A mark of 1 stands for the outer heartbeat and 2 for the inner one. Any other mark, or a
        // packet of 18 bytes or fewer, stores nothing.
        const int mark = store->GetOuterOrInnerHeart();
        // A finish link too short to name a version stores nothing.
        const bool named = data != nullptr && len > kAnnouncedVersionAt;
        const signed char announced = named ? static_cast<signed char>(data[kAnnouncedVersionAt]) : 0;
        if (named && mark == 1)
        {
            m_outer_send_version = announced;
            CConsoleOut::Printf("%sOuterHeartApSendProtocolVersion: %2X\n", kInfo, static_cast<unsigned char>(announced));
        }
        else if (named && mark == 2)
        {
            m_inner_send_version = announced;
            CConsoleOut::Printf("%sInnerHeartApSendProtocolVersion: %2X\n", kInfo, static_cast<unsigned char>(announced));
        }
        else
        {
            CConsoleOut::Line(std::string(kDebug) + "Is Not Heart Beat Code Finish Message!!!");
        }
        // The lower of the two versions, compared as signed bytes, goes to the store. With outer
        // 0x15 and inner 0x12, 0x12 is stored.
        const int outer = static_cast<signed char>(m_outer_send_version.load());
        const int inner = static_cast<signed char>(m_inner_send_version.load());
        store->SetApSendProtocolVersion(static_cast<signed char>(outer < inner ? outer : inner));
        store->ConfirmApSendProtocolVersion();
    }
    // The mark is cleared on every call, in either mode. A finish link with no new mark set takes
    // the "not heart beat" branch.
    store->SetOuterOrInnerHeart(0);
    return 0;
}

