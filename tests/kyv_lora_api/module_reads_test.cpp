// Parameter reads against simulated modules: each read's request, the value
// it stores (pending and active), the module it asks; the faults of each
// reply form; the white list, UUID list, command counts, dated version and
// LED status.
#include "module_api_fixture.h"

#include <functional>
#include <ostream>

namespace kyvtest {
namespace {

// One parameter read: the call, the register it reads (write code, with
// the class for class registers), the value the module serves and where
// the store keeps it.
struct SReadCase
{
    const char* name;
    // Takes the module argument as given, so a case decides itself how module 0 and any other
    // number map to master and slave calls.
    std::function<int(CKyvLoraApi&, unsigned char module)> read;
    uint8_t code;
    int cls;  // -1: a plain register
    Bytes served;
    // Reads the value back from a parameter set, picking the slave field when the flag is true, so
    // the same lambda checks both active and pending sets.
    std::function<int(const CParameterKyvLora&, bool slave)> stored;
    int expected;   // the stored value
    bool slaveToo;  // the read has a slave branch
};

// Module 0 calls the master method and every other number calls the slave method, so the loop's
// module 2 reaches the slave branch.
#define TWIN(master, slave) [](CKyvLoraApi& a, unsigned char m) { return m == 0 ? a.master() : a.slave(); }
// Passes the module number straight to a read that takes it, for reads with one method for both
// modules.
#define BY_MODULE(read) [](CKyvLoraApi& a, unsigned char m) { return a.read(m); }
// The int cast lets every field compare with the int in `expected`; SLchannelSwitchThreshold
// serves 0x90 and expects -112, so that case only passes if its field keeps the byte as signed.
#define FIELD(master, slave) [](const CParameterKyvLora& p, bool s) { return static_cast<int>(s ? p.slave : p.master); }

// Built once as a function-local static; its size sets the EveryRead range and its names feed both
// the test names and ReadIndex, so each name must be unique and usable as a test name.
const std::vector<SReadCase>& ReadCases()
{
    // Multi-byte values are served high byte first: {0x01, 0x2C} gives 300, {0x0E, 0x10} gives
    // 3600 and {0x00, 0x01, 0xF4} gives 500. DirectedFrequency, AoAInterval and ProtocolVersion
    // keep only the second byte, for example 0x6A from {0x5D, 0x6A}. AoAInterval and
    // GpsActiveInterval share 0x74, and ProtocolVersion and GpsSleepInterval share 0x76. Node
    // images follow the layout checked in NodeParametersAreStoredWhole, so NodeParasA's bytes 3
    // and 4 (0x01, 0x2C) give sleep 300. The wearable rows name one field twice because they have
    // no slave branch.
    static const std::vector<SReadCase> cases = {
        {"LoraNumber", TWIN(ReadLoraNumber, ReadLoraNumberSlave), 0x46, -1, {0x2A}, FIELD(m_loraNumber, m_loraNumberSlave), 0x2A, true},
        {"LoraNumberHigh", BY_MODULE(ReadLoraNumberHigh), 0x88, -1, {0x03}, FIELD(m_loraNumberHigh, m_loraNumberHighSlave), 3, true},
        {"SpreadingFactor", TWIN(ReadSpreadingFactor, ReadSpreadingFactorSlave), 0x4C, -1, {0x07},
         FIELD(m_spreadingFactor, m_spreadingFactorSlave), 7, true},
        {"Frequency1", TWIN(ReadCenterFrequency1, ReadCenterFrequency1Slave), 0x4E, -1, {0x50}, FIELD(m_frequency1, m_frequency1Slave),
         0x50, true},
        {"Frequency2", TWIN(ReadCenterFrequency2, ReadCenterFrequency2Slave), 0x62, -1, {0x55}, FIELD(m_frequency2, m_frequency2Slave),
         0x55, true},
        {"CommunicationMode", TWIN(ReadCommunicationMode, ReadCommunicationModeSlave), 0x58, -1, {0x02},
         FIELD(m_communicationMode, m_communicationModeSlave), 2, true},
        {"CellNumberHigh", TWIN(ReadCellNumberHigh, ReadCellNumberHighSlave), 0x5C, -1, {0x12}, FIELD(m_cellNumHigh, m_cellNumHighSlave),
         0x12, true},
        {"CellNumberLow", TWIN(ReadCellNumberLow, ReadCellNumberLowSlave), 0x5E, -1, {0x34}, FIELD(m_cellNumLow, m_cellNumLowSlave), 0x34,
         true},
        {"NodeParasA", TWIN(ReadNodeParasA, ReadNodeParasASlave), 0x60, 0, {0x06, 0x00, 0x0A, 0x01, 0x2C, 0x01, 0x00, 0x04},
         FIELD(m_nodeParasA.m_sleepModeFre, m_nodeParasASlave.m_sleepModeFre), 300, true},
        {"NodeParasB", TWIN(ReadNodeParasB, ReadNodeParasBSlave), 0x60, 1, {0x07, 0x00, 0x14, 0x02, 0x58, 0xFF, 0x01, 0x02},
         FIELD(m_nodeParasB.m_alarmFlag, m_nodeParasBSlave.m_alarmFlag), -1, true},
        {"NodeParasC", TWIN(ReadNodeParasC, ReadNodeParasCSlave), 0x60, 2, {0x08, 0x01, 0x00, 0x0E, 0x10, 0x01, 0x00, 0x09},
         FIELD(m_nodeParasC.m_activeModeFre, m_nodeParasCSlave.m_activeModeFre), 256, true},
        {"WearableA", [](CKyvLoraApi& a, unsigned char) { return a.ReadOrvaKimbleNodeParasA(); }, 0x7C, 0, {0x01, 0x0A, 0x00, 0x02, 0x05},
         FIELD(m_orvaKimbleNodeParasA.m_sendPeriod, m_orvaKimbleNodeParasA.m_sendPeriod), 10, false},
        {"WearableB", [](CKyvLoraApi& a, unsigned char) { return a.ReadOrvaKimbleNodeParasB(); }, 0x7C, 1, {0x01, 0x0A, 0xF0, 0x02, 0x05},
         FIELD(m_orvaKimbleNodeParasB.m_beaconFilter, m_orvaKimbleNodeParasB.m_beaconFilter), -16, false},
        {"WearableKyv", [](CKyvLoraApi& a, unsigned char) { return a.ReadOrvaKimbleNodeParasKyv(); }, 0x7C, 2,
         {0x00, 0x0A, 0x00, 0x02, 0x07}, FIELD(m_orvaKimbleNodeParasKyv.m_beaconMaxNum, m_orvaKimbleNodeParasKyv.m_beaconMaxNum), 7,
         false},
        {"DirectedFrequency", TWIN(ReadDirectedFrequency, ReadDirectedFrequencySlave), 0x56, -1, {0x5D, 0x6A},
         FIELD(m_directedFrequency2, m_directedFrequency2Slave), 0x6A, true},
        {"AoAInterval", TWIN(ReadAoAInterval, ReadAoAIntervalSlave), 0x74, -1, {0x01, 0x2C}, FIELD(m_aoaInterval, m_aoaIntervalSlave), 0x2C,
         true},
        {"ProtocolVersion", TWIN(ReadCommunicationProtocolVersion, ReadCommunicationProtocolVersionSlave), 0x76, -1, {0x00, 0x15},
         FIELD(m_communicationProtocolVersion, m_communicationProtocolVersionSlave), 0x15, true},
        {"GpsActiveInterval", TWIN(ReadGpsActiveInterval, ReadGpsActiveIntervalSlave), 0x74, -1, {0x01, 0x2C},
         FIELD(m_gpsActiveInterval, m_gpsActiveIntervalSlave), 300, true},
        {"GpsSleepInterval", TWIN(ReadGpsSleepInterval, ReadGpsSleepIntervalSlave), 0x76, -1, {0x0E, 0x10},
         FIELD(m_gpsSleepInterval, m_gpsSleepIntervalSlave), 3600, true},
        {"SelfCheckInterval", TWIN(ReadSelfCheckInterval, ReadSelfCheckIntervalSlave), 0x7A, -1, {0x02, 0xD0},
         FIELD(m_selfCheckInterval, m_selfCheckIntervalSlave), 720, true},
        {"BaseStationStatus", TWIN(ReadBaseStationStatus, ReadBaseStationStatusSlave), 0x78, -1, {0x06},
         FIELD(m_baseStationStatus, m_baseStationStatusSlave), 6, true},
        {"GpsOnOffFlag", TWIN(ReadGpsOnOffFlag, ReadGpsOnOffFlagSlave), 0x68, -1, {0x01}, FIELD(m_gpsOnOffFlag, m_gpsOnOffFlagSlave), 1,
         true},
        {"BeaconFreq", BY_MODULE(ReadBeaconFreq), 0x8C, -1, {0x6E}, FIELD(m_beaconFreq, m_beaconFreqSlave), 0x6E, true},
        {"BeaconInterval", BY_MODULE(ReadBeaconInterval), 0x8A, -1, {0x28}, FIELD(m_beaconInterval, m_beaconIntervalSlave), 0x28, true},
        {"BeaconTimeOffset", BY_MODULE(ReadBeaconTimeOffset), 0x8E, -1, {0x01, 0x90}, FIELD(m_beaconTimeOffset, m_beaconTimeOffsetSlave),
         400, true},
        {"PowerMode", BY_MODULE(ReadKyvPowerMode), 0x92, -1, {0x01}, FIELD(m_powerMode, m_powerModeSlave), 1, true},
        {"AdaptivePowerMode", BY_MODULE(ReadKyvAdaptivePowerMode), 0x94, -1, {0x03}, FIELD(m_powerAdaptive, m_powerAdaptiveSlave), 3, true},
        {"UuidVersion", BY_MODULE(ReadKyvUUIDVersion), 0x98, -1, {0x02}, FIELD(m_uuidVersion, m_uuidVersionSlave), 2, true},
        {"LCNetWorkMode", BY_MODULE(ReadLCNetWorkMode), 0x9C, -1, {0x01}, FIELD(m_lcNetWorkMode, m_lcNetWorkModeSlave), 1, true},
        {"MinRptInterval", BY_MODULE(ReadMinRptInterval), 0x9E, -1, {0x00, 0x01, 0xF4}, FIELD(m_minRptInterval, m_minRptIntervalSlave),
         500, true},
        {"DirectBroadcastPwr", BY_MODULE(ReadDirectBroadcastPwr), 0xA0, -1, {0x05}, FIELD(m_directBroadcastPwr, m_directBroadcastPwrSlave),
         5, true},
        {"SLchannelSwitchThreshold", BY_MODULE(ReadSLchannelSwitchThreshold), 0xA2, -1, {0x90},
         FIELD(m_slChannelSwitchThreshold, m_slChannelSwitchThresholdSlave), -112, true},
        {"RxDelay", BY_MODULE(ReadKyvRxDelay), 0x96, -1, {0x05}, FIELD(m_rxDelay, m_rxDelaySlave), 5, true},
    };
    return cases;
}

#undef TWIN
#undef BY_MODULE
#undef FIELD

// The request the module receives for a read (no leading FF).
Bytes ReadWire(const SReadCase& c)
{
    // The read code is the write code plus one, so SpreadingFactor (0x4C) is requested as 0x4D
    // 0x4D.
    const uint8_t code = static_cast<uint8_t>(c.code + 1);
    // A plain register sends its code twice. A class register sends its code and class through the
    // fixture's Summed.
    return c.cls < 0 ? Bytes{code, code} : Summed({code, static_cast<uint8_t>(c.cls)});
}

// Puts the value where the simulated module answers from, so the read under test finds it without
// any scripted reply.
void Serve(kyvsim::CModuleSim& sim, const SReadCase& c, const Bytes& value)
{
    sim.WithState([&](kyvsim::SModuleState& s) {
        if (c.cls < 0)
        {
            // Plain registers are keyed by the write code, not the read code from ReadWire.
            s.registers[c.code] = value;
        }
        else
        {
            // Class registers are keyed by code and class together, which lets NodeParasA, B and C
            // all live under 0x60.
            s.classRegisters[{c.code, static_cast<uint8_t>(c.cls)}] = value;
        }
    });
}

// The parameter is an index into ReadCases rather than the case itself, so the test names come
// from the table.
class ParameterReads : public ModuleApiTest, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(ParameterReads, StoreTheModulesValuePendingAndActive)
{
    const SReadCase& c = ReadCases()[GetParam()];
    // Modules 0 and 2: any module argument other than 0 is the slave.
    for (unsigned char module : {0, 2})
    {
        // Module 2 counts as the slave, which checks that the read does not test for 1 exactly.
        const bool slave = module != 0;
        // Wearable reads have no slave branch and run for the master only.
        if (slave && !c.slaveToo)
        {
            continue;
        }
        SCOPED_TRACE(slave ? "slave" : "master");
        // The slave is simulator 1 even though the API was given module 2.
        kyvsim::CModuleSim& sim = Sim(slave ? 1 : 0);
        Serve(sim, c, c.served);
        // A successful read returns 0.
        EXPECT_EQ(c.read(*m_api, module), 0);
        EXPECT_EQ(LastRequest(slave ? 1 : 0), ReadWire(c));
        // Active and pending sets must both hold the value, so a read that updated only one of
        // them fails here.
        EXPECT_EQ(c.stored(Active(), slave), c.expected);
        EXPECT_EQ(c.stored(Pending(), slave), c.expected);
    }
}

// Each instance is named after its case's name, so a failing read shows up by register rather than
// by index.
INSTANTIATE_TEST_SUITE_P(EveryRead, ParameterReads, ::testing::Range<size_t>(0, ReadCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return ReadCases()[info.param].name; });

TEST_F(ModuleApiTest, NodeParametersAreStoredWhole)
{
    // Decoded under the layout below: count 5, active 0x0005 = 5, sleep 0x0258 = 600, alarm 0 and
    // LED 0x0003 = 3.
    const Bytes image{0x05, 0x00, 0x05, 0x02, 0x58, 0x00, 0x00, 0x03};
    // Served as class 2 of 0x60 on the slave, which is the register ReadNodeParasCSlave asks for.
    m_slave->WithState([&](kyvsim::SModuleState& s) { s.classRegisters[{0x60, 2}] = image; });
    ASSERT_EQ(m_api->ReadNodeParasCSlave(), 0);
    const CNodeParas p = Active().m_nodeParasCSlave;
    EXPECT_EQ(p.m_maxIbeaconNum, 5);
    EXPECT_EQ(p.m_activeModeFre, 5);
    EXPECT_EQ(p.m_sleepModeFre, 600);
    EXPECT_EQ(p.m_alarmFlag, 0);
    EXPECT_EQ(p.m_led, 3);
    // The raw fields, rebuilt in wire order, must give back the served image byte for byte
    // alongside the decoded values.
    EXPECT_EQ((Bytes{p.m_maxIbeaconNumRaw, p.m_activeModeFreRaw[0], p.m_activeModeFreRaw[1], p.m_sleepModeFreRaw[0],
                     p.m_sleepModeFreRaw[1], p.m_alarmFlagRaw, p.m_ledRaw[0], p.m_ledRaw[1]}),
              image);
}

// Faults of each reply form: the read fails and the store keeps its value.
enum class EFault
{
    // The module sends no reply at all.
    Silent,
    BadSum,   // last byte corrupted
    Short,    // one byte less than the form
    Unequal,  // a pair whose bytes differ
};

// Names a read from ReadCases and the way its reply is spoilt.
struct SFaultCase
{
    const char* name;
    size_t read; // index into ReadCases
    EFault fault;
};

// Makes gtest print only the case name, not the struct's bytes.
void PrintTo(const SFaultCase& c, std::ostream* out)
{
    *out << c.name;
}

// Linear search by name. A name not in the table gives index 0, so a misspelt name quietly tests
// LoraNumber.
size_t ReadIndex(const std::string& name)
{
    for (size_t i = 0; i < ReadCases().size(); ++i)
    {
        if (name == ReadCases()[i].name)
        {
            return i;
        }
    }
    return 0;
}

class ReadFaults : public ModuleApiTest, public ::testing::WithParamInterface<SFaultCase>
{
};

// Runs on the master only, reading with module 0.
TEST_P(ReadFaults, FailAndStoreNothing)
{
    const SFaultCase& f = GetParam();
    const SReadCase& c = ReadCases()[f.read];
    // Captures the stored values before the read, since a failed read must leave them exactly as
    // they were.
    const int before = c.stored(Active(), false);
    const int pendingBefore = c.stored(Pending(), false);
    // The register is served as well, so any change to the stored value could only come from the
    // spoilt reply.
    Serve(*m_master, c, c.served);
    // The whole reply the module would send, then spoilt.
    Bytes reply = c.served;
    // A one-byte plain value comes back as an equal pair, so SpreadingFactor {0x07} becomes {0x07,
    // 0x07}. Every other form gets an 8-bit sum of its bytes appended, for example {0x01, 0x2C,
    // sum}. Wearable forms become six bytes this way.
    if (c.cls < 0 && reply.size() == 1)
    {
        reply.push_back(reply[0]);
    }
    else
    {
        reply.push_back(kyvsim::Sum8(reply, reply.size()));
    }
    switch (f.fault)
    {
    case EFault::Silent:
        Silence(*m_master);
        break;
    case EFault::BadSum:
        // Flipping the low bit makes a pair unequal and makes a summed form's sum wrong.
        reply.back() ^= 0x01;
        m_master->ScriptReply(reply);
        break;
    case EFault::Short:
        // Dropping the last byte leaves a pair with one byte, or a summed form without its sum.
        reply.pop_back();
        m_master->ScriptReply(reply);
        break;
    case EFault::Unequal:
        // Setting the second byte to first + 1 breaks an equal pair; the table uses this fault
        // only on one-byte pair reads.
        reply[1] = static_cast<uint8_t>(reply[0] + 1);
        m_master->ScriptReply(reply);
        break;
    }
    // Any nonzero result counts as the failure.
    EXPECT_NE(c.read(*m_api, 0), 0);
    EXPECT_EQ(c.stored(Active(), false), before);
    EXPECT_EQ(c.stored(Pending(), false), pendingBefore);
}

// Cases look up their read by name through ReadIndex, so reordering ReadCases does not retarget
// them.
INSTANTIATE_TEST_SUITE_P(
    PerForm, ReadFaults,
    ::testing::Values(SFaultCase{"EqualPairSilent", ReadIndex("SpreadingFactor"), EFault::Silent},
                      SFaultCase{"EqualPairUnequal", ReadIndex("SpreadingFactor"), EFault::Unequal},
                      SFaultCase{"EqualPairShort", ReadIndex("SpreadingFactor"), EFault::Short},
                      SFaultCase{"NumberPairUnequal", ReadIndex("LoraNumber"), EFault::Unequal},
                      SFaultCase{"NumberPairSilent", ReadIndex("LoraNumber"), EFault::Silent},
                      SFaultCase{"SumTripleBadSum", ReadIndex("GpsActiveInterval"), EFault::BadSum},
                      SFaultCase{"SumTripleShort", ReadIndex("SelfCheckInterval"), EFault::Short},
                      SFaultCase{"PlainTripleShort", ReadIndex("BeaconTimeOffset"), EFault::Short},
                      SFaultCase{"PlainQuadSilent", ReadIndex("MinRptInterval"), EFault::Silent},
                      SFaultCase{"PlainQuadShort", ReadIndex("MinRptInterval"), EFault::Short},
                      SFaultCase{"NodeParasBadSum", ReadIndex("NodeParasA"), EFault::BadSum},
                      SFaultCase{"NodeParasShort", ReadIndex("NodeParasB"), EFault::Short},
                      // The link takes six bytes as they come: the read's own sum test refuses.
                      SFaultCase{"WearableBadSum", ReadIndex("WearableA"), EFault::BadSum},
                      SFaultCase{"WearableSilent", ReadIndex("WearableB"), EFault::Silent}),
    [](const ::testing::TestParamInfo<SFaultCase>& info) { return info.param.name; });

// ---- white list and UUID list -------------------------------------------------

Bytes Entry(int slot)
{
    // Every byte of a 23-byte entry depends on its slot: slot 2 runs 0x3E to 0x54 and slot 7 runs
    // 0xB1 to 0xC7. The uint8_t cast wraps larger values.
    Bytes entry(23);
    for (size_t i = 0; i < entry.size(); ++i)
    {
        entry[i] = static_cast<uint8_t>(0x10 + slot * 23 + i);
    }
    return entry;
}

// The module's record of a slot: its number, then the entry.
Bytes Record(int slot)
{
    // Gives 24 bytes: the slot number, then the 23-byte entry.
    Bytes record{static_cast<uint8_t>(slot)};
    const Bytes entry = Entry(slot);
    record.insert(record.end(), entry.begin(), entry.end());
    return record;
}

// Flattens the stored list into comparable pairs in its own iteration order. Each item's second
// member is dereferenced, so it must point at real data.
std::vector<std::pair<uint32_t, Bytes>> StoredList(const CBeaconUuidWhiteList& list)
{
    std::vector<std::pair<uint32_t, Bytes>> out;
    for (const auto& item : list)
    {
        out.emplace_back(item.first, Bytes(item.second->begin(), item.second->end()));
    }
    return out;
}

// Collects keys in the table's iteration order, which the expected key vectors below must match.
std::vector<int> Keys(const CBeaconUuidTable& table)
{
    std::vector<int> keys;
    for (const auto& item : table)
    {
        keys.push_back(item.first);
    }
    return keys;
}

void SetSendProtocolVersion(int version)
{
    // Set and then confirmed on the shared config, which the whitelist read consults for its
    // version branch.
    CParametersConfig::GetInstance()->SetApSendProtocolVersion(static_cast<signed char>(version));
    CParametersConfig::GetInstance()->ConfirmApSendProtocolVersion();
}

struct SWhitelistCase
{
    const char* name;
    // 0 is the master; any other value takes the slave paths in the test.
    unsigned char module;
    int version;
};

void PrintTo(const SWhitelistCase& c, std::ostream* out)
{
    *out << c.name;
}

class WhitelistReads : public ModuleApiTest, public ::testing::WithParamInterface<SWhitelistCase>
{
};

TEST_P(WhitelistReads, KeepTheAnsweringSlotsBySlotAndInOrder)
{
    const SWhitelistCase& c = GetParam();
    SetSendProtocolVersion(c.version);
    // Picks the protocol-1543 simulator of the module under test.
    auto& served = c.module == 0 ? *m_master1543 : *m_slave1543;
    // Only slots 2 and 7 get records; every other asked slot has no record.
    served.With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        p.whitelistRecords[2] = Record(2);
        p.whitelistRecords[7] = Record(7);
    });
    EXPECT_EQ(c.module == 0 ? m_api->ReadBeaconWhitelist() : m_api->ReadBeaconWhitelistSlave(), 0);

