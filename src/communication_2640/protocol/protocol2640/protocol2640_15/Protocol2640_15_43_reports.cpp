// Terminal report polling (job 0) of the engine: the shared poll and parse
// with this engine's policy and log lines.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"

#include "communication_2640/protocol/module_exchange.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_log.h"
#include "communication_2640/protocol/report_frames.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <cstdio>
#include <string>

using report_frames::EForm;
using report_frames::EReject;
using report_frames::SFrame;

namespace {

// Tag under which every line from LogFrame and LogReject is logged, so frame and reject logs share
// the name of the parse method.
const char* const kParse = "unpackageTerminalDataReports";
// The one poll result LogPoll leaves out of the log; every other result is logged with the reply.
constexpr int kNothingToReport = 6;
// The master GPS log reads bytes up to index 13, the 14th byte, so shorter GPS frames are not
// logged.
constexpr int kGpsLoggedFields = 14;

// Writes the debug lines for one parsed frame, picked by its form; report_frames receives it
// through kReports.
void LogFrame(const SFrame& f)
{
    switch (f.form)
    {
    case EForm::Gps:
        // Only master GPS frames of at least 14 bytes are logged. The cell number is bytes 6–7,
        // the lora number byte 8 and the ZIB MAC bytes 10–12; byte 9 is not shown.
        if (!f.slave && f.n >= kGpsLoggedFields)
        {
            ENGINE_LOG_DEBUG(kParse, std::string("Master Cell Num:") +
                                         CDataConvertUtil::BytesToLowerHexString(f.bytes + 6, 2, ' '));
            ENGINE_LOG_DEBUG(kParse, std::string("Master Lora Num:") +
                                         CDataConvertUtil::BytesToLowerHexString(f.bytes + 8, 1, ' '));
            ENGINE_LOG_DEBUG(kParse,
                             std::string("ZIB Mac:") + CDataConvertUtil::BytesToLowerHexString(f.bytes + 10, 3, ' '));
            // The GPS state is bits 2–3 of byte 13. For example, 0x0C gives (0x0C >> 2) & 3 = 3,
            // and 0x04 gives 1.
            ENGINE_LOG_DEBUG(kParse, "GPS State:%d", (f.bytes[13] >> 2) & 3);
        }
        break;
    case EForm::V41:
        if (f.slave)
        {
            ENGINE_LOG_DEBUG(kParse, "Slave UpDataTimeStamp = %lld", static_cast<long long>(f.moduleTime));
        }
        else
        {
            ENGINE_LOG_DEBUG(kParse, "Master TimeStamp = %lld,RxDelay*1000 =%d,ApSyncCurrentTimeStamp = %lld",
                             static_cast<long long>(f.moduleTime), f.delayMs,
                             static_cast<long long>(CSyncTimer::GetInstance()->GetCurrentTimeStamp()));
        }
        // Dumps area[0] + 2 bytes of the area, so an area starting with 5 prints 7 bytes.
        ENGINE_LOG_DEBUG(kParse, std::string(f.slave ? "Push Slave 4.1 datas:" : "Push Master 4.1 datas:") +
                                     CDataConvertUtil::BytesToLowerHexString(f.area, f.area[0] + 2, ' '));
        if (f.debug)
        {
            // The debug block is the 16 bytes at offsets 56 to 71 of the frame.
            ENGINE_LOG_DEBUG(kParse, std::string("Debug Datas:") +
                                         CDataConvertUtil::BytesToLowerHexString(f.bytes + 56, 16, ' '));
            ENGINE_LOG_DEBUG(kParse, "Count =%lld ", static_cast<long long>(f.debugCount));
            // Counts must rise by exactly one between debug frames. If the last count was 41, then
            // 42 passes, while 44 or 41 is logged as an error with both counts.
            if (f.debugCount != f.lastDebugCount + 1)
            {
                ENGINE_LOG_ERROR(kParse, "Error !!! Lastcount = %lld,Newcount = %lld", static_cast<long long>(f.lastDebugCount),
                                 static_cast<long long>(f.debugCount));
            }
            else
            {
                std::printf("\n");
            }
        }
        break;
    case EForm::Old:
        ENGINE_LOG_DEBUG(kParse, std::string(f.slave ? "Push Slave 4.0 datas: " : "Push Master before 4.0 datas: ") +
                                     CDataConvertUtil::BytesToLowerHexString(f.area, f.area[0] + 2, ' '));
        break;
    }
}

// Logs why a frame was refused. The meaning of a and b depends on the reason: the two header
// bytes, the received and computed checksums, or the length byte and the copied count. n is the
// frame length.
void LogReject(EReject why, int n, int a, int b)
{
    switch (why)
    {
    case EReject::Length:
        ENGINE_LOG_ERROR(kParse, "length false length = %d", n);
        break;
    case EReject::Header:
        ENGINE_LOG_ERROR(kParse, "Ap Through header false! len = %d, header1 = %02x, header2 = %02x\n", n, a, b);
        break;
    case EReject::Sum:
        ENGINE_LOG_ERROR(kParse, "Ap Through checksum  false!checksum_raw = %02x, checksum_c = %02x\n", a, b);
        break;
    case EReject::Bounds:
        ENGINE_LOG_ERROR(kParse, "report frame refused: len = %d, length byte = %d, copied = %d", n, a, b);
        break;
    }
}

void LogPoll(bool slave, const unsigned char*, const unsigned char* reply, int result, int size)
{
    // Nothing is logged for kNothingToReport. Any other result is logged as hex of the reply, with
    // result and size given to ReplyHex.
    if (result != kNothingToReport)
    {
        ENGINE_LOG_DEBUG(slave ? "getSlaveTerminalDataReports" : "getMasterTerminalDataReports",
                         std::string(slave ? "slave getMasterTerminalDataReports return " : "getMasterTerminalDataReports return ") +
                             CModuleExchange::ReplyHex(reply, result, size));
    }
}

// A slave reboot is logged at debug level, but a master reboot at error level, under the poll name
// of each module.
void LogReboot(bool slave)
{
    if (slave)
    {
        ENGINE_LOG_DEBUG("getSlaveTerminalDataReports", std::string("100, Reboot2640 !"));
    }
    else
    {
        ENGINE_LOG_ERROR("getMasterTerminalDataReports", std::string("100, Reboot2640 !"));
    }
}

// 4.1 areas lose the module time only when the module appends it; every
// class 3, sub-class 7 frame is 4.x; specified-command frames are
// acknowledged; no pending-reports request.
const report_frames::SPolicy kReports = {
    protocol2640_15_43::kSource, false, nullptr, true, false, LogFrame, LogReject, nullptr, LogPoll, LogReboot,
};

} // namespace

