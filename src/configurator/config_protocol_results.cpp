// What the servers learn once a module has run a record or a tag has
// answered a command: tag command acknowledgements, record results by the
// record's kind and the packet form in use, and the results that carry the
// module's data.
#include "configurator/config_protocol.h"

#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kyv_lora/kyv_lora_api/slave_served.h"
#include "kyv_lora/serial_exchange.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// TagCommandAck reads record[0] (command id), record[1] (1 means acknowledged) and record[2]
// (value byte), so it needs no fewer than three bytes.
constexpr int kAckRecordMin = 3;
constexpr int kIdentifierLength = 6;
// Where the identifier and the value byte go: the payload of the classic
// (20-byte) or the new (26-byte) acknowledgement.
constexpr int kClassicPayloadOffset = 12;
constexpr int kNewPayloadOffset = 18;
// Old gate modules: software version "S" below 2.
constexpr unsigned char kGateFamily = 0x53;
constexpr unsigned char kOldGateBelow = 2;
// Size of the frame buffer that HandleKyvLoraAck3 hands to GetThroughAck1Frame.
constexpr int kDataResultField = 256;

// Request kind of an old gate module's acknowledgement by its command id.
int OldGateKind(unsigned char id)
{
    // Any id other than 1 to 5 gives -1, which TagCommandAck logs and reports as a false
    // acknowledgement.
    switch (id)
    {
    case 1:
        return RECORD_CANCEL_ALL;
    case 2:
        return RECORD_CANCEL_DOWNLOAD;
    case 3:
    case 4:
    case 5:
        return RECORD_TAG_ALARM;
    default:
        return -1;
    }
}

// The form a record result takes.
enum class EForm
{
    Classic, // acknowledgement of the classic or new packets
    Framed,  // framed final result
    None,    // the kind has no result here
};

struct SResultRow
{
    int kind;
    EForm form;
};
// Kinds absent from this table have no result; RECORD_RADIO_DOWNLOAD is absent because
// QueueRecordResult picks its form from the protocol version.
const SResultRow kResultRows[] = {
    {RECORD_WIRELESS_CLASSIC, EForm::Classic},
    {RECORD_WIRELESS_V53, EForm::Classic},
    {RECORD_CANCEL_ALL, EForm::Classic},
    {RECORD_ON_OFF_FLAG, EForm::Classic},
    {RECORD_OUT_FLAG, EForm::Classic},
    {RECORD_GATE_SETTINGS, EForm::Classic},
    {RECORD_ALARM_LED, EForm::Classic},
    {RECORD_WIRELESS_WEARABLE, EForm::Classic},
    {RECORD_BASE_STATION_STATUS_CLASSIC, EForm::Classic},
    {RECORD_SELF_CHECK_CLASSIC, EForm::Classic},
    {RECORD_WIRELESS, EForm::Framed},
    {RECORD_WORKING_MODE, EForm::Framed},
    {RECORD_TAG_COMMAND, EForm::Framed},
    {RECORD_BASE_STATION_STATUS, EForm::Framed},
    {RECORD_SELF_CHECK, EForm::Framed},
    {RECORD_RADIO_FIRMWARE, EForm::Framed},
    {RECORD_POWER, EForm::Framed},
    {RECORD_GATEWAY_UPGRADE, EForm::Framed},
};

EForm FormOf(int kind)
{
    // Linear search; the first row with a matching kind decides the form.
    for (const SResultRow& row : kResultRows)
    {
        if (row.kind == kind)
        {
            return row.form;
        }
    }
    return EForm::None;
}

void FalseAck()
{
    CConsoleOut::Line(std::string(ConfiguratorConsole::kError) + "HandleKyvLoraAck false ack!");
}

} // namespace

// The frame is copied to the heap and the copy is handed to the send queue, so the caller's buffer
// may be reused at once; nothing here frees the copy. through picks the through queue.
void CConfigProtocol::QueueForServers(const void* frame, int length, bool through)
{
    char* copy = new char[length];
    std::memcpy(copy, frame, static_cast<size_t>(length));
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    if (through)
    {
        queues->PushBackSendThrough(copy, length);
    }
    else
    {
        queues->PushBackSend(copy, length);
    }
}

void CConfigProtocol::ResetModuleSockets(bool through)
{
    // The module API re-aims its report sockets at the active destinations.
    CKyvLoraApi* api = CKyvLoraApi::GetInstance();
    // The active parameters are read fresh each time, so socket targets follow the latest stored
    // destinations.
    const CParameterKyvLora active = CParametersConfig::GetInstance()->GetKyvLoraParameters();
    if (through)
    {
        api->ResetParameterThrough(active);
    }
    else
    {
        api->ResetParameter(active);
    }
}

