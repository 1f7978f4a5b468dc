#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"

#include "communication_2640/protocol/module_exchange.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_log.h"
#include "configurator/parameters_config.h"
#include "data_container/queue.h"
#include "data_container/slist_node.h"
#include "kyv_lora/serial_exchange.h"
#include "net/net_protocol/net_protocol_control.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <cstdio>
#include <string>


namespace {

constexpr int kNewPollVersion = 19;
constexpr unsigned char kPollNew[3] = {0x66, 0x75, 0xDB};
constexpr unsigned char kPollOld[3] = {0x66, 0x43, 0xA9};
constexpr int kNothingToReport = 6;
constexpr int kRebootAfterFailures = 100;
constexpr int kModuleTimeBytes = 6;
constexpr int kRxWindowMargin = 3;
constexpr unsigned char kDebugMarker = 'I';
constexpr int kDebugOffset = 56;
constexpr int kDebugLength = 16;
constexpr int kDebugCountOffset = 61;
constexpr char kSpecifiedAckCode = 0x55;
constexpr char kSpecifiedAckKind = 3;

// Smallest frame: header, count, type, length, control and the sum. A
// 4.1 frame also needs the address at 14..17 of its receive window; fields
// that are only logged are logged when the frame holds them.
constexpr int kMinFrame = 7;
constexpr int kMin41Frame = 18;
constexpr int kGpsLoggedFields = 14;

// Previous debug sequence count of the master's debug frames.
uint64_t g_lastDebugCount = 0;

std::string Hex(const unsigned char* bytes, int count)
{
    std::string text;
    char one[4];
    for (int i = 0; i < count; ++i)
    {
        std::snprintf(one, sizeof(one), "%02x ", bytes[i]);
        text += one;
    }
    return text;
}

enum class EForm
{
    Gps,
    V41,
    Old
};

} // namespace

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

int Protocol2640_15_43::PollReports(bool slave)
{
    const char* function = slave ? "getSlaveTerminalDataReports" : "getMasterTerminalDataReports";
    const bool newPoll = static_cast<unsigned char>(CParametersConfig::GetInstance()->GetApSendProtocolVersion()) >= kNewPollVersion;
    // The link's largest reply fits.
    unsigned char reply[kSerialReplyBufferSize] = {};
    const int result = CModuleExchange::Send(slave, newPoll ? kPollNew : kPollOld, 3, reply, sizeof(reply));
    if (result != kNothingToReport)
    {
        ENGINE_LOG_DEBUG(function, std::string(slave ? "slave getMasterTerminalDataReports return " : "getMasterTerminalDataReports return ") +
                                       CModuleExchange::ReplyHex(reply, result, sizeof(reply)));
    }
    std::vector<CZibInfo> records;
    int pending = 0;
    const int parsed = unpackageTerminalDataReports(reinterpret_cast<const char*>(reply), result, records, pending, slave ? 1 : 0);
    if (parsed != 0 && parsed != kNothingToReport)
    {
        int& errors = slave ? m_slaveErrorCount : m_masterErrorCount;
        if (++errors > kRebootAfterFailures)
        {
            slave ? rebootSlave2640() : rebootMaster2640();
            errors = 0;
            if (slave)
            {
                ENGINE_LOG_DEBUG(function, std::string("100, Reboot2640 !"));
            }
            else
            {
                ENGINE_LOG_ERROR(function, std::string("100, Reboot2640 !"));
            }
        }
    }
    if (parsed == 0)
    {
        for (const CZibInfo& record : records)
        {
            CQueue::GetInstance()->pushVectorzibInfos(record);
        }
    }
    return pending > 0 ? 0 : -1;
}

