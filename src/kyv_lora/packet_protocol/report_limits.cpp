// Batch sizes from the largest record each report form can carry, so that a
// batch of worst-case records still fits one packet.
#include "configurator/config_protocol.h"
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"
#include "kyv_lora/packet_protocol/report_packing.h"
#include "util/aes.h"

using namespace packet_report;

namespace {

// What the parsers can put into one record.
constexpr size_t kMaxTagBeacons = 7; // 3-bit count
constexpr size_t kMaxNetTest = packet_reply::kMaxNetTestEntries;
constexpr size_t kMaxWearableBeacons = 127; // 7-bit count
// Framed: MAC form head, code to group count, both group heads, padding;
// a record with a report of each module (index, length, bytes).
constexpr size_t kThroughFixed =
    CConfigProtocol::kCodeOffsetMac + kUploadHeadSize + 2 * kGroupHeadSize + CAES::kBlockLen;
constexpr size_t kThroughRecord = 2 * (kPayloadHeadSize + CZibInfo::kRawReportSize - 1);
constexpr size_t kGateSlot = CPacketProtocolKyvLora::kGateDataSlot;

constexpr size_t kNetTestWorst = kNetTestPartSize + kNetTestEntrySize * kMaxNetTest + kBeaconEntrySize * kMaxTagBeacons;

struct SLimit
{
    EReportForm form;
    size_t fixed;  // header, head extension, counter, padding room
    size_t record; // largest record
};

constexpr size_t kGateWorst[] = {kGateMode1Size, kGateMode2Size, kGateMode3Size, kGateMode4Head + kGateSlot,
                                 kGateMode5Head + 2 * kGateSlot};

constexpr SLimit kLimits[] = {
    {EReportForm::Zib, kHeaderSize + kCounterSize, kClassicRecordSize},
    {EReportForm::ZibBeacons, kHeaderSize, kNetTestWorst},
    {EReportForm::Qel, kHeaderSize, kQelRecordSize},
    {EReportForm::QelBeacons, kHeaderSize, kQelBeaconRecordSize},
    {EReportForm::MW4, kMW4HeadSize, kMW4RecordSize},
    {EReportForm::MW4Beacons, kMW4HeadSize, kMW4DevicePartSize + kMW4BeaconSize * kMaxWearableBeacons},
    {EReportForm::VelkV2Beacons, kGateHeaderSize, kGateWorst[4]},
    {EReportForm::VelkV2Triggers, kGateHeaderSize, kTriggerRecordSize},
    {EReportForm::ZibV5306, kHeaderSize + kCounterSize, kLayout7RecordSize},
    {EReportForm::ZibNetV5306, kHeaderSize + kCounterSize, kClassicRecordSize},
    {EReportForm::ZibBeaconsV5306, kHeaderSize + kCounterSize, kLayout8RecordSize + kBeaconEntrySize * kMaxTagBeacons},
    {EReportForm::ZibAndBeaconsAll, kHeaderSizeAll + kCounterSize, kAllRecordSize + kAllBeaconSize * kMaxTagBeacons},
    {EReportForm::ZibNetBeaconsV5306, kHeaderSize + kCounterSize, kNetTestWorst},
    {EReportForm::ZibAndBeaconsThrough, kThroughFixed, kThroughRecord},
};

size_t GateWorst(int scanMode)
{
    return scanMode >= 1 && scanMode <= 5 ? kGateWorst[scanMode - 1] : kGateWorst[4];
}

} // namespace

size_t CPacketProtocolKyvLora::WorstCaseBatch(EReportForm form, int capacity, int scanMode)
{
    for (const SLimit& limit : kLimits)
    {
        if (limit.form != form)
        {
            continue;
        }
        const size_t record = form == EReportForm::VelkV2Beacons ? GateWorst(scanMode) : limit.record;
        const size_t room = capacity > 0 && static_cast<size_t>(capacity) > limit.fixed
                                ? static_cast<size_t>(capacity) - limit.fixed
                                : 0;
        return room / record > 0 ? room / record : 1;
    }
    return 1;
}
