/*
 * Builds the harness shared by the 15.43 engine tests. ServedValues makes one set of values per
 * role, Serve loads them into a simulator's registers, class registers and protocol state, and
 * ExpectSetHolds with ExpectNode, ListOf and ExpectedList compares a store set back against them.
 * ProtocolTest::SetUp writes the reboot scripts, opens both simulators on the board's serial
 * paths, serves the values, snapshots both store sets, sets two channels, stretches the link waits
 * and only then initialises the master link. TearDown writes the snapshots back and clears both
 * hooks, so each case starts from the store it found.
 */
#ifndef KYV_TESTS_COMMUNICATION_2640_PROTOCOL_FIXTURE_H
#define KYV_TESTS_COMMUNICATION_2640_PROTOCOL_FIXTURE_H

// The 15.43 engine against two simulated modules (master on ttyS1, slave on
// ttyS2) through the real serial router and links, on its own board root.
// The modules serve distinct values; ExpectSetHolds checks a store set
// against them field by field. The store, the router and the front are
// process-wide: each case puts back the store's parameter sets and opens
// the router's links on its own board.
#include "communication_2640/interface/CSerialCall.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/serial_exchange.h"
#include "module/module_sim.h"
#include "modem/modem_sim.h"
#include "module/protocol_15_43_handlers.h"
#include "support/board_root.h"
#include "util/board.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kyvtest {

using Bytes = std::vector<uint8_t>;

// What one module serves, by the parameter it stands for.
struct SServedModule
{
    uint8_t loraNumber, loraNumberHigh, spreadingFactor, frequency1, frequency2, communicationMode;
    uint8_t cellHigh, cellLow, directed1, directed2, gpsOnOff, baseStation;
    Bytes nodeA, nodeB, nodeC; // 8 bytes each
    Bytes gpsActive, gpsSleep, selfCheck, timeOffset; // 2 bytes each
    uint8_t beaconFreq, beaconInterval, powerMode, adaptive, rxDelay, uuidVersion;
    uint8_t commandCount, restCommandCount;
    // Indexes into the simulator's white list; their order, not the slot numbers, decides the keys
    // ExpectedList assigns.
    std::vector<int> whitelistSlots; // slots holding an entry
    uint8_t kyvType, backupBattery, channelNumber, support4G;

    // The entry the module holds in a white-list slot.
    static Bytes WhitelistEntry(int slot, uint8_t seed)
    {
        // Example: master slot 2 with seed 0x10 starts at 0x10 + 46 = 0x3E; slave slot 9 with seed
        // 0x40 gives 64 + 207 = 271, which the uint8_t cast wraps to 0x0F.
        Bytes entry(23);
        for (size_t i = 0; i < entry.size(); ++i)
        {
            entry[i] = static_cast<uint8_t>(seed + slot * 23 + i);
        }
        return entry;
    }
    // Left at 0 unless ServedValues sets it; it feeds WhitelistEntry for every served slot.
    uint8_t seed = 0;
};

