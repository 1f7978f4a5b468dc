// The framed request dispatcher: every frame a server sends on slot 1, 2 or
// 3 after decryption. Responses (codes 1 to 5) update the service's state;
// requests (0x51 to 0x70) run their handler and get the immediate reply.
// Every byte read is inside the frame; a reply is numbered only when built.
#include "configurator/config_protocol.h"

#include "configurator/configurator_api.h"
#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "configurator/system_time.h"
#include "data_container/control_paras.h"
#include "net/net_protocol/netprotocol15.1/module_frames.h"
#include "start_app/restart_script.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

using Request = CConfigProtocol::SFramedRequest;

// Incoming frames are always read at the plain-form offset, whatever the gateway's own form; only
// WriteReply chooses between the MAC and plain offsets, and only for the reply head.
constexpr size_t kCodeOffset = CConfigProtocol::kCodeOffsetPlain;
// UnpackageThrough reads the direction and version bytes only after checking the frame length
// against kPayloadOffset, so both lie inside the frame.
constexpr size_t kDirectionOffset = kCodeOffset + 1;
constexpr size_t kVersionOffset = kCodeOffset + 2;
// The check is version < 2, so version 2 or higher is refused.
constexpr unsigned char kAcceptedVersions = 2; // 0 and 1
// Codes below 0x50 must arrive with this direction, and every reply the dispatcher writes is sent
// with it.
constexpr unsigned char kResponse = 1;
// Codes 0x50 and above must arrive with this direction; for example, a 0x52 frame with direction 1
// prints the row's error line and gets no reply.
constexpr unsigned char kRequest = 0;

// Run-message response: the server time at 22 to 27.
constexpr int kTimeOffset = 22;
// With the offset of 22, a run-message response needs at least 28 bytes, or
// HandleRunMessageResponse refuses it; Bytes6ToUint64 turns the six bytes into one stamp.
constexpr int kTimeLength = 6;
// This is compared with the master marker that GetRunMesegeInfo returns; a match sets the clocks
// and queues the time for the master module.
constexpr unsigned char kRunMarkerMaster = 0;
// This is compared with the slave marker from GetRunMesegeInfo; a match queues the same time
// record for the slave module.
constexpr unsigned char kRunMarkerSlave = 1;

// AES request value: 0xF0 switches encryption on (state 2).
constexpr unsigned char kAesOn = 0xF0;
// AesValue passes this to SetAESKeyRequest only when the first payload byte is exactly 0xF0.
constexpr unsigned char kAesStateOn = 2;
// Any other first payload byte gives this state, so 0x00 and 0x0F both switch encryption off.
constexpr unsigned char kAesStateOff = 0;

// This two-byte body is used by the ResultPair, Fixed and Final replies, and Echo uses its first
// byte as the leading 01.
const unsigned char kResultOk[2] = {0x01, 0x00};
// This two-byte body is sent for a negative handler result under ResultPair, and under Echo when
// the handler fails or the echo does not fit.
const unsigned char kResultFailed[2] = {0x00, 0x00};

// The first run-message response that finds the master's run message sets the
// clocks; later ones only pass the time to the modules.
std::atomic<bool> g_setTimeFlag{false};

// What follows code, direction and version in a code's reply.
enum class EReply
{
    None,       // no reply
    Ack,        // nothing more
    ResultPair, // 01 00 / 00 00 by the handler's result
    Fixed,      // 01 00
    Final,      // direction 2, 01 00; only when the handler succeeded
    Echo,       // 01 and the request payload, or 00 00
    Own,        // the handler writes the whole reply
};

