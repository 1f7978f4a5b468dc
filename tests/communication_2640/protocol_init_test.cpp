// Module initialisation of the 15.43 engine end to end against the simulated
// modules: what is asked in which order, and what the store holds after.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "protocol_fixture.h"

#include <gmock/gmock.h>

#include <cstdio>

namespace kyvtest {
namespace {

using ::testing::HasSubstr;

// The requests of one module's initialisation, by simulator handler name.
std::vector<std::string> InitRequests()
{
    // Ten white-list slot reads open each initialisation, one request per slot, and all ten are
    // counted under the simulator's single white-list handler name.
    std::vector<std::string> names(10, kyvsim::CProtocol1543Module::kWhitelist);
    // Eleven single reads follow in this order; the last three go to the same handler, so its name
    // appears three times.
    for (const char* name : {"read 47", "read 89", "read 4D", "read 4F", "read 63", "read 59", "read 5D", "read 5F", "read 61",
                             "read 61", "read 61"})
    {
        names.push_back(name);
    }
    // The access flag and the logout sit between the first and second run of reads, and Seen is
    // compared as a whole vector, so their place in the order is checked exactly.
    names.push_back(kyvsim::CProtocol1543Module::kAccessFlag);
    names.push_back(kyvsim::CProtocol1543Module::kLogout);
    for (const char* name : {"read 57", "read 75", "read 77", "read 69"})
    {
        names.push_back(name);
    }
    // The instruction list falls between the four-read and the nine-read runs, and the device role
    // closes the sequence: 38 names in all.
    names.push_back(kyvsim::CProtocol1543Module::kInstructionList);
    for (const char* name : {"read 7B", "read 79", "read 8D", "read 8B", "read 8F", "read 93", "read 95", "read 97", "read 99"})
    {
        names.push_back(name);
    }
    names.push_back(kyvsim::CProtocol1543Module::kDeviceRole);
    return names;
}

TEST_F(ProtocolTest, InitialisesMasterAloneAndStoresEveryValueItRead)
{
    StoreModuleVersion(0x00);
    Protocol2640_15_43 engine;
    std::string console;
    // Starting at -2 means that a call which never wrote the result cannot pass as 0.
    int result = -2;
    // Stdout is captured around the call alone, so the console checks below see only the
    // initialisation's messages.
    testing::internal::CaptureStdout();
    result = engine.initProtocol();
    console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(Seen(*m_master), InitRequests());
    // With the channel count the master reports here, the engine stops after the master and sends
    // nothing to the slave.
    EXPECT_TRUE(m_slave->Requests().empty());

    const SServedModule served = ServedValues(false);
    const CParameterKyvLora active = Active();
    // Both the active and the pending set must hold every value that was read, for the master's
    // fields and in the non-AoA form.
    ExpectSetHolds(active, served, false, false);
    ExpectSetHolds(Pending(), served, false, false);
    // The flags, the role reply's facts and the work mode.
    EXPECT_EQ(active.m_onOffFlag, 0);
    EXPECT_EQ(active.m_outFlag, 0);
    EXPECT_EQ(active.m_kyvType, served.kyvType);
    EXPECT_EQ(active.m_backupBattery, served.backupBattery);
    EXPECT_EQ(active.m_kyv1pChannelNumber, served.channelNumber);
    EXPECT_EQ(active.m_isSupport4G, served.support4G);
    // Work mode 1 appears only when every module step succeeded; the failure tests below keep an
    // earlier 7 instead.
    EXPECT_EQ(active.m_workMode, 1);
    // Each answering slot adds one entry, so the map has as many keys as the served non-empty
    // slots.
    EXPECT_EQ(engine.MasterWhitelist().size(), served.whitelistSlots.size());

    // The module side records what it was sent: access flag 0, one logout, and 0xAA in the
    // master's role request.
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        EXPECT_EQ(p.accessFlags, std::vector<uint8_t>{0});
        EXPECT_EQ(p.logouts, 1);
        EXPECT_EQ(p.roles, std::vector<uint8_t>{0xAA});
    });
    EXPECT_THAT(console, HasSubstr("15_1_43  Master Device Info Init Start"));
    EXPECT_THAT(console, HasSubstr("Master Device Info Init Success"));
    EXPECT_THAT(console, ::testing::Not(HasSubstr("Slave Device Info Init")));
    EXPECT_THAT(console, HasSubstr("15_1_43  Device Info Init End"));
}