// Master and slave values differ in every field.
inline SServedModule ServedValues(bool slave)
{
    // Each single-byte field is its master value plus d, so the slave's is one higher; multi-byte
    // fields offset only one byte.
    const uint8_t d = slave ? 1 : 0;
    SServedModule m;
    m.loraNumber = 0x2A + d;
    m.loraNumberHigh = 0x03 + d;
    m.spreadingFactor = 0x09 + d;
    m.frequency1 = 0x50 + d;
    m.frequency2 = 0x55 + d;
    m.communicationMode = 0x02 + d;
    m.cellHigh = 0x12 + d;
    m.cellLow = 0x34 + d;
    m.directed1 = 0x5D + d;
    m.directed2 = 0x6A + d;
    m.gpsOnOff = 0x01 + d;
    m.baseStation = 0x06 + d;
    // Only the first byte (the maximum beacon count ExpectNode reads as int8_t) carries the
    // offset; master nodeA decodes to count 6, active 10, sleep 300, alarm 1, LED 4.
    m.nodeA = {static_cast<uint8_t>(0x06 + d), 0x00, 0x0A, 0x01, 0x2C, 0x01, 0x00, 0x04};
    m.nodeB = {static_cast<uint8_t>(0x07 + d), 0x00, 0x14, 0x02, 0x58, 0x00, 0x01, 0x02};
    m.nodeC = {static_cast<uint8_t>(0x08 + d), 0x01, 0x00, 0x0E, 0x10, 0x01, 0x00, 0x09};
    // The offset sits in the low byte, so Word gives master gpsActive 0x012C = 300 and the slave
    // 301.
    m.gpsActive = {0x01, static_cast<uint8_t>(0x2C + d)};
    m.gpsSleep = {0x0E, static_cast<uint8_t>(0x10 + d)};
    m.selfCheck = {0x02, static_cast<uint8_t>(0xD0 + d)};
    m.timeOffset = {0x01, static_cast<uint8_t>(0x90 + d)};
    m.beaconFreq = 0x6E + d;
    m.beaconInterval = 0x28 + d;
    m.powerMode = 0x01 + d;
    m.adaptive = 0x03 + d;
    m.rxDelay = 0x05 + d;
    m.uuidVersion = 0x02 + d;
    m.commandCount = 0x04 + d;
    m.restCommandCount = 0x02 + d;
    m.whitelistSlots = slave ? std::vector<int>{0, 9} : std::vector<int>{2, 7};
    m.seed = slave ? 0x40 : 0x10;
    // These four take the same value for both roles.
    m.kyvType = 0x05;
    m.backupBattery = 0x01;
    m.channelNumber = 0x03;
    m.support4G = 0x00;
    return m;
}

inline void Serve(kyvsim::CProtocol1543Module& module, const SServedModule& m)
{
    // Register addresses here sit one below the codes named in ReadAllRequests (0x46 against "read
    // 47", 0x4C against "read 4D").
    module.With([&m](kyvsim::SProtocol1543State& p, kyvsim::SModuleState& s) {
        s.registers[0x46] = {m.loraNumber};
        s.registers[0x88] = {m.loraNumberHigh};
        s.registers[0x4C] = {m.spreadingFactor};
        s.registers[0x4E] = {m.frequency1};
        s.registers[0x62] = {m.frequency2};
        s.registers[0x58] = {m.communicationMode};
        s.registers[0x5C] = {m.cellHigh};
        s.registers[0x5E] = {m.cellLow};
        // Nodes A, B and C share class register 0x60, told apart by index 0 to 2; each one answers
        // one of the three "read 61" requests.
        s.classRegisters[{0x60, 0}] = m.nodeA;
        s.classRegisters[{0x60, 1}] = m.nodeB;
        s.classRegisters[{0x60, 2}] = m.nodeC;
        // Both directed frequencies come from one two-byte register, in that order.
        s.registers[0x56] = {m.directed1, m.directed2};
        s.registers[0x74] = m.gpsActive;
        s.registers[0x76] = m.gpsSleep;
        s.registers[0x68] = {m.gpsOnOff};
        s.registers[0x7A] = m.selfCheck;
        s.registers[0x78] = {m.baseStation};
        s.registers[0x8C] = {m.beaconFreq};
        s.registers[0x8A] = {m.beaconInterval};
        s.registers[0x8E] = m.timeOffset;
        s.registers[0x92] = {m.powerMode};
        s.registers[0x94] = {m.adaptive};
        s.registers[0x96] = {m.rxDelay};
        s.registers[0x98] = {m.uuidVersion};
        p.commandCount = m.commandCount;
        p.restCommandCount = m.restCommandCount;
        // Every slot is emptied first, so a slot served earlier does not survive into this set.
        for (auto& slot : p.whitelist)
        {
            slot.reset();
        }
        for (int slot : m.whitelistSlots)
        {
            // The slot number is used directly as an index into the simulator's white list.
            p.whitelist[static_cast<size_t>(slot)] = SServedModule::WhitelistEntry(slot, m.seed);
        }
        p.kyvType = m.kyvType;
        p.backupBattery = m.backupBattery;
        p.channelNumber = m.channelNumber;
        p.support4G = m.support4G;
    });
}

