// The modules' replies to the frames the gateway sends them: parameter
// writes and the save, the radio and output switches, the gate scan mode,
// the alarm LED, the cancelled tag download and the status record the
// servers get. The master's and the slave's replies are judged alike; the
// module kinds each reads from its own version tests.
#include "configurator/config_protocol.h"

#include "configurator/configurator_console.h"
#include "configurator/module_register_settings.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "kyv_lora/firmware/fool_proof_tool.h"
#include "kyv_lora/serial_exchange.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <cstring>
#include <string>

namespace {

// A register write with code 0xFF is the save, which confirms a whole register set instead of one
// value.
constexpr unsigned char kSaveCode = 0xFF;

// What the module's version fields say of it.
struct SModuleKind
{
    bool aoa;      // 0x74 and 0x76 hold the AoA interval and protocol version
    bool wearable; // the wearable family's shorter parameter set
    bool lowPower; // the four LC parameters exist
};

// A register confirmed by the save, with the class of a class register.
struct SConfirmStep
{
    // This is the register whose pending value Confirm makes current.
    uint8_t code;
    // The class index goes to Confirm; it is 0 for single registers, while 0x60 and 0x7C appear
    // three times, with classes 0 to 2.
    unsigned char cls;
};

// This is the wearable set of 10 registers, the only set a wearable module's save confirms.
const SConfirmStep kWearableSave[] = {{0x46, 0}, {0x4C, 0}, {0x4E, 0}, {0x62, 0}, {0x58, 0},
                                      {0x5E, 0}, {0x7C, 0}, {0x7C, 1}, {0x7C, 2}, {0x56, 0}};
// This is the 24-register set for every other module.
const SConfirmStep kSave[] = {{0x46, 0}, {0x4C, 0}, {0x4E, 0}, {0x62, 0}, {0x58, 0}, {0x5C, 0}, {0x5E, 0},
                              {0x60, 0}, {0x60, 1}, {0x60, 2}, {0x56, 0}, {0x68, 0}, {0x74, 0}, {0x76, 0},
                              {0x78, 0}, {0x7A, 0}, {0x88, 0}, {0x8A, 0}, {0x8C, 0}, {0x8E, 0}, {0x92, 0},
                              {0x94, 0}, {0x96, 0}, {0x98, 0}};
// These four registers are confirmed after kSave, and only when lowPower holds.
const SConfirmStep kLowPowerSave[] = {{0x9C, 0}, {0x9E, 0}, {0xA0, 0}, {0xA2, 0}};

// The steps are confirmed in table order, all with the same module and AoA flag.
template <size_t N>
void ConfirmAll(CParametersConfig& store, const SConfirmStep (&steps)[N], unsigned char module, bool aoa)
{
    for (const SConfirmStep& step : steps)
    {
        CModuleRegisterSettings::Confirm(store, step.code, module, aoa, step.cls);
    }
}

// A wearable module gets only its own list, even when lowPower also holds. Every path returns 0.
int ConfirmSave(const SModuleKind& kind, unsigned char module)
{
    CParametersConfig& store = *CParametersConfig::GetInstance();
    if (kind.wearable)
    {
        ConfirmAll(store, kWearableSave, module, kind.aoa);
        return 0;
    }
    ConfirmAll(store, kSave, module, kind.aoa);
    if (kind.lowPower)
    {
        ConfirmAll(store, kLowPowerSave, module, kind.aoa);
    }
    return 0;
}

// The "Slave " prefix appears for any module number other than 0.
void FalseHeader(unsigned char module)
{
    CConsoleOut::Line(std::string(ConfiguratorConsole::kDebug) + (module != 0 ? "Slave " : "") +
                      "HandleKyvLoraAck1 set paras false header!");
}

// A confirmed write FF code value.. sum: the value goes pending.
int ParameterConfirmed(const SModuleKind& kind, unsigned char module, const unsigned char* request, int requestLength)
{
    // Only a register frame carries a register code in byte 1.
    if (request[0] != 0xFF)
    {
        FalseHeader(module);
        return -1;
    }
    // Reading byte 1 is covered by ModuleReply, which refuses a request known to be shorter than 2
    // bytes.
    const uint8_t code = request[1];
    if (code == kSaveCode)
    {
        return ConfirmSave(kind, module);
    }
    // A negative byte count marks an unknown register, which is logged like a bad header.
    const int valueBytes = CModuleRegisterSettings::ValueBytes(code);
    if (valueBytes < 0)
    {
        FalseHeader(module);
        return -1;
    }
    // An unknown length is trusted to be the register's whole frame.
    const int available = requestLength < 0 ? valueBytes : requestLength - 2;
    return CModuleRegisterSettings::SetPending(*CParametersConfig::GetInstance(), code, module, kind.aoa, request + 2,
                                               available);
}

// This checks that the last byte equals SerialSum8 of all the bytes before it. Callers pass fixed
// lengths of 3, 4 or 5, or a status length of at least 3.
bool SumLast(const unsigned char* reply, int length)
{
    return reply[length - 1] == SerialSum8(reply, length - 1);
}

} // namespace

