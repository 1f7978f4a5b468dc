// Server command execution: the serial thread runs each record the
// configurator queued for a module. Its frames go to the module one by one
// (the first refused frame ends the record, except for tag commands, whose
// refusals are acknowledged frame by frame); each reply is judged by the
// frame's command; the record's result then goes to the servers by its kind.
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_api.h"
#include "configurator/parameters_config.h"
#include "data_container/control_paras.h"
#include "kyv_lora/kyv_lora_api/slave_served.h"
#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/kyv_lora_serial_slave.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "kyv_lora/serial_request_table.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace kyv_lora_api;

namespace {

// The console lines of the master's [0] and the slave's [1] records.
struct SRecordTexts
{
    const char* frames;     // Info, before each frame
    const char* statusOk;   // INFO
    const char* noAck;      // INFO
    const char* throughOk;  // INFO
    const char* failed;     // ERROR, the last frame follows
    const char* unitLength; // INFO, before each exchange
    const char* unitReply;  // INFO, after each exchange
    const char* slave;      // "Slave " or nothing, before the per-frame errors
};
const SRecordTexts kTexts[2] = {
    {"ConfigKyvLora->m_cmds: ", "Get Kyv Status Info Success and put it in Asynchronous !",
     "There is no ack, ack in Asynchronous HandleKyvLoraAck!", "Through Datas send to 2640 ok!",
     "ConfigKyvLoraUnit failed: ", "Config kyv_lora length: ", "Config kyv_lora ret_pkt: ", ""},
    {"ConfigKyvLoraThrough->m_cmds: ", "Slave Get Kyv Status Info Success and put it in Asynchronous !",
     "Slave There is no ack, ack in Asynchronous HandleKyvLoraAck!", "Slave Through Datas send to 2640 ok!",
     "Slave ConfigKyvLoraUnit failed: ", "Slave Config kyv_lora length: ", "Slave  ", "Slave "},
};

constexpr uint32_t kWhitelistPauseMs = 100;
constexpr uint32_t kAckPauseMs = 1000;
constexpr int kTagWorkMode = 1;
// Boot-loader lines raised before a save: master 5, slave 1.
constexpr int kBootLine[2] = {5, 1};
constexpr unsigned char kRadioOn = 5;
// Tag commands refused by the module: the acknowledgement quotes frame
// bytes 2 to 6 and 9.
constexpr int kTagFrameQuoted = 10;
constexpr int kAckRecordLength = 5;
// The module time in a status reply (bytes 52 to 57): only a whole one.
constexpr int kModuleTimeAt = 52;
constexpr int kModuleTimeReply = kModuleTimeAt + 6;
// The master's time reply and the lead it needs before its next second.
constexpr int kMasterTimeReply = 12;
constexpr int kMasterTimeAt = 5;
constexpr int kSlaveTimeBytes = 9;
constexpr uint64_t kSlaveTimeLeadMs = 100;
// The link's download answer: FD 01 FE done, FD 00 FD failed.
constexpr int kDownloadReplyLength = 3;

// Parameter write codes a record may carry after FF (FF: the save).
const unsigned char kParameterCodes[] = {0x46, 0x4C, 0x4E, 0x56, 0x58, 0x5C, 0x5E, 0x60, 0x62, 0x64, 0x68,
                                         0x74, 0x76, 0x78, 0x7A, 0x7C, 0x84, 0x88, 0x8A, 0x8C, 0x8E, 0x90,
                                         0x92, 0x94, 0x96, 0x98, 0x9C, 0x9E, 0xA0, 0xA2, 0xFF};

void Line(const char* level, const std::string& text)
{
    CConsoleOut::Tagged(level, kTag, text);
}

// One frame of a record and the module's reply to it.
struct SUnit
{
    CKyvLoraApi& api;
    unsigned char module;
    const unsigned char* frame;
    int length;
    const unsigned char* reply; // the whole zeroed reply buffer
    int n;                      // the link's result

