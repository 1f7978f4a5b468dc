// Module controls: the module's role with the gateway's clock, the radio
// and output switches, the gate's scan mode and alarm LED. One request and
// reply each on the module's link.
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/kyv_lora_api/module_exchange_texts.h"
#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/kyv_lora_serial_slave.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <string>

using namespace kyv_lora_api;

namespace kyv_lora_api {

// One of the four switch controls (67 47 flag, 67 48 00).
struct SFlagControl
{
    // Link the exchange goes to: 0 sends on the master link; the Slave entries below use 1 and go
    // on the slave link.
    unsigned char module;
    // Second byte of the request. With 0x47 the caller's flag goes in the third byte. Any other
    // code sends 0 there.
    unsigned char code;
    const char* label;
    // Logged as INFO once the acknowledgement passes and the switch has been stored.
    const char* stored;
    // Logged as ERROR when HandleKyvLoraAck1 returns non-zero. The store step is then skipped.
    const char* failed;
    // Writes the switch into the parameter store with a Set followed by a Confirm. It runs only
    // after an acknowledged exchange.
    void (*store)(CParametersConfig& s);
};

} // namespace kyv_lora_api

namespace {

// Role byte sent third in the 0xA0 request by SetDeviceRole for the master.
constexpr unsigned char kMasterRole = 0xAA;
constexpr unsigned char kSlaveRole = 0xAB;
// Reply length passed to Has before SetDeviceRole reads the master's bytes 2 to 5.
constexpr int kRoleReply = 7;
// Length of the scan-mode reply: header 88 62, a status byte, then the sum.
constexpr int kScanModeReply = 4;
// Length of the LED reply: header 88 5B, then the sum, with no status byte.
constexpr int kLedReply = 3;

// Each entry pairs a link, a command code, log texts and the store step. InitFlag drives all four.
const SFlagControl kOnOffFlag = {0, 0x47, "Init On Off Flag", "Init Off insert wireless flag!", "Init On Off Flag Failed!",
                                 [](CParametersConfig& s) {
                                     s.SetKyvLoraOnOffFlag(0);
                                     s.ConfirmKyvLoraOnOffFlag();
                                 }};
const SFlagControl kOnOffFlagSlave = {1, 0x47, "Slave Init On Off Flag", "Slave Init Off insert wireless flag!",
                                      "Slave Init On Off Flag Failed!", [](CParametersConfig& s) {
                                          s.SetKyvLoraOnOffFlagSlave(0);
                                          s.ConfirmKyvLoraOnOffFlagSlave();
                                      }};
const SFlagControl kOutFlag = {0, 0x48, "Init Out Flag", "Init Off out wireless flag!", "Init Out Flag Failed!",
                               [](CParametersConfig& s) {
                                   s.SetKyvLoraOutFlag(0);
                                   s.ConfirmKyvLoraOutFlag();
                               }};
const SFlagControl kOutFlagSlave = {1, 0x48, "Slave Init Out Flag", "Slave Init Off out wireless flag!",
                                    "Slave Init Out Flag Failed!", [](CParametersConfig& s) {
                                        s.SetKyvLoraOutFlagSlave(0);
                                        s.ConfirmKyvLoraOutFlagSlave();
                                    }};

// Count, header and the last byte the sum of those before.
bool Framed(const SModuleReply& reply, int length, unsigned char h1)
{
    const unsigned char* r = reply.bytes;
    // Has is checked first, so the byte reads stay within the length. For example, with length 4
    // and h1 0x62, r[0] must be 0x88, r[1] 0x62, and r[3] must equal SerialSum8 over r[0..2].
    return reply.Has(length) && r[0] == 0x88 && r[1] == h1 && r[length - 1] == SerialSum8(r, length - 1);
}

} // namespace