// ---- status record ---------------------------------------------------------

namespace {

// The classic forms put this mark at byte 8, and the new form at byte 14.
constexpr unsigned char kStatusMark = 0xDA;
// The framed run message uses this code, the same one the dispatcher's row 0x04 handles for
// responses.
constexpr unsigned char kRunMessageCode = 0x04;
// The frame is built in a zeroed 256-byte buffer, so bytes a form never writes stay 0.
constexpr int kRunMessageField = 256;
// A framed run message may not exceed 255 bytes.
constexpr int kRunMessageMax = 255;
// The short form copies 23 reply bytes to bytes 12 to 34, and byte 35 stays zero, giving 36 bytes.
constexpr int kClassicShortLength = 36;
// The classic long form copies 32 bytes to bytes 12 to 43, giving 44 bytes.
constexpr int kClassicLength = 44;
// The new long form copies 32 bytes to bytes 18 to 49, giving 50 bytes; byte 4 then holds 45.
constexpr int kNewFormLength = 50;
// Reply bytes the fixed forms copy: 2 to 24 (short), 3 to 34 (the others).
constexpr int kShortFormReply = 25;
constexpr int kLongFormReply = 35;
// Status record bytes (from reply byte 3) the gateway fills in.
constexpr int kRestartCountAt = 55;
// The restart flag follows the two restart-count bytes at 55 and 56.
constexpr int kRestartFlagAt = 57;
// These offsets index the copied record, so they overwrite what reply bytes 58 to 62 held.
constexpr int kFlashSizeAt = 59;
// Reply bytes of the module's radio switch and run-message value.
constexpr int kRunSwitchAt = 20;
constexpr int kRunValueAt = 51;
// This is the ICCID buffer size; Get4GInfoICCID fills it and returns the length used.
constexpr int kCardIccidMax = 256;

// A module number other than 0 writes the slave flag, and 0 writes the master's; each value is
// confirmed right after it is set.
void StoreRadioSwitch(unsigned char module, unsigned char value)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    if (module != 0)
    {
        store->SetKyvLoraOnOffFlagSlave(static_cast<signed char>(value));
        store->ConfirmKyvLoraOnOffFlagSlave();
        return;
    }
    store->SetKyvLoraOnOffFlag(static_cast<signed char>(value));
    store->ConfirmKyvLoraOnOffFlag();
}

