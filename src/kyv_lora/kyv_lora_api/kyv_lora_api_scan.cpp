// Scan-data polling: the serial thread asks the modules for their device
// reports (in a burst while a module says more wait), parses each reply by
// the work mode and protocol, drops repeated reports and keeps the records
// in the data buffer for the uplink. Failed polls are counted and, past a
// limit, restart the module.
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"
#include "kyv_lora/datas_buffer.h"
#include "kyv_lora/kyv_lora_api/app_kyv_lora_ap_through_v15.h"
#include "kyv_lora/kyv_lora_api/app_kyv_lora_v3_1.h"
#include "kyv_lora/kyv_lora_api/module_exchange_texts.h"
#include "kyv_lora/kyv_lora_api/slave_served.h"
#include "kyv_lora/kyv_lora_serial.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace kyv_lora_api;

namespace {

// Upper bound on back-to-back polls in one serial pass. SerialPass keeps calling PollStep while it
// returns 0, meaning a module reported more waiting, and stops after 51 calls so the queues and
// the timed poll still get their turn.
constexpr int kBurstSteps = 51;
// Besides any burst, a pass polls once more when 8 ms or more have passed since the last timed
// poll. A negative gap, from a clock that moved back, also counts as due.
constexpr int64_t kTimedPollMs = 8;
// The send protocol version that picks the pass-through parser. Its records go to the buffer as
// they come, without PushNew's repeat check.
constexpr int kPassThroughVersion = 21;
// A parser result that means no tag reports. It is neither pushed nor counted as a failure, and
// the wearable poll treats it the same way.
constexpr int kEmptyTags = 5;
// Another empty result for tags. PollTags also skips the debug dump when the reply length equals
// this value.
constexpr int kEmptyNew = 6;
// The Qel parser's empty result, which is not counted as a failure.
constexpr int kEmptyQel = 4;
// Since CountFailure tests ++counter > limit, it trips on the 101st counted failure.
constexpr int kRebootLimit = 100;
// Wearable polls pulse the hardware reset on the 26th failure in a row, because a success or an
// empty result clears the count.
constexpr int kWearableResetLimit = 25;
// Configured scan modes above this are not supervised; SuperviseScanMode only refreshes its
// timestamp for them.
constexpr int kGateScanModes = 5;
// A scan mode mismatch must last strictly more than 1500 ms before SuperviseScanMode writes the
// configured mode back.
constexpr uint64_t kScanModeRetryMs = 1500;
// A module whose versionNew[0] equals this takes part in the specify-flag exchange in PollTags.
constexpr unsigned char kSpecifyModule = 0x45;
// Bytes from the end of a tag reply that mark a specified command waiting.
constexpr int kSpecifyMarkFromEnd = 5;
// A tag record without a frame counter (V50, V51): never a repeat.
constexpr int32_t kEmptyFrameCounter = 255;
// When a counter function returns this, PushNew pushes the record without looking at the map.
constexpr int kNoCounter = -1;


// The cast keeps the configured version in 0..255 before it is compared with 18 through 21.
int SendProtocolVersion()
{
    return static_cast<unsigned char>(CParametersConfig::GetInstance()->GetApSendProtocolVersion());
}

// The packet protocol handlers take char pointers; this changes only the pointer type.
const char* Bytes(const unsigned char* bytes)
{
    return reinterpret_cast<const char*>(bytes);
}

// The counter a record is told apart by; kNoCounter: always new.
int TagCounter(const CZibInfo& record)
{
    // Any other value keeps only its low 8 bits, matching the unsigned char that PushNew stores
    // per MAC.
    return record.m_frameCounter == kEmptyFrameCounter ? kNoCounter : static_cast<unsigned char>(record.m_frameCounter);
}

// The wearable's 24-bit counter on its low 8 bits: a wrap to 0 is no repeat.
int WearableCounter(const CMW4Info& record)
{
    // Example: a counter of 0x0102FF gives 0xFF, and the next value 0x010300 gives 0x00, which
    // differs from the stored byte.
    return static_cast<unsigned char>(record.m_dataCounter);
}

// These overloads let the PushNew template pick the buffer method from the record type alone.
void Push(CDatasBuffer& buffer, const CZibInfo& record)
{
    buffer.PushZibInfo(record);
}

void Push(CDatasBuffer& buffer, const CMW4Info& record)
{
    buffer.PushMW4Info(record);
}

// Each acknowledgement record's 5-byte header with its device's MAC.
template <class Record>
void AckReports(CKyvLoraApi& api, unsigned char module, const std::vector<Record>& acks)
{
    // Acknowledgements go out in record order, one per record. AckReport ignores the module
    // number.
    for (const Record& ack : acks)
    {
        api.AckReport(module, ack.m_ackHeader, ack.m_mac);
    }
}

} // namespace

