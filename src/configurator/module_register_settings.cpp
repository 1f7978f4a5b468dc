/*
 * Sets and confirms module register settings in a CParametersConfig, chosen by one-byte register
 * code. Each code has one row in kRows holding its value length and two function pointers: a
 * setter that reads the value bytes and a confirmer that takes a class byte. SetPending checks the
 * value length and calls the setter, and Confirm calls the confirmer. A nonzero module selects the
 * slave copy of a twin setting or is passed on as an argument. Rows without operations accept the
 * code but store nothing, and codes without a row return -1.
 */
#include "configurator/module_register_settings.h"

#include "configurator/parameters_config.h"
#include "kyv_lora/parameter_kyv_lora.h"

namespace {

using Value = const unsigned char*;
using Store = CParametersConfig;

// Reinterprets a value byte as signed, so 0xFF becomes -1 for setters that take signed char.
signed char S8(unsigned char byte)
{
    return static_cast<signed char>(byte);
}

// One row per register code. valueBytes is the least value length SetPending accepts for a row
// with a setter, and ValueBytes reports it.
struct SRegisterRow
{
    uint8_t code;
    int valueBytes;
    // Null: the register keeps no setting.
    void (*set)(Store& s, bool slave, unsigned char module, bool aoa, Value v);
    // cls matters only to the class-choosing rows 0x60 and 0x7C, whose confirmers pick the same
    // class their setter chose from v[0]. Other confirmers ignore it.
    void (*confirm)(Store& s, bool slave, unsigned char module, bool aoa, unsigned char cls);
};

// The macros expand to captureless lambdas, which convert to the row's function pointers.
// Parameters a row does not use are cast to void, and all the macros are undefined right after the
// table.
#define SET [](Store & s, bool slave, unsigned char module, bool aoa, Value v)
#define CONFIRM [](Store & s, bool slave, unsigned char module, bool aoa, unsigned char cls)
// A setting held twice (master, slave), one byte as the setter takes it.
#define TWIN_BYTE(Name, Cast)                                                                          \
    SET {                                                                                              \
        (void)module;                                                                                  \
        (void)aoa;                                                                                     \
        slave ? s.Set##Name##Slave(Cast(v[0])) : s.Set##Name(Cast(v[0]));                              \
    },                                                                                                 \
        CONFIRM {                                                                                      \
            (void)module;                                                                              \
            (void)aoa;                                                                                 \
            (void)cls;                                                                                 \
            slave ? s.Confirm##Name##Slave() : s.Confirm##Name();                                      \
        }
// A setting held twice whose setter takes the image.
#define TWIN_IMAGE(Name)                                                                               \
    SET {                                                                                              \
        (void)module;                                                                                  \
        (void)aoa;                                                                                     \
        slave ? s.Set##Name##Slave(v) : s.Set##Name(v);                                                \
    },                                                                                                 \
        CONFIRM {                                                                                      \
            (void)module;                                                                              \
            (void)aoa;                                                                                 \
            (void)cls;                                                                                 \
            slave ? s.Confirm##Name##Slave() : s.Confirm##Name();                                      \
        }
// A setting whose operations take the module last.
#define BY_MODULE(Name, Arg)                                                                           \
    SET {                                                                                              \
        (void)slave;                                                                                   \
        (void)aoa;                                                                                     \
        s.Set##Name(Arg, module);                                                                      \
    },                                                                                                 \
        CONFIRM {                                                                                      \
            (void)slave;                                                                               \
            (void)aoa;                                                                                 \
            (void)cls;                                                                                 \
            s.Confirm##Name(module);                                                                   \
        }

// 0x74 and 0x76: the AoA setting (the second value byte) on AoA modules,
// the GPS interval (both bytes) on the others.
#define AOA_OR_IMAGE(Aoa, Gps)                                                                         \
    SET {                                                                                              \
        (void)module;                                                                                  \
        if (aoa)                                                                                       \
        {                                                                                              \
            slave ? s.Set##Aoa##Slave(S8(v[1])) : s.Set##Aoa(S8(v[1]));                                \
        }                                                                                              \
        else                                                                                           \
        {                                                                                              \
            slave ? s.Set##Gps##Slave(v) : s.Set##Gps(v);                                              \
        }                                                                                              \
    },                                                                                                 \
        CONFIRM {                                                                                      \
            (void)module;                                                                              \
            (void)cls;                                                                                 \
            if (aoa)                                                                                   \
            {                                                                                          \
                slave ? s.Confirm##Aoa##Slave() : s.Confirm##Aoa();                                    \
            }                                                                                          \
            else                                                                                       \
            {                                                                                          \
                slave ? s.Confirm##Gps##Slave() : s.Confirm##Gps();                                    \
            }                                                                                          \
        }

// Passes the byte through unchanged, so TWIN_BYTE can take either U8 or S8 as its cast.
unsigned char U8(unsigned char byte)
{
    return byte;
}

// Row lengths count every byte the setter reads. 0x60 reads a class byte and an 8-byte node image.
// 0x7C reads a class byte and a 5-byte image. BY_MODULE rows pass the module number itself instead
// of choosing a slave setter. 0x64, 0x84 and 0x90 are known codes with lengths but no operations.
const SRegisterRow kRows[] = {
    {0x46, 1, TWIN_BYTE(KyvLoraNumber, U8)},
    {0x4C, 1, TWIN_BYTE(KyvLoraSpreadingFactor, U8)},
    {0x4E, 1, TWIN_BYTE(KyvLoraFrequency1, S8)},
    {0x56, 2,
     SET {
         (void)module;
         (void)aoa;
         slave ? s.SetKyvLoraDirectedFrequencySlave(v[0], v[1]) : s.SetKyvLoraDirectedFrequency(v[0], v[1]);
     },
     CONFIRM {
         (void)module;
         (void)aoa;
         (void)cls;
         slave ? s.ConfirmKyvLoraDirectedFrequencySlave() : s.ConfirmKyvLoraDirectedFrequency();
     }},
    {0x58, 1, TWIN_BYTE(KyvLoraCommunicationMode, U8)},
    {0x5C, 1, TWIN_BYTE(KyvLoraCellNumHigh, U8)},
    {0x5E, 1, TWIN_BYTE(KyvLoraCellNumLow, U8)},
    {0x60, 9,
     SET {
         (void)module;
         (void)aoa;
         const CNodeParas paras = CNodeParas::FromImage(v + 1);
         switch (v[0])
         {
         // v[0] picks class A, B or C. Any other class byte stores nothing, and SetPending still
         // returns 0.
         case 0:
             slave ? s.SetKyvLoraNodeParasASlave(paras) : s.SetKyvLoraNodeParasA(paras);
             break;
         case 1:
             slave ? s.SetKyvLoraNodeParasBSlave(paras) : s.SetKyvLoraNodeParasB(paras);
             break;
         case 2:
             slave ? s.SetKyvLoraNodeParasCSlave(paras) : s.SetKyvLoraNodeParasC(paras);
             break;
         default:
             break;
         }
     },
     CONFIRM {
         (void)module;
         (void)aoa;
         switch (cls)
         {
         // When called from SetAndConfirm, cls is value[0], the same byte the setter used, so the
         // class that was set is the one confirmed.
         case 0:
             slave ? s.ConfirmKyvLoraNodeParasASlave() : s.ConfirmKyvLoraNodeParasA();
             break;
         case 1:
             slave ? s.ConfirmKyvLoraNodeParasBSlave() : s.ConfirmKyvLoraNodeParasB();
             break;
         case 2:
             slave ? s.ConfirmKyvLoraNodeParasCSlave() : s.ConfirmKyvLoraNodeParasC();
             break;
         default:
             break;
         }
     }},
    {0x62, 1, TWIN_BYTE(KyvLoraFrequency2, S8)},
    {0x64, 24, nullptr, nullptr},
    {0x68, 1, TWIN_BYTE(KyvLoraGpsOnOffFlag, S8)},
    {0x74, 2, AOA_OR_IMAGE(AoAInterval, KyvLoraGpsActiveInterval)},
    {0x76, 2, AOA_OR_IMAGE(CommunicationProtocolVersion, KyvLoraGpsSleepInterval)},
    {0x78, 1, TWIN_BYTE(BaseStationStatus, S8)},
    {0x7A, 2, TWIN_IMAGE(SelfCheckInterval)},
    // One wearable set serves both modules.
    {0x7C, 6,
     SET {
         (void)slave;
         (void)module;
         (void)aoa;
         const CMW4NodeParas paras = CMW4NodeParas::FromImage(v + 1);
         switch (v[0])
         {
         // These sets have no slave copies, so slave is ignored and both modules write the same A,
         // B or Kyv set.
         case 0:
             s.SetOrvaKimbleNodeParasA(paras);
             break;
         case 1:
             s.SetOrvaKimbleNodeParasB(paras);
             break;
         case 2:
             s.SetOrvaKimbleNodeParasKyv(paras);
             break;
         default:
             break;
         }
     },
     CONFIRM {
         (void)slave;
         (void)module;
         (void)aoa;
         switch (cls)
         {
         // Class bytes above 2 confirm nothing, matching the setter, which stored nothing for
         // them.
         case 0:
             s.ConfirmOrvaKimbleNodeParasA();
             break;
         case 1:
             s.ConfirmOrvaKimbleNodeParasB();
             break;
         case 2:
             s.ConfirmOrvaKimbleNodeParasKyv();
             break;
         default:
             break;
         }
     }},
    {0x84, 1, nullptr, nullptr},
    {0x88, 1, BY_MODULE(KyvLoraNumberHigh, v[0])},
    {0x8A, 1, BY_MODULE(KyvLoraBeaconInterval, S8(v[0]))},
    {0x8C, 1, BY_MODULE(KyvLoraBeaconFreq, S8(v[0]))},
    {0x8E, 2, BY_MODULE(KyvLoraBeaconTimeOffset, v)},
    {0x90, 1, nullptr, nullptr},
    {0x92, 1, BY_MODULE(KyvPowerMode, v[0])},
    {0x94, 1, BY_MODULE(CommunicationPowerAdaptive, v[0])},
    {0x96, 1, BY_MODULE(KyvLoraRxDelay, S8(v[0]))},
    {0x98, 1, BY_MODULE(KyvLoraUUIDVersion, S8(v[0]))},
    {0x9C, 1, BY_MODULE(LCNetWorkMode, S8(v[0]))},
    {0x9E, 3, BY_MODULE(MinRptInterval, v)},
    {0xA0, 1, BY_MODULE(DirectBroadcastPwr, S8(v[0]))},
    {0xA2, 1, BY_MODULE(SLchannelSwitchThreshold, S8(v[0]))},
};

#undef SET
#undef CONFIRM
#undef TWIN_BYTE
#undef TWIN_IMAGE
#undef BY_MODULE
#undef AOA_OR_IMAGE

// Linear search over the table. An unknown code gives nullptr, which every caller turns into -1.
const SRegisterRow* Find(uint8_t code)
{
    for (const SRegisterRow& row : kRows)
    {
        if (row.code == code)
        {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

// Tells a caller how many value bytes a code takes, for example 9 for 0x60, and gives -1 for an
// unknown code.
int CModuleRegisterSettings::ValueBytes(uint8_t code)
{
    const SRegisterRow* row = Find(code);
    return row != nullptr ? row->valueBytes : -1;
}

// module != 0 is passed as slave, so module 0 is the master and any other value is the slave.
int CModuleRegisterSettings::SetPending(CParametersConfig& store, uint8_t code, unsigned char module, bool aoa,
                                        const unsigned char* value, int length)
{
    const SRegisterRow* row = Find(code);
    // The length and null checks apply only to rows with a setter. 0x56 with a length of 1 returns
    // -1 and stores nothing, while 0x84 accepts a null value.
    if (row == nullptr || (row->set != nullptr && (value == nullptr || length < row->valueBytes)))
    {
        return -1;
    }
    if (row->set != nullptr)
    {
        row->set(store, module != 0, module, aoa, value);
    }
    return 0;
}

// No value or length is checked here. cls goes unchecked to the row's confirmer, and rows without
// a confirmer just return 0.
int CModuleRegisterSettings::Confirm(CParametersConfig& store, uint8_t code, unsigned char module, bool aoa, unsigned char cls)
{
    const SRegisterRow* row = Find(code);
    if (row == nullptr)
    {
        return -1;
    }
    if (row->confirm != nullptr)
    {
        row->confirm(store, module != 0, module, aoa, cls);
    }
    return 0;
}

// The confirm runs only when the set succeeded. Its class byte is value[0], or 0 when no value was
// given, so 0x60 with value {1, ...} sets and confirms class B.
int CModuleRegisterSettings::SetAndConfirm(CParametersConfig& store, uint8_t code, unsigned char module, bool aoa,
                                           const unsigned char* value, int length)
{
    const int result = SetPending(store, code, module, aoa, value, length);
    if (result == 0)
    {
        Confirm(store, code, module, aoa, value != nullptr && length > 0 ? value[0] : 0);
    }
    return result;
}

// Each count is set and then confirmed, count before rest. Any nonzero module writes the slave
// pair, and module 0 writes the master pair.
void CModuleRegisterSettings::SetAndConfirmCommandCounts(CParametersConfig& store, unsigned char module,
                                                         signed char count, signed char rest)
{
    if (module != 0)
    {
        store.SetKyvLoraZibCommandCountSlave(count);
        store.ConfirmKyvLoraZibCommandCountSlave();
        store.SetKyvLoraRestZibCommandCountSlave(rest);
        store.ConfirmKyvLoraRestZibCommandCountSlave();
        return;
    }
    store.SetKyvLoraZibCommandCount(count);
    store.ConfirmKyvLoraZibCommandCount();
    store.SetKyvLoraRestZibCommandCount(rest);
    store.ConfirmKyvLoraRestZibCommandCount();
}
