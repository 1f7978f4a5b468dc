/*
 * Moves queued configuration records from the asynchronous send queues to the two radio modules
 * and reports each outcome to the server. Config drains the master queue, then the slave queue, or
 * drops the slave's records with failed acknowledgements when too few channels are set. Drain
 * hands each record to Unit, which sends its frames one by one through SendFrame and acknowledges
 * by the record's kind. SendFrame exchanges a frame over the serial link and routes the reply by
 * the frame's first two bytes: FF to ParameterReply, FD FD to DownloadEnd, and the rest to the
 * kFrames handlers. An SPolicy carries each engine's log source, options and hooks for saves,
 * roles and slave white-list reads.
 */
#include "communication_2640/protocol/record_delivery.h"

#include "communication_2640/interface/CSerialCall.h"
#include "communication_2640/protocol/engine_log.h"
#include "communication_2640/protocol/module_commands.h"
#include "communication_2640/protocol/module_exchange.h"
#include "communication_2640/protocol/module_reads.h"
#include "configurator/configurator_api.h"
#include "configurator/module_register_settings.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "kyv_lora/serial_exchange.h"
#include "net/net_protocol/net_protocol_control.h"
#include "start_app/restart_script.h"
#include "start_app/status_manager.h"
#include "util/board.h"
#include "util/data_convert_util.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>