// The counter is pre-incremented. With limit 100 the calls return false while it goes 1..100, and
// true on the call that makes it 101, which also sets it back to 0. Callers that want consecutive
// counting must clear it themselves on success.
bool CKyvLoraApi::CountFailure(int& counter, int limit)
{
    if (++counter > limit)
    {
        counter = 0;
        return true;
    }
    return false;
}

// The flag is tested before each pass, so a stop takes effect only after the running pass and its
// pause.
int CKyvLoraApi::ThreadSerial()
{
    SSerialLoop loop;
    while (m_tid_flag_serial != 0)
    {
        SerialPass(loop);
        Pause(m_tid_flag_serial, kSerialPeriodUs);
    }
    return 0;
}

void CKyvLoraApi::SerialPass(SSerialLoop& loop)
{
    // Elapsed time is taken before the burst, so time spent bursting counts toward the timed poll.
    // Read as int64_t, a clock that stepped back gives a negative value.
    const int64_t elapsed = static_cast<int64_t>(GetCurrentTimeMillisecond() - loop.lastTimedMs);
    // A burst starts only when the previous step left 0. Example: replies saying pending, pending,
    // then none give three polls, and loop.step ends at -1.
    for (int steps = 0; loop.step == 0 && steps < kBurstSteps; ++steps)
    {
        loop.step = PollStep();
    }
    // Example: lastTimedMs 1000 and now 1009 give 9 ≥ 8, so one more poll runs even right after a
    // burst.
    if (elapsed >= kTimedPollMs || elapsed < 0)
    {
        loop.step = PollStep();
        loop.lastTimedMs = GetCurrentTimeMillisecond();
    }
    // The master queue runs every pass. The slave queue runs after it, and only while a slave
    // module is served.
    RunQueuedRecords(0);
    if (SlaveServed())
    {
        RunQueuedRecords(1);
    }
    // This is called every pass but acts only once per check interval.
    BoundFrameCounters();
}

void CKyvLoraApi::RunQueuedRecords(unsigned char module)
{
    CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
    const bool slave = module != 0;
    CControlParas* taken = nullptr;
    // Only what was queued when the pass came to this queue: records that
    // keep coming wait for the next pass, after the other module and the polls.
    const size_t queued = queue->Size(slave ? AsyncQueue::SlaveCommands : AsyncQueue::MasterCommands);
    for (size_t n = 0;
         n < queued && (slave ? queue->GetFrontRecvKyvLoraThrough(taken) : queue->GetFrontRecvKyvLora(taken)) >= 0; ++n)
    {
        // The unique_ptr deletes the record once RunQueuedRecord returns. Taken is cleared so a
        // later failed Get leaves no stale pointer in it.
        std::unique_ptr<CControlParas> record(taken);
        taken = nullptr;
        // A null record is logged and skipped, but it still uses up one of the queued count.
        if (!record)
        {
            CConsoleOut::Tagged("ERROR", kTag,
                                slave ? "Get Through asynchronous datas ptr null!" : "Get asynchronous datas ptr null!");
            continue;
        }
        CConsoleOut::Tagged(
            "INFO", kTag,
            std::string(slave ? "Get Through asynchronous cmd numbers: " : "Get asynchronous cmd numbers: ") +
                std::to_string(slave ? record->m_slaveFrames.size() : record->m_masterFrames.size()));
        RunQueuedRecord(module, record.get());
    }
}

// The master is always polled. When a slave is served, its result replaces the master's, so the
// slave's pending count decides whether the burst goes on.
int CKyvLoraApi::PollStep()
{
    int result = SnifferProcess();
    if (SlaveServed())
    {
        result = SnifferProcessThrough();
    }
    return result;
}

int CKyvLoraApi::SnifferProcess()
{
    // An unknown work mode logs an error and returns -1, which ends any burst.
    switch (View().workMode)
    {
    case kWorkTags:
        return SnifferProcessZib();
    case kWorkQel:
        return SnifferProcessQel();
    case kWorkGate:
        return SnifferProcessVelkV2();
    case kWorkWearable:
        return SnifferProcessOrvaKimble();
    default:
        CConsoleOut::Tagged("ERROR", kTag, "False work mode!");
        return -1;
    }
}