// The master is always polled; the slave only when SlaveServed() is true. In that case the slave's
// result replaces the master's, so a master failure is not returned.
int Protocol2640_15_43::getTerminalDataReports()
{
    int result = getMasterTerminalDataReports();
    if (protocol2640_15_43::SlaveServed())
    {
        result = getSlaveTerminalDataReports();
    }
    return result;
}

int Protocol2640_15_43::getMasterTerminalDataReports()
{
    return PollReports(false);
}

int Protocol2640_15_43::getSlaveTerminalDataReports()
{
    return PollReports(true);
}

// Each module passes its own error counter. noPending starts at 0 on every call and is dropped on
// return, so nothing in it carries over to the next poll.
int Protocol2640_15_43::PollReports(bool slave)
{
    unsigned char noPending = 0;
    return report_frames::Poll(kReports, slave, slave ? m_slaveErrorCount : m_masterErrorCount, noPending, m_software_version_array);
}

int Protocol2640_15_43::unpackageTerminalDataReports(const char* reply, int n, std::vector<CZibInfo>& records, int& pending,
                                                     unsigned char device)
{
    // A device byte of 1 is treated as the slave; any other value parses as the master. records
    // and pending go straight to Parse for it to fill.
    return report_frames::Parse(kReports, reinterpret_cast<const unsigned char*>(reply), n, records, pending, device == 1,
                                m_software_version_array);
}
