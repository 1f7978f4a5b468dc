// Terminal report polling (job 0) and the run message (job 2) of the 15.45
// engine.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45.h"

#include "communication_2640/protocol/module_exchange.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45_log.h"
#include "communication_2640/protocol/report_frames.h"
#include "communication_2640/protocol/run_message.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "net/net_protocol/net_protocol_control.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <cstdio>
#include <string>

using protocol2640_15_45::kSource;
using report_frames::EForm;
using report_frames::EReject;
using report_frames::SFrame;

namespace {

// Name under which every frame-parse log in this file is filed.
const char* const kParse = "unpackageTerminalDataReports";
// Packet type passed to packageSendErrorData when a run message fails.
constexpr char kRunningErrorPacket = 4;
// Error codes of a failed run message: wrong sum, wrong header or none.
constexpr unsigned char kRunErrors[2][2] = {{1, 2}, {3, 4}};

// Reads the byte as two's complement: 0xC4 gives -60 and 0x05 gives 5.
int Signed(unsigned char byte)
{
    return static_cast<signed char>(byte);
}

// The link's readings of a frame, where the frame holds them.
std::string Radio(const SFrame& f, int rssi, int snr, int channel)
{
    // The offsets are counted back from the frame's end. A negative channel offset means the frame
    // is too short to hold the readings, so nothing is added.
    if (channel < 0)
    {
        return std::string();
    }
    // The channel byte is shown plus one, so a stored 0 prints as Channel = 1.
    return "\tRssiInst = " + std::to_string(Signed(f.bytes[rssi])) + "\tSNR = " + std::to_string(Signed(f.bytes[snr])) +
           "\tChannel = " + std::to_string(Signed(f.bytes[channel]) + 1);
}

void LogFrame(const SFrame& f)
{
    const int n = f.n;
    // The first area byte holds the area's length, so the hex covers that byte and the area[0]
    // bytes after it. For example, area[0] = 3 prints four bytes.
    const std::string area = CDataConvertUtil::BytesToHexString(f.area, f.area[0] + 1);
    switch (f.form)
    {
    case EForm::Gps:
        // Only master GPS frames are printed, and only when they reach byte 13, the last byte read
        // here.
        if (!f.slave && n >= 14)
        {
            // GPS State is bits 2 and 3 of byte 13: 0x0C gives 3 and 0x04 gives 1.
            CConsoleOut::Tagged("DEBUG", "Kyv Lora",
                                "Master Cell Num:" + CDataConvertUtil::BytesToHexString(f.bytes + 6, 2) +
                                    "\tMaster Lora Num:" + CDataConvertUtil::BytesToHexString(f.bytes + 8, 1) +
                                    "\tZIB Mac:" + CDataConvertUtil::BytesToHexString(f.bytes + 10, 3) +
                                    "\tGPS State:" + std::to_string((f.bytes[13] >> 2) & 3));
        }
        break;
    case EForm::V41:
    {
        const long long sync = static_cast<long long>(CSyncTimer::GetInstance()->GetCurrentTimeStamp());
        // In a 4.1 frame the channel, RSSI and SNR sit 11, 10 and 9 bytes before the end. With n =
        // 20 they are bytes 9, 10 and 11.
        const std::string radio = Radio(f, n - 10, n - 9, n - 11);
        if (f.slave)
        {
            // The slave's time stamps are cast to int32_t for this line, while the master's are
            // printed at full width.
            ENGINE45_LOG_DEBUG(kParse, "Slave UpDataTimeStamp = " + CDataConvertUtil::to_string(static_cast<int32_t>(f.moduleTime)) +
                                           "\tRxDelay*1000 = " + CDataConvertUtil::to_string(f.delayMs) + "\tApSyncCurrentTimeStamp = " +
                                           CDataConvertUtil::to_string(static_cast<int32_t>(sync)));
            ENGINE45_LOG_DEBUG(kParse, "V15 Push Slave 4.1 datas:" + area + "    length = " + std::to_string(f.length) +
                                           "    Slave Mac: " + CDataConvertUtil::BytesToHexString(f.bytes + 14, 4) +
                                           radio);
        }
        else
        {
            CConsoleOut::Tagged("DEBUG", "Kyv Lora",
                                "Master TimeStamp = " + std::to_string(f.moduleTime) + "\tRxDelay*1000 = " +
                                    std::to_string(f.delayMs) + "\tApSyncCurrentTimeStamp = " + std::to_string(sync));
            CConsoleOut::Tagged("DEBUG", "Kyv Lora",
                                "V15 Push Master 4.1 datas: " + area + "    length = " + std::to_string(f.length) +
                                    "    Master Mac: " + CDataConvertUtil::BytesToHexString(f.bytes + 14, 4) + radio);
        }
        if (f.debug)
        {
            // A debug frame carries 16 bytes from offset 56. The error note is added when the
            // count did not step by exactly one, for example when the last count was 7 and the new
            // one is 9.
            std::string line = "Debug Datas: " + CDataConvertUtil::BytesToHexString(f.bytes + 56, 16) +
                               "\tCount = " + std::to_string(f.debugCount);
            if (f.debugCount != f.lastDebugCount + 1)
            {
                line += "\tError !!! Lastcount = " + std::to_string(f.lastDebugCount) + "\tNewcount = " + std::to_string(f.debugCount);
            }
            CConsoleOut::Tagged("DEBUG", "Kyv Lora", line);
        }
        break;
    }
    case EForm::Old:
    {
        // The 4.0 MAC is bytes 7 to 10, so it is shown only for frames of at least 11 bytes. The
        // readings sit 4, 3 and 2 bytes before the end.
        const std::string mac = n >= 11 ? CDataConvertUtil::BytesToHexString(f.bytes + 7, 4) : std::string();
        const std::string radio = Radio(f, n - 3, n - 2, n - 4);
        if (f.slave)
        {
            ENGINE45_LOG_DEBUG(kParse, "V15 Push Slave 4.0 datas: " + area + "\tlength = " + std::to_string(f.length) + "\tSlave Mac:" + mac + radio);
        }
        else
        {
            CConsoleOut::Tagged("DEBUG", "Kyv Lora",
                                "V15 Push Master before 4.0 datas: " + area + "    length = " + std::to_string(f.length) +
                                    "    Master Mac: " + mac + radio);
        }
        break;
    }
    }
}

// a and b carry the reason's two values: the two header bytes for Header, the raw and computed
// sums for Sum, or the length byte and the copied count for Bounds. Length uses only n.
void LogReject(EReject why, int n, int a, int b)
{
    switch (why)
    {
    case EReject::Length:
        ENGINE45_LOG_ERROR(kParse, "In HandleKyvLoraZibInfoV15 length false length = %d", n);
        break;
    case EReject::Header:
        std::printf("<ERROR>\t<Kyv Lora>\tV15 Ap Through header false! len = %d, header1 = %02x, header2 = %02x\n", n, Signed(a), Signed(b));
        break;
    case EReject::Sum:
        std::printf("<ERROR>\t<Kyv Lora>\tV15 Ap Through checksum  false!checksum_raw = %02x, checksum_c = %02x\n", Signed(a), Signed(b));
        break;
    case EReject::Bounds:
        ENGINE45_LOG_ERROR(kParse, "report frame refused: len = %d, length byte = %d, copied = %d", n, a, b);
        break;
    }
    // The Header and Sum cases print straight to stdout, so it is flushed after every case to show
    // their lines at once.
    std::fflush(stdout);
}

void LogEmpty()
{
    ENGINE45_LOG_DEBUG(kParse, std::string("In HandleKyvLoraZibInfoV15 len = 6, kyv empty info!"));
}

void LogPoll(bool slave, const unsigned char* request, const unsigned char* reply, int result, int size)
{
    const char* name = slave ? "getSlaveTerminalDataReports" : "getMasterTerminalDataReports";
    // Only the first three request bytes are logged.
    ENGINE45_LOG_DEBUG(name, std::string(slave ? "getSlaveTerminalDataReports " : "getMasterTerminalDataReports ") +
                                 CDataConvertUtil::BytesToHexString(request, 3));
    ENGINE45_LOG_DEBUG(name, std::string(slave ? "getSlaveTerminalDataReports return " : "getMasterTerminalDataReports return ") +
                                 CModuleExchange::ReplyHex(reply, result, size));
}

void LogReboot(bool slave)
{
    ENGINE45_LOG_ERROR(slave ? "getSlaveTerminalDataReports" : "getMasterTerminalDataReports", std::string("100, Reboot2640 !"));
}

// Class 3, sub-class 7 frames are 4.x only while the module API wants
// link-node polling (the mode-1 stack never starts its threads, so the flag
// keeps its initial 1).
bool Forms4x()
{
    return CKyvLoraApi::GetInstance()->m_using_polling_thread_flag.load() != 0;
}

// Hands this engine's source, its frame classifier and the five log callbacks above to
// report_frames. Poll and Parse do the framing and call back here to log.
const report_frames::SPolicy kReports = {
    kSource, true, Forms4x, false, true, LogFrame, LogReject, LogEmpty, LogPoll, LogReboot,
};

} // namespace

