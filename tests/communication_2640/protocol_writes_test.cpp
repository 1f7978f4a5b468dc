// Parameter writes (FF c value.. sum, two-byte reply) and the write-back of
// the active parameter set after a firmware download.
#include "communication_2640/protocol_fixture.h"
#include "support/own_process.h"

#include <functional>

namespace kyvtest {
namespace {

using kyvsim::CModuleSim;

// The request as the module receives it (no FF), with its sum.
Bytes Wire(Bytes body)
{
    // Sum8 receives the length before the push, so the sum covers only the body bytes. Each byte
    // is added in 8 bits, as the hand-written wires below show: 0x46 + 0x05 gives 0x4B, and 0x56 +
    // 0x10 + 0x20 gives 0x86.
    body.push_back(kyvsim::Sum8(body, body.size()));
    return body;
}

// The pointer is valid only while the bytes live. A temporary such as Chars(Bytes{0x01, 0x90})
// lasts until the end of the full expression, which includes the write call that uses it.
const char* Chars(const Bytes& bytes)
{
    return reinterpret_cast<const char*>(bytes.data());
}

class ProtocolWritesTest : public ProtocolTest
{
protected:
    // The 15.43 module takes white-list writes (64) into its slot table.
    static std::string Write(uint8_t code)
    {
        // Maps a write code to the name the simulator logs for it. Names, BaseSteps and the checks
        // against Seen all compare through this mapping. Code 0x64 goes to the 15.43 module's
        // white-list table name and every other code to the register-write name.
        return code == 0x64 ? kyvsim::CProtocol1543Module::kWhitelistWrite : CModuleSim::RegisterWriteName(code);
    }

    // Replaces the queued replies for one code on the simulated module. Passing an empty deque
    // clears them. The failure cases use the queue in order, one answer per request.
    static void Answer(CModuleSim& sim, uint8_t code, std::deque<Bytes> answers)
    {
        sim.WithState([&](kyvsim::SModuleState& s) { s.writeAnswers[code] = answers; });
    }

