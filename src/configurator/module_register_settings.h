#ifndef KYV_CONFIGURATOR_MODULE_REGISTER_SETTINGS_H
#define KYV_CONFIGURATOR_MODULE_REGISTER_SETTINGS_H

#include <cstdint>

class CParametersConfig;

// The store's side of the radio modules' parameter registers: for each
// register, by its write code, which setting a value image becomes in the
// pending set of a module and which confirm makes it active. One table for
// every road that knows a register's value: reads of the module (set, then
// confirm), confirmed writes (set) and the confirmed save (confirm).
//
// module: 0 the master, any other value the slave. aoa: registers 0x74 and
// 0x76 hold the AoA interval and the protocol version (the second value
// byte) instead of the GPS intervals (both value bytes). A value image is
// what a write frame carries after the code: for the class registers 0x60
// and 0x7C the class byte (0 A, 1 B, 2 C) and the record's image.
class CModuleRegisterSettings
{
public:
    // Value bytes of a write of the register; -1 for a code not in the table.
    static int ValueBytes(uint8_t code);
    // 0 when the register is in the table (also for those that keep
    // nothing: the white-list entry 0x64, 0x84, 0x90, a class other than
    // A, B or C); -1 otherwise or when the image is shorter than the value.
    static int SetPending(CParametersConfig& store, uint8_t code, unsigned char module, bool aoa,
                          const unsigned char* value, int length);
    // Confirms the register's setting (for a class register, the class's);
    // -1 for a code not in the table, 0 otherwise.
    static int Confirm(CParametersConfig& store, uint8_t code, unsigned char module, bool aoa, unsigned char cls = 0);
    // Both in one step: what a read of the module does with its value.
    static int SetAndConfirm(CParametersConfig& store, uint8_t code, unsigned char module, bool aoa,
                             const unsigned char* value, int length);

    // The module's instruction list (66 56): its tag commands held and still
    // to send, set and confirmed together.
    static void SetAndConfirmCommandCounts(CParametersConfig& store, unsigned char module, signed char count,
                                           signed char rest);

    static constexpr uint8_t kNodeParas = 0x60;
    static constexpr uint8_t kWearableNodeParas = 0x7C;
};

#endif