int CConfigProtocol::TagCommandAck(const unsigned char* record, int length, const unsigned char* identifier)
{
    if (record == nullptr || identifier == nullptr || length < kAckRecordMin)
    {
        CConsoleOut::Line(std::string(ConfiguratorConsole::kError) + "HandleKyvLoraAck datas length < 3!");
        return -1;
    }
    // The last byte is the 8-bit sum of all bytes before it; for example, record {01, 01, 05, 07}
    // passes because 01 + 01 + 05 = 07.
    const unsigned char sum = SerialSum8(record, length - 1);
    if (sum != record[length - 1])
    {
        CConsoleOut::Printf("%sHandleKyvLoraAck checksum false, check_sum_raw=%02x, check_sum=%02x!\n",
                            ConfiguratorConsole::kError, record[length - 1], sum);
        FalseAck();
        return -1;
    }
    // Only old gate modules map the command id to a kind; every other module uses the classic tag
    // command kind.
    const Identity identity = Snapshot();
    int kind = RECORD_TAG_COMMAND_CLASSIC;
    if (identity.sw[2] == kGateFamily && identity.sw[3] < kOldGateBelow)
    {
        kind = OldGateKind(record[0]);
        if (kind < 0)
        {
            CConsoleOut::Printf("%sHandleKyvLoraAck false , ID = %02x, Flag = %02x!\n", ConfiguratorConsole::kError,
                                record[0], record[1]);
            CConsoleOut::Line(std::string(ConfiguratorConsole::kError) +
                              CDataConvertUtil::BytesToHexString(record, std::min(length, 5)));
            FalseAck();
            return -1;
        }
    }
    char frame[kBuiltFrameMax] = {};
    int frameLength = 0;
    // A flag of 1 builds an acknowledgement; any other flag value builds a negative one.
    if (record[1] == 1)
    {
        GetAck(kind, frame, frameLength);
    }
    else
    {
        GetNack(kind, frame, frameLength);
    }
    // The data go where the form the builder chose has its payload.
    const int offset = frameLength == kAckLength ? kClassicPayloadOffset : kNewPayloadOffset;
    std::memcpy(frame + offset, identifier, kIdentifierLength);
    frame[offset + kIdentifierLength] = static_cast<char>(record[2]);
    CConsoleOut::Line(std::string(ConfiguratorConsole::kDebug) + "HandleKyvLoraAck push back send length: " +
                      std::to_string(frameLength) + "\tdatas: " + CDataConvertUtil::BytesToHexString(frame, frameLength));
    // HandleKyvLoraAck and HandleKyvLoraAckThrough both end here, so either way the frame goes to
    // the non-through queue.
    QueueForServers(frame, frameLength, false);
    return 0;
}

int CConfigProtocol::HandleKyvLoraAck(const unsigned char* record, int length, const unsigned char* identifier)
{
    return TagCommandAck(record, length, identifier);
}

int CConfigProtocol::HandleKyvLoraAckThrough(const unsigned char* record, int length, const unsigned char* identifier)
{
    return TagCommandAck(record, length, identifier);
}