// The 4G block of the run message; the master refreshes an unknown ICCID
// from the modem first, unless a 4G reset is pending. The slave takes what
// the store holds.
int FourGBlock(unsigned char* out, bool refresh)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    const unsigned char netInUse = static_cast<unsigned char>(store->GetUsingNetMode());
    // Without 4G the block is just two bytes: the net mode in use and a 0 support flag.
    if (store->GetIsSupport4G() != 1)
    {
        out[0] = netInUse;
        out[1] = 0;
        return 2;
    }
    const unsigned char card = static_cast<unsigned char>(store->Get4GNowUsingCardNumber());
    char iccid[kCardIccidMax] = {};
    char operatorCode = 0;
    int length = store->Get4GInfoICCID(card, iccid, &operatorCode);
    // The modem is asked only by the master, only when no ICCID is stored yet, and only when no 4G
    // reset is pending; the ICCID query is sent only for SIM types 1 and 4.
    if (refresh && length == 0 && store->CheckIsReset4GMode() == 0)
    {
        store->Read4GInfoFromSIM("AT+CSQ\r\n", card);
        store->Read4GInfoFromSIM("AT+CPIN?\r\n", card);
        const int simType = store->getSIMType();
        if (simType == 1 || simType == 4)
        {
            store->Read4GInfoFromSIM(simType == 1 ? "AT+CICCID\r\n" : "AT+ICCID\r\n", card);
        }
        store->Read4GInfoFromSIM("AT+CNSMOD?\r\n", card);
        // The buffer is cleared before the second read, so no leftovers from the first read stay
        // behind the new ICCID.
        std::memset(iccid, 0, sizeof(iccid));
        length = store->Get4GInfoICCID(card, iccid, &operatorCode);
    }
    int position = 0;
    out[position++] = netInUse;
    out[position++] = 1;
    out[position++] = static_cast<unsigned char>(store->Get4GInfoCardOnOffFlag(card));
    out[position++] = static_cast<unsigned char>(operatorCode);
    out[position++] = static_cast<unsigned char>(store->Get4GInfoRSSI(card));
    out[position++] = static_cast<unsigned char>(store->GetCNSMODValue(card));
    out[position++] = 0;
    // Eight fixed bytes come before the ICCID, so a 20-character ICCID makes a 28-byte block.
    out[position++] = static_cast<unsigned char>(length);
    std::memcpy(out + position, iccid, static_cast<size_t>(length));
    return position + length;
}

} // namespace

// The checksum is checked first. The short form and any form below kFramedFormVersion copy a fixed
// stretch of the reply; otherwise the framed run message carries the whole record. The result goes
// to the server queue, with the slave flag for module numbers other than 0.
int CConfigProtocol::ForwardStatus(unsigned char module, bool longForm, const unsigned char* reply, int length)
{
    if (reply[length - 1] != SerialSum8(reply, length - 1))
    {
        return -1;
    }
    const bool slave = module != 0;
    const Identity identity = Snapshot();
    const unsigned version = SendProtocolVersion();
    unsigned char frame[kRunMessageField] = {};
    if (!longForm || version < kFramedFormVersion)
    {
        // The fixed forms copy a fixed stretch of the reply: a shorter one
        // is no status record.
        if (length < (longForm ? kLongFormReply : kShortFormReply))
        {
            return -1;
        }
        int total = kClassicShortLength;
        if (!longForm)
        {
            CopyHeader(reinterpret_cast<char*>(frame));
            frame[8] = kStatusMark;
            frame[11] = 0x18;
            std::memcpy(frame + 12, reply + 2, 23);
        }
        else if (version < kNewFormVersion)
        {
            total = kClassicLength;
            CopyHeader(reinterpret_cast<char*>(frame));
            frame[8] = kStatusMark;
            frame[9] = 1;
            frame[11] = static_cast<unsigned char>(reply[2] - 4);
            std::memcpy(frame + 12, reply + 3, 32);
        }
        else
        {
            total = kNewFormLength;
            CopyHeaderNew(reinterpret_cast<char*>(frame));
            frame[4] = static_cast<unsigned char>(kNewFormLength - 5);
            frame[14] = kStatusMark;
            frame[15] = 1;
            frame[17] = static_cast<unsigned char>(reply[2] - 4);
            std::memcpy(frame + 18, reply + 3, 32);
            // Of the three fixed forms, only the new one stores the radio switch, taken from reply
            // byte 3.
            StoreRadioSwitch(module, reply[3]);
        }
        QueueForServers(frame, total, false);
        return 0;
    }

    // Framed run message: head, 4G block, module, record.
    int position = WriteThroughHeadFor(identity, frame, Counter::Uplink, kControlRequest, kRunMessageCode,
                                       kDirectionRequest);
    // Only the master may query the modem for the 4G block.
    position += FourGBlock(frame + position, !slave);
    // Reply bytes 0 to 2 and the final sum byte are left out, so a 100-byte reply gives a 96-byte
    // record.
    const int recordLength = length - 4;
    // For example, a position of 40 after the 4G block and a 96-byte record give 139, which fits;
    // 160 plus 3 plus 96 would not.
    if (recordLength < 0 || position + 3 + recordLength > kRunMessageMax)
    {
        // The length byte and the field hold no more.
        return -1;
    }
    frame[position++] = 1;
    frame[position++] = slave ? 1 : 0;
    frame[position++] = static_cast<unsigned char>(reply[2] - 2);
    unsigned char* record = frame + position;
    std::memcpy(record, reply + 3, static_cast<size_t>(recordLength));
    position += recordLength;

    CParametersConfig* store = CParametersConfig::GetInstance();
    // Bytes beyond the record stay as they are.
    if (kRunSwitchAt < length - 1)
    {
        StoreRadioSwitch(module, reply[kRunSwitchAt]);
    }
    if (kRunValueAt < length - 1)
    {
        store->SetRunMesegeInfo(slave ? 1 : 0, reply[kRunValueAt]);
    }
    // Only the master's record is patched, and each field only when the record reaches it.
    if (!slave)
    {
        const uint16_t restarts = static_cast<uint16_t>(store->GetRestKyvTimes());
        if (kRestartCountAt + 1 < recordLength)
        {
            // The restart count is written high byte first.
            record[kRestartCountAt] = static_cast<unsigned char>(restarts >> 8);
            record[kRestartCountAt + 1] = static_cast<unsigned char>(restarts);
        }
        if (kRestartFlagAt < recordLength)
        {
            record[kRestartFlagAt] = static_cast<unsigned char>(store->GetSystemRestartFlag());
        }
        if (kFlashSizeAt < recordLength)
        {
            record[kFlashSizeAt] = static_cast<unsigned char>(FoolProofTool::GetInstance()->getFlashSize());
        }
    }
    CConsoleOut::Line(std::string(ConfiguratorConsole::kInfo) + (slave ? "Slave " : "") +
                      "Before Encrypt Get Status len = " + std::to_string(position) +
                      "  datas: " + CDataConvertUtil::BytesToHexString(frame, position));
    QueueForServers(frame, position, slave);
    // The master's sync time stamp is requested only when the channel number is above 2.
    if (!slave && store->GetKyv1pChannelNumber() > 2)
    {
        GetMasterSyncTimeStamp();
    }
    return 0;
}

