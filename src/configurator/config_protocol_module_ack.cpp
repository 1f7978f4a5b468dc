// The master module's replies to the frames the gateway sends it: parameter
// writes and the save, the radio and output switches, the gate scan mode
// and the alarm LED.
#include "configurator/config_protocol.h"

#include "configurator/module_register_settings.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/serial_exchange.h"

#include <cstdio>

namespace {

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
    uint8_t code;
    unsigned char cls;
};

const SConfirmStep kWearableSave[] = {{0x46, 0}, {0x4C, 0}, {0x4E, 0}, {0x62, 0}, {0x58, 0},
                                      {0x5E, 0}, {0x7C, 0}, {0x7C, 1}, {0x7C, 2}, {0x56, 0}};
const SConfirmStep kSave[] = {{0x46, 0}, {0x4C, 0}, {0x4E, 0}, {0x62, 0}, {0x58, 0}, {0x5C, 0}, {0x5E, 0},
                              {0x60, 0}, {0x60, 1}, {0x60, 2}, {0x56, 0}, {0x68, 0}, {0x74, 0}, {0x76, 0},
                              {0x78, 0}, {0x7A, 0}, {0x88, 0}, {0x8A, 0}, {0x8C, 0}, {0x8E, 0}, {0x92, 0},
                              {0x94, 0}, {0x96, 0}, {0x98, 0}};
const SConfirmStep kLowPowerSave[] = {{0x9C, 0}, {0x9E, 0}, {0xA0, 0}, {0xA2, 0}};

template <size_t N>
void ConfirmAll(CParametersConfig& store, const SConfirmStep (&steps)[N], unsigned char module, bool aoa)
{
    for (const SConfirmStep& step : steps)
    {
        CModuleRegisterSettings::Confirm(store, step.code, module, aoa, step.cls);
    }
}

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

void FalseHeader()
{
    std::puts("<DEBUG>\t<Configurator>\tHandleKyvLoraAck1 set paras false header!");
    std::fflush(stdout);
}

// A confirmed write FF code value.. sum: the value goes pending.
int ParameterConfirmed(const SModuleKind& kind, unsigned char module, const unsigned char* request, int requestLength)
{
    // Only a register frame carries a register code in byte 1.
    if (request[0] != 0xFF)
    {
        FalseHeader();
        return -1;
    }
    const uint8_t code = request[1];
    if (code == kSaveCode)
    {
        return ConfirmSave(kind, module);
    }
    const int valueBytes = CModuleRegisterSettings::ValueBytes(code);
    if (valueBytes < 0)
    {
        FalseHeader();
        return -1;
    }
    // An unknown length is trusted to be the register's whole frame.
    const int available = requestLength < 0 ? valueBytes : requestLength - 2;
    return CModuleRegisterSettings::SetPending(*CParametersConfig::GetInstance(), code, module, kind.aoa, request + 2,
                                               available);
}

bool SumLast(const unsigned char* reply, int length)
{
    return reply[length - 1] == SerialSum8(reply, length - 1);
}

} // namespace

int CConfigProtocol::HandleKyvLoraAck1(const char* request, const char* reply, int length, int requestLength)
{
    if (request == nullptr || reply == nullptr || length <= 0 || (requestLength >= 0 && requestLength < 2))
    {
        return -1;
    }
    const unsigned char* q = reinterpret_cast<const unsigned char*>(request);
    const unsigned char* r = reinterpret_cast<const unsigned char*>(reply);
    SModuleKind kind;
    {
        CMutexGuard guard(m_mutex);
        kind.aoa = static_cast<signed char>(m_sw_version_new[4]) > 0 ||
                   (static_cast<signed char>(m_sw_version[3]) >= 3 && m_hw_version[1] >= 0xA1);
        kind.wearable = (m_hw_version[1] >> 4) == 0x9;
        kind.lowPower = static_cast<signed char>(m_hw_version_new[1]) >= 0x45;
    }
    if (length == 2 && r[0] == 0x55 && r[1] == 0x55)
    {
        return ParameterConfirmed(kind, 0, q, requestLength);
    }
    if (length == 3 && r[0] == 0x89 && (r[1] == 0x54 || r[1] == 0x55))
    {
        return SumLast(r, length) ? 0 : -1;
    }
    if (length == 4 && r[0] == 0x88 && r[1] == 0x62)
    {
        return SumLast(r, length) && r[2] == 1 ? 0 : -1;
    }
    if (length == 3 && r[0] == 0x88 && r[1] == 0x5B)
    {
        if (!SumLast(r, length) || (requestLength >= 0 && requestLength < 3))
        {
            return -1;
        }
        CParametersConfig* store = CParametersConfig::GetInstance();
        store->SetAlarmLedControl(static_cast<signed char>(q[2]));
        store->ConfirmAlarmLedControl();
        return 0;
    }
    // The status record (88 6D) and the cancelled download (88 6C) are
    // forwarded with the server frames; without them they count as failed.
    return -1;
}