TEST_F(ProtocolTest, InitialisesMasterThenSlaveWhenTheMasterReportsFourChannels)
{
    StoreModuleVersion(0x00);
    // Four channels on the master is what sends the engine on to the slave once the master's steps
    // are done.
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.channelNumber = 4; });
    // The slave's own role reply carries other facts; none of them is kept.
    m_slave1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        p.kyvType = 9;
        p.channelNumber = 1;
        p.support4G = 1;
    });
    Protocol2640_15_43 engine;
    testing::internal::CaptureStdout();
    const int result = engine.initProtocol();
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(Seen(*m_master), InitRequests());
    // The slave gets the same 38-request sequence as the master.
    EXPECT_EQ(Seen(*m_slave), InitRequests());
    const CParameterKyvLora active = Active();
    ExpectSetHolds(active, ServedValues(false), false, false);
    // The slave's fields are checked against the slave's served values, with the slave flag set.
    ExpectSetHolds(active, ServedValues(true), true, false);
    EXPECT_EQ(active.m_onOffFlagSlave, 0);
    EXPECT_EQ(active.m_outFlagSlave, 0);
    // 5 is the master's type. The slave's 9, its channel count 1 and its 4G flag 1 are all
    // dropped, so these fields hold the master's role reply.
    EXPECT_EQ(active.m_kyvType, 5);
    EXPECT_EQ(active.m_kyv1pChannelNumber, 4);
    EXPECT_EQ(active.m_isSupport4G, 0);
    EXPECT_EQ(active.m_workMode, 1);
    m_slave1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        // The slave's role request carries 0xAB where the master's carries 0xAA.
        EXPECT_EQ(p.roles, std::vector<uint8_t>{0xAB});
    });
    EXPECT_THAT(console, HasSubstr("Slave Device Info Init Success"));
}

TEST_F(ProtocolTest, AoaModuleVersionReadsTheAoaIntervalAndProtocolVersionInstead)
{
    // Byte 4 of 1 selects the AoA form; 0x80 (negative) keeps the GPS form.
    StoreModuleVersion(0x01);
    Protocol2640_15_43 aoaEngine;
    EXPECT_TRUE(aoaEngine.AoaForm());
    ASSERT_EQ(aoaEngine.initProtocol(), 0);
    const SServedModule served = ServedValues(false);
    // The last argument selects the AoA form, in which the AoA interval and protocol version take
    // the place of the GPS reads.
    ExpectSetHolds(Active(), served, false, true);

    StoreModuleVersion(0x80);
    Protocol2640_15_43 gpsEngine;
    EXPECT_FALSE(gpsEngine.AoaForm());
    ASSERT_EQ(gpsEngine.initProtocol(), 0);
    // The same served values are reused, so only the form argument differs between the two checks.
    ExpectSetHolds(Active(), served, false, false);
}

TEST_F(ProtocolTest, MasterFailureStopsBeforeLaterStepsTheSlaveAndTheWorkMode)
{
    StoreModuleVersion(0x00);
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.channelNumber = 4; });
    // Work mode 7 is set and confirmed first, so an initialisation that never reaches its last
    // step visibly leaves it alone.
    Store()->SetKyvLoraWorkMode(7);
    Store()->ConfirmKyvLoraWorkMode();
    const CParameterKyvLora before = Active();
    // The empty reply silences the module for this one request only.
    Override(*m_master, {0x4D, 0x4D}, {}); // the spreading factor read goes unanswered

    Protocol2640_15_43 engine;
    EXPECT_EQ(engine.initProtocol(), -1);

    const std::vector<std::string> all = InitRequests();
    // The first 13 names are the ten slot reads and the reads 47, 89 and 4D. The last is renamed
    // because the override handler answered it.
    std::vector<std::string> expected(all.begin(), all.begin() + 13);
    expected.back() = "override 4D4D";
    EXPECT_EQ(Seen(*m_master), expected);
    EXPECT_TRUE(m_slave->Requests().empty());
    const CParameterKyvLora after = Active();
    // The read just before the failing one kept its value, so a failure does not undo earlier
    // steps.
    EXPECT_EQ(after.m_loraNumberHigh, ServedValues(false).loraNumberHigh);
    // The spreading factor and every later field keep their earlier values.
    EXPECT_EQ(after.m_spreadingFactor, before.m_spreadingFactor);
    EXPECT_EQ(after.m_frequency1, before.m_frequency1);
    EXPECT_EQ(after.m_kyv1pChannelNumber, before.m_kyv1pChannelNumber);
    EXPECT_EQ(after.m_workMode, 7);
}