    // Copies the state while WithState holds it, so each call returns a fresh snapshot that the
    // test can read without holding the simulator.
    static kyvsim::SModuleState State(CModuleSim& sim)
    {
        kyvsim::SModuleState copy;
        sim.WithState([&](kyvsim::SModuleState& s) { copy = s; });
        return copy;
    }
};

TEST_F(ProtocolWritesTest, EachWriteSendsItsFrameToTheAddressedModuleAndLeavesTheStore)
{
    OpenSlave();
    Protocol2640_15_43 engine;
    // The FOM1 frame carries only the first 22 bytes of the entry, after the 0x07 index and before
    // the trailing 0x01. The plain white-list case below sends the whole entry.
    const Bytes entry = SServedModule::WhitelistEntry(1, 0x20);
    Bytes fom1{0x64, 0x07};
    fom1.insert(fom1.end(), entry.begin(), entry.begin() + 22);
    fom1.push_back(0x01);
    // Each case holds a label, the write to run, whether the slave should receive it, and the
    // exact bytes expected on the wire.
    struct
    {
        const char* what;
        std::function<int()> write;
        bool slave;
        Bytes wire;
    } cases[] = {
        {"lora number, master", [&] { return engine.writeLoraNumber(kDeviceMaster, 5); }, false, {0x46, 0x05, 0x4B}},
        {"lora number, device 2 is the slave", [&] { return engine.writeLoraNumber(static_cast<DeviceType>(2), 5); }, true,
         {0x46, 0x05, 0x4B}},
        {"directed frequencies", [&] { return engine.writeDirectedFrequency(kDeviceMaster, 0x10, 0x20); }, false,
         {0x56, 0x10, 0x20, 0x86}},
        {"class A node parameters",
         [&] {
             // These two-byte fields appear on the wire in argument order. The frame is 60 00 05
             // 00 05 02 58 00 00 03, followed by the sum 0xC7.
             const Bytes active{0x00, 0x05}, sleep{0x02, 0x58}, led{0x00, 0x03};
             return engine.writeNodeparas(kDeviceMaster, 0, 5, Chars(active), Chars(sleep), 0, Chars(led));
         },
         false, {0x60, 0x00, 0x05, 0x00, 0x05, 0x02, 0x58, 0x00, 0x00, 0x03, 0xC7}},
        {"device support", [&] { return engine.writeDeviceSupportFunction(kDeviceSlave, 5, 1, 4, 0); }, true,
         Wire({0x86, 0x05, 0x01, 0x04, 0x00})},
        {"beacon time offset", [&] { return engine.writeBeaconTimeoffset(kDeviceMaster, Chars(Bytes{0x01, 0x90})); }, false,
         Wire({0x8E, 0x01, 0x90})},
        {"minimum report interval", [&] { return engine.writeMinRptInterval(kDeviceSlave, Chars(Bytes{0x00, 0x01, 0x2C})); },
         true, Wire({0x9E, 0x00, 0x01, 0x2C})},
        {"SL channel threshold", [&] { return engine.writeSLchannelSwitchThreshold(kDeviceMaster, 0xA6); }, false,
         Wire({0xA2, 0xA6})},
        {"white-list entry", [&] { return engine.writeBeaconWhiteList(kDeviceMaster, Chars(entry), 1); }, false,
         [&] {
             // The white-list body is 0x64, the whole entry and 0x01 (the last argument), with its
             // sum appended by Wire.
             Bytes body{0x64};
             body.insert(body.end(), entry.begin(), entry.end());
             body.push_back(0x01);
             return Wire(body);
         }()},
        {"white list FOM1 always goes to the master", [&] { return engine.writeBeaconWhiteListFOM1(0x07, Chars(entry), 1); },
         false, Wire(fom1)},
        {"save", [&] { return engine.writeSave(kDeviceSlave); }, true, {0xFF, 0xFF}},
    };
    // Snapshot of the store, compared at the end to show that writes change only the modules and
    // leave the store alone.
    const CParameterKyvLora before = Active();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both logs are cleared so that each case sees only its own frame and can prove that
        // nothing went to the other module.
        m_master->ClearRequests();
        m_slave->ClearRequests();
        EXPECT_EQ(c.write(), 0);
        CModuleSim& to = c.slave ? *m_slave : *m_master;
        CModuleSim& other = c.slave ? *m_master : *m_slave;
        ASSERT_EQ(to.Requests().size(), 1u);
        // The expected bytes omit the leading FF, since Wire describes the request as the module
        // receives it.
        EXPECT_EQ(to.Requests()[0].bytes, c.wire);
        EXPECT_TRUE(to.Requests()[0].sumOk);
        EXPECT_TRUE(other.Requests().empty());
    }
    // The module took the values; the store did not.
    EXPECT_EQ(State(*m_master).registers[0x46], Bytes{0x05});
    EXPECT_EQ(State(*m_master).registers[0xA2], Bytes{0xA6});
    EXPECT_EQ((State(*m_master).classRegisters[{0x60, 0}]), (Bytes{0x05, 0x00, 0x05, 0x02, 0x58, 0x00, 0x00, 0x03}));
    EXPECT_EQ(State(*m_slave).registers[0x9E], (Bytes{0x00, 0x01, 0x2C}));
    // Exactly one save, from the single save case in the table.
    EXPECT_EQ(State(*m_slave).saveCount, 1);
    EXPECT_EQ(Active().m_loraNumber, before.m_loraNumber);
    EXPECT_EQ(Active().m_loraNumberSlave, before.m_loraNumberSlave);
}

// Each case queues a single reply for one code, runs the write and checks its result. Cases for
// the same code (0xFF twice) stay independent because the queue is replaced before each case.
TEST_F(ProtocolWritesTest, EachWriteTestsTheTwoByteReplyItsOwnWay)
{
    Protocol2640_15_43 engine;
    struct
    {
        const char* what;
        uint8_t code;
        Bytes answer;
        std::function<int()> write;
        int result;
    } cases[] = {
        // Device support is tested for an equal pair, the beacon frequency
        // for 55; the link passes any equal pair for both.
        {"equal pair 33 33 passes the equal-pair test", 0x86, {0x33, 0x33},
         [&] { return engine.writeDeviceSupportFunction(kDeviceMaster, 1, 0, 2, 0); }, 0},
        {"equal pair 33 33 fails the 55 test", 0x8C, {0x33, 0x33}, [&] { return engine.writeBeaconFreq(kDeviceMaster, 0x6E); }, -1},
        {"55 then another byte passes the save", 0xFF, {0x55, 0x33}, [&] { return engine.writeSave(kDeviceMaster); }, 0},
        {"one byte fails the save", 0xFF, {0x55}, [&] { return engine.writeSave(kDeviceMaster); }, -1},
        {"no reply", 0x46, {}, [&] { return engine.writeLoraNumber(kDeviceMaster, 9); }, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Answer(*m_master, c.code, {c.answer});
        EXPECT_EQ(c.write(), c.result);
        // Empties the queue for the code so that no unused answer carries into the next case.
        Answer(*m_master, c.code, {});
    }
}

// Two channels: there is no slave link object (router result 100).
TEST_F(ProtocolWritesTest, ASlaveWriteWithoutASlaveLinkFails)
{
    // The test is skipped unless it runs in its own process, because it checks the process-wide
    // router's slave link.
    KYV_REQUIRE_OWN_PROCESS("the router's slave link, once made, lives for the process");
    Protocol2640_15_43 engine;
    // OpenSlave is not called, so the router has no slave link and the write fails with -1.
    EXPECT_EQ(engine.writeLoraNumber(kDeviceSlave, 9), -1);
    EXPECT_EQ(CSerialCall::GetInstance()->SlaveLink(), nullptr);
    // The failed slave write is not redirected to the master.
    EXPECT_TRUE(m_master->Requests().empty());
}

// The write-back after a firmware download: what a read-all put into the
// store goes back into a module that forgot everything.
class WriteBackTest : public ProtocolWritesTest
{
protected:
    // Loads the store with per-module values offset by the module index: 3/4, 7/8 and 0x90/0x91.
    // ExpectRestored can then tell which half was written back.
    void SetUp() override
    {
        ProtocolWritesTest::SetUp();
        Prepare();
        CParametersConfig* s = Store();
        const unsigned char interval[3] = {0x00, 0x01, 0x2C};
        for (unsigned char module : {0, 1})
        {
            s->SetLCNetWorkMode(static_cast<signed char>(3 + module), module);
            s->ConfirmLCNetWorkMode(module);
            s->SetMinRptInterval(interval, module);
            s->ConfirmMinRptInterval(module);
            s->SetDirectBroadcastPwr(static_cast<signed char>(7 + module), module);
            s->ConfirmDirectBroadcastPwr(module);
            s->SetSLchannelSwitchThreshold(static_cast<signed char>(0x90 + module), module);
            s->ConfirmSLchannelSwitchThreshold(module);
        }
        // Kyv type 5 becomes the first byte of register 0x86 in ExpectRestored.
        s->SetKyvType(5);
        s->ConfirmKyvType();
    }

    // Both modules serve their values again, with three white-list entries.
    void Prepare()
    {
        // Called in SetUp and again in each loop case. It restores the served values, sets
        // white-list slots 0, 4 and 6, and zeroes saveCount so that the single-save check holds
        // per case.
        for (bool slave : {false, true})
        {
            kyvsim::CProtocol1543Module& module = slave ? *m_slave1543 : *m_master1543;
            Serve(module, ServedValues(slave));
            module.With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState& s) {
                for (auto& slot : p.whitelist)
                {
                    slot.reset();
                }
                for (int slot : {0, 4, 6})
                {
                    p.whitelist[static_cast<size_t>(slot)] = SServedModule::WhitelistEntry(slot, 0x30);
                }
                s.saveCount = 0;
            });
        }
    }