    bool Slave() const { return module != 0; }
    bool Starts(unsigned char b0, unsigned char b1) const { return reply[0] == b0 && reply[1] == b1; }
    // The codec's judgement of the reply (and, for writes, the pending value).
    int Judged() const
    {
        const char* request = reinterpret_cast<const char*>(frame);
        const char* answer = reinterpret_cast<const char*>(reply);
        CConfigProtocol& codec = *api.m_config_protocol;
        return Slave() ? codec.HandleKyvLoraAck1Through(request, answer, n, length)
                       : codec.HandleKyvLoraAck1(request, answer, n, length);
    }
    int Error(const char* text) const
    {
        Line("ERROR", std::string(kTexts[module].slave) + text);
        return -1;
    }
};

// A setting the store keeps per module: set, then confirm.
struct SStored
{
    int (CParametersConfig::*set[2])(signed char);
    void (CParametersConfig::*confirm[2])();
};
const SStored kOnOffFlag = {{&CParametersConfig::SetKyvLoraOnOffFlag, &CParametersConfig::SetKyvLoraOnOffFlagSlave},
                            {&CParametersConfig::ConfirmKyvLoraOnOffFlag,
                             &CParametersConfig::ConfirmKyvLoraOnOffFlagSlave}};
const SStored kOutFlag = {{&CParametersConfig::SetKyvLoraOutFlag, &CParametersConfig::SetKyvLoraOutFlagSlave},
                          {&CParametersConfig::ConfirmKyvLoraOutFlag, &CParametersConfig::ConfirmKyvLoraOutFlagSlave}};
const SStored kScanMode = {{&CParametersConfig::SetVelkV2Scanmode, &CParametersConfig::SetVelkV2Scanmode},
                           {&CParametersConfig::ConfirmVelkV2Scanmode, &CParametersConfig::ConfirmVelkV2Scanmode}};
const SStored kAlarmLed = {{&CParametersConfig::SetAlarmLedControl, &CParametersConfig::SetAlarmLedControl},
                           {&CParametersConfig::ConfirmAlarmLedControl, &CParametersConfig::ConfirmAlarmLedControl}};
const SStored kCommandState = {
    {&CParametersConfig::SetKyvLora2640CommandConfigState, &CParametersConfig::SetKyvLora2640CommandConfigStateSlave},
    {&CParametersConfig::ConfirmKyvLora2640CommandConfigState,
     &CParametersConfig::ConfirmKyvLora2640CommandConfigStateSlave}};
const SStored kRestCommands = {
    {&CParametersConfig::SetKyvLoraRestZibCommandCount, &CParametersConfig::SetKyvLoraRestZibCommandCountSlave},
    {&CParametersConfig::ConfirmKyvLoraRestZibCommandCount,
     &CParametersConfig::ConfirmKyvLoraRestZibCommandCountSlave}};

void Store(const SStored& setting, unsigned char module, unsigned char value)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    const int m = module != 0 ? 1 : 0;
    (store->*setting.set[m])(static_cast<signed char>(value));
    (store->*setting.confirm[m])();
}

// The judged reply, and on success the frame's value byte stored.
int JudgedAndStored(const SUnit& unit, const SStored& setting)
{
    const int result = unit.Judged();
    if (result == 0)
    {
        Store(setting, unit.module, unit.frame[2]);
    }
    return result;
}

int ParameterFrame(const SUnit& unit)
{
    return unit.Judged();
}

int RadioSwitchFrame(const SUnit& unit)
{
    const int result = JudgedAndStored(unit, kOnOffFlag);
    if (result == 0 && unit.frame[2] == kRadioOn)
    {
        CConfiguratorApi::GetInstance()->ClearParameters();
    }
    return result;
}

int OutFlagFrame(const SUnit& unit)
{
    return JudgedAndStored(unit, kOutFlag);
}

int ScanModeFrame(const SUnit& unit)
{
    return JudgedAndStored(unit, kScanMode);
}

int AlarmLedFrame(const SUnit& unit)
{
    return JudgedAndStored(unit, kAlarmLed);
}

int TagCommandFrame(const SUnit& unit)
{
    const int result = unit.Judged();
    if (result == 0)
    {
        Store(kCommandState, unit.module, unit.reply[2]);
        Store(kRestCommands, unit.module, unit.reply[3]);
    }
    return result;
}

int StatusFrame(const SUnit& unit)
{
    const int result = unit.Judged();
    // The master's clock follows the module time of a whole, judged reply.
    if (result == 0 && !unit.Slave() && unit.n >= kModuleTimeReply)
    {
        uint64_t moduleTime = 0;
        CDataConvertUtil::Bytes6ToUint64(&moduleTime, unit.reply + kModuleTimeAt);
        CSyncTimer::GetInstance()->SetTimeStamp(moduleTime);
    }
    return result;
}