// Polls the master, then the slave when it is served. The slave's result replaces the master's, so
// a master failure is not returned if the slave poll succeeds.
int Protocol2640_15_45::getTerminalDataReports()
{
    int result = getMasterTerminalDataReports();
    if (engine_log::SlaveServed())
    {
        result = getSlaveTerminalDataReports();
    }
    return result;
}

// Each module has its own error and pending counters, which go to Poll together with the shared
// software version array.
int Protocol2640_15_45::getMasterTerminalDataReports()
{
    return report_frames::Poll(kReports, false, m_masterErrorCount, m_masterReportsPending, m_software_version_array);
}

int Protocol2640_15_45::getSlaveTerminalDataReports()
{
    return report_frames::Poll(kReports, true, m_slaveErrorCount, m_slaveReportsPending, m_software_version_array);
}

// A device value of 1 parses as the slave, and any other value parses as the master.
int Protocol2640_15_45::unpackageTerminalDataReports(const char* reply, int length, std::vector<CZibInfo>& records, int& pending,
                                                     unsigned char device)
{
    return report_frames::Parse(kReports, reinterpret_cast<const unsigned char*>(reply), length, records, pending, device == 1,
                                m_software_version_array);
}

// ---- run message ---------------------------------------------------------------------

int Protocol2640_15_45::getRunMessage()
{
    int result = getMasterRunMessage();
    if (engine_log::SlaveServed())
    {
        result = getSlaveRunMessage();
    }
    return result;
}