namespace record_delivery {

namespace {

using Frame = CControlParas::Frame;
using engine_log::SlaveServed;

// A record frame's reply may be any length up to what a link returns.
constexpr int kReplySize = kSerialReplyBufferSize;
// The white list is read again this long after a slave wireless record.
constexpr uint32_t kWhitelistPauseMs = 100;
// QueueSlaveDownload refuses sizes below this, and the slave download size of 131072 passes it.
constexpr int kMinDownloadSize = 80;
// The slave's download after the master's: the radio image's size.
constexpr int kSlaveDownloadSize = 131072;
// The same code as the RECORD_RADIO_FIRMWARE row in kAcks, sent here with the download result.
constexpr char kRadioFirmwareAck = 0x60;
// Between the radio firmware result and the daemon's restart.
constexpr uint32_t kRestartPauseMs = 1000;
// A slave time record is queued only when the master's clock is at least
// this far from its next whole second.
constexpr uint64_t kSlaveTimeLeadMs = 100;
// Two header bytes, nine time bytes, two fixed bytes and a sum: 2 + 9 + 2 + 1 = 14.
constexpr int kSlaveTimeLength = 14;
constexpr int kTimeBytes = 9;
// GPIO lines of the modules' boot-loader pins (raised before a save).
constexpr int kBootPin[2] = {5, 1};
// Value of an access-flag frame's third byte that also clears the configurator's parameters once
// the reply passes.
constexpr unsigned char kAccessOpen = 5;
// Tag command acknowledgement: kind 2 quotes frame bytes up to 9.
constexpr int kTagFrameQuoted = 10;
constexpr char kTagAckKind = 2;
constexpr char kMacAckCode = 0x63;
constexpr char kMacAckKind = 2;
// A MAC command frame carries its own length at byte 2 and its type at byte 4.
constexpr int kMacFrameLengthByte = 2;
constexpr int kMacFrameTypeByte = 4;

// The texts of one module's record handling: [0] master, [1] slave.
struct SRecordTexts
{
    // Index 0 names Drain's logs, index 1 names Unit's, and index 2 names the logs of SendFrame
    // and the frame handlers.
    const char* function[3]; // drain, unit, frame
    const char* recordCount;
    const char* nullRecord;
    const char* statusOk;
    const char* throughOk;
    const char* unitFailed;
    const char* frameLength;
    const char* frameData;
    const char* reply;
    const char* replyData;
    const char* checksum;
    const char* cancelled;
    const char* waiting;
    // A printf format with two %d fields: the MAC frame's type byte and the reply's status byte.
    const char* macLine;
    const char* downlinkFalse;
    const char* macFalse;
    const char* serverTimeFalse;
    const char* falseProtocol;
    const char* notAccepted;
};

// Indexed by the slave flag, which converts to 0 for the master and 1 for the slave.
const SRecordTexts kTexts[2] = {
    {{"configMaster2640", "configMaster2640Unit", "configMaster2640Type"},
     "Get asynchronous cmd numbers: ",
     "Get asynchronous datas ptr null!\n",
     "Get Kyv Status Info Success and put it in Asynchronous !",
     "Through Datas send to 2640 ok !",
     "ConfigKyvLoraUnit failed:",
     "Config master2640 length ",
     "\tconfig datas:",
     "Config kyv_lora ret_pkt:",
     "\t",
     "\tCommand Respond from 2640 checksum error!",
     "\tCancel download command Respond from 2640 success!",
     "\tThis Command To ZIB, Waitting ZIB Ack Respond ...",
     "-------------------------->config_datas+4 = %d,(unsigned char)(*(ret_pkt + 2)) =%d",
     "Config Downlink Datas False !",
     "Config Mac Datas False !",
     "Config Servers Time Stamp False !",
     "Config kyv_lora false protocol!",
     "<DEBUG>\t<Configurator>\tHandleKyvLoraAck1 set paras false header!"},
    {{"configSlave2640", "configSlave2640Unit", "configSlave2640Type"},
     "Get Through asynchronous cmd numbers:",
     "Get Through asynchronous datas ptr null!\n",
     "Slave Get Kyv Status Info Success and put it in Asynchronous !",
     "Slave Through Datas send to 2640 ok!",
     "Slave ConfigKyvLoraUnit failed: ",
     "Slave Config kyv_lora length:",
     "config datas: ",
     "Slave Config kyv_lora ret_pkt:",
     "data:",
     "\nCommand Respond from 2640 checksum error!",
     "\nCancel download command Respond from 2640 success!",
     "\nThis Command To ZIB, Waitting ZIB Ack Respond ...",
     "-------------------------->slave config_datas+4 = %d,(unsigned char)(*(ret_pkt + 2)) =%d",
     "Slave Config Downlink Datas False !",
     "Slave Config Mac Datas False !",
     "Slave Config Servers Time Stamp False !",
     "Slave Config kyv_lora false protocol!",
     "Slave HandleKyvLoraAck1 set paras false header!"},
};

// ---- acknowledgements ----------------------------------------------------------

struct SAckRow
{
    ServerPacketType kind;
    char code;
};

// A kind missing from this table gets no acknowledgement, and AcknowledgeKind returns 0 for it.
const SAckRow kAcks[] = {
    {RECORD_WIRELESS, 0x53},       {RECORD_WORKING_MODE, 0x54},    {RECORD_TAG_COMMAND, 0x55},
    {RECORD_BASE_STATION_STATUS, 0x56}, {RECORD_SELF_CHECK, 0x57}, {RECORD_RADIO_FIRMWARE, 0x60},
    {RECORD_POWER, 0x61},          {RECORD_GATEWAY_UPGRADE, 0x66},
};

// Without recordAckModule every acknowledgement names module 0. With it, slave records name module
// 1. The first row whose kind matches sends the ack, with no quoted bytes.
int AcknowledgeKind(bool recordAckModule, bool slave, int kind, bool ok)
{
    const unsigned char module = recordAckModule && slave ? 1 : 0;
    for (const SAckRow& row : kAcks)
    {
        if (row.kind == kind)
        {
            return NetProtocolControl::GetInstance()->packageSendDataAck(row.code, ok, module, 0, nullptr, nullptr);
        }
    }
    return 0;
}

} // namespace

int Acknowledge(const SPolicy& policy, bool slave, int kind, bool ok)
{
    return AcknowledgeKind(policy.recordAckModule, slave, kind, ok);
}

void AnswerDroppedRecords(const SPolicy& policy)
{
    // Only the acknowledgement's form is kept: the handler may outlive the engine.
    const bool recordAckModule = policy.recordAckModule;
    // The handler receives each dropped record and sends a failed acknowledgement for its kind. It
    // owns the record, which is freed when the handler returns.
    CAsynchronousSendQueue::GetInstance()->SetCommandDropHandler(
        [recordAckModule](bool slave, std::unique_ptr<CControlParas> record) {
            AcknowledgeKind(recordAckModule, slave, record->m_type, false);
        });
}

namespace {

// ---- parameter frames (FF xx) --------------------------------------------------

// Registers the engines take without keeping anything: the wearable
// parameters; the slave refuses 0x84 and 0x90 outright. The others go
// pending through the store's register table.
bool SlaveRefuses(uint8_t code)
{
    return code == 0x84 || code == 0x90;
}

signed char S8(unsigned char byte)
{
    return static_cast<signed char>(byte);
}

// Second byte of an FF frame that asks for a save instead of a register write.
constexpr uint8_t kSaveCode = 0xFF;

} // namespace

// Judges the reply to an FF parameter frame. Only a two-byte reply of 55 55 passes; the frame's
// second byte then selects a save, a refusal, the wearable register (accepted without storing), or
// a pending value in the register table. It returns 0 or -1, or the save hook's result.
int ParameterReply(const SPolicy& policy, bool slave, const unsigned char* frame, int frameLength, const unsigned char* reply,
                   int length)
{
    if (length != 2 || reply == nullptr || reply[0] != 0x55 || reply[1] != 0x55)
    {
        return -1;
    }
    const char* function = slave ? "unpackageSlaveSX1278" : "unpackageMasterSX1278";
    // A 55 55 reply to a frame too short to carry a register code is still refused.
    if (frame == nullptr || frameLength < 2)
    {
        KYV_ENGINE_LOG(logDebug, policy.source, function, kTexts[slave].notAccepted);
        return -1;
    }
    const uint8_t code = frame[1];
    if (code == kSaveCode)
    {
        return policy.save(slave);
    }
    // A negative ValueBytes result is refused here, as are 0x84 and 0x90 when the frame went to
    // the slave.
    if (CModuleRegisterSettings::ValueBytes(code) < 0 || (slave && SlaveRefuses(code)))
    {
        KYV_ENGINE_LOG(logDebug, policy.source, function, kTexts[slave].notAccepted);
        return -1;
    }
    if (code == CModuleRegisterSettings::kWearableNodeParas)
    {
        return 0;
    }
    // The link only sends frames of their register's length; a shorter one
    // never has its missing bytes read.
    if (CModuleRegisterSettings::SetPending(*CParametersConfig::GetInstance(), code, slave ? 1 : 0, policy.aoa(),
                                            frame + 2, frameLength - 2) != 0)
    {
        KYV_ENGINE_LOG(logError, policy.source, function, "parameter frame %02X too short for its value: %d bytes", code,
                       frameLength);
        return -1;
    }
    return 0;
}

namespace {

// ---- the other module frames ---------------------------------------------------

struct SExchanged
{
    // Which module answered. The flag also indexes kTexts in each handler.
    bool slave;
    const unsigned char* frame;
    int length;
    const unsigned char* reply; // kReplySize bytes, zeros past what came
    int n;                      // the router's result
};

// Compares only the first two reply bytes. The buffer is zeroed past the reply, so an empty reply
// never matches the nonzero headers used here.
bool ReplyStarts(const SExchanged& x, unsigned char b0, unsigned char b1)
{
    return x.reply[0] == b0 && x.reply[1] == b1;
}

// Stores and confirms the flag the frame sent once the module's reply passes CheckFlagReply. A
// reply that passes for a frame shorter than three bytes still gives -1.
int AccessFlagFrame(const SPolicy& policy, const SExchanged& x)
{
    const int result = module_commands::CheckFlagReply(x.reply, x.n, module_commands::kAccessReply);
    if (result != 0 || x.length < 3)
    {
        // CheckFlagReply's own failure code is kept. Only the short-frame case becomes -1.
        return result != 0 ? result : -1;
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
    const signed char flag = S8(x.frame[2]);
    if (x.slave)
    {
        store->SetKyvLoraOnOffFlagSlave(flag);
        store->ConfirmKyvLoraOnOffFlagSlave();
    }
    else
    {
        store->SetKyvLoraOnOffFlag(flag);
        store->ConfirmKyvLoraOnOffFlag();
    }
    if (x.frame[2] == kAccessOpen)
    {
        // Opening the network access also clears the configurator service's
        // radio-closed flag and heartbeat failures.
        CConfiguratorApi::GetInstance()->ClearParameters();
        KYV_ENGINE_LOG(logDebug, policy.source, kTexts[x.slave].function[2], std::string("network access opened"));
    }
    return 0;
}

// Does the same as AccessFlagFrame for the logout flag, without the step that clears the
// configurator's parameters.
int LogoutFrame(const SPolicy&, const SExchanged& x)
{
    const int result = module_commands::CheckFlagReply(x.reply, x.n, module_commands::kLogoutReply);
    if (result != 0 || x.length < 3)
    {
        return result != 0 ? result : -1;
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
    if (x.slave)
    {
        store->SetKyvLoraOutFlagSlave(S8(x.frame[2]));
        store->ConfirmKyvLoraOutFlagSlave();
    }
    else
    {
        store->SetKyvLoraOutFlag(S8(x.frame[2]));
        store->ConfirmKyvLoraOutFlag();
    }
    return 0;
}

// The reply is not examined: after a failed exchange the count is 0.
int InstructionListFrame(const SPolicy&, const SExchanged& x)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    if (x.slave)
    {
        // Reply byte 3 is read as signed, so 0xFF stores -1.
        store->SetKyvLoraRestZibCommandCountSlave(S8(x.reply[3]));
        store->ConfirmKyvLoraRestZibCommandCountSlave();
    }
    else
    {
        store->SetKyvLoraRestZibCommandCount(S8(x.reply[3]));
        store->ConfirmKyvLoraRestZibCommandCount();
    }
    return 0;
}

// Accepts only a five-byte reply that starts 88 6C and whose last byte equals SerialSum8 of the
// four bytes before it.
int TagCommandFrame(const SPolicy& policy, const SExchanged& x)
{
    constexpr int kTagReply = 5;
    const SRecordTexts& t = kTexts[x.slave];
    if (x.n != kTagReply || !ReplyStarts(x, 0x88, 0x6C))
    {
        return -1;
    }
    if (SerialSum8(x.reply, x.n - 1) != x.reply[x.n - 1])
    {
        KYV_ENGINE_LOG(logError, policy.source, t.function[2], t.checksum);
        return -1;
    }
    // A reply byte 2 of 1 or 2 is logged as a cancel, and any other value as waiting. Both paths
    // go on to acknowledge success.
    if (x.reply[2] == 1 || x.reply[2] == 2)
    {
        KYV_ENGINE_LOG(logError, policy.source, t.function[2], t.cancelled);
    }
    else
    {
        KYV_ENGINE_LOG(logInfo, policy.source, t.function[2], t.waiting);
    }
    // The acknowledgement quotes frame bytes 2 to 5 and 9; a frame too short
    // for them is acknowledged without quoting it.
    const char* frame = x.length >= kTagFrameQuoted ? reinterpret_cast<const char*>(x.frame) : nullptr;
    const char* reply = frame != nullptr ? reinterpret_cast<const char*>(x.reply) : nullptr;
    // Module 1 is named only when the policy asks for it and the frame went to the slave.
    const unsigned char module = policy.tagAckModule && x.slave ? 1 : 0;
    // Kind 2 goes with the quoted bytes. When the bytes are not quoted, the kind is 0 and both
    // pointers are null.
    NetProtocolControl::GetInstance()->packageSendDataAck(0x55, true, module, frame != nullptr ? kTagAckKind : 0, frame, reply);
    return 0;
}

// Only the first two reply bytes are checked, not the reply's length.
int DownlinkFrame(const SPolicy& policy, const SExchanged& x)
{
    if (ReplyStarts(x, 0x89, 0xA1))
    {
        return 0;
    }
    KYV_ENGINE_LOG(logError, policy.source, kTexts[x.slave].function[2], kTexts[x.slave].downlinkFalse);
    return -1;
}

// Needs a reply starting 89 A2 and a frame that reaches its type at byte 4. Only types 5 and 6
// with a reply status of 0 or 1 are acknowledged. Every other frame that passes returns 0 without
// an acknowledgement.
int MacCommandFrame(const SPolicy& policy, const SExchanged& x)
{
    const SRecordTexts& t = kTexts[x.slave];
    if (!ReplyStarts(x, 0x89, 0xA2) || x.length <= kMacFrameTypeByte)
    {
        KYV_ENGINE_LOG(logError, policy.source, t.function[2], t.macFalse);
        return -1;
    }
    const unsigned char type = x.frame[kMacFrameTypeByte];
    KYV_ENGINE_LOG(logInfo, policy.source, t.function[2], t.macLine, static_cast<int>(type), static_cast<int>(x.reply[2]));
    if ((type == 5 || type == 6) && (x.reply[2] == 0 || x.reply[2] == 1))
    {
        // The acknowledgement copies the frame up to its own length byte:
        // only a frame that really holds that many bytes is quoted.
        if (x.frame[kMacFrameLengthByte] > x.length)
        {
            KYV_ENGINE_LOG(logError, policy.source, t.function[2], "MAC command frame of %d bytes gives length %d: not acknowledged", x.length,
                             static_cast<int>(x.frame[kMacFrameLengthByte]));
            return 0;
        }
        // The status is inverted: a reply of 1 sends 0, and a reply of 0 sends 1.
        const char status = x.reply[2] == 1 ? 0 : 1;
        NetProtocolControl::GetInstance()->packageSendDataAsyAck(kMacAckCode, reinterpret_cast<const char*>(x.frame),
                                                                 status, kMacAckKind);
    }
    return 0;
}

int ServerTimeFrame(const SPolicy& policy, const SExchanged& x)
{
    if (x.n == 3 && ReplyStarts(x, 0x89, 0xA3))
    {
        return 0;
    }
    KYV_ENGINE_LOG(logError, policy.source, kTexts[x.slave].function[2], kTexts[x.slave].serverTimeFalse);
    return -1;
}

int MasterTimeFrame(const SPolicy& policy, const SExchanged& x)
{
    constexpr int kTimeReply = 12;
    // A good reply is twelve bytes starting 89 A4. It holds nine time bytes at 2 to 10, and within
    // them a six-byte millisecond count from byte 5.
    if (x.n != kTimeReply || !ReplyStarts(x, 0x89, 0xA4))
    {
        KYV_ENGINE_LOG(logError, policy.source, kTexts[x.slave].function[2], std::string("Get Master Sync Time Stamp Failed !"));
        return -1;
    }
    if (x.slave)
    {
        // The slave's reply is only checked. Only the master's reply can queue a slave time
        // record.
        return 0;
    }
    uint64_t moduleTime = 0;
    CDataConvertUtil::Bytes6ToUint64(&moduleTime, x.reply + 5);
    // Milliseconds left to the next whole second. At 12345 it is 13000 - 12345 = 655, so a record
    // is queued. At 12950 it is 50, below the lead, so nothing is queued. At exactly 12000 it is
    // 1000.
    const uint64_t toNextSecond = (moduleTime / 1000 + 1) * 1000 - moduleTime;
    // Only a served slave gets the time: a record for it would be dropped.
    if (toNextSecond >= kSlaveTimeLeadMs && SlaveServed())
    {
        unsigned char timeBytes[kTimeBytes];
        std::memcpy(timeBytes, x.reply + 2, sizeof(timeBytes));
        QueueSlaveTime(timeBytes);
    }
    return 0;
}

// Passes only on a three-byte reply starting 89 A5. Any other reply is logged and gives -1.
int SlaveTimeFrame(const SPolicy& policy, const SExchanged& x)
{
    if (x.n == 3 && ReplyStarts(x, 0x89, 0xA5))
    {
        return 0;
    }
    KYV_ENGINE_LOG(logError, policy.source, kTexts[x.slave].function[2], std::string("Set Slave Sync Time Stamp Failed !"));
    return -1;
}

struct SFrameRow
{
    unsigned char b0;
    unsigned char b1;
    int (*handle)(const SPolicy& policy, const SExchanged& x);
};

// Frames are matched by their first two bytes. A pair missing here falls to FalseProtocol and
// gives -1.
const SFrameRow kFrames[] = {
    {0x67, 0x47, AccessFlagFrame}, {0x67, 0x48, LogoutFrame},     {0x66, 0x56, InstructionListFrame},
    {0x66, 0x6C, TagCommandFrame}, {0x67, 0xA1, DownlinkFrame},   {0x67, 0xA2, MacCommandFrame},
    {0x67, 0xA3, ServerTimeFrame}, {0x67, 0xA4, MasterTimeFrame}, {0x67, 0xA5, SlaveTimeFrame},
};

int FalseProtocol(const SPolicy& policy, bool slave)
{
    const SRecordTexts& t = kTexts[slave];
    KYV_ENGINE_LOG(logError, policy.source, t.function[2], t.falseProtocol);
    if (slave)
    {
        KYV_ENGINE_LOG(logError, policy.source, t.function[2], t.falseProtocol);
    }
    return -1;
}

} // namespace

// Sends one frame to a module and judges the reply. FF frames go to ParameterReply, FD FD frames
// to DownloadEnd, and the rest to the kFrames handler for their first two bytes.
int SendFrame(const SPolicy& policy, bool slave, const unsigned char* frame, int length)
{
    const SRecordTexts& t = kTexts[slave];
    const char* function = t.function[2];
    KYV_ENGINE_LOG(logInfo, policy.source, function,
                   t.frameLength + std::to_string(length) + t.frameData +
                       CDataConvertUtil::BytesToHexString(frame, length));
    if (frame == nullptr || length < 2)
    {
        return FalseProtocol(policy, slave);
    }
    // A three-byte FF FF frame raises the module's boot-loader pin before it is sent. kBootPin
    // uses pin 5 for the master and pin 1 for the slave.
    if (length == 3 && frame[0] == 0xFF && frame[1] == kSaveCode)
    {
        CBoard::WriteGpio(kBootPin[slave], 1);
        KYV_ENGINE_LOG(logInfo, policy.source, function, std::string("Set wireless para,Before set cc2640(0xFF,0xFF),pullup Bootloader PIN...... "));
    }

    // Zeroed so that handlers reading fixed offsets past a short reply see zeros.
    unsigned char reply[kReplySize] = {};
    const int n = CModuleExchange::Send(slave, frame, length, reply, kReplySize);
    KYV_ENGINE_LOG(logInfo, policy.source, function, t.reply + std::to_string(n) + t.replyData + CModuleExchange::ReplyHex(reply, n, kReplySize));

    // Every FF frame, the save included, is judged as a parameter reply.
    if (frame[0] == 0xFF)
    {
        return ParameterReply(policy, slave, frame, length, reply, n);
    }
    if (frame[0] == 0xFD && frame[1] == 0xFD)
    {
        // The link has run the whole download.
        return DownloadEnd(policy, slave, reply, n);
    }
    const SExchanged exchanged{slave, frame, length, reply, n};
    for (const SFrameRow& row : kFrames)
    {
        if (row.b0 == frame[0] && row.b1 == frame[1])
        {
            // The handler's result becomes SendFrame's result, and Unit stops the record on any
            // nonzero value.
            return row.handle(policy, exchanged);
        }
    }
    return FalseProtocol(policy, slave);
}

// Sends one module's frames of a record in order and stops at the first failure, then acknowledges
// by kind. A slave wireless record is judged by a fresh white-list read. Time records are not
// acknowledged. Status, downlink, server-time and tag records are acknowledged here only when they
// fail. Every other kind is acknowledged either way.
int Unit(const SPolicy& policy, bool slave, CControlParas* record)
{
    const SRecordTexts& t = kTexts[slave];
    const char* function = t.function[1];
    const std::vector<Frame>& frames = slave ? record->m_slaveFrames : record->m_masterFrames;
    int result = 0;
    const Frame* failed = nullptr;
    const Frame* last = nullptr;
    for (const Frame& frame : frames)
    {
        // last keeps the final frame tried, for the failure log of a slave wireless record.
        last = &frame;
        result = SendFrame(policy, slave, frame.data(), static_cast<int>(frame.size()));
        if (result != 0)
        {
            failed = &frame;
            break;
        }
    }

    const int kind = record->m_type;
    if (slave && kind == RECORD_WIRELESS)
    {
        // The white list read again shows the module took the record.
        CBoard::SleepMs(kWhitelistPauseMs);
        const int listed = policy.readSlaveWhitelist();
        // With slaveWirelessNeedsFrames false, frame failures are ignored and only the list read
        // counts. For example, a failed frame and a list read of 0 still acknowledge success.
        const bool ok = (result == 0 || !policy.slaveWirelessNeedsFrames) && listed == 0;
        const int acked = Acknowledge(policy, true, kind, ok);
        if (!ok)
        {
            const std::string frame =
                last != nullptr ? CDataConvertUtil::BytesToHexString(last->data(), static_cast<int>(last->size()))
                                : std::string();
            const size_t size = last != nullptr ? last->size() : 0;
            KYV_ENGINE_LOG(logError, policy.source, function, "Slave ConfigKyvLoraUnit failed:" + frame + "length:" + std::to_string(size));
            // Returns the frame failure when frames count and one occurred, and otherwise the list
            // read's result.
            return result != 0 && policy.slaveWirelessNeedsFrames ? result : listed;
        }
        return acked;
    }

    switch (kind)
    {
    // Time records get no acknowledgement, whether they pass or fail.
    case RECORD_MASTER_TIME:
    case RECORD_SLAVE_TIME:
        return result;
    case RECORD_MODULE_STATUS:
        if (result == 0)
        {
            KYV_ENGINE_LOG(logInfo, policy.source, function, t.statusOk);
            return 0;
        }
        break;
    case RECORD_DOWNLINK:
    case RECORD_SERVER_TIME:
        if (result == 0)
        {
            KYV_ENGINE_LOG(logInfo, policy.source, function, t.throughOk);
            return 0;
        }
        break;
    case RECORD_TAG_COMMAND:
        // The frame's handler has acknowledged it already.
        if (result == 0)
        {
            return 0;
        }
        break;
    default:
        break;
    }
    // failed is set whenever result is nonzero, because result only becomes nonzero at the loop's
    // break.
    if (result != 0)
    {
        Acknowledge(policy, slave, kind, false);
        KYV_ENGINE_LOG(logError, policy.source, function,
                       t.unitFailed +
                           CDataConvertUtil::BytesToHexString(failed->data(), static_cast<int>(failed->size())) +
                           "\tlength:" + std::to_string(failed->size()));
        return result;
    }
    // A record with no frames for this module leaves result at 0 and is acknowledged as a success.
    return Acknowledge(policy, slave, kind, true);
}

namespace {

using TakeRecord = int (CAsynchronousSendQueue::*)(CControlParas*&);

// Master records come from the KyvLora queue and slave records from the Through queue.
TakeRecord TakeFrom(bool slave)
{
    return slave ? &CAsynchronousSendQueue::GetFrontRecvKyvLoraThrough : &CAsynchronousSendQueue::GetFrontRecvKyvLora;
}

// What a pass takes of one queue: the records it held when the pass began,
// so one module that is slow to answer never holds the other's records back.
size_t PassCount(bool slave)
{
    return CAsynchronousSendQueue::GetInstance()->Size(slave ? AsyncQueue::SlaveCommands : AsyncQueue::MasterCommands);
}

} // namespace

// Takes at most the number of records counted at the start and stops early when a take fails. A
// null entry is logged and uses up one of that count. Each record is freed after Unit, and Drain
// returns 0 in every case, so Unit's results do not reach the caller.
int Drain(const SPolicy& policy, bool slave)
{
    const SRecordTexts& t = kTexts[slave];
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    const TakeRecord take = TakeFrom(slave);
    for (size_t left = PassCount(slave); left > 0; --left)
    {
        CControlParas* taken = nullptr;
        if ((queues->*take)(taken) != 0)
        {
            return 0;
        }
        if (taken == nullptr)
        {
            KYV_ENGINE_LOG(logError, policy.source, t.function[0], t.nullRecord);
            if (!slave)
            {
                KYV_ENGINE_LOG(logError, policy.source, t.function[0], std::string("pkt_tmp == NULL"));
            }
            continue;
        }
        // The record is owned from here and freed at the end of the iteration, whatever Unit
        // returns.
        std::unique_ptr<CControlParas> record(taken);
        const size_t count = slave ? record->m_slaveFrames.size() : record->m_masterFrames.size();
        KYV_ENGINE_LOG(logInfo, policy.source, t.function[0], t.recordCount + std::to_string(count));
        Unit(policy, slave, record.get());
    }
    return 0;
}

// Records for a slave module that is not served are never sent: they are
// freed (and acknowledged as failed by their kind) so the queue cannot grow.
namespace {

// Bounded by the count at the start as well. A failed take ends the loop, and every record taken
// is acknowledged as failed and freed.
void DropSlaveRecords(const SPolicy& policy, int channels)
{
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    CControlParas* taken = nullptr;
    for (size_t left = PassCount(true); left > 0 && queues->GetFrontRecvKyvLoraThrough(taken) == 0; --left)
    {
        std::unique_ptr<CControlParas> record(taken);
        // Reset so that the next take starts from null.
        taken = nullptr;
        if (!record)
        {
            continue;
        }
        KYV_ENGINE_LOG(logWarn, policy.source, "config2640", "Slave module not served with %d channels: record of kind %d (%zu frames) dropped",
                        channels, static_cast<int>(record->m_type), record->m_slaveFrames.size());
        Acknowledge(policy, true, record->m_type, false);
    }
}

} // namespace

// Drains the master first. The slave queue is drained only with at least kSlaveChannels channels;
// otherwise its records are dropped with failed acknowledgements. The slave's result replaces the
// master's, though each Drain returns 0.
int Config(const SPolicy& policy)
{
    int result = Drain(policy, false);
    const int channels = engine_log::ChannelNumber();
    if (channels >= engine_log::kSlaveChannels)
    {
        result = Drain(policy, true);
    }
    else
    {
        DropSlaveRecords(policy, channels);
    }
    return result;
}

namespace {

// The master's outcome while the slave's download it queued waits: the
// server hears of both in the slave's result.
std::atomic<bool> g_masterDownloadOk{true};

// Sends the radio firmware result, waits a second and runs the restart script. A policy without
// downloadReported skips all three.
void ReportDownload(const SPolicy& policy, bool slave, bool ok)
{
    if (!policy.downloadReported)
    {
        return;
    }
    NetProtocolControl::GetInstance()->packageSendDataAck(kRadioFirmwareAck, ok, slave ? 1 : 0, 0, nullptr, nullptr);
    CBoard::SleepMs(kRestartPauseMs);
    RunRestartScript();
}

} // namespace

// Ends one module's download. For the master with a served slave, it stores the outcome and queues
// the slave's download. For the master alone, it reopens the master port, clears the boot-loader
// flag and reports. For the slave, it reports both outcomes, reopens both ports and, on success,
// sets both roles again.
int DownloadEnd(const SPolicy& policy, bool slave, const unsigned char* reply, int n)
{
    // The download succeeded only when the reply is exactly three bytes starting FD 01.
    const bool ok = n == 3 && reply[0] == 0xFD && reply[1] == 0x01;
    CParametersConfig* store = CParametersConfig::GetInstance();
    CSerialCall* router = CSerialCall::GetInstance();
    const char* function = kTexts[slave].function[2];
    if (!slave)
    {
        // The slave goes next only when it is served: a record left for a
        // slave nobody drains would keep the ports closed and the flag set.
        if (SlaveServed())
        {
            if (!ok)
            {
                store->SetVersionToDefault();
            }
            // Kept until the slave's end, which reads it and sets it back to true.
            g_masterDownloadOk = ok;
            QueueSlaveDownload(policy.source, kSlaveDownloadSize);
            // Returns before reopening any port or clearing the boot-loader flag, because the
            // slave's end does both.
            return ok ? 0 : -1;
        }
        const int reopened = router->MasterSerialInit();
        if (reopened != 0)
        {
            KYV_ENGINE_LOG(logError, policy.source, function, "Init ConfigKyvLoraUnit: init serial failed! ret = %d\n", reopened);
        }
        StatusManager::GetInstance()->setBootloaderFlag(false);
        ReportDownload(policy, false, ok);
        // On success the reopen result is returned, so a failed reopen after a good download still
        // gives a nonzero result.
        return ok ? reopened : -1;
    }

    KYV_ENGINE_LOG(logDebug, policy.source, function, std::string("---------->upload2640 slave"));
    // Because && stops early, the exchange runs only when the slave succeeded. A failed slave
    // download leaves the master's stored outcome in place for the next slave end.
    const bool bothOk = ok && g_masterDownloadOk.exchange(true);
    ReportDownload(policy, true, bothOk);
    // Both ports are closed before either is reopened, master first.
    router->closeMsaterSerial();
    router->closeSlaveSerial();
    router->MasterSerialInit();
    // Only the slave's reopen result is kept, and it is logged only when the download failed.
    const int reopened = router->SlaveSerialInit();
    int result = 0;
    if (ok)
    {
        // Both roles are set again through the engine's hook, the master's first.
        policy.setRole(false);
        policy.setRole(true);
    }
    else
    {
        store->SetVersionToDefault();
        if (reopened != 0)
        {
            KYV_ENGINE_LOG(logError, policy.source, function, "lave Init ConfigKyvLoraUnit: init serial failed! ret = %d\n", reopened);
        }
        result = -1;
    }
    StatusManager::GetInstance()->setBootloaderFlag(false);
    return result;
}

// Sizes below kMinDownloadSize are refused with -1. The size itself is not stored, since the
// record holds only the three-byte FD FD FA frame.
int QueueSlaveDownload(const char* source, int size)
{
    if (size < kMinDownloadSize)
    {
        return -1;
    }
    static const unsigned char kDownload[3] = {0xFD, 0xFD, 0xFA};
    // The queue takes the raw pointer. The slave's Drain later wraps it in a unique_ptr and frees
    // it.
    CControlParas* record = new CControlParas();
    record->m_type = RECORD_RADIO_DOWNLOAD;
    record->AddSlaveFrame(kDownload, sizeof(kDownload));
    KYV_ENGINE_LOG(logDebug, source, "unpackageBootloaderDownloadCommandThrough",
                   "Slave Push back receive KYV-Lora datas:" +
                       CDataConvertUtil::BytesToHexString(kDownload, sizeof(kDownload)));
    CAsynchronousSendQueue::GetInstance()->PushBackRecvKyvLoraThrough(record);
    return 0;
}

// Builds the 14-byte 67 A5 frame: the nine time bytes at 2 to 10, 00 01 at 11 and 12, and
// SerialSum8 of the first 13 bytes last. It always returns 0.
int QueueSlaveTime(const unsigned char* timeBytes)
{
    unsigned char frame[kSlaveTimeLength] = {0x67, 0xA5};
    std::memcpy(frame + 2, timeBytes, kTimeBytes);
    frame[11] = 0x00;
    frame[12] = 0x01;
    frame[13] = SerialSum8(frame, kSlaveTimeLength - 1);
    CControlParas* record = new CControlParas();
    record->m_type = RECORD_SLAVE_TIME;
    record->AddSlaveFrame(frame, kSlaveTimeLength);
    // Only the first three frame bytes are printed.
    std::printf("<DEBUG>\t<Configurator>\tGetKYVStatusSlave Push back receive KYV-Lora datas:%s\n",
                CDataConvertUtil::BytesToHexString(frame, 3).c_str());
    std::fflush(stdout);
    CAsynchronousSendQueue::GetInstance()->PushBackRecvKyvLoraThrough(record);
    return 0;
}

} // namespace record_delivery