// The remaining count is taken only from a whole reply: a silent module
// would otherwise read as "no commands held". The frame never fails.
int CommandCountsFrame(const SUnit& unit)
{
    SModuleReply reply;
    std::memcpy(reply.bytes, unit.reply, sizeof(reply.bytes));
    reply.count = unit.n;
    if (IsCommandCountsReply(reply))
    {
        Store(kRestCommands, unit.module, unit.reply[3]);
    }
    return 0;
}

// The link ran the whole download; its reply says how it ended.
int DownloadFrame(const SUnit& unit)
{
    return unit.api.FinishModuleDownload(unit.module, unit.n == kDownloadReplyLength && unit.reply[1] == 1);
}

int DownlinkFrame(const SUnit& unit)
{
    return unit.n >= 2 && unit.Starts(0x89, 0xA1) ? 0 : unit.Error("Config Downlink Datas False !");
}

int MacCommandFrame(const SUnit& unit)
{
    constexpr int kCommandType = 4;
    if (unit.n < 3 || !unit.Starts(0x89, 0xA2))
    {
        return unit.Error("Config Mac Datas False !");
    }
    const unsigned char type = unit.frame[kCommandType];
    if ((type == 5 || type == 6) && unit.reply[2] <= 1)
    {
        // Delivered (1) gives result 0, not delivered (0) result 1.
        unit.api.m_config_protocol->TxDownLinkDatasAck(unit.frame, unit.length, unit.reply[2] == 1 ? 0 : 1, 2);
    }
    return 0;
}

int ServerTimeFrame(const SUnit& unit)
{
    return unit.n == 3 && unit.Starts(0x89, 0xA3) ? 0 : unit.Error("Config Servers Time Stamp False !");
}

int MasterTimeFrame(const SUnit& unit)
{
    if (unit.n != kMasterTimeReply || !unit.Starts(0x89, 0xA4))
    {
        Line("ERROR", "Get Master Sync Time Stamp Failed !");
        return -1;
    }
    uint64_t moduleTime = 0;
    CDataConvertUtil::Bytes6ToUint64(&moduleTime, unit.reply + kMasterTimeAt);
    const uint64_t toNextSecond = (moduleTime / 1000 + 1) * 1000 - moduleTime;
    // Only a served slave gets the time: a record for it would never run.
    if (!unit.Slave() && toNextSecond >= kSlaveTimeLeadMs && SlaveServed())
    {
        unsigned char time[kSlaveTimeBytes + 1] = {};
        std::memcpy(time, unit.reply + 2, kSlaveTimeBytes);
        unit.api.m_config_protocol->SetSlaveSyncTimeStamp(time);
    }
    return 0;
}

int SlaveTimeFrame(const SUnit& unit)
{
    if (unit.n == 3 && unit.Starts(0x89, 0xA5))
    {
        return 0;
    }
    Line("ERROR", "Set Slave Sync Time Stamp Failed !");
    return -1;
}

// The command table: a frame's first two bytes (FF with any parameter
// code), how its last byte sums it, and the judgement of its reply.
enum class ESum
{
    AfterHead, // bytes 1 to n-2 (the module never gets the FF)
    All,       // bytes 0 to n-2
    None,
};
struct SCommand
{
    unsigned char b0;
    unsigned char b1; // 0 for the FF row: any code of kParameterCodes
    ESum sum;
    bool sent;        // false: answered here, never written to the module
    int (*judge)(const SUnit& unit);
};
const SCommand kCommands[] = {
    {0xFF, 0x00, ESum::AfterHead, true, ParameterFrame}, {0x67, 0x47, ESum::All, true, RadioSwitchFrame},
    {0x67, 0x48, ESum::All, true, OutFlagFrame},         {0x66, 0x62, ESum::All, true, ScanModeFrame},
    {0x66, 0x6B, ESum::All, true, AlarmLedFrame},        {0x66, 0x6C, ESum::All, true, TagCommandFrame},
    {0x66, 0x6D, ESum::All, true, StatusFrame},          {0x66, 0x56, ESum::All, true, CommandCountsFrame},
    {0xFD, 0xFD, ESum::None, true, DownloadFrame},      {0x67, 0xA1, ESum::All, true, DownlinkFrame},
    {0x67, 0xA2, ESum::All, true, MacCommandFrame},      {0x67, 0xA3, ESum::All, true, ServerTimeFrame},
    {0x67, 0xA4, ESum::All, true, MasterTimeFrame},      {0x67, 0xA5, ESum::All, true, SlaveTimeFrame},
};