    // The slot table keeps each answering slot's 23-byte entry under its slot number. It also
    // holds slots 10 to 14, which no request asks for.
    const CBeaconUuidTable bySlot = m_api->WhitelistTable(c.module);
    EXPECT_EQ(Keys(bySlot), (std::vector<int>{2, 7, 10, 11, 12, 13, 14}));
    EXPECT_EQ(bySlot.at(2), Entry(2));
    EXPECT_EQ(bySlot.at(7), Entry(7));
    // A fixed entry that slot 14 must hold after the read, compared byte for byte.
    const Bytes builtIn14{0xEC, 0xB3, 0x3B, 0x47, 0x78, 0x1F, 0x4C, 0x16, 0x85, 0x13, 0x73, 0xFC,
                          0xBB, 0x71, 0x34, 0xF2, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x01};
    EXPECT_EQ(bySlot.at(14), builtIn14);

    // From protocol 21 on an entry is kept from its slot byte, less its flag.
    auto kept = [&c](int slot) {
        const Bytes record = Record(slot);
        return c.version >= 21 ? Bytes(record.begin(), record.end() - 1) : Entry(slot);
    };
    // The stored list numbers entries from 1 in answering order, so slot 2 becomes 1 and slot 7
    // becomes 2.
    const std::vector<std::pair<uint32_t, Bytes>> byOrder{{1, kept(2)}, {2, kept(7)}};
    const CBeaconUuidTable backup = m_api->WhitelistBackupTable(c.module);
    EXPECT_EQ(Keys(backup), (std::vector<int>{1, 2}));
    EXPECT_EQ(backup.at(1), kept(2));
    const CParameterKyvLora active = Active();
    const CParameterKyvLora pending = Pending();
    EXPECT_EQ(c.module == 0 ? active.m_beaconUuidWhiteListNumber : active.m_beaconUuidWhiteListNumberSlave, 2);
    EXPECT_EQ(StoredList(c.module == 0 ? active.m_beaconUuidWhiteList : active.m_beaconUuidWhiteListSlave), byOrder);
    EXPECT_EQ(StoredList(c.module == 0 ? pending.m_beaconUuidWhiteList : pending.m_beaconUuidWhiteListSlave), byOrder);
    // Ten requests are sent, one for each of slots 0 to 9; the last one carries slot number 9.
    EXPECT_EQ(Sim(c.module).Requests().size(), 10u);
    EXPECT_EQ(Sim(c.module).Requests()[9].bytes, (Bytes{0x66, 0x66, 0x09, 0xD5}));
}