    // The version set here decides which optional steps the write-back adds.
    static void SetSendProtocolVersion(signed char version)
    {
        Store()->SetApSendProtocolVersion(version);
        Store()->ConfirmApSendProtocolVersion();
    }

    // The firmware download left the module with nothing.
    static void Forget(CModuleSim& sim)
    {
        // Clears registers, class registers and white-list writes, but not saveCount. Prepare
        // resets saveCount.
        sim.WithState([](kyvsim::SModuleState& s) {
            s.registers.clear();
            s.classRegisters.clear();
            s.whitelistWrites.clear();
        });
        // With the log cleared, Seen and the failure counts cover only write-back traffic.
        sim.ClearRequests();
    }

    static std::vector<std::string> Names(std::initializer_list<uint8_t> codes)
    {
        std::vector<std::string> names;
        for (uint8_t code : codes)
        {
            names.push_back(Write(code));
        }
        return names;
    }

    static std::vector<std::string> BaseSteps()
    {
        // Twelve register writes, with 0x60 three times for node classes 0, 1 and 2, followed by
        // ten white-list writes: 22 steps in all.
        std::vector<std::string> steps = Names({0x88, 0x46, 0x5E, 0x5C, 0x56, 0x4E, 0x62, 0x4C, 0x58, 0x60, 0x60, 0x60});
        steps.insert(steps.end(), 10, Write(0x64));
        return steps;
    }

