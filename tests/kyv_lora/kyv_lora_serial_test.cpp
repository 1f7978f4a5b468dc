// The master link against the simulated module on a pseudo terminal.
#include "module_link_fixture.h"

#include <fcntl.h>

#include <functional>

namespace {

using kyvsim::SModuleState;
using kyvsim::SReplyFault;
using kyvtest::Bytes;
using kyvtest::OpenDescriptors;
using kyvtest::Request;

class MasterLink : public kyvtest::ModuleLinkTest
{
};

// Cases run in order and share module state: the form 8 case expects the values stored by the form
// 9 case.
TEST_F(MasterLink, VersionRequestInItsThreeForms)
{
    struct SCase
    {
        int form;
        Bytes version;
        int expected;
        Bytes shortVersion;
        Bytes longVersion;
    };
    const std::vector<SCase> cases = {
        {6, {0x41, 0x53, 0x05}, 6, {0x41, 0x53, 0x05}, {0, 0, 0, 0, 0, 0}},
        {9, {0xA1, 0x15, 0x53, 0x07, 0x01, 0x02}, 9, {0xA1, 0x53, 0x07}, {0xA1, 0x15, 0x53, 0x07, 0x01, 0x02}},
        // A UWB module's reply is taken and changes nothing.
        {8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 8, {0xA1, 0x53, 0x07}, {0xA1, 0x15, 0x53, 0x07, 0x01, 0x02}},
    };
    for (const SCase& c : cases)
    {
        m_sim->WithState([&](SModuleState& s) {
            s.versionForm = c.form;
            s.version = c.version;
        });
        const int result = Send({0x67, 0x46, 0xAD});
        EXPECT_EQ(result, c.expected) << "form " << c.form;
        EXPECT_EQ(LastSeen().bytes, (Bytes{0x67, 0x46, 0xAD}));
        EXPECT_EQ(Reply(result), LastSeen().reply);
        EXPECT_EQ(Bytes(m_link.ModuleVersion(), m_link.ModuleVersion() + 3), c.shortVersion) << "form " << c.form;
        EXPECT_EQ(Bytes(m_link.ModuleVersionNew(), m_link.ModuleVersionNew() + 6), c.longVersion) << "form " << c.form;
    }

    // A version reply must arrive whole: 3 bytes then 6 fail and store nothing.
    m_sim->WithState([](SModuleState& s) {
        s.versionForm = 9;
        s.version = {0x42, 0x15, 0x53, 0x09, 0x00, 0x00};
    });
    // The reply arrives in pieces and fails with -24.
    PaceNextReply({3});
    EXPECT_EQ(Send({0x67, 0x46, 0xAD}), -24);
    EndPacing();
    // The failed read kept the earlier A1 instead of storing 42.
    EXPECT_EQ(m_link.ModuleVersion()[0], 0xA1);
}

TEST_F(MasterLink, EachReportPollReturnsTheModulesFrame)
{
    struct SCase
    {
        const char* what;
        Bytes request;
        std::function<void(SModuleState&)> setUp;
        int expected;
    };
    const std::vector<SCase> cases = {
        {"tag poll, type 0", Request({0x66, 0x43}), [](SModuleState& s) { s.tagReports = {0}; }, 25},
        {"tag poll, nothing waiting", Request({0x66, 0x43}), [](SModuleState&) {}, 5},
        {"tag poll, unknown type", Request({0x66, 0x43}), [](SModuleState& s) { s.tagReports = {3}; }, -16},
        {"detail tag poll, type 1", Request({0x66, 0x53}), [](SModuleState& s) { s.tagReports = {1}; }, 57},
        {"base-station tag poll, type 0", Request({0x66, 0x63}), [](SModuleState& s) { s.tagReports = {0, 1}; }, 56},
        {"GPS tag poll, type 1", Request({0x66, 0x65}), [](SModuleState& s) { s.tagReports = {1}; }, 72},
        {"GPS tag poll, type 3", Request({0x66, 0x65}), [](SModuleState& s) { s.tagReports = {3}; }, 93},
        {"new-form tag poll", Request({0x66, 0x75}), [](SModuleState& s) { s.newTagReports = {Bytes(10, 0x42)}; }, 16},
        {"new-form tag poll F5", Request({0x66, 0xF5}), [](SModuleState& s) { s.newTagReports = {Bytes(40, 0x0D)}; }, 46},
        {"wearable poll", Request({0x90, 0x01}), [](SModuleState& s) { s.wearableReports = {Bytes(20, 1)}; }, 25},
        {"UWB poll", Request({0x99, 0x75}), [](SModuleState& s) { s.uwbReports = {Bytes(6, 2)}; }, 11},
        {"gate poll, scan mode 1", Request({0x66, 0x60, 0x07}),
         [](SModuleState& s) {
             s.gateMode = 1;
             s.gateTriggers = 1;
             s.gateBeacons = 2;
         },
         44},
        {"gate poll, scan mode 6", Request({0x66, 0x60, 0x08}), [](SModuleState& s) { s.gateMode = 6; }, -82},
        {"Qel poll, report waiting", Request({0x67, 0x43}), [](SModuleState& s) { s.qelReport = true; }, 40},
        {"Qel poll, nothing waiting", Request({0x67, 0x43}), [](SModuleState&) {}, 4},
        // 41 53 01 is no sized-status module, but the send-protocol version
        // (19 by default) makes the link take byte 2.
        {"status request", Request({0x66, 0x6D}), [](SModuleState&) {}, 26},
    };
    // The GPS poll's lengths follow the version the link last read: 41 53 01.
    m_sim->WithState([](SModuleState& s) { s.version = {0x41, 0x53, 0x01}; });
    // The three-byte version reply gives 6.
    ASSERT_EQ(Send({0x67, 0x46, 0xAD}), 6);
    for (const SCase& c : cases)
    {
        m_sim->WithState(c.setUp);
        const int result = Send(c.request);
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(LastSeen().bytes, c.request) << c.what;
        // Reply bytes are compared only when the link returned a length.
        if (result > 0)
        {
            EXPECT_EQ(Reply(result), LastSeen().reply) << c.what;
        }
        m_sim->WithState([](SModuleState& s) {
            SModuleState fresh;
            fresh.versionForm = s.versionForm;
            fresh.version = s.version;
            s = fresh;
        });
    }
}

// Each register is written then read back, and the final FF FF FF save makes the module keep the
// written values.
TEST_F(MasterLink, RegisterWriteReadAndSaveCycle)
{
    struct SStep
    {
        Bytes request;
        int expected;
        Bytes reply; // empty: the module's reply as recorded
    };
    // The node-parameter write sends 01 then these 8 bytes; the read reply is them plus their
    // 8-bit sum, 9 bytes.
    const Bytes node{0x05, 0x00, 0x0A, 0x01, 0x2C, 0x01, 0x00, 0x03};
    Bytes nodeWrite{0xFF, 0x60, 0x01};
    nodeWrite.insert(nodeWrite.end(), node.begin(), node.end());
    Bytes nodeRead = node;
    nodeRead.push_back(kyvsim::Sum8(node, node.size()));
    const std::vector<SStep> steps = {
        {Request({0xFF, 0x4C, 0x0A}), 2, {0x55, 0x55}},
        {Request({0xFF, 0x4D}), 2, {0x0A, 0x0A}},
        {Request({0xFF, 0x56, 0x01, 0x02}), 2, {0x55, 0x55}},
        {Request({0xFF, 0x57}), 3, {0x01, 0x02, 0x03}},
        {Request({0xFF, 0x9E, 0x00, 0x01, 0x2C}), 2, {0x55, 0x55}},
        {Request({0xFF, 0x9F}), 4, {0x00, 0x01, 0x2C, 0x2D}},
        {Request(nodeWrite), 2, {0x55, 0x55}},
        {Request({0xFF, 0x61, 0x01}), 9, nodeRead},
        {Request({0xFF, 0x86, 1, 0, 1, 1}), 2, {0x55, 0x55}},
        {Request({0xFF, 0x87}), 4, {1, 0, 1, 1}},
        {{0xFF, 0xFF, 0xFF}, 2, {0x55, 0x55}},
    };
    for (const SStep& step : steps)
    {
        const int result = Send(step.request);
        EXPECT_EQ(result, step.expected) << std::hex << int(step.request[1]);
        EXPECT_EQ(Reply(result), step.reply) << std::hex << int(step.request[1]);
        // The module gets the request without its 0xFF marker.
        EXPECT_EQ(LastSeen().bytes, Bytes(step.request.begin() + 1, step.request.end()));
        EXPECT_TRUE(LastSeen().sumOk);
    }
    // One save, holding the FF 4C and FF 9E values.
    m_sim->WithState([](SModuleState& s) {
        EXPECT_EQ(s.saveCount, 1);
        EXPECT_EQ(s.savedRegisters[0x4C], Bytes{0x0A});
        EXPECT_EQ(s.savedRegisters[0x9E], (Bytes{0x00, 0x01, 0x2C}));
    });
}

TEST_F(MasterLink, TimeOutsSplitAndCorruptedReplies)
{
    struct SCase
    {
        const char* what;
        Bytes request;
        SReplyFault fault;
        int expected;
        long atLeastMs; // the polls it must have waited
        // Paced rows: the reply's pieces (the fault's split) go out one for
        // each wait of the link, those past onLooks only after the exchange.
        bool paced = false;
        // The default sends every piece during the exchange.
        size_t onLooks = SIZE_MAX;
    };
    SReplyFault withhold;
    withhold.withhold = true;
    auto split = [](std::vector<size_t> pieces) {
        SReplyFault fault;
        fault.split = pieces;
        return fault;
    };
    auto corrupt = [](int index) {
        SReplyFault fault;
        fault.corruptIndex = index;
        return fault;
    };
    // Adds one 0x00 after the reply: a node-parameter read then fails with -74 after waiting,
    // while a register read still gives 2.
    SReplyFault tenth;
    tenth.trailing = {0x00};
    Bytes changeId{0x55, 0x57};
    changeId.resize(37, 0x00);
    changeId = Request(changeId);

    // Withheld replies must make register reads and queries wait at least 140 ms and report polls
    // 75 ms before their failure codes.
    const std::vector<SCase> cases = {
        {"register read, no reply", Request({0xFF, 0x47}), withhold, -46, 140},
        {"query, no reply", Request({0x66, 0x64}), withhold, -86, 140},
        {"report poll, no reply", Request({0x66, 0x75}), withhold, -124, 75},
        // Whole, after the link's first look.
        {"register read, late reply", Request({0xFF, 0x47}), SReplyFault(), 2, 0, true},
        {"register read split", Request({0xFF, 0x47}), split({1}), 2, 0, true},
        {"n + sum read split", Request({0xFF, 0x57}), split({1, 1}), 3, 0, true},
        {"query split after its first byte", Request({0x66, 0x64}), split({1}), 4, 0, true},
        {"change-id request split after the header", changeId, split({2}), 3, 0, true},
        {"register read, second byte corrupted", Request({0xFF, 0x47}), corrupt(1), -46, 0},
        {"n + sum read, sum corrupted", Request({0xFF, 0x57}), corrupt(2), -100, 0},
        {"query, header corrupted", Request({0x66, 0x64}), corrupt(0), -86, 0},
        {"scan, sum corrupted", Bytes{0x55, 0x54}, corrupt(18), -1, 0},
        {"node parameters with a tenth byte", Request({0xFF, 0x61, 0x00}), tenth, -74, 140},
        {"register read with surplus bytes", Request({0xFF, 0x47}), tenth, 2, 0},
        {"next request drains the surplus", Request({0xFF, 0x4D}), SReplyFault(), 2, 0},
        // Its tail arrives after the link has given up.
        {"central request split after the header", Bytes{0x55, 0x5B}, split({2}), -11, 0, true, 1},
    };
    for (const SCase& c : cases)
    {
        // Paced rows deliver the reply over the link's waits; others get the fault at once.
        if (c.paced)
        {
            PaceNextReply(c.fault.split, c.onLooks);
        }
        else
        {
            m_sim->SetFault(c.fault);
        }
        EXPECT_EQ(Send(c.request), c.expected) << c.what;
        // Ends pacing after each case so a late piece cannot reach the next one.
        EndPacing();
        EXPECT_GE(m_elapsedMs, c.atLeastMs) << c.what;
    }
}

// The sleep hook records, at each sleep, its length and the values of gpio5 and gpio4.
TEST_F(MasterLink, RadioOnResetsTheModuleOnItsLines)
{
    std::vector<std::string> linesAtSleeps;
    CBoard::SetSleepHook([&](uint32_t ms) {
        linesAtSleeps.push_back(std::to_string(ms) + ":" + m_board.ReadFile("/sys/class/gpio/gpio5/value").substr(0, 1) +
                                m_board.ReadFile("/sys/class/gpio/gpio4/value").substr(0, 1));
    });
    // Radio-off (04) answers 3 with no sleeps and leaves gpio4 low.
    EXPECT_EQ(Send(Request({0x67, 0x47, 0x04})), 3);
    EXPECT_TRUE(linesAtSleeps.empty());
    EXPECT_EQ(m_board.ReadFile("/sys/class/gpio/gpio4/value").substr(0, 1), "0");

    EXPECT_EQ(Send(Request({0x67, 0x47, 0x05})), 3);
    // gpio5 high, gpio4 high for 100 ms, low for 200 ms, then high again.
    EXPECT_EQ(linesAtSleeps, (std::vector<std::string>{"100:11", "200:10"}));
    EXPECT_EQ(m_board.ReadFile("/sys/class/gpio/gpio4/value").substr(0, 1), "1");
}

TEST_F(MasterLink, WireCollisionsFollowWhatTheModuleIsToldToExpect)
{
    // 90 01 91 is a ping-slot write of 1 and the wearable poll alike.
    const Bytes pingSlot = Request({0xFF, 0x90, 0x01});
    // The simulator is told which handler reads the ambiguous bytes; Expect("") at the end clears
    // it.
    m_sim->Expect(kyvsim::CModuleSim::CommandName(0x9001));
    EXPECT_EQ(Send(pingSlot), -128); // a wearable frame is no b b reply
    m_sim->Expect(kyvsim::CModuleSim::RegisterWriteName(0x90));
    EXPECT_EQ(Send(pingSlot), 2);
    EXPECT_EQ(LastSeen().handler, kyvsim::CModuleSim::RegisterWriteName(0x90));
    m_sim->Expect(kyvsim::CModuleSim::CommandName(0x9001));
    EXPECT_EQ(Send(Request({0x90, 0x01})), 5);
    m_sim->Expect("");

    // 99 99 reads the UUID version; 99 75 0E polls the UWB module.
    EXPECT_EQ(Send(Request({0xFF, 0x99})), 2);
    EXPECT_EQ(LastSeen().handler, kyvsim::CModuleSim::RegisterReadName(0x99));
    EXPECT_EQ(Send(Request({0x99, 0x75})), 5);
    EXPECT_EQ(LastSeen().bytes, (Bytes{0x99, 0x75, 0x0E}));
}

TEST_F(MasterLink, FixedCountRequestsShorterThanTheirCountArePaddedWithZeros)
{
    // The server time request writes 9 bytes whatever length passed the
    // length test; what the caller did not give goes out as zeros.
    const Bytes request = Request({0x67, 0xA3, 0x01, 0x02});
    // Four bytes pass the kAtMost test; the module still gets 9 bytes, the rest zeros.
    EXPECT_EQ(Send(request), 3);
    Bytes expected = request;
    expected.resize(9, 0x00);
    EXPECT_EQ(LastSeen().bytes, expected);
}

TEST_F(MasterLink, PortClosesReopensAndNeverLeaks)
{
    const int before = OpenDescriptors();
    // Init on an open link leaves the descriptor count unchanged.
    ASSERT_EQ(m_link.Init(), 0);
    EXPECT_EQ(OpenDescriptors(), before);

    m_link.Close();
    EXPECT_EQ(m_link.Fd(), -1);
    m_sim->ClearRequests();
    // A closed link fails with -46 at once, without polling.
    EXPECT_EQ(Send(Request({0xFF, 0x47})), -46);
    EXPECT_LT(m_elapsedMs, 100); // no polls on a closed port
    m_link.Close();              // closing twice touches nothing

    ASSERT_EQ(m_link.Init(), 0);
    EXPECT_EQ(m_link.Baud(), 115200);
    EXPECT_EQ(Send(Request({0xFF, 0x47})), 2);
    // Only the request after reopening reached the module.
    EXPECT_EQ(m_sim->Requests().size(), 1u);
}

TEST(MasterLinkPort, MissingDeviceLeavesTheLinkClosed)
{
    kyvtest::BoardRoot board;
    // Records whether descriptor 0 is open so the end check compares like with like.
    const bool stdinOpen = fcntl(0, F_GETFD) != -1;
    CBoard::SetSleepHook([](uint32_t) {});
    {
        CKyvLoraSerial link;
        EXPECT_EQ(link.Fd(), -1);
        EXPECT_EQ(link.Init(), -1);
        EXPECT_EQ(link.Fd(), -1);
        char reply[kSerialReplyBufferSize];
        const char request[] = {0x67, 0x46, static_cast<char>(0xAD)};
        // On a link that never opened, the version request fails with -24.
        EXPECT_EQ(link.SerialControl(request, 3, reply), -24);
        // With no descriptor, SetParity returns -1.
        EXPECT_EQ(link.SetParity(-1, 9, 1, 'N'), -1);
    }
    CBoard::SetSleepHook(nullptr);
    // Nothing above closed standard input.
    EXPECT_EQ(fcntl(0, F_GETFD) != -1, stdinOpen);
}

} // namespace