int CKyvLoraApi::SetDeviceRole(unsigned char module)
{
    // Any non-zero module is treated as the slave.
    const bool slave = module != 0;
    // Both modules' boot-loader and watchdog feed lines high, whichever is set.
    CBoard::WriteGpio(CKyvLoraSerial::kBootLine, 1);
    CBoard::WriteGpio(CKyvLoraSerialSlave::kBootLine, 1);

    // One millisecond value becomes the sync timer's stamp and also goes into the frame. This way
    // the module and the gateway clock start from the same moment.
    const uint64_t now = GetCurrentTimeMillisecond();
    CSyncTimer::GetInstance()->SetTimeStamp(now);
    ModuleBytes frame{0x67, 0xA0, slave ? kSlaveRole : kMasterRole, 0, 0, 0, 0, 0, 0};
    // Overwrites the six zero bytes from index 3 with the timestamp. The role stays at index 2.
    CDataConvertUtil::Uint64ToBytes6(now, frame.data() + 3);
    const std::string who = slave ? "Slave" : "Master";
    SModuleReply reply;
    Exchange(slave ? 1 : 0, WithSum(frame), reply, Texts(kTag, "Set " + who + " Device Role"));
    // Only the reply length is checked here. No header or sum is checked, unlike Framed.
    if (!reply.Has(kRoleReply))
    {
        CConsoleOut::Tagged("ERROR", kTag, "Set " + who + " Device Role failed!");
        return -1;
    }
    // Only the master's reply feeds the store. The slave's reply is only checked for length.
    if (!slave)
    {
        const unsigned char* r = reply.bytes;
        CParametersConfig* store = CParametersConfig::GetInstance();
        // Bytes 2 to 5 of the reply are the kyv type, backup battery, channel count and 4G
        // support. Each is set, then confirmed.
        store->SetKyvType(r[2]);
        store->ConfirmKyvType();
        store->SetBackupBattery(r[3]);
        store->ConfirmBackupBattery();
        store->SetKyv1pChannelNumber(r[4]);
        store->ConfirmKyv1pChannelNumber();
        store->SetIsSupport4G(r[5]);
        store->ConfirmIsSupport4G();
    }
    return 0;
}

int CKyvLoraApi::InitFlag(const SFlagControl& control, unsigned char flag)
{
    // For code 0x48 the third byte is always 0, whatever flag the caller passes.
    const ModuleBytes frame = WithSum({0x67, control.code, control.code == 0x47 ? flag : static_cast<unsigned char>(0)});
    SModuleReply reply;
    Exchange(control.module, frame, reply, Texts(kTag, control.label));
    // Acceptance is left to the config protocol, which sees both the sent frame and the reply. Its
    // non-zero code is returned to the caller unchanged.
    const int result = m_config_protocol->HandleKyvLoraAck1(reinterpret_cast<const char*>(frame.data()),
                                                            reinterpret_cast<const char*>(reply.bytes), reply.count,
                                                            static_cast<int>(frame.size()));
    if (result != 0)
    {
        CConsoleOut::Tagged("ERROR", kTag, control.failed);
        return result;
    }
    // The stored switch is 0 whatever was sent.
    control.store(*CParametersConfig::GetInstance());
    CConsoleOut::Tagged("INFO", kTag, control.stored);
    return 0;
}

// The on-off wrappers pass the caller's flag. The out-flag wrappers always send 0.
int CKyvLoraApi::InitOnOffFlag(unsigned char flag) { return InitFlag(kOnOffFlag, flag); }
int CKyvLoraApi::InitOnOffFlagSlave(unsigned char flag) { return InitFlag(kOnOffFlagSlave, flag); }
int CKyvLoraApi::InitOutFlag() { return InitFlag(kOutFlag, 0); }
int CKyvLoraApi::InitOutFlagSlave() { return InitFlag(kOutFlagSlave, 0); }

int CKyvLoraApi::SetVelkV2Scanmode(unsigned char mode)
{
    SModuleReply reply;
    Exchange(0, WithSum({0x66, 0x62, mode}), reply, Texts(kTag, "Set VelkV2 Scan Mode"));
    // Success needs a framed 4-byte reply with header 0x62 and status byte 1. Anything else leaves
    // the stored mode untouched.
    if (!Framed(reply, kScanModeReply, 0x62) || reply.bytes[2] != 1)
    {
        CConsoleOut::Tagged("ERROR", kTag, "Set VelkV2 Scan Mode Failed!");
        return -1;
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
    // The mode is stored only after the module has accepted it.
    store->SetVelkV2Scanmode(static_cast<signed char>(mode));
    store->ConfirmVelkV2Scanmode();
    CConsoleOut::Tagged("INFO", kTag, "Confirm VelkV2 Scan Mode!");
    return 0;
}

int CKyvLoraApi::SetAlarmLedControlStatus(unsigned char status)
{
    SModuleReply reply;
    Exchange(0, WithSum({0x66, 0x6B, status}), reply, Texts(kTag, "Set Alarm Led Control"));
    // A 0x6B request is answered under header 0x5B. Correct framing alone counts as success,
    // because that reply carries no status byte.
    if (!Framed(reply, kLedReply, 0x5B))
    {
        CConsoleOut::Tagged("ERROR", kTag, "Set Alarm Led Control Failed!");
        return -1;
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->SetAlarmLedControl(static_cast<signed char>(status));
    store->ConfirmAlarmLedControl();
    // Stored only after the module's reply passed framing.
    CConsoleOut::Tagged("INFO", kTag, "SetAlarmLedControlStatus :" + std::to_string(status));
    return 0;
}