TEST_F(ProtocolTest, SlaveFailureKeepsTheMasterValuesAndSkipsTheWorkMode)
{
    StoreModuleVersion(0x00);
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.channelNumber = 4; });
    Store()->SetKyvLoraWorkMode(7);
    Store()->ConfirmKyvLoraWorkMode();
    // The slave's 79 79 request gets one byte back instead of a whole reply.
    Override(*m_slave, {0x79, 0x79}, {0x79}); // a cut base-station status reply

    Protocol2640_15_43 engine;
    EXPECT_EQ(engine.initProtocol(), -1);
    // The master ran its whole sequence, so the failure lies in the slave's part alone.
    EXPECT_EQ(Seen(*m_master), InitRequests());
    const std::vector<std::string> slaveSeen = Seen(*m_slave);
    ASSERT_FALSE(slaveSeen.empty());
    EXPECT_EQ(slaveSeen.back(), "override 7979");
    const CParameterKyvLora active = Active();
    // The master values stored before the slave failed remain in the active set.
    ExpectSetHolds(active, ServedValues(false), false, false);
    // A failure anywhere skips the work mode, so the 7 set above survives.
    EXPECT_EQ(active.m_workMode, 7);
}

// An instruction list that goes unanswered, or whose last byte is no sum,
// stops neither module's initialisation.
TEST_F(ProtocolTest, InstructionListRepliesNeverStopTheInitialisation)
{
    StoreModuleVersion(0x00);
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.channelNumber = 4; });
    // The master stays silent on its list request.
    Override(*m_master, {0x66, 0x56}, {});
    // The slave sends a whole 88 53 reply whose last byte is not a sum; its counts, 6 and 2, are
    // stored as they stand.
    Override(*m_slave, {0x66, 0x56}, {0x88, 0x53, 0x06, 0x02, 0x00});

    Protocol2640_15_43 engine;
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine.initProtocol(), 0);
    // The captured text is read here only to end the capture.
    testing::internal::GetCapturedStdout();
    std::vector<std::string> expected = InitRequests();
    for (std::string& name : expected)
    {
        // Only the instruction list entries change, because the override handler now answers them.
        if (name == kyvsim::CProtocol1543Module::kInstructionList)
        {
            name = "override 6656";
        }
    }
    EXPECT_EQ(Seen(*m_master), expected);
    EXPECT_EQ(Seen(*m_slave), expected);
    const CParameterKyvLora active = Active();
    EXPECT_EQ(active.m_zibCommandCountSlave, 6);
    EXPECT_EQ(active.m_restZibCommandCountSlave, 2);
    // List trouble on both modules still lets the initialisation complete and set the work mode.
    EXPECT_EQ(active.m_workMode, 1);
}

} // namespace
} // namespace kyvtest

namespace kyvtest {
namespace {

// On a board whose master module reports 4G, the initialisation ends with
// the modem's query; its last command's result is the answer.
class ProtocolModemTest : public ProtocolTest
{
protected:
    // The store keeps the modem type it found for the process: with this
    // board's modem interfaces gone it finds none again.
    void TearDown() override
    {
        // Both interface files are removed whichever modem type the test used, so the next test
        // starts with neither.
        for (const char* iface : {"/sim/ifconfig/usb0", "/sim/ifconfig/wwan0"})
        {
            std::remove(m_board.Path(iface).c_str());
        }
        // The store's modem detection runs again on the bare board, so the type it kept for the
        // process is reset to none.
        Store()->cheakSIMType();
        ProtocolTest::TearDown();
    }