    // The first argument is taken by value and returned with the second appended, so BaseSteps()
    // results can be joined without copying them first.
    static std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // Module state after the write-back against what it served before.
    void ExpectRestored(CModuleSim& sim, const SServedModule& m, bool slave, bool full, bool lc)
    {
        kyvsim::SModuleState s = State(sim);
        EXPECT_EQ(s.registers[0x88], Bytes{m.loraNumberHigh});
        EXPECT_EQ(s.registers[0x46], Bytes{m.loraNumber});
        EXPECT_EQ(s.registers[0x5E], Bytes{m.cellLow});
        EXPECT_EQ(s.registers[0x5C], Bytes{m.cellHigh});
        EXPECT_EQ(s.registers[0x56], (Bytes{m.directed1, m.directed2}));
        EXPECT_EQ(s.registers[0x4E], Bytes{m.frequency1});
        EXPECT_EQ(s.registers[0x62], Bytes{m.frequency2});
        EXPECT_EQ(s.registers[0x4C], Bytes{m.spreadingFactor});
        EXPECT_EQ(s.registers[0x58], Bytes{m.communicationMode});
        EXPECT_EQ((s.classRegisters[{0x60, 0}]), m.nodeA);
        EXPECT_EQ((s.classRegisters[{0x60, 1}]), m.nodeB);
        EXPECT_EQ((s.classRegisters[{0x60, 2}]), m.nodeC);
        // The first three writes are the served slots 0, 4 and 6 in slot order, each with a
        // trailing 1. Writes 3 to 9 are 24 zero bytes whose first byte is the index. For example,
        // write 5 is {5, 0, …, 0}.
        ASSERT_EQ(s.whitelistWrites.size(), 10u);
        for (size_t i = 0; i < 10; ++i)
        {
            Bytes expected(24, 0);
            if (i < 3)
            {
                const int slot = i == 0 ? 0 : (i == 1 ? 4 : 6);
                expected = SServedModule::WhitelistEntry(slot, 0x30);
                expected.push_back(1);
            }
            else
            {
                expected[0] = static_cast<uint8_t>(i);
            }
            EXPECT_EQ(s.whitelistWrites[i], expected) << "white-list write " << i;
        }
        // Register 0x8C is written only on the full path.
        EXPECT_EQ(s.registers.count(0x8C), full ? 1u : 0u);
        if (full)
        {
            // The bytes are 5 from SetKyvType, then 0, the store's raw channel number, and 0.
            EXPECT_EQ(s.registers[0x86], (Bytes{5, 0, static_cast<uint8_t>(Active().m_kyv1pChannelNumberRaw), 0}));
            EXPECT_EQ(s.registers[0x8C], Bytes{m.beaconFreq});
            EXPECT_EQ(s.registers[0x8A], Bytes{m.beaconInterval});
            EXPECT_EQ(s.registers[0x8E], m.timeOffset);
            EXPECT_EQ(s.registers[0x96], Bytes{m.rxDelay});
            EXPECT_EQ(s.registers[0x98], Bytes{m.uuidVersion});
        }
        // The four LC registers appear only when both the full path and an LC module apply.
        EXPECT_EQ(s.registers.count(0x9C), lc ? 1u : 0u);
        if (lc)
        {
            const uint8_t d = slave ? 1 : 0;
            EXPECT_EQ(s.registers[0x9C], Bytes{static_cast<uint8_t>(3 + d)});
            EXPECT_EQ(s.registers[0x9E], (Bytes{0x00, 0x01, 0x2C}));
            EXPECT_EQ(s.registers[0xA0], Bytes{static_cast<uint8_t>(7 + d)});
            EXPECT_EQ(s.registers[0xA2], Bytes{static_cast<uint8_t>(0x90 + d)});
        }
        // Every successful write-back ends with exactly one save.
        EXPECT_EQ(s.saveCount, 1);
    }
};