int Protocol2640_15_43::unpackageTerminalDataReports(const char* replyChars, int n, std::vector<CZibInfo>& records, int& pending,
                                                     unsigned char device)
{
    static const char* kFunction = "unpackageTerminalDataReports";
    const auto* f = reinterpret_cast<const unsigned char*>(replyChars);
    if (replyChars == nullptr || n < kNothingToReport)
    {
        ENGINE_LOG_ERROR(kFunction, "length false length = %d", n);
        return -1;
    }
    if (n == kNothingToReport)
    {
        return kNothingToReport;
    }
    pending = f[2];
    if (f[0] != 0x88 || f[1] != 0x70)
    {
        ENGINE_LOG_ERROR(kFunction, "Ap Through header false! len = %d, header1 = %02x, header2 = %02x\n", n, f[0], f[1]);
        return -1;
    }
    const unsigned char sum = SerialSum8(f, n - 1);
    if (sum != f[n - 1])
    {
        ENGINE_LOG_ERROR(kFunction, "Ap Through checksum  false!checksum_raw = %02x, checksum_c = %02x\n", f[n - 1], sum);
        return -1;
    }

    const unsigned char control = f[5];
    const int frameClass = control >> 6;
    const int subClass = (control >> 3) & 7;
    const int kind = control & 7;
    const bool specified = f[3] == 1 && frameClass == 3 && subClass == 0;
    EForm form = EForm::Old;
    if (frameClass == 3 && subClass == 7 && kind == 3)
    {
        form = EForm::Gps;
    }
    else if (frameClass == 3 && subClass == 7 && kind != 4)
    {
        form = EForm::V41;
    }

    // Every field of the form, and the bytes copied, lie inside the frame and
    // the record's raw area; anything else is a rejected frame.
    const int length = static_cast<signed char>(f[4]);
    const bool stripTime = m_software_version_array[3] != 0;
    int minimum = kMinFrame;
    int copied = length;
    int lengthByte = length;
    if (form == EForm::Gps)
    {
        copied = lengthByte = f[n - 2];
    }
    else if (form == EForm::V41)
    {
        minimum = kMin41Frame;
        lengthByte = stripTime ? length - kModuleTimeBytes : length;
    }
    if (n < minimum || copied < 0 || lengthByte < 0 || copied > n - CZibInfo::kFramePayloadOffset ||
        copied > CZibInfo::kRawReportPayloadMax)
    {
        ENGINE_LOG_ERROR(kFunction, "report frame refused: len = %d, length byte = %d, copied = %d", n, lengthByte, copied);
        return -1;
    }

    CZibInfo record;
    record.m_timeStamp = GetCurrentTimeMillisecond();
    uint64_t moduleTime = 0;
    CDataConvertUtil::Bytes6ToUint64(&moduleTime, f + n - 7);

    if (specified)
    {
        ENGINE_LOG_INFO(kFunction, std::string(" Specify Zib Command need to Ack Respond!"));
        NetProtocolControl::GetInstance()->packageSendDataAck(kSpecifiedAckCode, true, 0, kSpecifiedAckKind, replyChars, nullptr);
    }

    const bool slave = device == 1;
    const int module = slave ? 1 : 0;
    record.SetRawReport(module, f, n, copied);
    // The area's length byte is what the server gets: for 4.1 frames of
    // modules that append their time, the time stays out.
    unsigned char* area = slave ? record.m_slaveReport : record.m_masterReport;
    area[0] = static_cast<unsigned char>(lengthByte);

    if (form == EForm::Gps)
    {
        if (!slave && n >= kGpsLoggedFields)
        {
            ENGINE_LOG_DEBUG(kFunction, std::string("Master Cell Num:") + Hex(f + 6, 2));
            ENGINE_LOG_DEBUG(kFunction, std::string("Master Lora Num:") + Hex(f + 8, 1));
            ENGINE_LOG_DEBUG(kFunction, std::string("ZIB Mac:") + Hex(f + 10, 3));
            ENGINE_LOG_DEBUG(kFunction, "GPS State:%d", (f[13] >> 2) & 3);
        }
    }
    else if (form == EForm::V41)
    {
        CSyncTimer::GetInstance()->SetTimeStamp(moduleTime);
        // The delay product is formed in 32 bits, then widened with its sign.
        const int32_t delayMs = static_cast<int32_t>(CParametersConfig::GetInstance()->GetKyvLoraRxDelay(static_cast<unsigned char>(module)) * 1000);
        RegAttribute window;
        window.m_timeStamp = moduleTime + static_cast<uint64_t>(static_cast<int64_t>(delayMs)) + kRxWindowMargin;
        for (int i = 0; i < 4; ++i)
        {
            window.m_mac[i] = f[14 + i];
        }
        window.m_frameCounter = f[9] & 7;
        window.m_module = static_cast<uint8_t>(module);
        CSlistNode::InsertRxLinkNode(&window);
        if (slave)
        {
            ENGINE_LOG_DEBUG(kFunction, "Slave UpDataTimeStamp = %lld", static_cast<long long>(moduleTime));
        }
        else
        {
            ENGINE_LOG_DEBUG(kFunction, "Master TimeStamp = %lld,RxDelay*1000 =%d,ApSyncCurrentTimeStamp = %lld", static_cast<long long>(moduleTime),
                             delayMs, static_cast<long long>(CSyncTimer::GetInstance()->GetCurrentTimeStamp()));
        }
        ENGINE_LOG_DEBUG(kFunction, std::string(slave ? "Push Slave 4.1 datas:" : "Push Master 4.1 datas:") + Hex(area, area[0] + 2));
        // Only a frame long enough to hold the debug block is read as one.
        if (!slave && n >= kDebugOffset + kDebugLength && f[kDebugOffset] == kDebugMarker)
        {
            uint64_t count = 0;
            CDataConvertUtil::BytesToUint64(&count, f + kDebugCountOffset, 8);
            ENGINE_LOG_DEBUG(kFunction, std::string("Debug Datas:") + Hex(f + kDebugOffset, kDebugLength));
            ENGINE_LOG_DEBUG(kFunction, "Count =%lld ", static_cast<long long>(count));
            if (count != g_lastDebugCount + 1)
            {
                ENGINE_LOG_ERROR(kFunction, "Error !!! Lastcount = %lld,Newcount = %lld", static_cast<long long>(g_lastDebugCount),
                                 static_cast<long long>(count));
            }
            else
            {
                std::printf("\n");
            }
            g_lastDebugCount = count;
        }
    }
    else
    {
        ENGINE_LOG_DEBUG(kFunction, std::string(slave ? "Push Slave 4.0 datas: " : "Push Master before 4.0 datas: ") + Hex(area, area[0] + 2));
    }
    records.push_back(record);
    return 0;
}