// Covers the master on both sides of version 21 and the slave on the newer branch.
INSTANTIATE_TEST_SUITE_P(Table, WhitelistReads,
                         ::testing::Values(SWhitelistCase{"Master19", 0, 19}, SWhitelistCase{"Master21", 0, 21},
                                           SWhitelistCase{"Slave21", 1, 21}),
                         [](const ::testing::TestParamInfo<SWhitelistCase>& info) { return info.param.name; });

TEST_F(ModuleApiTest, EmptyWhitelistIsStoredEmptyAndSilenceKeepsThePreviousList)
{
    // Slot 4 is the only slot with a record, so the first read stores a list of one.
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.whitelistRecords[4] = Record(4); });
    ASSERT_EQ(m_api->ReadBeaconWhitelist(), 0);
    ASSERT_EQ(Active().m_beaconUuidWhiteListNumber, 1);

    // Silence on every slot: nothing changes, and the read still succeeds.
    Silence(*m_master, 10);
    // Silence on all slots still returns 0, and nothing stored is replaced.
    EXPECT_EQ(m_api->ReadBeaconWhitelist(), 0);
    EXPECT_EQ(Keys(m_api->WhitelistTable(0)), (std::vector<int>{4, 10, 11, 12, 13, 14}));
    EXPECT_EQ(Active().m_beaconUuidWhiteListNumber, 1);
    EXPECT_EQ(StoredList(Active().m_beaconUuidWhiteList).size(), 1u);

    // Every slot answering "unused" is an answer: the list is empty now.
    UsualWaits();
    // Clearing slot 4's record makes every slot answer without a record, which differs from
    // silence.
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.whitelistRecords[4].reset(); });
    EXPECT_EQ(m_api->ReadBeaconWhitelist(), 0);
    EXPECT_EQ(Keys(m_api->WhitelistTable(0)), (std::vector<int>{10, 11, 12, 13, 14}));
    // An all-unused answer empties the backup table and leaves only the fixed slots 10 to 14 in
    // the slot table.
    EXPECT_TRUE(m_api->WhitelistBackupTable(0).empty());
    EXPECT_EQ(Active().m_beaconUuidWhiteListNumber, 0);
    EXPECT_TRUE(Active().m_beaconUuidWhiteList.empty());
}