    int InitWith4G()
    {
        StoreModuleVersion(0x00);
        // The master's 4G flag is what adds the modem query at the end of the initialisation.
        m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.support4G = 1; });
        Protocol2640_15_43 engine;
        int result = 0;
        testing::internal::CaptureStdout();
        result = engine.initProtocol();
        testing::internal::GetCapturedStdout();
        // The work mode is 1 whatever the modem returns, so a failing modem answer does not undo
        // the module steps.
        EXPECT_EQ(Active().m_workMode, 1);
        return result;
    }

    // A modem of the type, found by its network interface, answering each
    // command as a modem does.
    std::unique_ptr<kyvsim::CModemSim> Modem(int type)
    {
        // Type 1 gets the usb0 interface and ttyUSB1; any other type gets wwan0 and ttyUSB3.
        m_board.WriteFile(type == 1 ? "/sim/ifconfig/usb0" : "/sim/ifconfig/wwan0",
                          std::string(type == 1 ? "usb0" : "wwan0") +
                              "    Link encap:Ethernet  HWaddr 02:4B:59:56:00:09  \n"
                              "          inet addr:10.64.3.4  Bcast:10.64.3.255  Mask:255.255.255.0\n"
                              "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n");
        auto modem = std::make_unique<kyvsim::CModemSim>(m_board.Path(type == 1 ? "/dev/ttyUSB1" : "/dev/ttyUSB3"));
        // A simulator that could not be set up fails the test here, but it is still returned.
        EXPECT_TRUE(modem->Ok());
        using R = kyvsim::SModemReply;
        // Every command gets a fixed reply; replies for commands a type never sends simply go
        // unused.
        modem->SetReply("ate0", R::Lines({"OK"}));
        modem->SetReply("at+dialmode=0", R::Lines({"OK"}));
        modem->SetReply("AT+CPIN?", R::Lines({"+CPIN: READY", "OK"}));
        modem->SetReply("AT+CSQ", R::Lines({"+CSQ: 20,99", "OK"}));
        modem->SetReply("AT+CICCID", R::Lines({"+ICCID: 89860312345678901234", "OK"}));
        modem->SetReply("AT+ICCID", R::Lines({"+ICCID: 89860312345678901234", "OK"}));
        modem->SetReply("AT+CNSMOD?", R::Lines({"+CNSMOD: 0,8", "OK"}));
        return modem;
    }
};

TEST_F(ProtocolModemTest, Cat1ModemGetsItsCommandListAndTheLastResultIsTheAnswer)
{
    auto modem = Modem(1);
    // The modem's net mode line is kept, but its last line (OK) is not the
    // one recognised: -2, as the store reports it.
    EXPECT_EQ(InitWith4G(), -2);
    // The cat-1 list includes the dial mode command and uses AT+CICCID, in this order.
    EXPECT_EQ(modem->Commands(),
              (std::vector<std::string>{"ate0", "at+dialmode=0", "AT+CPIN?", "AT+CSQ", "AT+CICCID", "AT+CNSMOD?"}));
    // The second field of the net mode line, 8, is kept even though the overall result is -2.
    EXPECT_EQ(Store()->GetCNSMODValue(1), 8);
}

TEST_F(ProtocolModemTest, Cat4ModemGetsItsCommandList)
{
    auto modem = Modem(4);
    EXPECT_EQ(InitWith4G(), -2);
    // The cat-4 list has no dial mode command and uses AT+ICCID in its place.
    EXPECT_EQ(modem->Commands(), (std::vector<std::string>{"ate0", "AT+CPIN?", "AT+CSQ", "AT+ICCID", "AT+CNSMOD?"}));
}

TEST_F(ProtocolModemTest, NoModemFoundSendsNothingAndSucceeds)
{
    // With no interface file the store finds no modem, so nothing is sent and the initialisation
    // returns 0.
    EXPECT_EQ(InitWith4G(), 0);
    // The 4G flag from the role reply is stored all the same.
    EXPECT_EQ(Active().m_isSupport4G, 1);
}

} // namespace
} // namespace kyvtest