// Makes the module answer requests that begin with `prefix` with `reply`;
// an empty reply is silence. Register reads are the code twice (the class
// read 61 k), module commands 66 xx / 67 xx. The handler is named
// "override" and the prefix in hex.
inline void Override(kyvsim::CModuleSim& sim, const Bytes& prefix, const Bytes& reply)
{
    // Request lengths in bytes for module command prefixes; any prefix not listed falls back to 3
    // bytes for class reads (0x61) and 2 for plain register reads.
    static const std::map<Bytes, size_t> kCommandLengths = {
        {{0x66, 0x66}, 4}, {{0x66, 0x54}, 4}, {{0x66, 0x56}, 3}, {{0x67, 0x47}, 4}, {{0x67, 0x48}, 4}, {{0x67, 0xA0}, 10}, {{0x66, 0x75}, 3},
    };
    kyvsim::SHandler handler;
    char name[32];
    // The prefix needs at least two bytes; {0x47, 0x47} yields the name "override 4747".
    std::snprintf(name, sizeof(name), "override %02X%02X", prefix[0], prefix[1]);
    handler.name = name;
    handler.prefix = prefix;
    const auto command = kCommandLengths.find(prefix);
    // Example: {0x79, 0x79} is not in the table and not 0x61, so 2; {0x61, 0x61} gives 3; {0x67,
    // 0xA0} gives 10.
    const size_t wire = command != kCommandLengths.end() ? command->second : (prefix[0] == 0x61 ? 3 : 2);
    // The length is fixed and ignores the request bytes.
    handler.length = [wire](const Bytes&) { return wire; };
    // The reply is captured by value and returned whatever the request or module state.
    handler.reply = [reply](kyvsim::SModuleState&, const Bytes&) { return reply; };
    sim.AddHandler(handler);
}

// The 26 reads of one module's read-all, by simulator handler name.
inline std::vector<std::string> ReadAllRequests()
{
    // Order: white-list reads first, then the register reads with three node reads, the
    // instruction list, then the remaining register reads.
    std::vector<std::string> names(10, kyvsim::CProtocol1543Module::kWhitelist);
    for (const char* name : {"read 47", "read 89", "read 4D", "read 4F", "read 63", "read 59", "read 5D", "read 5F", "read 61",
                             "read 61", "read 61", "read 57", "read 75", "read 77", "read 69"})
    {
        names.push_back(name);
    }
    names.push_back(kyvsim::CProtocol1543Module::kInstructionList);
    for (const char* name : {"read 7B", "read 79", "read 8D", "read 8B", "read 8F", "read 93", "read 95", "read 97", "read 99"})
    {
        names.push_back(name);
    }
    return names;
}

// Big-endian pair; {0x02, 0xD0} gives 720. The argument needs at least two bytes.
inline int Word(const Bytes& b)
{
    return b[0] * 256 + b[1];
}

// First checks the decoded fields (signed bytes and big-endian words), then requires the raw
// copies to rebuild the eight served bytes exactly.
inline void ExpectNode(const CNodeParas& node, const Bytes& raw)
{
    EXPECT_EQ(node.m_maxIbeaconNum, static_cast<int8_t>(raw[0]));
    EXPECT_EQ(node.m_activeModeFre, raw[1] * 256 + raw[2]);
    EXPECT_EQ(node.m_sleepModeFre, raw[3] * 256 + raw[4]);
    EXPECT_EQ(node.m_alarmFlag, static_cast<int8_t>(raw[5]));
    EXPECT_EQ(node.m_led, raw[6] * 256 + raw[7]);
    // Raw fields in wire order: count, active word, sleep word, alarm flag, LED word.
    const Bytes image{node.m_maxIbeaconNumRaw, node.m_activeModeFreRaw[0], node.m_activeModeFreRaw[1], node.m_sleepModeFreRaw[0],
                      node.m_sleepModeFreRaw[1], node.m_alarmFlagRaw, node.m_ledRaw[0], node.m_ledRaw[1]};
    EXPECT_EQ(image, raw);
}

// The white list a store set holds, entries as bytes in key order.
inline std::vector<std::pair<uint32_t, Bytes>> ListOf(const CBeaconUuidWhiteList& list)
{
    std::vector<std::pair<uint32_t, Bytes>> out;
    for (const auto& item : list)
    {
        // Each entry's byte range is copied out, so the comparison is by content, in the list's
        // iteration order.
        out.emplace_back(item.first, Bytes(item.second->begin(), item.second->end()));
    }
    return out;
}