TEST_F(ModuleApiTest, UuidListKeepsListedSlotsAndSilenceKeepsThePreviousList)
{
    const Bytes uuid{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    m_master1543->With([&uuid](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        // Only slots 0 and 14 have a UUID, so the table keeps just those two keys.
        p.uuids[0] = uuid;
        p.uuids[14] = uuid;
    });
    EXPECT_EQ(m_api->ReadUUIDList(), 0);
    EXPECT_EQ(Keys(m_api->UuidTable()), (std::vector<int>{0, 14}));
    EXPECT_EQ(m_api->UuidTable().at(14), uuid);
    // Fifteen requests, one per slot 0 to 14; the last one carries slot number 0x0E.
    EXPECT_EQ(m_master->Requests().size(), 15u);
    EXPECT_EQ(m_master->Requests()[14].bytes, (Bytes{0x66, 0x54, 0x0E, 0xC8}));

    // Fifteen silent requests: the read returns 0 and the previous table stays.
    Silence(*m_master, 15);
    EXPECT_EQ(m_api->ReadUUIDList(), 0);
    EXPECT_EQ(Keys(m_api->UuidTable()), (std::vector<int>{0, 14}));
}

// ---- command counts, dated version, LED status ----------------------------

TEST_F(ModuleApiTest, CommandCountsAreStoredOnlyFromAWholeReply)
{
    m_slave1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        p.commandCount = 4;
        p.restCommandCount = 0xFE;
    });
    EXPECT_EQ(m_api->ReadInstructionListSlave(), 0);
    // Sent to the slave, simulator 1.
    EXPECT_EQ(LastRequest(1), (Bytes{0x66, 0x56, 0xBC}));
    EXPECT_EQ(Active().m_zibCommandCountSlave, 4);
    EXPECT_EQ(Active().m_restZibCommandCountSlave, -2);

    // A reply with a wrong sum, and silence, store nothing; the read has no
    // failure.
    m_slave->ScriptReply({0x88, 0x53, 0x01, 0x01, 0x00});
    EXPECT_EQ(m_api->ReadInstructionListSlave(), 0);
    Silence(*m_slave);
    EXPECT_EQ(m_api->ReadInstructionListSlave(), 0);
    // After both a bad reply and silence, the counts are still those from the first good read.
    EXPECT_EQ(Active().m_zibCommandCountSlave, 4);
    EXPECT_EQ(Active().m_restZibCommandCountSlave, -2);
}