int Protocol2640_15_45::getMasterRunMessage()
{
    return PollRunMessage(false);
}

int Protocol2640_15_45::getSlaveRunMessage()
{
    return PollRunMessage(true);
}

int Protocol2640_15_45::PollRunMessage(bool slave)
{
    // Only the master's request and reply are logged here. The slave's exchange is sent without
    // these lines.
    const char* name = slave ? "getSlaveRunMessage" : "getMasterRunMessage";
    // Room for the longest reply the link hands back.
    unsigned char reply[run_message::kCapacity] = {};
    if (!slave)
    {
        ENGINE45_LOG_DEBUG(name, "getMasterRunMessage " + CDataConvertUtil::BytesToHexString(run_message::kRequest, 3));
    }
    // The exchange result is used as the reply length unchanged, and the check that follows
    // decides whether it is usable.
    const int length = CModuleExchange::Send(slave, run_message::kRequest, 3, reply, run_message::kCapacity);
    if (!slave)
    {
        ENGINE45_LOG_DEBUG(name, "getMasterRunMessage return" + CModuleExchange::ReplyHex(reply, length, run_message::kCapacity));
    }
    // The master's parser serves both modules. It returns 0 after forwarding, or the check's
    // nonzero result.
    const int result = unpackageMasterGetKyvStatusMessage(nullptr, reinterpret_cast<const char*>(reply), length);
    // A positive result is returned with no error report. Only negative results reach the server
    // as errors.
    if (result >= 0)
    {
        return result;
    }
    // Nothing is cached: the server hears of the failure instead.
    const char code = static_cast<char>(kRunErrors[slave ? 1 : 0][result == -1 ? 0 : 1]);
    // Sent as one byte under kDeviceMaster for either module. The code alone tells the slave's
    // failure apart.
    NetProtocolControl::GetInstance()->packageSendErrorData(kRunningErrorPacket, &code, 1, kDeviceMaster);
    return result;
}

// The request argument is unused. Check runs first, and only a reply that passes is forwarded.
int Protocol2640_15_45::unpackageMasterGetKyvStatusMessage(const char*, const char* reply, int length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(reply);
    const int checked = run_message::Check(bytes, length);
    if (checked != 0)
    {
        return checked;
    }
    // Both modules' run messages go up as module 0: servers read them so.
    run_message::Forward(kSource, "unpackageMasterGetKyvStatusMessage", bytes, length, kDeviceMaster, true);
    return 0;
}