inline std::vector<std::pair<uint32_t, Bytes>> ExpectedList(const SServedModule& m)
{
    std::vector<std::pair<uint32_t, Bytes>> out;
    // Keys start at 1 and rise in whitelistSlots order: master slots {2, 7} become keys 1 and 2.
    uint32_t key = 1;
    for (int slot : m.whitelistSlots)
    {
        out.emplace_back(key++, SServedModule::WhitelistEntry(slot, m.seed));
    }
    return out;
}

// Every value one module's initialisation reads, in a store set (the active
// set after a read; the pending set holds the same).
inline void ExpectSetHolds(const CParameterKyvLora& p, const SServedModule& m, bool slave, bool aoa)
{
    // The master is checked against the unsuffixed fields and the slave against the Slave ones;
    // the early return keeps the two roles apart.
    if (!slave)
    {
        EXPECT_EQ(p.m_loraNumber, m.loraNumber);
        EXPECT_EQ(p.m_loraNumberHigh, m.loraNumberHigh);
        EXPECT_EQ(p.m_spreadingFactor, m.spreadingFactor);
        // Frequencies are compared as int8_t; the other single-byte fields are compared
        // unconverted.
        EXPECT_EQ(p.m_frequency1, static_cast<int8_t>(m.frequency1));
        EXPECT_EQ(p.m_frequency2, static_cast<int8_t>(m.frequency2));
        EXPECT_EQ(p.m_communicationMode, m.communicationMode);
        EXPECT_EQ(p.m_cellNumHigh, m.cellHigh);
        EXPECT_EQ(p.m_cellNumLow, m.cellLow);
        ExpectNode(p.m_nodeParasA, m.nodeA);
        ExpectNode(p.m_nodeParasB, m.nodeB);
        ExpectNode(p.m_nodeParasC, m.nodeC);
        EXPECT_EQ(p.m_directedFrequency1, m.directed1);
        EXPECT_EQ(p.m_directedFrequency2, m.directed2);
        // In the AoA form the GPS active and sleep registers carry the AoA interval and protocol
        // version in their second byte: master 0x2C and 0x10, against 300 and 3600 as words
        // otherwise.
        if (aoa)
        {
            EXPECT_EQ(p.m_aoaInterval, m.gpsActive[1]);
            EXPECT_EQ(p.m_communicationProtocolVersion, m.gpsSleep[1]);
        }
        else
        {
            EXPECT_EQ(p.m_gpsActiveInterval, Word(m.gpsActive));
            EXPECT_EQ(p.m_gpsSleepInterval, Word(m.gpsSleep));
        }
        EXPECT_EQ(p.m_gpsOnOffFlag, static_cast<int8_t>(m.gpsOnOff));
        // The command counts come from the protocol state, not from registers.
        EXPECT_EQ(p.m_zibCommandCount, m.commandCount);
        EXPECT_EQ(p.m_restZibCommandCount, m.restCommandCount);
        EXPECT_EQ(p.m_selfCheckInterval, Word(m.selfCheck));
        EXPECT_EQ(p.m_baseStationStatus, static_cast<int8_t>(m.baseStation));
        EXPECT_EQ(p.m_beaconFreq, m.beaconFreq);
        EXPECT_EQ(p.m_beaconInterval, m.beaconInterval);
        EXPECT_EQ(p.m_beaconTimeOffset, Word(m.timeOffset));
        EXPECT_EQ(p.m_powerMode, m.powerMode);
        EXPECT_EQ(p.m_powerAdaptive, m.adaptive);
        EXPECT_EQ(p.m_rxDelay, static_cast<int8_t>(m.rxDelay));
        EXPECT_EQ(p.m_uuidVersion, static_cast<int8_t>(m.uuidVersion));
        // The count must equal the number of served slots, two for either role.
        EXPECT_EQ(p.m_beaconUuidWhiteListNumber, static_cast<int>(m.whitelistSlots.size()));
        EXPECT_EQ(ListOf(p.m_beaconUuidWhiteList), ExpectedList(m));
        return;
    }
    EXPECT_EQ(p.m_loraNumberSlave, m.loraNumber);
    EXPECT_EQ(p.m_loraNumberHighSlave, m.loraNumberHigh);
    EXPECT_EQ(p.m_spreadingFactorSlave, m.spreadingFactor);
    EXPECT_EQ(p.m_frequency1Slave, static_cast<int8_t>(m.frequency1));
    EXPECT_EQ(p.m_frequency2Slave, static_cast<int8_t>(m.frequency2));
    EXPECT_EQ(p.m_communicationModeSlave, m.communicationMode);
    EXPECT_EQ(p.m_cellNumHighSlave, m.cellHigh);
    EXPECT_EQ(p.m_cellNumLowSlave, m.cellLow);
    ExpectNode(p.m_nodeParasASlave, m.nodeA);
    ExpectNode(p.m_nodeParasBSlave, m.nodeB);
    ExpectNode(p.m_nodeParasCSlave, m.nodeC);
    EXPECT_EQ(p.m_directedFrequency1Slave, m.directed1);
    EXPECT_EQ(p.m_directedFrequency2Slave, m.directed2);
    if (aoa)
    {
        EXPECT_EQ(p.m_aoaIntervalSlave, m.gpsActive[1]);
        EXPECT_EQ(p.m_communicationProtocolVersionSlave, m.gpsSleep[1]);
    }
    else
    {
        EXPECT_EQ(p.m_gpsActiveIntervalSlave, Word(m.gpsActive));
        EXPECT_EQ(p.m_gpsSleepIntervalSlave, Word(m.gpsSleep));
    }
    EXPECT_EQ(p.m_gpsOnOffFlagSlave, static_cast<int8_t>(m.gpsOnOff));
    EXPECT_EQ(p.m_zibCommandCountSlave, m.commandCount);
    EXPECT_EQ(p.m_restZibCommandCountSlave, m.restCommandCount);
    EXPECT_EQ(p.m_selfCheckIntervalSlave, Word(m.selfCheck));
    EXPECT_EQ(p.m_baseStationStatusSlave, static_cast<int8_t>(m.baseStation));
    EXPECT_EQ(p.m_beaconFreqSlave, m.beaconFreq);
    EXPECT_EQ(p.m_beaconIntervalSlave, m.beaconInterval);
    EXPECT_EQ(p.m_beaconTimeOffsetSlave, Word(m.timeOffset));
    EXPECT_EQ(p.m_powerModeSlave, m.powerMode);
    EXPECT_EQ(p.m_powerAdaptiveSlave, m.adaptive);
    EXPECT_EQ(p.m_rxDelaySlave, static_cast<int8_t>(m.rxDelay));
    EXPECT_EQ(p.m_uuidVersionSlave, static_cast<int8_t>(m.uuidVersion));
    EXPECT_EQ(p.m_beaconUuidWhiteListNumberSlave, static_cast<int>(m.whitelistSlots.size()));
    EXPECT_EQ(ListOf(p.m_beaconUuidWhiteListSlave), ExpectedList(m));
}

class ProtocolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each board sleep's duration in milliseconds is collected in m_boardSleeps.
        CBoard::SetSleepHook([this](uint32_t ms) { m_boardSleeps.push_back(ms); });
        for (const char* script : {"/home/zelmor_kyv/reboot2640.sh", "/home/zelmor_kyv/reboot2640_slave.sh"})
        {
            // The reboot scripts record their runs as board calls.
            m_board.WriteFile(script, std::string("#!/bin/sh\necho \"") + script + "\" >> \"$KYV_BOARD_ROOT/board_calls.log\"\n");
            // Without the execute bit the scripts could not run as programs.
            chmod(m_board.Path(script).c_str(), 0755);
        }
        // The simulators sit on board paths, so the links opened later must point at this board; a
        // failed Ok aborts SetUp before any wrapping.
        m_master = std::make_unique<kyvsim::CModuleSim>(m_board.Path("/dev/ttyS1"), kyvsim::EModuleRole::Master);
        m_slave = std::make_unique<kyvsim::CModuleSim>(m_board.Path("/dev/ttyS2"), kyvsim::EModuleRole::Slave);
        ASSERT_TRUE(m_master->Ok());
        ASSERT_TRUE(m_slave->Ok());
        // The 15.43 wrappers must exist before Serve, which loads their state.
        m_master1543 = std::make_unique<kyvsim::CProtocol1543Module>(*m_master);
        m_slave1543 = std::make_unique<kyvsim::CProtocol1543Module>(*m_slave);
        Serve(*m_master1543, ServedValues(false));
        Serve(*m_slave1543, ServedValues(true));
        // Every case writes both parameter sets; TearDown puts them back.
        m_activeBefore = Active();
        m_pendingBefore = Pending();
        // Two channels keep the slave link's port closed until OpenSlave raises the count.
        SetChannels(2);
        // The slave link gives up after 50 ms, tight for a simulated module
        // on a loaded machine: the links' waits are tripled.
        CSerialExchange::SetWaitHook([](uint32_t us) { std::this_thread::sleep_for(std::chrono::microseconds(3 * us)); });
        // The router lives for the process: point both links at this board.
        CSerialCall::GetInstance()->MasterSerialInit();
    }

    void TearDown() override
    {
        // Full-set assignment through the store's edit calls puts back every field a case changed.
        Store()->EditActive([this](CParameterKyvLora& set) { set = m_activeBefore; });
        Store()->EditPending([this](CParameterKyvLora& set) { set = m_pendingBefore; });
        // Hooks are cleared so later code in the process sees none of this board's waits or
        // sleeps.
        CSerialExchange::SetWaitHook(nullptr);
        CBoard::SetSleepHook(nullptr);
    }

    static CParametersConfig* Store() { return CParametersConfig::GetInstance(); }

    static void SetChannels(uint8_t channels)
    {
        // The channel count is set and then confirmed.
        Store()->SetKyv1pChannelNumber(channels);
        Store()->ConfirmKyv1pChannelNumber();
    }

    // Opens the slave link on this board (created when there was none); the
    // link opens its port only from 3 channels on, so 4 are configured.
    static void OpenSlave()
    {
        SetChannels(4);
        CSerialCall::GetInstance()->SlaveSerialInit();
    }

    // A module software version whose byte 4 selects the AoA reads (or not),
    // stored before the engine that copies it is built.
    static void StoreModuleVersion(uint8_t byte4)
    {
        // Only byte 4 varies; the other five bytes stay fixed.
        const unsigned char version[6] = {0x41, 0x53, 0x15, 0x01, byte4, 0x00};
        Store()->SetSoftWareVersionNew(version);
    }

    static CParameterKyvLora Active() { return Store()->GetKyvLoraParameters(); }
    static CParameterKyvLora Pending()
    {
        // ReadPending hands back the lambda's result, a copy of the pending set.
        return Store()->ReadPending([](const CParameterKyvLora& set) { return set; });
    }

    // Handler names of the requests a module saw.
    static std::vector<std::string> Seen(const kyvsim::CModuleSim& sim)
    {
        std::vector<std::string> names;
        // Names come in the order the simulator recorded the requests.
        for (const auto& record : sim.Requests())
        {
            names.push_back(record.handler);
        }
        return names;
    }

    std::vector<std::string> RebootCalls() const
    {
        std::vector<std::string> calls;
        for (const std::string& call : m_board.Calls())
        {
            // Matches both scripts, since each path contains "reboot2640".
            if (call.find("reboot2640") != std::string::npos)
            {
                calls.push_back(call);
            }
        }
        return calls;
    }

    // Constructed before SetUp runs, so every Path call in SetUp resolves under this board root.
    BoardRoot m_board;
    CParameterKyvLora m_activeBefore;
    CParameterKyvLora m_pendingBefore;
    std::vector<uint32_t> m_boardSleeps;
    std::unique_ptr<kyvsim::CModuleSim> m_master;
    std::unique_ptr<kyvsim::CModuleSim> m_slave;
    std::unique_ptr<kyvsim::CProtocol1543Module> m_master1543;
    std::unique_ptr<kyvsim::CProtocol1543Module> m_slave1543;
};

} // namespace kyvtest

#endif