TEST_F(ModuleApiTest, DatedVersionIsOnlyLogged)
{
    // The read's only output is printed text, so stdout is captured to check it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_api->ReadKYVVersionWithDate(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The log shows the reply bytes in hex followed by their count, 13.
    EXPECT_NE(out.find("Get KYV Version With Date return datas: 56342E31203230323430313135\tlength:13"), std::string::npos) << out;

    m_master->ScriptReply({0x56, 0x34, 0x2E});
    // A three-byte reply is too short for this read, so it returns -1.
    EXPECT_EQ(m_api->ReadKYVVersionWithDate(), -1);
}

struct SLedCase
{
    const char* name;
    Bytes reply;
    // The read's expected return: the status, or -1.
    int result;
};

void PrintTo(const SLedCase& c, std::ostream* out)
{
    *out << c.name;
}

class LedStatusReads : public ModuleApiTest, public ::testing::WithParamInterface<SLedCase>
{
};

TEST_P(LedStatusReads, GiveTheStatusOnlyFromAGoodReply)
{
    m_master->ScriptReply(GetParam().reply);
    // Checks 8-bit sums: 0x88 + 0x5A + 0x00 = 0xE2, so Off is good. BadSum carries 0xE4 where 0xE3
    // is right. Status 2 has a good sum and is refused anyway.
    EXPECT_EQ(m_api->GetAlarmLedControlStatus(), GetParam().result);
    // The request is the same whatever the reply.
    EXPECT_EQ(LastRequest(0), (Bytes{0x66, 0x6A, 0xD0}));
}

// Only statuses 0 and 1 with a right sum give a result other than -1.
INSTANTIATE_TEST_SUITE_P(Table, LedStatusReads,
                         ::testing::Values(SLedCase{"Off", {0x88, 0x5A, 0x00, 0xE2}, 0}, SLedCase{"On", {0x88, 0x5A, 0x01, 0xE3}, 1},
                                           SLedCase{"StatusTwo", {0x88, 0x5A, 0x02, 0xE4}, -1},
                                           SLedCase{"BadSum", {0x88, 0x5A, 0x01, 0xE4}, -1}),
                         [](const ::testing::TestParamInfo<SLedCase>& info) { return info.param.name; });

} // namespace
} // namespace kyvtest