const SCommand* FindCommand(const unsigned char* frame)
{
    for (const SCommand& command : kCommands)
    {
        if (command.b0 != frame[0])
        {
            continue;
        }
        if (command.b1 == 0)
        {
            const unsigned char* end = std::end(kParameterCodes);
            return std::find(std::begin(kParameterCodes), end, frame[1]) != end ? &command : nullptr;
        }
        if (command.b1 == frame[1])
        {
            return &command;
        }
    }
    return nullptr;
}

// The module link serves the command at this length, and the sum holds.
bool WellFormed(const SCommand& command, unsigned char module, const unsigned char* frame, int length)
{
    const SerialRequestTable& table = module != 0 ? CSerialRequestTable::Slave() : CSerialRequestTable::Master();
    const SSerialRequestRow* row = CSerialRequestTable::Find(table, static_cast<uint16_t>(frame[0] << 8 | frame[1]));
    if (row == nullptr || CSerialRequestTable::CheckLength(*row, length, frame) != 0)
    {
        return false;
    }
    switch (command.sum)
    {
    case ESum::AfterHead:
        return length >= 3 && frame[length - 1] == SerialSum8(frame + 1, length - 2);
    case ESum::All:
        return length >= 3 && frame[length - 1] == SerialSum8(frame, length - 1);
    case ESum::None:
        break;
    }
    return true;
}

bool IsSave(const unsigned char* frame, int length)
{
    return length == 3 && frame[0] == 0xFF && frame[1] == 0xFF;
}

bool AcknowledgedPerFrame(int kind)
{
    return kind == RECORD_CANCEL_DOWNLOAD || kind == RECORD_TAG_ALARM || kind == RECORD_TAG_COMMAND_CLASSIC;
}

} // namespace

int CKyvLoraApi::RunUnit(unsigned char module, const unsigned char* frame, int length)
{
    const int m = module != 0 ? 1 : 0;
    const SRecordTexts& texts = kTexts[m];
    Line("INFO", texts.unitLength + std::to_string(length) +
                     "\tconfig datas: " + CDataConvertUtil::BytesToHexString(frame, length));
    const SCommand* command = frame != nullptr && length >= 2 ? FindCommand(frame) : nullptr;
    if (command == nullptr)
    {
        Line("ERROR", std::string(texts.slave) + "Config kyv_lora false protocol!");
        return -1;
    }
    SModuleReply reply;
    const SUnit unit{*this, module, frame, length, reply.bytes, 0};
    if (!command->sent)
    {
        return command->judge(unit);
    }
    if (!WellFormed(*command, module, frame, length))
    {
        Line("ERROR", std::string(texts.slave) + "Config kyv_lora frame refused, length or sum wrong: " +
                          CDataConvertUtil::BytesToHexString(frame, length));
        return -1;
    }
    if (IsSave(frame, length))
    {
        CBoard::WriteGpio(kBootLine[m], 1);
        if (m != 0)
        {
            Line("INFO", "Set wireless para,Before set cc2640(0xFF,0xFF),pullup Bootloader PIN...... ");
        }
    }
    const char* request = reinterpret_cast<const char*>(frame);
    char* out = reinterpret_cast<char*>(reply.bytes);
    reply.count = m == 0 ? m_kyv_lora_serial->SerialControl(request, length, out)
                         : m_kyv_lora_serial_slave->SerialControlSlave(request, length, out);
    const SUnit answered{*this, module, frame, length, reply.bytes, reply.count};
    const int result = command->judge(answered);
    Line("INFO", texts.unitReply + std::to_string(reply.count) + "\t" +
                     CDataConvertUtil::BytesToHexString(reply.bytes, reply.count));
    return result;
}

int CKyvLoraApi::ConfigKyvLoraUnit(const unsigned char* frame, int length)
{
    return RunUnit(0, frame, length);
}