TEST_F(WriteBackTest, TheSendProtocolVersionAndAnLcModuleChooseTheSteps)
{
    const std::vector<std::string> full = Join(BaseSteps(), Names({0x5C, 0x86, 0x8C, 0x8A, 0x8E, 0x96, 0x98}));
    struct
    {
        const char* what;
        signed char sendVersion;
        bool lcModule;
        std::vector<std::string> steps;
    } cases[] = {
        {"version 20", 20, true, Join(BaseSteps(), Names({0xFF}))},
        {"version 21, no LC module", 21, false, Join(full, Names({0xFF}))},
        // 200 is compared unsigned.
        {"version 200, LC module", static_cast<signed char>(200), true, Join(full, Names({0x9C, 0x9E, 0xA0, 0xA2, 0xFF}))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts from freshly served values, and its version bytes are set before the
        // reads.
        Prepare();
        m_master->WithState([&](kyvsim::SModuleState& s) {
            s.versionForm = 9;
            // The first version byte is the only difference between the LC and non-LC cases here.
            s.version = {static_cast<uint8_t>(c.lcModule ? 0x45 : 0x41), 0x53, 0x15, 0x01, 0x00, 0x00};
        });
        Protocol2640_15_43 engine;
        // The read-all and version read fill the store. Forget then wipes the module, so the
        // write-back must restore everything from the store.
        ASSERT_EQ(engine.readAllMsater(), 0);
        ASSERT_EQ(engine.readKyvVersion(), 0);
        SetSendProtocolVersion(c.sendVersion);
        Forget(*m_master);
        EXPECT_EQ(engine.write2640Data(kDeviceMaster, ZIB_WRITE_BACK), 0);
        EXPECT_EQ(Seen(*m_master), c.steps);
        // The version is compared as unsigned. Signed 200 becomes 200, which is at least 21, so
        // the full path applies; 20 takes only the base steps.
        const bool full = static_cast<unsigned char>(c.sendVersion) >= 21;
        ExpectRestored(*m_master, ServedValues(false), false, full, full && c.lcModule);
    }
}

TEST_F(WriteBackTest, TheSlaveWriteBackTakesTheSlaveHalf)
{
    // The slave link must be open before the slave read-all and write-back.
    OpenSlave();
    SetSendProtocolVersion(21);
    Protocol2640_15_43 engine;
    ASSERT_EQ(engine.readAllSlave(), 0);
    Forget(*m_slave);
    m_master->ClearRequests();
    EXPECT_EQ(engine.write2640Data(kDeviceSlave, ZIB_WRITE_BACK), 0);
    // The slave write-back sends nothing to the master.
    EXPECT_TRUE(m_master->Requests().empty());
    ExpectRestored(*m_slave, ServedValues(true), true, true, false);
}

TEST_F(WriteBackTest, AFailedWriteEndsTheWriteBackWithoutASave)
{
    SetSendProtocolVersion(21);
    struct
    {
        const char* what;
        uint8_t code;
        std::deque<Bytes> answers;
        size_t sent; // requests up to and including the failed one
    } cases[] = {
        // Cell number high passes at step 4 and fails at step 14.
        {"second cell number high", 0x5C, {{0x55, 0x55}, {0x33, 0x33}}, BaseSteps().size() + 1},
        {"third white-list write", 0x64, {{0x55, 0x55}, {0x55, 0x55}, {}}, 12 + 3},
        {"first write", 0x88, {{}}, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Prepare();
        Protocol2640_15_43 engine;
        ASSERT_EQ(engine.readAllMsater(), 0);
        Forget(*m_master);
        Answer(*m_master, c.code, c.answers);
        EXPECT_EQ(engine.afterMasterBootloaderWriteParameters(), -1);
        const std::vector<std::string> seen = Seen(*m_master);
        // The write-back stops at the failed request, which is the last one logged, and no save
        // follows it.
        ASSERT_EQ(seen.size(), c.sent);
        EXPECT_EQ(seen.back(), Write(c.code));
        EXPECT_EQ(State(*m_master).saveCount, 0);
    }
}

} // namespace
} // namespace kyvtest