// UnpackageThrough keeps one row per accepted code and drives every step by it: direction check,
// version handling, handler, reply form, log lines and after hook.
struct SRow
{
    // FindRow returns the first row with this code, so each code should appear only once.
    unsigned char code;
    // UnpackageThrough prints this prefix followed by the direction, socket key and version once
    // the direction and version checks pass.
    const char* info;
    // UnpackageThrough prints this prefix with the received direction when it does not match the
    // code's kind.
    const char* error;
    bool versionFirst; // a refused version gives the version line alone
    EReply reply;
    // The handler's return value picks the reply body and the log line; kNotHandled suppresses the
    // reply, both log lines and the after hook.
    CConfigProtocol::FramedHandler handler; // null: not built, not answered
    const char* success;                    // line after a handler result >= 0
    const char* failure;                    // line (with the result) after a negative one
    // UnpackageThrough calls this last, once the reply and log lines are done, and passes the
    // handler's result whether it is positive or negative.
    void (*after)(Request& request, int result);
};

// The response rows 0x01 and 0x05 only need the info line, so this handler returns 0, and their
// None reply sends nothing.
int LogOnly(CConfigProtocol&, Request&)
{
    return 0;
}

// The key is copied straight out of the frame, so the frame must reach kKeyOffset + kKeyLength;
// the socket key, narrowed to one byte, decides which slot's key is stored.
int KeyResponse(CConfigProtocol&, Request& request)
{
    if (request.length < static_cast<int>(CConfigProtocol::kKeyOffset + CConfigProtocol::kKeyLength))
    {
        // Row 0x02 has no failure text, so this is the only line that reports the short frame.
        CConsoleOut::Printf("%sKey response of %d bytes holds no whole key, none stored\tsocket_key = %d\n",
                            ConfiguratorConsole::kError, request.length, request.key);
        return -1;
    }
    CParametersConfig::GetInstance()->SetAESKey(request.frame + CConfigProtocol::kKeyOffset, static_cast<unsigned char>(request.key));
    return 0;
}

// This marks the slot's heartbeat as alive; row 0x03 has no reply and no success or failure text,
// so the returned value shows only if it equals kNotHandled.
int HeartbeatResponse(CConfigProtocol&, Request& request)
{
    return CConfiguratorApi::GetInstance()->SetHeartAliveFlag(static_cast<unsigned char>(request.key), true);
}

// The alive flag is set before the time check, so even a response too short to carry a time keeps
// the slot marked alive.
int RunMessageResponse(CConfigProtocol& protocol, Request& request)
{
    CConfiguratorApi::GetInstance()->SetRunMessageAliveFlag(static_cast<unsigned char>(request.key), true);
    return protocol.HandleRunMessageResponse(request);
}

// The Unpackage handlers take char bytes, so the unsigned payload pointer is reinterpreted without
// any copy.
const char* PayloadOf(const Request& request)
{
    return reinterpret_cast<const char*>(request.payload);
}

// The setting and module requests: their handler with the payload.
template <int (CConfigProtocol::*Handler)(const char*, const int&)>
int Payload(CConfigProtocol& protocol, Request& request)
{
    // The member is called through the template's pointer, with the payload starting at
    // kPayloadOffset and the count passed by reference to request.payloadLength.
    return (protocol.*Handler)(PayloadOf(request), request.payloadLength);
}

// The 4G support flag must be exactly 1; otherwise the handler returns -1, and row 0x64 then
// replies 00 00 and prints its failure line with -1.
int NetWorkMode(CConfigProtocol& protocol, Request& request)
{
    if (CParametersConfig::GetInstance()->GetIsSupport4G() == 1)
    {
        return protocol.UnpackageNetWorkModeThrough(PayloadOf(request), request.payloadLength);
    }
    CConsoleOut::Line("\nHandle Net Work Mode Not support 4G so Config Failed");
    return -1;
}

// Returning 0 lets row 0x65 send its fixed 01 00 reply; the reboot itself runs later, in
// RebootAfterReply.
int Reboot(CConfigProtocol&, Request&)
{
    return 0;
}

// This runs as the after hook of row 0x65, when the reply bytes are already in request.reply; it
// ignores both the request and the result.
void RebootAfterReply(Request&, int)
{
    CConsoleOut::Printf("%sReboot AP Success!\n", ConfiguratorConsole::kInfo);
    // The receive path sends the reply once this returns, while the board goes down.
    RunBoardReboot();
}

