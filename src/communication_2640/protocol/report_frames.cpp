#include "communication_2640/protocol/report_frames.h"

#include "communication_2640/protocol/module_exchange.h"
#include "configurator/parameters_config.h"
#include "data_container/queue.h"
#include "data_container/slist_node.h"
#include "kyv_lora/serial_exchange.h"
#include "net/net_protocol/net_protocol_control.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/sync_timer.h"

namespace report_frames {

namespace {

constexpr int kNewPollVersion = 19;
constexpr unsigned char kPollNew[3] = {0x66, 0x75, 0xDB};
constexpr unsigned char kPollOld[3] = {0x66, 0x43, 0xA9};
constexpr unsigned char kPollPending[3] = {0x66, 0xF5, 0x5B};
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
// The pending byte: byte 2 set and byte n-5 equal to 1.
constexpr int kPendingMarkFromEnd = 5;

// Smallest frame: header, count, type, length, control and the sum. A
// 4.1 frame also needs the address at 14..17 of its receive window; fields
// that are only logged are logged when the frame holds them.
constexpr int kMinFrame = 7;
constexpr int kMin41Frame = 18;

// Previous debug count of the master's debug frames, for the whole process.
uint64_t g_lastDebugCount = 0;

} // namespace

int Parse(const SPolicy& policy, const unsigned char* f, int n, std::vector<CZibInfo>& records, int& pending, bool slave,
          const unsigned char* softwareVersion)
{
    if (f == nullptr || n < kNothingToReport)
    {
        policy.logReject(EReject::Length, n, 0, 0);
        return -1;
    }
    if (n == kNothingToReport)
    {
        if (policy.logEmpty != nullptr)
        {
            policy.logEmpty();
        }
        return kNothingToReport;
    }
    pending = f[2];
    if (f[0] != 0x88 || f[1] != 0x70)
    {
        policy.logReject(EReject::Header, n, f[0], f[1]);
        return -1;
    }
    const unsigned char sum = SerialSum8(f, n - 1);
    if (sum != f[n - 1])
    {
        policy.logReject(EReject::Sum, n, f[n - 1], sum);
        return -1;
    }

    const unsigned char control = f[5];
    const int frameClass = control >> 6;
    const int subClass = (control >> 3) & 7;
    const int kind = control & 7;
    const bool specified = policy.ackSpecified && f[3] == 1 && frameClass == 3 && subClass == 0;
    EForm form = EForm::Old;
    if (frameClass == 3 && subClass == 7 && kind != 4 && (policy.forms4x == nullptr || policy.forms4x()))
    {
        form = kind == 3 ? EForm::Gps : EForm::V41;
    }

    // Every field the form reads, and the bytes copied, lie inside the frame
    // and the record's raw area; anything else is a rejected frame.
    const int length = static_cast<signed char>(f[4]);
    const bool stripTime = policy.stripTimeAlways || softwareVersion[3] != 0;
    int copied = length;
    int lengthByte = length;
    if (form == EForm::Gps)
    {
        copied = lengthByte = f[n - 2];
    }
    else if (form == EForm::V41)
    {
        lengthByte = stripTime ? length - kModuleTimeBytes : length;
    }
    const int minimum = form == EForm::V41 ? kMin41Frame : (form == EForm::Gps ? policy.minCellFrame : kMinFrame);
    if (n < minimum || copied < 0 || lengthByte < 0 || copied > n - CZibInfo::kFramePayloadOffset ||
        copied > CZibInfo::kRawReportPayloadMax)
    {
        policy.logReject(EReject::Bounds, n, lengthByte, copied);
        return -1;
    }

    CZibInfo record;
    record.m_timeStamp = GetCurrentTimeMillisecond();
    SFrame frame = {f, n, slave, form, length, nullptr, 0, CSyncTimer::GetInstance()->GetCurrentTimeStamp(), 0, false, 0, 0};
    CDataConvertUtil::Bytes6ToUint64(&frame.moduleTime, f + n - kModuleTimeBytes - 1);

    if (specified)
    {
        Logger::GetInstance()->logInfo(policy.source, __LINE__, "unpackageTerminalDataReports",
                                       std::string(" Specify Zib Command need to Ack Respond!"));
        NetProtocolControl::GetInstance()->packageSendDataAck(kSpecifiedAckCode, true, 0, kSpecifiedAckKind,
                                                              reinterpret_cast<const char*>(f), nullptr);
    }

    const int module = slave ? 1 : 0;
    record.SetRawReport(module, f, n, copied);
    // The area's length byte is what the server gets: for 4.1 frames whose
    // module appends its time, the time stays out.
    unsigned char* area = slave ? record.m_slaveReport : record.m_masterReport;
    area[0] = static_cast<unsigned char>(lengthByte);
    frame.area = area;

    if (form == EForm::V41)
    {
        CSyncTimer::GetInstance()->SetTimeStamp(frame.moduleTime);
        // The delay product is formed in 32 bits, then widened with its sign.
        frame.delayMs = static_cast<int32_t>(CParametersConfig::GetInstance()->GetKyvLoraRxDelay(static_cast<unsigned char>(module)) * 1000);
        RegAttribute window;
        window.m_timeStamp = frame.moduleTime + static_cast<uint64_t>(static_cast<int64_t>(frame.delayMs)) + kRxWindowMargin;
        for (int i = 0; i < 4; ++i)
        {
            window.m_mac[i] = f[14 + i];
        }
        window.m_frameCounter = f[9] & 7;
        window.m_module = static_cast<uint8_t>(module);
        CSlistNode::InsertRxLinkNode(&window);
        // Only a frame long enough to hold the debug block is read as one.
        if (!slave && n >= kDebugOffset + kDebugLength && f[kDebugOffset] == kDebugMarker)
        {
            frame.debug = true;
            CDataConvertUtil::BytesToUint64(&frame.debugCount, f + kDebugCountOffset, 8);
            frame.lastDebugCount = g_lastDebugCount;
            g_lastDebugCount = frame.debugCount;
        }
    }
    policy.logFrame(frame);
    records.push_back(record);
    return 0;
}

int Poll(const SPolicy& policy, bool slave, int& errors, unsigned char& pendingFlag, const unsigned char* softwareVersion)
{
    const bool newPoll = static_cast<unsigned char>(CParametersConfig::GetInstance()->GetApSendProtocolVersion()) >= kNewPollVersion;
    const unsigned char* request = newPoll ? kPollNew : kPollOld;
    if (policy.pendingRequest && pendingFlag == 1)
    {
        request = kPollPending;
        pendingFlag = 0;
    }
    // The link's largest reply fits.
    unsigned char reply[kSerialReplyBufferSize] = {};
    const int result = CModuleExchange::Send(slave, request, 3, reply, sizeof(reply));
    policy.logPoll(slave, request, reply, result, sizeof(reply));
    if (policy.pendingRequest && reply[2] != 0 && result >= kPendingMarkFromEnd && result <= static_cast<int>(sizeof(reply)) &&
        reply[result - kPendingMarkFromEnd] == 1)
    {
        pendingFlag = 1;
    }
    std::vector<CZibInfo> records;
    int pending = 0;
    const int parsed = Parse(policy, reply, result, records, pending, slave, softwareVersion);
    if (parsed != 0 && parsed != kNothingToReport && ++errors > kRebootAfterFailures)
    {
        slave ? CModuleExchange::RebootSlave() : CModuleExchange::RebootMaster();
        errors = 0;
        policy.logReboot(slave);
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

} // namespace report_frames