// ---- cancelled tag download ------------------------------------------------

namespace {

// This is both the module's reply length and the length of the record built for the
// acknowledgement handlers.
constexpr int kCancelReply = 5;
// The request bytes the acknowledgement quotes: identifier 2-5, 6 and 9.
constexpr int kCancelRequestMin = 10;

} // namespace

// A checked reply with state 1 or 2 becomes a 5-byte record that quotes request bytes 6 and 9,
// plus a six-byte identifier of two zeros and request bytes 2 to 5. The record goes to the master
// or slave acknowledgement handler, whose result is returned.
int CConfigProtocol::CancelDownloadReply(unsigned char module, const unsigned char* request, int requestLength,
                                         const unsigned char* reply)
{
    const std::string slave = module != 0 ? "Slave " : "";
    const std::string debug = std::string(ConfiguratorConsole::kDebug) + slave;
    if (!SumLast(reply, kCancelReply))
    {
        CConsoleOut::Line(debug + "HandleKyvLoraAck Cancel Download Command Checksum error......");
        return -1;
    }
    const unsigned char state = reply[2];
    // Any state other than 1 or 2 returns 0 without building anything.
    if (state != 1 && state != 2)
    {
        // The tag answers later, through the module's report polling.
        CConsoleOut::Line(debug + "This Command To ZIB\xEF\xBC\x8CWait ZIB Ack......");
        return 0;
    }
    // An unknown request length, passed as a negative value, is accepted; a known length below 10
    // is refused.
    if (requestLength >= 0 && requestLength < kCancelRequestMin)
    {
        return -1;
    }
    // The record is request byte 6, 01, request byte 9, 00 and a sum over the first four bytes.
    unsigned char record[kCancelReply] = {request[6], 0x01, request[9], 0x00, 0};
    record[4] = SerialSum8(record, 4);
    const unsigned char identifier[6] = {0x00, 0x00, request[2], request[3], request[4], request[5]};
    const int result = module != 0 ? HandleKyvLoraAckThrough(record, kCancelReply, identifier)
                                   : HandleKyvLoraAck(record, kCancelReply, identifier);
    CConsoleOut::Line(debug + (result == 0 ? "HandleKyvLoraAck Cancel Download Command Success......"
                                           : "HandleKyvLoraAck Cancel Download Command failed......"));
    return result;
}