// The hook runs whatever the handler returned, so the data destination is refreshed even after a
// failed 0x52 setting.
void ReopenDataSlot(Request&, int)
{
    CConfiguratorApi::GetInstance()->UpdateDatasDesAddr();
}

// An empty payload returns kNotHandled, so no reply is sent; any payload of at least one byte gets
// an Ack, whether SetAESKeyRequest succeeds or not.
int AesValue(CConfigProtocol&, Request& request)
{
    if (request.payloadLength < 1)
    {
        return CConfigProtocol::kNotHandled;
    }
    return CParametersConfig::GetInstance()->SetAESKeyRequest(request.payload[0] == kAesOn ? kAesStateOn
                                                                                           : kAesStateOff);
}

// Only 0 and 1 are accepted; a payload of 02 returns -1, and row 0x70's Final reply then sends
// nothing at all.
int SelectProtocol(CConfigProtocol&, Request& request)
{
    if (request.payloadLength < 1 || request.payload[0] > 1)
    {
        return -1;
    }
    return CParametersConfig::GetInstance()->SetNetConnectMode(request.payload[0]);
}

// Status (0x51): fresh command counts and base station status (and, for
// model 'E', the frequencies) from the modules while their serial thread
// stands still, then the report of the active set.
int StatusRequest(CConfigProtocol& protocol, Request& request)
{
    // Row 0x51 is EReply::Own, so the dispatcher writes no reply after this returns, and a
    // negative result prints the row's failure line.
    return protocol.HandleStatusRequest(request);
}

// The raw payload and the socket key go to the bootloader handler; row 0x60 acknowledges at once,
// and the final result follows later under code 0x60 through GetThroughAck.
int RadioImageRequest(CConfigProtocol& protocol, Request& request)
{
    return protocol.UnpackageBootloaderUpdataCommandThrough(request.payload, request.payloadLength, request.key);
}

// This works like RadioImageRequest for row 0x66; its later final result carries no module
// selector.
int GatewayUpgradeRequest(CConfigProtocol& protocol, Request& request)
{
    return protocol.UnpackageConfigAPSystemUpgradeThrough(request.payload, request.payloadLength, request.key);
}