// Any nonzero module is treated as the slave. A frame is built for the kind's form, but it is
// queued only when that form matches the packet form of the current protocol version. For example,
// at a version below kFramedFormVersion a RECORD_WIRELESS result is built as framed and then
// dropped, and 0 is still returned.
int CConfigProtocol::QueueRecordResult(unsigned char module, int kind, bool ok)
{
    const bool slave = module != 0;
    const unsigned version = SendProtocolVersion();
    char frame[kBuiltFrameMax] = {};
    int length = 0;
    int result = 0;
    EForm form = FormOf(kind);
    if (kind == RECORD_RADIO_DOWNLOAD)
    {
        // The module download's result: an acknowledgement below 21, then
        // the firmware result; the master's only when no slave follows
        // (the slave's record follows exactly when the slave is served),
        // the slave's with the master's outcome.
        form = version < kFramedFormVersion ? EForm::Classic : EForm::Framed;
        if (form == EForm::Classic)
        {
            result = ok ? GetAck(kind, frame, length) : GetNack(kind, frame, length);
        }
        else if (slave)
        {
            // The slave's firmware result reports success only when the slave succeeded and the
            // master's bootloader result is nonzero.
            const bool both = ok && CKyvLoraApi::GetInstance()->m_master_bootloader_result != 0;
            result = GetThroughAck(RECORD_RADIO_FIRMWARE, frame, length, 0, both);
        }
        else if (!kyv_lora_api::SlaveServed())
        {
            result = GetThroughAck(RECORD_RADIO_FIRMWARE, frame, length, 0, ok);
        }
    }
    else if (form == EForm::Classic)
    {
        result = ok ? GetAck(kind, frame, length) : GetNack(kind, frame, length);
    }
    else if (form == EForm::Framed && !(slave && kind == RECORD_GATEWAY_UPGRADE))
    {
        // A gateway upgrade result always carries module 0; from a slave it has no result and
        // falls through to -1.
        result = GetThroughAck(kind, frame, length, kind == RECORD_GATEWAY_UPGRADE ? 0 : module, ok);
    }
    else
    {
        // Kinds with no result end here and are logged as false acknowledgements; FailRecord
        // avoids this by checking the form first.
        result = -1;
    }
    if (result != 0)
    {
        CConsoleOut::Line(std::string(ConfiguratorConsole::kError) +
                          (slave ? "Slave HandleKyvLoraAck2Through false ack!" : "HandleKyvLoraAck2 false ack!"));
        return result;
    }
    // Each packet form queues only its own frames.
    const bool framedVersion = version >= kFramedFormVersion;
    // length stays 0 whenever nothing was built, as for a master download whose slave follows.
    if (length <= 0 || (form == EForm::Framed) != framedVersion)
    {
        return 0;
    }
    const char* line = slave ? "Slave HandleKyvLoraAck2Through push back send datas: "
                             : (framedVersion ? "Through HandleKyvLoraAck2 push back send datas: "
                                              : "HandleKyvLoraAck2 push back send datas: ");
    CConsoleOut::Line(std::string(ConfiguratorConsole::kDebug) + line + std::to_string(length) + "\t" +
                      CDataConvertUtil::BytesToHexString(frame, length));
    // Slave results go to the through queue, master results to the plain queue.
    QueueForServers(frame, length, slave);
    return 0;
}

int CConfigProtocol::FailRecord(unsigned char module, int kind)
{
    // A kind with no result form is not reported at all and yields 0.
    const bool hasResult = FormOf(kind) != EForm::None || kind == RECORD_RADIO_DOWNLOAD;
    return hasResult ? QueueRecordResult(module, kind, false) : 0;
}

int CConfigProtocol::RecordResult(unsigned char module, int kind, bool ok)
{
    const int result = QueueRecordResult(module, kind, ok);
    // result is also 0 when the frame was skipped for a form mismatch. Wireless results re-aim the
    // sockets whatever the outcome; gate settings and alarm LED results do so only on success.
    if (result == 0 && (kind == RECORD_WIRELESS || ((kind == RECORD_GATE_SETTINGS || kind == RECORD_ALARM_LED) && ok)))
    {
        // The wireless result re-aims the module API's sockets either way.
        ResetModuleSockets(module != 0 && kind == RECORD_WIRELESS);
    }
    return result;
}

int CConfigProtocol::HandleKyvLoraAck2(int kind, bool ok)
{
    // Module 0 stands for the master; HandleKyvLoraAck2Through passes 1 for the slave.
    return RecordResult(0, kind, ok);
}

int CConfigProtocol::HandleKyvLoraAck2Through(int kind, bool ok)
{
    return RecordResult(1, kind, ok);
}

int CConfigProtocol::HandleKyvLoraAck3(int kind, const unsigned char* data, int length, unsigned char module, bool flag)
{
    char frame[kDataResultField] = {};
    int frameLength = 0;
    // Only tag command and command response kinds carry module data; any other kind gives -1 and a
    // false acknowledgement log.
    const int result =
        kind == RECORD_TAG_COMMAND || kind == RECORD_COMMAND_RESPONSE
            ? GetThroughAck1Frame(kind, data, length, frame, frameLength, module, flag)
            : -1;
    if (result != 0)
    {
        CConsoleOut::Line(std::string(ConfiguratorConsole::kError) + "HandleKyvLoraAck3 false ack!");
        return result;
    }
    // Below the framed version the frame is built but not queued; when it is queued, it always
    // goes to the non-through queue.
    if (SendProtocolVersion() >= kFramedFormVersion && frameLength > 0)
    {
        CConsoleOut::Line(std::string(ConfiguratorConsole::kDebug) + "HandleKyvLoraAck3 push back send datas: " +
                          std::to_string(frameLength) + "\t" + CDataConvertUtil::BytesToHexString(frame, frameLength));
        QueueForServers(frame, frameLength, false);
    }
    return 0;
}