int CKyvLoraApi::SnifferProcessThrough()
{
    // In any mode other than tags this returns -1 on every step, so while a slave is served the
    // burst always stops.
    if (View().workMode != kWorkTags)
    {
        CConsoleOut::Tagged("ERROR", kTag, "Through False work mode!");
        return -1;
    }
    return SnifferProcessZibThrough();
}

int CKyvLoraApi::SnifferProcessZib()
{
    return PollTags(0);
}

int CKyvLoraApi::SnifferProcessZibThrough()
{
    return PollTags(1);
}

int CKyvLoraApi::PollTags(unsigned char module)
{
    const bool slave = module != 0;
    const int version = SendProtocolVersion();
    const SModuleView view = View();
    const unsigned char v0 = view.version[0];
    const unsigned char v1 = view.version[1];
    // AoA modules are those whose first version byte has the high nibble 0xA.
    const bool aoa = (v0 >> 4) == 0xA;

    // Later matches override earlier ones: a protocol version above 18 wins over any module
    // version, and a used specify flag wins over all. Example: v1 0x51 with version 19 sends the
    // last request, not the 0x51 one.
    ModuleBytes request{0x66, 0x43, 0xA9};
    if (v1 == 0x51)
    {
        request = {0x66, 0x53, 0xB9};
    }
    if (v1 == 0x52)
    {
        request = {0x66, 0x63, 0xC9};
    }
    if (v1 == 0x53 || aoa)
    {
        request = {0x66, 0x65, 0xCB};
    }
    if (version > 18)
    {
        request = {0x66, 0x75, 0xDB};
    }
    const bool specifyModule = view.versionNew[0] == kSpecifyModule;
    // A master reply sets m_specify_flag_master, which changes the slave's next request, and the
    // reverse. The flag is cleared once it has been used.
    unsigned char& otherFlag = slave ? m_specify_flag_master : m_specify_flag_slave;
    if (specifyModule && otherFlag != 0)
    {
        request = {0x66, 0xF5, 0x5B};
        otherFlag = 0;
    }

    SModuleReply reply;
    Exchange(module, request, reply, {kTag, std::string(), std::string()}, false);
    const unsigned char* r = reply.bytes;
    const int n = reply.count;
    // A reply of exactly 6 bytes is not dumped.
    if (n != kEmptyNew)
    {
        CConsoleOut::Tagged(
            "DEBUG", kTag,
            std::string(slave ? "Get zib Through normal infos return datas: " : "Get zib normal infos return datas: ") +
                CDataConvertUtil::BytesToHexString(r, n) + "\tlength:" + std::to_string(n));
    }
    if (specifyModule)
    {
        // Example: n 10 with r[2] nonzero tests r[5]. For the master, a reply with r[2] zero is
        // tested at its fixed byte 5 instead.
        const bool marked = r[2] != 0 && n >= kSpecifyMarkFromEnd && r[n - kSpecifyMarkFromEnd] == 1;
        if (!slave && ((r[2] == 0 && n > 5 && r[5] == 1) || marked))
        {
            m_specify_flag_master = 1;
        }
        if (slave && marked)
        {
            m_specify_flag_slave = 1;
        }
    }

    std::vector<CZibInfo> records;
    std::vector<CZibInfo> acks;
    int pending = 0;
    int result = 0;
    // Protocol 19 and 20 use V3_1 with the whitelist table, and 21 uses the pass-through parser.
    // Otherwise the module version decides: 0x53 uses the whitelist table, AoA is not parsed, and
    // the rest use the UUID table.
    if (version == 19 || version == 20)
    {
        result = m_app_kyv_lora_v3_1->HandleKyvLoraZibInfoV3_1(WhitelistTable(0), r, n, records, acks, pending);
    }
    else if (version == kPassThroughVersion)
    {
        result = m_app_kyv_lora_ap_through_v15->HandleKyvLoraZibInfoV15(r, n, records, pending, module);
        // Example: r[3] 1 and r[5] 0xC0 give 0xC0>>6 = 3 and (0xC0>>3)&7 = 0, so the reply is
        // acknowledged as a specified command.
        if (n > 5 && r[3] == 1 && (r[5] >> 6) == 3 && ((r[5] >> 3) & 7) == 0)
        {
            std::printf("\n<DEBUG>\t<Kyv Lora>\tExist Specify ZibCommand message need to Async Respond!\n\n");
            std::fflush(stdout);
            AckSpecified(module, r, n);
        }
    }
    else if (v1 == 0x53)
    {
        result = m_packet_protocol->HandleKyvLoraZibInfo(Bytes(view.version), WhitelistTable(0), Bytes(r), n, records,
                                                         acks, pending);
    }
    else if (aoa)
    {
        // The GPS/AoA module's reports are not parsed here.
        result = !slave && n < 0 ? n : kEmptyTags;
    }
    else
    {
        result = m_packet_protocol->HandleKyvLoraZibInfo(Bytes(view.version), UuidTable(), Bytes(r), n, records, acks,
                                                         pending);
    }

    // Results other than 0 and the two empty codes count toward rebooting that module. Nothing
    // here clears the counter on success, so it counts failures since the last reboot.
    if (result != 0 && result != kEmptyTags && result != kEmptyNew &&
        CountFailure(slave ? m_false_times_through : m_false_times, kRebootLimit))
    {
        slave ? Reboot2640Through() : Reboot2640();
        std::printf(slave ? "\n\n<DEBUG>\t<Kyv Lora>\tError > 100, Reboot_Slave_2640 !\n\n\n"
                          : "\n\n<DEBUG>\t<Kyv Lora>\tError > 100, Reboot2640 !\n\n\n");
        std::fflush(stdout);
    }
    // Records are pushed only on a 0 result. Acknowledgements follow the records, and only for
    // versions other than pass-through.
    if (result == 0)
    {
        if (version == kPassThroughVersion)
        {
            for (const CZibInfo& record : records)
            {
                m_datas_buffer->PushZibInfo(record);
            }
        }
        else
        {
            PushNew(records, TagCounter, "Frame");
            AckReports(*this, module, acks);
        }
    }
    // Returning 0 makes SerialPass poll again at once; -1 ends the burst.
    return pending >= 1 ? 0 : -1;
}