// Row order does not matter to FindRow. Codes missing from this table, such as 0x68 or 0x5A, are
// logged as unknown and get no reply. All five response rows use EReply::None, so the gateway
// never answers a server's response.
const SRow kRows[] = {
    {0x01, "<INFO>\t<Configurator>\tIn Data Upload GET Respond = ",
     " <ERROR>\t<Configurator>\tIn Data Upload GET Respond Error = ", false, EReply::None, LogOnly, nullptr, nullptr,
     nullptr},
    {0x02, "<INFO>\t<Configurator>\t In AES GET Respond = ", " <ERROR>\t<Configurator>\tIn AES GET Respond Error = ",
     false, EReply::None, KeyResponse, nullptr, nullptr, nullptr},
    {0x03, "<INFO>\t<Configurator>\t In Heart Beat GET Respond = ",
     " <ERROR>\t<Configurator>\tIn Heart Beat GET Respond Error = ", false, EReply::None, HeartbeatResponse, nullptr,
     nullptr, nullptr},
    {0x04, "<INFO>\t<Configurator>\t In Kyv run message  GET Respond = ",
     " <ERROR>\t<Configurator>\tIn Kyv Status GET Respond Error = ", true, EReply::None, RunMessageResponse, nullptr,
     nullptr, nullptr},
    {0x05, "<INFO>\t<Configurator>\t In Bootloader GET Respond = ",
     " <ERROR>\t<Configurator>\tIn Bootloader GET Respond Error = ", false, EReply::None, LogOnly, nullptr, nullptr,
     nullptr},
    {0x51, "<INFO>\t<Configurator>\t In Kyv Status GET Request = ",
     " <ERROR>\t<Configurator>\tIn Kyv Status GET Request Error = ", true, EReply::Own, StatusRequest, nullptr,
     "\tHandle Kyv Status Length Error, ret = ", nullptr},
    {0x52, "<INFO>\t<Configurator>\t In Kyv Config datas send destination GET Request = ",
     " <ERROR>\t<Configurator>\tIn Kyv Config datas send destination GET Request Error = ", true, EReply::ResultPair,
     Payload<&CConfigProtocol::UnpackageKyvLoraSendDestination>, "<INFO>\t<Configurator>\tConfig Send Destination Success!",
     "\tHandle Send Destination Length Error, ret = ", ReopenDataSlot},
    {0x53, "<INFO>\t<Configurator>\t In Kyv Config Wireless GET Request = ",
     " <ERROR>\t<Configurator>\tIn Kyv Config Wireless GET Request Error = ", true, EReply::Ack,
     Payload<&CConfigProtocol::UnpackageKyvLoraWirelessParasThrough>, nullptr, "\tHandle Wireless Length Error, ret = ",
     nullptr},
    {0x54, "<INFO>\t<Configurator>\t In Kyv Config Work Mode GET Request = ",
     " <ERROR>\t<Configurator>\tIn Kyv Config Work Mode GET Request Error = ", true, EReply::Ack,
     Payload<&CConfigProtocol::UnpackageKyvLoraWorkModeThrough>, nullptr, nullptr, nullptr},
    {0x55, "<INFO>\t<Configurator>\t In Unified Download GET Request = ",
     " <ERROR>\t<Configurator>\tIn Unified Download GET Request Error = ", false, EReply::Ack,
     Payload<&CConfigProtocol::UnpackageKyvLoraUnifiedCommandAPTransmitThrough>, nullptr, nullptr, nullptr},
    {0x56, "<INFO>\t<Configurator>\t In Config Status GET Request = ",
     " <ERROR>\t<Configurator>\tIn Config Status GET Request Error = ", false, EReply::Ack,
     Payload<&CConfigProtocol::UnpackageBaseStationStatusThrough>, nullptr, nullptr, nullptr},
    {0x57, "<INFO>\t<Configurator>\t In Config Self Check Interval GET Request = ",
     " <ERROR>\t<Configurator>\tIn Config Self Check Interval GET Request Error = ", false, EReply::Ack,
     Payload<&CConfigProtocol::UnpackageSelfCheckIntervalThrough>, nullptr, nullptr, nullptr},
    {0x58, "<INFO>\t<Configurator>\t In Close Config Wireless GET Request = ",
     " <ERROR>\t<Configurator>\tIn Close Config Wireless GET Request Error = ", false, EReply::ResultPair,
     Payload<&CConfigProtocol::UnpackageConfigOpenOrClose2640ModeThrough>, "<INFO>\t<Configurator>\tConfig How to Close Wireless Success!",
     "\tHandle How to Close Wireless Length Error, ret = ", nullptr},
    {0x59, "<INFO>\t<Configurator>\t In Config Auto Or Normal Mode GET Request = ",
     " <ERROR>\t<Configurator>\tIn Config Auto Or Normal Mode GET Request Error = ", false, EReply::ResultPair,
     Payload<&CConfigProtocol::UnpackageAutoOrNormalModeThrough>, "<INFO>\t<Configurator>\tConfig Auto Or Normal Success!",
     "\tHandle Auto Or Normal Length Error, ret = ", nullptr},
    {0x60, "<INFO>\t<Configurator>\t In Config Bootloader GET Request = ",
     " <ERROR>\t<Configurator>\tIn Config Bootloader GET Request Error = ", false, EReply::Ack, RadioImageRequest,
     nullptr, nullptr, nullptr},
    {0x61, "<INFO>\t<Configurator>\t In Config Kyv Power GET Request = ",
     " <ERROR>\t<Configurator>\tIn Config Kyv Power GET Request Error = ", false, EReply::Ack,
     Payload<&CConfigProtocol::UnpackagePowerModeThrough>, nullptr, nullptr, nullptr},
    {0x62, "<INFO>\t<Configurator>\t In Ack Terminal GET Request = ",
     " <ERROR>\t<Configurator>\tIn Ack Terminal GET Request Error = ", false, EReply::None,
     CConfigProtocol::HandleTagData, nullptr, nullptr, nullptr},
    {0x63, "<INFO>\t<Configurator>\t In Mac Command GET Request = ",
     " <ERROR>\t<Configurator>\tIn Mac Command GET Request Error = ", false, EReply::Own,
     CConfigProtocol::HandleMacCommand, nullptr, nullptr, nullptr},
    {0x64, "<INFO>\t<Configurator>\t In Config Net Work Mode GET Request = ",
     " <ERROR>\t<Configurator>\tIn Config Net Work Mode GET Request Error = ", false, EReply::ResultPair, NetWorkMode,
     "<INFO>\t<Configurator>\tConfig Net Work Mode Success!", "\tHandle Net Work Mode Length Error, ret = ", nullptr},
    {0x65, "<INFO>\t<Configurator>\t In Reboot AP Request = ", " <ERROR>\t<Configurator>\tIn Reboot AP Request Error = ",
     true, EReply::Fixed, Reboot, nullptr, nullptr, RebootAfterReply},
    {0x66, "<INFO>\t<Configurator>\t In Config AP System Upgrade GET Request = ",
     " <ERROR>\t<Configurator>\tIn Config AP System Upgrade GET Request Error = ", true, EReply::Ack,
     GatewayUpgradeRequest, nullptr, nullptr, nullptr},
    {0x67, "<INFO>\t<Configurator>\t In Config AP AES Request Value GET Request = ",
     " <ERROR>\t<Configurator>\tIn Config AP AES Request Value GET Request Error = ", true, EReply::Ack, AesValue,
     nullptr, nullptr, nullptr},
    {0x69, "<INFO>\t<Configurator>\t In Kyv Config Heart send destination GET Request = ",
     " <ERROR>\t<Configurator>\tIn Kyv Config Heart send destination GET Request Error = ", true, EReply::Echo,
     Payload<&CConfigProtocol::UnpackageKyvSendLocalAndCloudDestination>,
     "<INFO>\t<Configurator>\tConfig Heart Send Destination Success!",
     "\tHandle Heart Send Destination Length Error, ret = ", nullptr},
    {0x70, "<INFO>\t<Configurator>\t In Kyv  Config  Select Protocol  Request = ",
     " <ERROR>\t<Configurator>\tIn Kyv  Config  Select Protocol  Request Error = ", true, EReply::Final,
     SelectProtocol, nullptr, nullptr, nullptr},
};