// ---- reply classification --------------------------------------------------

int CConfigProtocol::ModuleReply(unsigned char module, const char* request, const char* reply, int length,
                                 int requestLength)
{
    // A negative requestLength means the request length is unknown, and only known lengths are
    // checked against each reply form's needs.
    if (request == nullptr || reply == nullptr || length <= 0 || (requestLength >= 0 && requestLength < 2))
    {
        return -1;
    }
    const unsigned char* q = reinterpret_cast<const unsigned char*>(request);
    const unsigned char* r = reinterpret_cast<const unsigned char*>(reply);
    const Identity identity = Snapshot();
    const bool slave = module != 0;
    // The family is the high nibble of hardware byte 1: 0x94 gives 9, which marks a master as
    // wearable, while a slave is wearable only when the byte is exactly 0x90.
    const unsigned char family = identity.hw[1] >> 4;
    SModuleKind kind;
    kind.aoa = static_cast<signed char>(identity.swNew[4]) > 0 ||
               (!slave && static_cast<signed char>(identity.sw[3]) >= 3 && identity.hw[1] >= 0xA1);
    kind.wearable = slave ? identity.hw[1] == 0x90 : family == 0x9;
    // The comparison is signed, so 0x45 to 0x7F count as low power and 0x80 or above do not.
    kind.lowPower = static_cast<signed char>(identity.hwNew[1]) >= 0x45;
    // Replies are classified by length and first bytes, and the first match wins. A bare 55 55
    // confirms the request's register write.
    if (length == 2 && r[0] == 0x55 && r[1] == 0x55)
    {
        return ParameterConfirmed(kind, module, q, requestLength);
    }
    // A 3-byte reply 89 54 or 89 55 only needs a correct sum.
    if (length == 3 && r[0] == 0x89 && (r[1] == 0x54 || r[1] == 0x55))
    {
        return SumLast(r, length) ? 0 : -1;
    }
    // A 4-byte reply 88 62 also needs byte 2 to be 1.
    if (length == 4 && r[0] == 0x88 && r[1] == 0x62)
    {
        return SumLast(r, length) && r[2] == 1 ? 0 : -1;
    }
    if (length >= 3 && r[0] == 0x88 && r[1] == 0x6D)
    {
        // A slave uses the long form for software byte 2 equal to 0x53 with byte 3 of at least 5,
        // for a family of 0xA or more, or for a send version of kNewFormVersion or higher. A
        // master uses it only for families 4 and 0xA; for example, hardware byte 0x41 gives family
        // 4.
        const bool longForm = slave ? (identity.sw[2] == 0x53 && identity.sw[3] >= 5) || family >= 0xA ||
                                          SendProtocolVersion() >= kNewFormVersion
                                    : family == 0x4 || family == 0xA;
        return ForwardStatus(module, longForm, r, length);
    }
    if (length == kCancelReply && r[0] == 0x88 && r[1] == 0x6C)
    {
        return CancelDownloadReply(module, q, requestLength, r);
    }
    if (length == 3 && r[0] == 0x88 && r[1] == 0x5B)
    {
        // The LED value is request byte 2, so a request known to be shorter than 3 bytes is
        // refused.
        if (!SumLast(r, length) || (requestLength >= 0 && requestLength < 3))
        {
            return -1;
        }
        // One setting for both modules.
        CParametersConfig* store = CParametersConfig::GetInstance();
        store->SetAlarmLedControl(static_cast<signed char>(q[2]));
        store->ConfirmAlarmLedControl();
        return 0;
    }
    // Any reply of another shape returns -1.
    return -1;
}

// The master's replies are classified with module number 0.
int CConfigProtocol::HandleKyvLoraAck1(const char* request, const char* reply, int length, int requestLength)
{
    return ModuleReply(0, request, reply, length, requestLength);
}

// The slave's replies are classified with module number 1.
int CConfigProtocol::HandleKyvLoraAck1Through(const char* request, const char* reply, int length, int requestLength)
{
    return ModuleReply(1, request, reply, length, requestLength);
}