int CKyvLoraApi::ConfigKyvLoraUnitThrough(const unsigned char* frame, int length)
{
    return RunUnit(1, frame, length);
}

int CKyvLoraApi::RunRecord(unsigned char module, CControlParas* record)
{
    const int m = module != 0 ? 1 : 0;
    const SRecordTexts& texts = kTexts[m];
    CConfigProtocol& codec = *m_config_protocol;
    const int kind = record->m_type;
    const std::vector<CControlParas::Frame>& frames = m != 0 ? record->m_slaveFrames : record->m_masterFrames;
    int result = 0;
    const CControlParas::Frame* last = nullptr;
    for (const CControlParas::Frame& frame : frames)
    {
        last = &frame;
        const int length = static_cast<int>(frame.size());
        Line("Info", texts.frames + CDataConvertUtil::BytesToHexString(frame.data(), length) +
                         "\tlength: " + std::to_string(length));
        result = RunUnit(module, frame.data(), length);
        if (result == 0)
        {
            if (kind == RECORD_TAG_COMMAND)
            {
                result = codec.HandleKyvLoraAck3(RECORD_TAG_COMMAND, frame.data(), length, module, true);
            }
            continue;
        }
        if (!AcknowledgedPerFrame(kind) || length < kTagFrameQuoted)
        {
            break;
        }
        // The refused tag command is acknowledged at once; the others go on
        // while that works.
        unsigned char ack[kAckRecordLength] = {frame[6], 0x00, frame[9], 0x00, 0};
        ack[4] = SerialSum8(ack, 4);
        const unsigned char identifier[6] = {0x00, 0x00, frame[2], frame[3], frame[4], frame[5]};
        if (codec.HandleKyvLoraAck(ack, kAckRecordLength, identifier) != 0)
        {
            break;
        }
    }

    auto failed = [&] {
        Line("ERROR",
             texts.failed +
                 (last != nullptr ? CDataConvertUtil::BytesToHexString(last->data(), static_cast<int>(last->size()))
                                  : "") +
                 "\tlength: " + std::to_string(last != nullptr ? last->size() : 0));
    };
    auto acknowledge = [&](bool ok) {
        const int acked = m != 0 ? codec.HandleKyvLoraAck2Through(kind, ok) : codec.HandleKyvLoraAck2(kind, ok);
        if (ok)
        {
            CBoard::SleepMs(kAckPauseMs);
        }
        else
        {
            failed();
        }
        return acked;
    };

    switch (kind)
    {
    case RECORD_TAG_COMMAND:
        if (result == 0)
        {
            return 0;
        }
        break;
    case RECORD_WIRELESS_V53:
    case RECORD_WIRELESS:
        if (result == 0)
        {
            // The white list read back shows what the module now holds.
            CBoard::SleepMs(kWhitelistPauseMs);
            int listed = 0;
            if (m != 0)
            {
                listed = ReadBeaconWhitelistSlave();
            }
            else if (m_parameter_kyv_lora->m_workMode == kTagWorkMode)
            {
                listed = ReadBeaconWhitelist();
            }
            return acknowledge(listed == 0);
        }
        break;
    case RECORD_MODULE_STATUS:
        // The codec sent the status on during the frame.
        if (result == 0)
        {
            Line("INFO", texts.statusOk);
            return 0;
        }
        break;
    case RECORD_MASTER_TIME:
    case RECORD_SLAVE_TIME:
        return result;
    case RECORD_CANCEL_DOWNLOAD:
    case RECORD_TAG_ALARM:
    case RECORD_RELEASE_ALARM:
    case RECORD_CANCEL_RELEASE_ALARM:
    case RECORD_OLD_TAG_COMMAND:
    case RECORD_TAG_COMMAND_CLASSIC:
        // The module's own acknowledgements answer these.
        Line("INFO", texts.noAck);
        return result;
    case RECORD_DOWNLINK:
    case RECORD_SERVER_TIME:
        if (result == 0)
        {
            Line("INFO", texts.throughOk);
            return 0;
        }
        break;
    default:
        break;
    }
    return acknowledge(result == 0);
}

int CKyvLoraApi::ConfigKyvLora(CControlParas* record)
{
    return RunRecord(0, record);
}

int CKyvLoraApi::ConfigKyvLoraThrough(CControlParas* record)
{
    return RunRecord(1, record);
}