// FindRow scans the rows one by one and returns null for a code with no row, which
// UnpackageThrough logs as unknown.
const SRow* FindRow(unsigned char code)
{
    for (const SRow& row : kRows)
    {
        if (row.code == code)
        {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

// The reply goes into request.reply: a head for code, direction and version, then count body
// bytes. The body may be null when count is 0, as in the Ack reply. On -1 nothing is written and
// replyLength keeps its earlier value.
int CConfigProtocol::WriteReply(SFramedRequest& request, unsigned char code, unsigned char direction,
                                const unsigned char* bytes, int count)
{
    // One snapshot serves both the size check and the head, so both use the same MAC or plain
    // form.
    const Identity identity = Snapshot();
    // The head reaches the code offset of the current form, plus three bytes for code, direction
    // and version.
    const int head = static_cast<int>(MacFormOf(identity.swNew) ? kCodeOffsetMac : kCodeOffsetPlain) + 3;
    // The last kReplyPaddingRoom bytes of the reply capacity always stay unused; a body that would
    // reach into them is refused before any head is written.
    if (head + count > kReplyCapacity - kReplyPaddingRoom)
    {
        return -1;
    }
    auto* reply = reinterpret_cast<unsigned char*>(request.reply);
    // The returned position is where the body starts.
    int position = WriteThroughHeadFor(identity, reply, Counter::Uplink, kControlReply, code, direction);
    if (count > 0)
    {
        std::memcpy(reply + position, bytes, static_cast<size_t>(count));
        position += count;
    }
    *request.replyLength = position;
    return 0;
}

// A frame of at least 28 bytes is needed. The six time bytes become one server-time frame, which
// is queued for the master when the master marker matches and for the slave when the slave marker
// matches; both can happen for one response.
int CConfigProtocol::HandleRunMessageResponse(const SFramedRequest& request)
{
    if (request.length < kTimeOffset + kTimeLength)
    {
        CConsoleOut::Printf("%sRun message response of %d bytes holds no time\tsocket_key = %d\n",
                            ConfiguratorConsole::kError, request.length, request.key);
        return -1;
    }
    const unsigned char* time = request.frame + kTimeOffset;
    unsigned char masterMarker = 0;
    unsigned char masterValue = 0;
    unsigned char slaveMarker = 0;
    unsigned char slaveValue = 0;
    // The four values come from the store on every response, so a marker change takes effect on
    // the next run-message response.
    CParametersConfig::GetInstance()->GetRunMesegeInfo(&masterMarker, &masterValue, &slaveMarker, &slaveValue);
    const module_frames::Frame frame = module_frames::ServerTime(time);
    const int frameLength = static_cast<int>(frame.size());
    if (masterMarker == kRunMarkerMaster)
    {
        bool expected = false;
        // The exchange succeeds for only one caller, even when slots 1 to 3 answer at the same
        // time; the clocks are set once per process, and later responses only queue the time.
        if (g_setTimeFlag.compare_exchange_strong(expected, true))
        {
            uint64_t stamp = 0;
            CDataConvertUtil::Bytes6ToUint64(&stamp, time);
            SetSystemTime(stamp);
            CSyncTimer::GetInstance()->SetTimeStamp(stamp);
        }
        QueueModuleRecord(RECORD_SERVER_TIME, false, frame.data(), frameLength,
                          "Push back Time Stamp receive   KYV-Lora datas:", frameLength);
    }
    if (slaveMarker == kRunMarkerSlave)
    {
        QueueModuleRecord(RECORD_SERVER_TIME, true, frame.data(), frameLength,
                          "Slave Push back Time Stamp receive   KYV-Lora datas:", frameLength);
    }
    return 0;
}

// Every path returns 0. The outcome shows only through replyLength, the reply bytes and the
// console, and replyLength is written only when a reply is actually built.
int CConfigProtocol::UnpackageThrough(char* frameBytes, int length, char* reply, int& replyLength, char key)
{
    const auto* frame = reinterpret_cast<const unsigned char*>(frameBytes);
    // Promoting the char key to int keeps the number printable; the key is also stored in the
    // request unchanged.
    const int keyNumber = key;
    // The frame must reach kPayloadOffset before the code, direction or version byte is read.
    if (frame == nullptr || length < kPayloadOffset)
    {
        CConsoleOut::Printf("%sFramed frame of %d bytes holds no code, direction and version\tsocket_key = "
                            "%d\n",
                            ConfiguratorConsole::kError, length, keyNumber);
        return 0;
    }
    const unsigned char code = frame[kCodeOffset];
    const SRow* row = FindRow(code);
    if (row == nullptr)
    {
        CConsoleOut::Printf("%s Uknow Code = %d\tsocket_key = %d\n", ConfiguratorConsole::kInfo,
                            static_cast<signed char>(code), keyNumber);
        return 0;
    }
    const int direction = frame[kDirectionOffset];
    const int version = frame[kVersionOffset];
    // Responses are told apart from requests only by the code: 0x01 to 0x05 are responses, and
    // 0x51 and above are requests.
    const bool response = code < 0x50;
    if (direction != (response ? kResponse : kRequest))
    {
        CConsoleOut::Printf("%s%d\tsocket_key = %d\n", row->error, direction, keyNumber);
        return 0;
    }
    // For example, version 2 on row 0x52 prints only the version line; on row 0x55 it prints the
    // info line with the unknown label. Neither gets a reply.
    const bool accepted = version < kAcceptedVersions;
    if (row->versionFirst && !accepted)
    {
        CConsoleOut::Printf("\tUknow prot_version = %d\n", version);
        return 0;
    }
    CConsoleOut::Printf("%s%d\tsocket_key = %d%s%d\n", row->info, direction, keyNumber,
                        accepted ? "\tprot_version = " : "\tUknow prot_version = ", version);
    if (!accepted)
    {
        return 0;
    }
    // The payload starts at kPayloadOffset and may be empty: a frame of exactly kPayloadOffset
    // bytes gives a payload length of 0.
    SFramedRequest request = {frame, length, frame + kPayloadOffset, length - kPayloadOffset, key, reply,
                              &replyLength};
    if (row->handler == nullptr)
    {
        CConsoleOut::Printf("%sCode 0x%02X is not handled in this version, no reply\tsocket_key = %d\n",
                            ConfiguratorConsole::kInfo, code, keyNumber);
        return 0;
    }
    int result = row->handler(*this, request);
    // kNotHandled skips the reply, both log lines and the after hook.
    if (result == kNotHandled)
    {
        CConsoleOut::Printf("%sCode 0x%02X is not handled, no reply\tsocket_key = %d\n", ConfiguratorConsole::kInfo, code,
                            keyNumber);
        return 0;
    }
    switch (row->reply)
    {
    case EReply::None:
    case EReply::Own:
        break;
    case EReply::Ack:
        WriteReply(request, code, kResponse, nullptr, 0);
        break;
    case EReply::ResultPair:
        // The body is 01 00 for a result of 0 or more and 00 00 for a negative one.
        WriteReply(request, code, kResponse, result >= 0 ? kResultOk : kResultFailed, 2);
        break;
    case EReply::Fixed:
        WriteReply(request, code, kResponse, kResultOk, 2);
        break;
    // A failed Final handler sends nothing. On success the reply uses kDirectionResult, not
    // kResponse.
    case EReply::Final:
        if (result >= 0)
        {
            WriteReply(request, code, kDirectionResult, kResultOk, 2);
        }
        break;
    case EReply::Echo:
    {
        // The body is 01 followed by the whole payload; a 4-byte payload gives the 5-byte body 01
        // p0 p1 p2 p3.
        std::vector<unsigned char> echo(static_cast<size_t>(request.payloadLength) + 1);
        echo[0] = kResultOk[0];
        std::copy(request.payload, request.payload + request.payloadLength, echo.begin() + 1);
        // The echo is tried only on success. If WriteReply refuses it as too large, the result
        // turns to -1, so the 00 00 body below and the failure line follow.
        if (result >= 0 && WriteReply(request, code, kResponse, echo.data(), static_cast<int>(echo.size())) != 0)
        {
            CConsoleOut::Printf("%sReply of %d payload bytes does not fit, refused\tsocket_key = %d\n",
                                ConfiguratorConsole::kError, request.payloadLength, keyNumber);
            result = -1;
        }
        // This catches both a failed handler and an echo that did not fit, and the short 00 00
        // body always fits.
        if (result < 0)
        {
            WriteReply(request, code, kResponse, kResultFailed, 2);
        }
        break;
    }
    }
    // A row without success text prints nothing here, even when the handler succeeded.
    if (result >= 0 && row->success != nullptr)
    {
        CConsoleOut::Line(row->success);
    }
    // The failure line ends with the negative result, such as -1.
    if (result < 0 && row->failure != nullptr)
    {
        CConsoleOut::Printf("%s%d\n", row->failure, result);
    }
    // The after hook gets the result after any echo overflow, so it sees -1 in that case.
    if (row->after != nullptr)
    {
        row->after(request, result);
    }
    return 0;
}
