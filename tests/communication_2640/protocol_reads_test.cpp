// Parameter reads of the 15.43 engine: the values they accept and store,
// and one table per kind of read for the replies they refuse.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "protocol_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace kyvtest {
namespace {

using Read = std::function<int(Protocol2640_15_43&)>;
using Field = std::function<int(const CParameterKyvLora&)>;

// Describes a read that must fail: the module answers prefix with reply, and field must read the
// same before and after.
struct SRefused
{
    const char* what;
    Read read;
    Bytes prefix; // the request the module answers with `reply`
    Bytes reply;  // empty: no reply at all
    // Each field is reduced to an int, so one lambda type fits every case, including two fields
    // combined into one number.
    Field field;  // the stored value that must not change
};

class ProtocolReadsTest : public ProtocolTest
{
protected:
    // Runs each case on a fresh engine and checks -1 with nothing stored.
    static void Refused(kyvsim::CModuleSim& sim, const std::vector<SRefused>& cases)
    {
    for (const SRefused& c : cases)
    {
        SCOPED_TRACE(c.what);
        Override(sim, c.prefix, c.reply);
        // The field is read from both sets before the engine exists, so a store to either set
        // fails the case.
        const int activeBefore = c.field(Active());
        const int pendingBefore = c.field(Pending());
        // Each case runs on a fresh engine, so no cached state from an earlier case can hide a
        // store.
        Protocol2640_15_43 engine;
        EXPECT_EQ(c.read(engine), -1);
        EXPECT_EQ(c.field(Active()), activeBefore);
        EXPECT_EQ(c.field(Pending()), pendingBefore);
    }
    }
};

// --- reads of one module each --------------------------------------------------

TEST_F(ProtocolReadsTest, ModuleReadsRefuseSilenceBadSumsAndForeignReplies)
{
    auto sf = [](const CParameterKyvLora& p) { return p.m_spreadingFactor; };
    auto number = [](const CParameterKyvLora& p) { return p.m_loraNumber; };
    // The bytes are combined as first * 256 + second, so a change in either one shows in a single
    // int.
    auto directed = [](const CParameterKyvLora& p) { return p.m_directedFrequency1 * 256 + p.m_directedFrequency2; };
    auto active = [](const CParameterKyvLora& p) { return p.m_gpsActiveInterval; };
    auto nodeA = [](const CParameterKyvLora& p) { return p.m_nodeParasA.m_sleepModeFre * 256 + p.m_nodeParasA.m_maxIbeaconNum; };
    auto slaveSf = [](const CParameterKyvLora& p) { return p.m_spreadingFactorSlave; };
    // Three kinds of reply are refused: a pair whose bytes must agree, a number pair, and a triple
    // whose last byte is the sum. The bad node reply sums to 0x6B, not 0x68.
    Refused(*m_master, {
        {"equal pair, silence", [](Protocol2640_15_43& e) { return e.readMasterSpreadingFactor(); }, {0x4D, 0x4D}, {}, sf},
        {"equal pair, bytes differ", [](Protocol2640_15_43& e) { return e.readMasterSpreadingFactor(); }, {0x4D, 0x4D}, {0x07, 0x08}, sf},
        {"number pair, one byte zero", [](Protocol2640_15_43& e) { return e.readMasterLora2640Number(); }, {0x47, 0x47}, {0x00, 0x05}, number},
        {"number pair, silence", [](Protocol2640_15_43& e) { return e.readMasterLora2640Number(); }, {0x47, 0x47}, {}, number},
        {"sum triple, bad sum", [](Protocol2640_15_43& e) { return e.readMasterDirectedFrequency(); }, {0x57, 0x57}, {0x10, 0x20, 0x31}, directed},
        {"sum triple, silence", [](Protocol2640_15_43& e) { return e.readMasterGpsActiveInterval(); }, {0x75, 0x75}, {}, active},
        {"interval, bad sum", [](Protocol2640_15_43& e) { return e.readMasterGpsActiveInterval(); }, {0x75, 0x75}, {0x01, 0x2C, 0x2E}, active},
        {"node parameters, bad sum", [](Protocol2640_15_43& e) { return e.readMasterNodeParasA(); }, {0x61, 0x00},
         {0x09, 0x00, 0x05, 0x02, 0x58, 0x00, 0x00, 0x03, 0x68}, nodeA},
        {"node parameters, short", [](Protocol2640_15_43& e) { return e.readMasterNodeParasA(); }, {0x61, 0x00}, {0x09, 0x00, 0x05}, nodeA},
        {"node parameters, silence", [](Protocol2640_15_43& e) { return e.readMasterNodeParasA(); }, {0x61, 0x00}, {}, nodeA},
    });
    // Slave reads need the slave link, which is opened here before the slave cases.
    OpenSlave();
    Refused(*m_slave, {
        {"slave equal pair, silence", [](Protocol2640_15_43& e) { return e.readSlaveSpreadingFactore(); }, {0x4D, 0x4D}, {}, slaveSf},
        {"slave equal pair, bytes differ", [](Protocol2640_15_43& e) { return e.readSlaveSpreadingFactore(); }, {0x4D, 0x4D}, {0x07, 0x08}, slaveSf},
    });
}

TEST_F(ProtocolReadsTest, ModuleReadsStoreWhatTheModuleSentInBothSets)
{
    // Scripted replies are served in order, one per request, and match the six reads below.
    m_master->ScriptReply({0x07, 0x07});
    m_master->ScriptReply({0x03, 0x03});
    // 0xC8 + 0x64 = 300, which wraps to 0x2C.
    m_master->ScriptReply({0xC8, 0x64, 0x2C});
    // 0x01 + 0x2C = 0x2D; the value is 0x012C = 300, stored together with its raw bytes.
    m_master->ScriptReply({0x01, 0x2C, 0x2D});
    // The eight node bytes sum to 0x67.
    m_master->ScriptReply({0x05, 0x00, 0x05, 0x02, 0x58, 0x00, 0x00, 0x03, 0x67});
    // 0xF0 read as a signed byte is -16.
    m_master->ScriptReply({0xF0, 0xF0});
    Protocol2640_15_43 engine;
    EXPECT_EQ(engine.readMasterSpreadingFactor(), 0);
    EXPECT_EQ(engine.readMasterLora2640Number(), 0);
    EXPECT_EQ(engine.readMasterDirectedFrequency(), 0); // the sum wraps
    EXPECT_EQ(engine.readMasterGpsActiveInterval(), 0);
    EXPECT_EQ(engine.readMasterNodeParasB(), 0);
    EXPECT_EQ(engine.readMasterCenterFrequency1(), 0);

    // Every read writes both the active and the pending set.
    for (const CParameterKyvLora& set : {Active(), Pending()})
    {
        EXPECT_EQ(set.m_spreadingFactor, 7);
        EXPECT_EQ(set.m_loraNumber, 3);
        EXPECT_EQ(set.m_directedFrequency1, 0xC8);
        EXPECT_EQ(set.m_directedFrequency2, 0x64);
        EXPECT_EQ(set.m_gpsActiveInterval, 300);
        EXPECT_EQ(set.m_gpsActiveIntervalRaw[0], 0x01);
        EXPECT_EQ(set.m_gpsActiveIntervalRaw[1], 0x2C);
        ExpectNode(set.m_nodeParasB, {0x05, 0x00, 0x05, 0x02, 0x58, 0x00, 0x00, 0x03});
        EXPECT_EQ(set.m_frequency1, -16); // held as a signed byte
    }
    const auto requests = m_master->Requests();
    ASSERT_EQ(requests.size(), 6u);
    // The module receives the request without its lead byte: code, class, sum.
    EXPECT_EQ(requests[4].bytes, (Bytes{0x61, 0x01, 0x62}));
    // The spreading factor request is two bytes, with no sum.
    EXPECT_EQ(requests[0].bytes, (Bytes{0x4D, 0x4D}));
}

// The link passes only b b replies; the engine's own test is looser.
TEST_F(ProtocolReadsTest, LoraNumberCheckerWantsTwoBytesAgreeingOnZero)
{
    struct SCase
    {
        Bytes reply;
        int length;
        int result;
        int value; // the value after the call, 77 when unchanged
    };
    // Two bytes are accepted when both are zero or both are nonzero, equal or not, and the first
    // is stored as a signed byte (0xF0 gives -16). One zero byte, a length of 1 or a negative
    // length fails.
    const std::vector<SCase> cases = {
        {{0x03, 0x07}, 2, 0, 3},
        {{0x00, 0x00}, 2, 0, 0},
        {{0xF0, 0x01}, 2, 0, -16},
        {{0x00, 0x05}, 2, -1, 77},
        {{0x05, 0x00}, 2, -1, 77},
        {{0x05, 0x05}, 1, -1, 77},
        {{0x05, 0x05}, -1, -1, 77},
    };
    Protocol2640_15_43 engine;
    for (const SCase& c : cases)
    {
        int value = 77;
        // The value is written only on success; otherwise it keeps 77.
        EXPECT_EQ(engine.handleKyvLoraNumber(reinterpret_cast<const char*>(c.reply.data()), c.length, value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(ProtocolReadsTest, CellNumbersAreAskedAgainWhileTheModuleAnswersFFFF)
{
    struct SCase
    {
        const char* what;
        bool slave;
        std::function<int(Protocol2640_15_43&)> read;
        std::vector<Bytes> replies;
        size_t requests;
        Field field;
        int stored;
    };
    auto high = [](const CParameterKyvLora& p) { return p.m_cellNumHigh; };
    auto low = [](const CParameterKyvLora& p) { return p.m_cellNumLowSlave; };
    // FF FF is the answer that makes the engine ask again.
    const Bytes ff{0xFF, 0xFF};
    const std::vector<SCase> cases = {
        {"high: four times FF FF", false, [](Protocol2640_15_43& e) { return e.readMasterCellNumberHigh(); }, {ff, ff, ff, ff}, 4, high, 0xFF},
        {"high: settles on the second", false, [](Protocol2640_15_43& e) { return e.readMasterCellNumberHigh(); }, {ff, {0x12, 0x12}}, 2, high, 0x12},
        {"slave low: three times FF FF", true, [](Protocol2640_15_43& e) { return e.readSlaveCellNumberLow(); }, {ff, ff, ff}, 3, low, 0xFF},
    };
    OpenSlave();
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        kyvsim::CModuleSim& sim = c.slave ? *m_slave : *m_master;
        sim.ClearRequests();
        // The board's recorded sleeps are cleared per case, so only this read's sleeps are
        // counted.
        m_boardSleeps.clear();
        for (const Bytes& reply : c.replies)
        {
            sim.ScriptReply(reply);
        }
        Protocol2640_15_43 engine;
        EXPECT_EQ(c.read(engine), 0);
        // Four FF FF answers give four requests for master high. One FF FF followed by 12 12 stops
        // after two. Three FF FF answers give three requests for slave low.
        EXPECT_EQ(sim.Requests().size(), c.requests);
        // A 100 ms sleep comes before each repeat, one fewer sleep than there are requests.
        EXPECT_EQ(m_boardSleeps, std::vector<uint32_t>(c.requests - 1, 100));
        // When the module keeps answering FF FF, 0xFF itself is stored.
        EXPECT_EQ(c.field(Active()), c.stored);
    }
}

// --- reads with a module argument -------------------------------------------

TEST_F(ProtocolReadsTest, ModuleArgumentReadsRefuseSilenceAndBadSums)
{
    auto freq = [](const CParameterKyvLora& p) { return p.m_beaconFreq; };
    auto offset = [](const CParameterKyvLora& p) { return p.m_beaconTimeOffset; };
    auto minRpt = [](const CParameterKyvLora& p) { return p.m_minRptInterval; };
    auto aoa = [](const CParameterKyvLora& p) { return static_cast<int>(p.m_aoaInterval); };
    Refused(*m_master, {
        {"one byte, silence", [](Protocol2640_15_43& e) { return e.readBeaconFreq(kDeviceMaster); }, {0x8D, 0x8D}, {}, freq},
        {"one byte, bytes differ", [](Protocol2640_15_43& e) { return e.readBeaconFreq(kDeviceMaster); }, {0x8D, 0x8D}, {0x05, 0x06}, freq},
        {"two bytes, silence", [](Protocol2640_15_43& e) { return e.readBeaconTimeOffset(kDeviceMaster); }, {0x8F, 0x8F}, {}, offset},
        {"three bytes, silence", [](Protocol2640_15_43& e) { return e.readMinRptInterval(kDeviceMaster); }, {0x9F, 0x9F}, {}, minRpt},
        {"pair, silence", [](Protocol2640_15_43& e) { return e.readMasterAoAInterval(); }, {0x75, 0x75}, {}, aoa},
    });
}

TEST_F(ProtocolReadsTest, ModuleArgumentReadsStoreForTheModuleTheyAddress)
{
    OpenSlave();
    // Master replies in order: beacon frequency, time offset, rx delay, AoA interval.
    m_master->ScriptReply({0xC8, 0xC8});
    m_master->ScriptReply({0x01, 0x2C, 0x2D});
    m_master->ScriptReply({0xC8, 0xC8});
    m_master->ScriptReply({0x02, 0x05, 0x07});
    // Slave replies in order: minimum report interval (sum 0x0E + 0x10 = 0x1E), time offset, power
    // mode.
    m_slave->ScriptReply({0x00, 0x0E, 0x10, 0x1E});
    m_slave->ScriptReply({0x00, 0xC8, 0xC8});
    m_slave->ScriptReply({0x2F, 0x2F});
    Protocol2640_15_43 engine;
    const CParameterKyvLora before = Active();
    EXPECT_EQ(engine.readBeaconFreq(kDeviceMaster), 0);
    EXPECT_EQ(engine.readBeaconTimeOffset(kDeviceMaster), 0);
    EXPECT_EQ(engine.readKyvRxDelay(kDeviceMaster), 0);
    EXPECT_EQ(engine.readMasterAoAInterval(), 0);
    EXPECT_EQ(engine.readMinRptInterval(kDeviceSlave), 0);
    EXPECT_EQ(engine.readBeaconTimeOffset(kDeviceSlave), 0);
    // Any value but 0 addresses the slave.
    EXPECT_EQ(engine.readKyvPowerMode(static_cast<DeviceType>(2)), 0);

    const CParameterKyvLora after = Active();
    EXPECT_EQ(after.m_beaconFreqRaw, 0xC8);
    // 0x01 0x2C is 300.
    EXPECT_EQ(after.m_beaconTimeOffset, 300);
    // 0xC8 read as a signed byte is -56.
    EXPECT_EQ(after.m_rxDelay, -56);
    // The reply 02 05 07 ends in the sum 2 + 5, and the interval stored is 5.
    EXPECT_EQ(after.m_aoaInterval, 5);
    // 00 0E 10 is 3600, taken as one three-byte value.
    EXPECT_EQ(after.m_minRptIntervalSlave, 0x000E10);
    EXPECT_EQ(after.m_minRptIntervalSlaveRaw[2], 0x10);
    EXPECT_EQ(after.m_beaconTimeOffsetSlave, 200);
    EXPECT_EQ(after.m_powerModeSlave, 0x2F);
    // The fields of the other module keep their values.
    EXPECT_EQ(after.m_powerMode, before.m_powerMode);
    EXPECT_EQ(after.m_minRptInterval, before.m_minRptInterval);
    // Four master and three slave requests: each read went only to the module it addressed.
    EXPECT_EQ(m_master->Requests().size(), 4u);
    EXPECT_EQ(m_slave->Requests().size(), 3u);
}

TEST_F(ProtocolReadsTest, SlaveReadsFailWithoutASlaveLink)
{
    // The slave link, once made, lives as long as the process: the reads run
    // in a fresh run of this test alone (the death test's re-executed child),
    // whatever ran before here. The child reports what it saw on stderr.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child writes one line of four flags to stderr and exits with 0; the parent matches that
    // line, so any failed check shows as a 0 in the mismatch.
    EXPECT_EXIT(
        {
            const bool noLink = CSerialCall::GetInstance()->SlaveLink() == nullptr;
            const CParameterKyvLora before = Active();
            Protocol2640_15_43 engine;
            const bool failed = engine.readSlaveSpreadingFactore() == -1 && engine.readBeaconFreq(kDeviceSlave) == -1;
            const bool kept = Active().m_spreadingFactorSlave == before.m_spreadingFactorSlave &&
                              Active().m_beaconFreqSlave == before.m_beaconFreqSlave;
            const bool quiet = m_slave->Requests().empty();
            std::fprintf(stderr, "no link %d, failed %d, kept %d, quiet %d\n", noLink, failed, kept, quiet);
            // The simulators' threads still run: no static destructors.
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "no link 1, failed 1, kept 1, quiet 1");
}

} // namespace
} // namespace kyvtest