// The map keeps one counter byte per MAC, shared by tag and wearable records. Example for MAC A: 7
// is a first insert and pushed; 7 again is dropped; 8 is pushed and replaces 7; a later 7 is
// pushed again, since only the last value is compared.
template <class Record>
void CKyvLoraApi::PushNew(const std::vector<Record>& records, int (*counter)(const Record&), const char* label)
{
    const std::string name = label;
    for (const Record& record : records)
    {
        const int value = counter(record);
        if (value == kNoCounter)
        {
            Push(*m_datas_buffer, record);
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(value);
        auto found = m_frame_counter_map.find(record.m_macValue);
        if (found == m_frame_counter_map.end())
        {
            m_frame_counter_map[record.m_macValue] = c;
            Push(*m_datas_buffer, record);
            CConsoleOut::Tagged("DEBUG", kTag, name + " counter first insert: " + std::to_string(c));
        }
        else if (found->second == c)
        {
            CConsoleOut::Tagged("DEBUG", kTag, name + " counter the same: " + std::to_string(c));
        }
        else
        {
            Push(*m_datas_buffer, record);
            CConsoleOut::Tagged("DEBUG", kTag,
                                name + " counter not the same, old: " + std::to_string(found->second) +
                                    ", new: " + std::to_string(c));
            found->second = c;
        }
    }
}

// This runs at most once per kFrameCounterCheckMs. When the map has grown past kFrameCounterBound
// it is emptied whole, so each device's next report is pushed even if it repeats.
void CKyvLoraApi::BoundFrameCounters()
{
    const uint64_t now = GetCurrentTimeMillisecond();
    if (now - m_frame_counter_checked < kFrameCounterCheckMs)
    {
        return;
    }
    m_frame_counter_checked = now;
    if (m_frame_counter_map.size() > kFrameCounterBound)
    {
        CConsoleOut::Tagged("DEBUG", kTag,
                            "Frame counter map cleared, devices = " + std::to_string(m_frame_counter_map.size()));
        m_frame_counter_map.clear();
    }
}

int CKyvLoraApi::SnifferProcessOrvaKimble()
{
    // In wearable mode only the master (module 0) is polled.
    const ModuleBytes request{0x90, 0x01, 0x91};
    SModuleReply reply;
    Exchange(0, request, reply, Texts(kTag, "Get OrvaKimble normal infos"));
    const SModuleView view = View();
    std::vector<CMW4Info> records;
    std::vector<CMW4Info> acks;
    int pending = 0;
    const int result =
        m_packet_protocol->HandleKyvLoraMW4Info(Bytes(view.version), Bytes(reply.bytes), reply.count, records, acks, pending);
    // A success or an empty result clears the count, so only failures in a row lead to a reset.
    if (result == 0 || result == kEmptyTags)
    {
        m_false_times = 0;
    }
    else if (CountFailure(m_false_times, kWearableResetLimit))
    {
        std::printf("\n<ERROR>\t<Kyv Lora>\tIn OrvaKinble Process, False times > 25, RebootCC2640!!!\n\n");
        std::fflush(stdout);
        // The master's hardware reset: boot-loader line high, reset pulsed.
        CBoard::WriteGpio(CKyvLoraSerial::kBootLine, 1);
        // The steps are 100 ms apart, and the boot-loader line is left high afterwards.
        CBoard::SleepMs(100);
        CBoard::WriteGpio(CKyvLoraSerial::kResetLine, 0);
        CBoard::SleepMs(100);
        CBoard::WriteGpio(CKyvLoraSerial::kResetLine, 1);
    }
    if (result == 0)
    {
        PushNew(records, WearableCounter, "Data");
        AckReports(*this, 0, acks);
    }
    return pending >= 1 ? 0 : -1;
}

int CKyvLoraApi::SnifferProcessVelkV2()
{
    // WithSum appends the sum to the three bytes; the third byte is the current AP frame counter,
    // which is also passed to the parser.
    const ModuleBytes request = WithSum({0x66, 0x60, m_ap_frame_counter});
    SModuleReply reply;
    Exchange(0, request, reply, Texts(kTag, "Get velkV2 scan datas"));
    const SModuleView view = View();
    std::vector<CIbeaconInfo> beacons;
    std::vector<CTriggerLf> triggers;
    int pending = 0;
    int moduleScanMode = 0;
    const int result =
        m_packet_protocol->HandleVelkV2ScanDatas(Bytes(view.version), UuidTable(), Bytes(reply.bytes), reply.count,
                                                 m_ap_frame_counter, beacons, triggers, pending, moduleScanMode);
    // Failures are counted as for tags and are never cleared on success.
    if (result != 0 && CountFailure(m_false_times, kRebootLimit))
    {
        CConsoleOut::Tagged("ERROR", kTag, "False Number >100, Reboot 2640!!");
        Reboot2640();
    }
    // The scan mode is checked after every poll, failed or not, using the mode the parser
    // reported, or 0 if it set none.
    SuperviseScanMode(view, moduleScanMode);
    if (result == 0)
    {
        for (const CIbeaconInfo& beacon : beacons)
        {
            m_datas_buffer->PushIbeaconInfo(beacon);
        }
        for (const CTriggerLf& trigger : triggers)
        {
            m_datas_buffer->PushTriggerInfo(trigger);
        }
    }
    return pending >= 1 ? 0 : -1;
}

void CKyvLoraApi::SuperviseScanMode(const SModuleView& view, int moduleScanMode)
{
    const uint64_t now = GetCurrentTimeMillisecond();
    // A match, or an unsupervised mode, restarts the timer. Example: a mismatch starting at 10000
    // ms does nothing at 11500 (1500 is not > 1500) and writes the mode at 11501.
    if (view.scanMode == moduleScanMode || view.scanMode > kGateScanModes)
    {
        m_scanmode_time = now;
        return;
    }
    if (now - m_scanmode_time <= kScanModeRetryMs)
    {
        return;
    }
    // Modules with first version byte 0x62 get the alarm LED status set before the scan mode.
    if (view.version[0] == 0x62)
    {
        SetAlarmLedControlStatus(view.alarmLed);
    }
    // On failure the next poll tries again.
    if (SetVelkV2Scanmode(static_cast<unsigned char>(view.scanMode)) == 0)
    {
        m_scanmode_time = GetCurrentTimeMillisecond();
    }
}

int CKyvLoraApi::SnifferProcessQel()
{
    // Qel mode polls only the master.
    const ModuleBytes request{0x67, 0x43, 0xAA};
    SModuleReply reply;
    Exchange(0, request, reply, Texts(kTag, "Get qel normal infos"));
    CQelInfo record;
    int pending = 0;
    const int result = m_packet_protocol->HandleKyvLoraQelInfo(Bytes(reply.bytes), reply.count, record, pending);
    // Failures are counted toward a reboot as for tags, except for the empty code 4.
    if (result != 0 && result != kEmptyQel && CountFailure(m_false_times, kRebootLimit))
    {
        Reboot2640();
    }
    if (result == 0)
    {
        CConsoleOut::Tagged("DEBUG", kTag, "error_code==0,push qel info");
        m_datas_buffer->PushQelInfo(record);
    }
    return pending >= 1 ? 0 : -1;
}
