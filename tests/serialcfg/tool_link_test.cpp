// The tool's serial link against a simulated module: what reaches the module,
// which replies count and with what length, the failure codes and the waits
// of each row it serves.
#include "serialcfg/serialcfg_convert.h"
#include "tool_link_fixture.h"

namespace kyvtest {
namespace {

// One row served by the link: `request` is handed to Send, `moduleGets` is what the simulator
// records (the tool's leading 0xFF does not reach it), and `result` is Send's return, either the
// accepted reply length or a negative failure code.
struct SAnswered
{
    const char* what;
    Bytes request;
    Bytes moduleGets;
    Bytes reply; // what the module answers
    int result;
};

TEST_F(ToolLinkTest, RowsSendTheRequestAndTakeTheRepliesTheirRulesAccept)
{
    // Eight bytes plus their 8-bit sum, so nine in all, which is the length the node read row
    // expects.
    const Bytes node = Summed({0x05, 0x00, 0x05, 0x02, 0x58, 0x00, 0x00, 0x03});
    // A four-byte header, 23 bytes of 0x11 and the sum: 28 bytes, the row's result.
    Bytes slot = Summed(Bytes{0x88, 0x56, 0x01, 0x03} + Bytes(23, 0x11));
    const SAnswered cases[] = {
        {"register write", {0xFF, 0x46, 0x05, 0x4B}, {0x46, 0x05, 0x4B}, {0x55, 0x55}, 2},
        {"register write refused", {0xFF, 0x4C, 0x07, 0x53}, {0x4C, 0x07, 0x53}, {0x55, 0x54}, -48},
        {"echo read", {0xFF, 0x47, 0x47}, {0x47, 0x47}, {0x09, 0x09}, 2},
        {"echo read, bytes differ", {0xFF, 0x47, 0x47}, {0x47, 0x47}, {0x09, 0x08}, -46},
        {"two bytes and their sum", {0xFF, 0x57, 0x57}, {0x57, 0x57}, {0x46, 0x50, 0x96}, 3},
        {"node read, exactly nine", {0xFF, 0x61, 0x00, 0x61}, {0x61, 0x00, 0x61}, node, 9},
        {"support read, four and their sum", {0xFF, 0x87, 0x87}, {0x87, 0x87}, {0x01, 0x00, 0x04, 0x01, 0x06}, 4},
        {"support read longer than five", {0xFF, 0x87, 0x87}, {0x87, 0x87}, {0x01, 0x00, 0x04, 0x01, 0x06, 0x00}, -120},
        {"three bytes and their sum", {0xFF, 0x9F, 0x9F}, {0x9F, 0x9F}, {0x02, 0x08, 0x08, 0x12}, 4},
        {"status write", {0xFF, 0x78, 0x02, 0x7A}, {0x78, 0x02, 0x7A}, {0x02, 0x02}, 2},
        {"save", {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}, {0x55, 0x00}, 2},
        {"save refused", {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}, {0x54, 0x55}, -80},
        {"access flag", {0x67, 0x47, 0x05, 0xB3}, {0x67, 0x47, 0x05, 0xB3}, Summed({0x89, 0x54}), 3},
        {"logout", {0x67, 0x48, 0x00, 0xAF}, {0x67, 0x48, 0x00, 0xAF}, Summed({0x89, 0x55}), 3},
        {"CW channel 1", {0x67, 0xD1, 0x38}, {0x67, 0xD1, 0x38}, Summed({0x89, 0x56}), 3},
        {"CW channel 2", {0x67, 0xD2, 0x39}, {0x67, 0xD2, 0x39}, Summed({0x89, 0x56}), 3},
        {"CW, other reply", {0x67, 0xD1, 0x38}, {0x67, 0xD1, 0x38}, Summed({0x89, 0x57}), -82},
        {"white-list slot", {0x66, 0x66, 0x03, 0xCF}, {0x66, 0x66, 0x03, 0xCF}, slot, 28},
        {"status frame", {0x66, 0x6D, 0xD3}, {0x66, 0x6D, 0xD3}, Summed(Bytes{0x88, 0x6D, 0x1A} + Bytes(22, 0)), 26},
        {"download command of 11 bytes", Summed({0x66, 0x6C, 1, 2, 3, 4, 5, 6, 7, 8}),
         Summed({0x66, 0x6C, 1, 2, 3, 4, 5, 6, 7, 8}), Summed({0x88, 0x6C, 0x00, 0x00}), 5},
    };
    // Each case scripts one reply and sends one request, then checks the return value, the bytes
    // the module got, and the accepted prefix of the reply.
    for (const SAnswered& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Cleared so that front() is this case's request and not a leftover from an earlier case.
        m_sim->ClearRequests();
        m_sim->ScriptReply(c.reply);
        const int result = Send(c.request);
        EXPECT_EQ(result, c.result);
        // Waits up to 2000 ms for the simulator to record the request before it is inspected.
        ASSERT_TRUE(m_sim->WaitForRequests(1, 2000));
        EXPECT_EQ(m_sim->Requests().front().bytes, c.moduleGets);
        // Only a positive result has reply bytes. A reply that is too long, such as the six-byte
        // support read, fails with -120 and is not compared.
        if (c.result > 0)
        {
            EXPECT_EQ(Reply(result), Bytes(c.reply.begin(), c.reply.begin() + c.result));
        }
    }
    // The access flag never pulses the module's lines.
    EXPECT_EQ(m_board.ReadFile("/sys/class/gpio/gpio4/value"), "0\n");
    // Both lines still read "0" after the access flag, logout and CW rows have all run.
    EXPECT_EQ(m_board.ReadFile("/sys/class/gpio/gpio5/value"), "0\n");
}

// Each request here is turned down by the link before anything is written. The single accepted
// request at the end must be the only one the module ever recorded.
TEST_F(ToolLinkTest, RefusedRequestsReachNothing)
{
    struct SRefused
    {
        const char* what;
        Bytes request;
        int result;
    };
    // The code says why each one was refused: -33 too short, -32 a command the tool does not
    // serve, -49 and -47 one byte short or long, -115 a download command of the wrong size, -6
    // over the copy area, -9 a broad request.
    const SRefused cases[] = {
        {"too short", {0xFF}, -33},
        {"report poll the daemon serves", {0x66, 0x75, 0xDB}, -32},
        {"pending reports", {0x66, 0xF5, 0x5B}, -32},
        {"version with date", {0x67, 0x33, 0x9A}, -32},
        {"device role", Bytes{0x67, 0xA0} + Bytes(8, 0), -32},
        {"slave time", Bytes{0x67, 0xA5} + Bytes(12, 0), -32},
        {"wearable poll", {0x90, 0x01, 0x91}, -32},
        {"UWB poll", {0x99, 0x75, 0x0E}, -32},
        {"firmware download", {0xFD, 0xFD, 0xFA}, -32},
        {"wearable node write", Bytes{0xFF, 0x7C} + Bytes(7, 0), -32},
        {"wearable node read", {0xFF, 0x7D, 0x7D}, -32},
        {"register write one byte short", {0xFF, 0x4C, 0x07}, -49},
        {"register read one byte long", {0xFF, 0x47, 0x47, 0x47}, -47},
        {"download command of 13 bytes", Bytes{0x66, 0x6C} + Bytes(11, 0), -115},
        {"longer than the copy area", Bytes{0x55, 0x57} + Bytes(36, 0), -6},
        {"broad request of 36 bytes", Bytes{0x55, 0x5A, 0, 0, 30} + Bytes(31, 0), -9},
    };
    for (const SRefused& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Send(c.request), c.result);
    }
    m_sim->ScriptReply({0x09, 0x09});
    EXPECT_EQ(Send({0xFF, 0x47, 0x47}), 2);
    ASSERT_TRUE(m_sim->WaitForRequests(1, 2000));
    // The test never clears requests, so a count of one proves that no refused row reached the
    // module.
    ASSERT_EQ(m_sim->Requests().size(), 1u);
    EXPECT_EQ(m_sim->Requests().front().bytes, (Bytes{0x47, 0x47}));
}

// With every reply withheld, each row fails with its own code after an exact series of waits: an
// optional pause, then a fixed number of polls of one length.
TEST_F(ToolLinkTest, UnansweredRowsFailAfterTheirWaits)
{
    struct STimeout
    {
        Bytes request;
        int failure;
        uint32_t pause;
        uint32_t poll;
        int polls;
    };
    // For example, save waits 5 polls of 20000 µs and fails with -80, while 0x55 0x56 pauses 10000
    // µs and then polls 1000 µs 25 times before failing with -3.
    const STimeout cases[] = {
        {{0xFF, 0x47, 0x47}, -46, 0, 10000, 5},
        {{0xFF, 0x46, 0x05, 0x4B}, -44, 0, 10000, 5},
        {{0xFF, 0xFF, 0xFF}, -80, 0, 20000, 5},
        {{0x66, 0x6D, 0xD3}, -122, 0, 10000, 5},
        {{0x67, 0xD1, 0x38}, -82, 0, 10000, 5},
        {{0x66, 0x66, 0x00, 0xCC}, -92, 0, 10000, 5},
        {{0x55, 0x56, 0xAB}, -3, 10000, 1000, 25},
        {{0x66, 0x63, 0xC9}, -30, 6500, 500, 50},
        {{0x55, 0x55}, -2, 10000, 10000, 100},
    };
    kyvsim::SReplyFault silent;
    silent.withhold = true;
    m_sim->SetFault(silent, -1);
    for (const STimeout& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.request));
        // Swaps the fixture's stretching hook for one that only records each wait, so the timeouts
        // cost no real time.
        RecordWaits();
        EXPECT_EQ(Send(c.request), c.failure);
        std::vector<uint32_t> expected;
        // A pause of 0 means the row expects no leading wait, only its polls.
        if (c.pause > 0)
        {
            expected.push_back(c.pause);
        }
        expected.insert(expected.end(), static_cast<size_t>(c.polls), c.poll);
        EXPECT_EQ(m_waits, expected);
    }
}

// The version reply's length follows the bytes in at its header test; the
// status frame stays 26 bytes whatever the version says.
TEST_F(ToolLinkTest, VersionStatusAndGpsLengthsFollowTheToolsRules)
{
    // A version reply of header 89 53, three version bytes and the sum gives 6, and ModuleVersion
    // then holds those three bytes.
    m_sim->ScriptReply(Summed({0x89, 0x53, 0xA1, 0x00, 0x00}));
    EXPECT_EQ(Send({0x67, 0x46, 0xAD}), 6);
    EXPECT_EQ(Bytes(m_link.ModuleVersion(), m_link.ModuleVersion() + 3), (Bytes{0xA1, 0x00, 0x00}));

    // The length byte says 30, yet the status frame is still taken as 26 bytes.
    m_sim->ScriptReply(Summed(Bytes{0x88, 0x6D, 30} + Bytes(26, 0)));
    EXPECT_EQ(Send({0x66, 0x6D, 0xD3}), 26);

    // A nine-byte version reply is accepted in full, but ModuleVersion keeps the earlier A1 00 00.
    m_sim->ScriptReply(Summed({0x89, 0x53, 0x45, 0x53, 0x02, 0x01, 0x02, 0x03}));
    EXPECT_EQ(Send({0x67, 0x46, 0xAD}), 9);
    EXPECT_EQ(Bytes(m_link.ModuleVersion(), m_link.ModuleVersion() + 3), (Bytes{0xA1, 0x00, 0x00}));

    struct SGps
    {
        Bytes version;
        uint8_t type;
        int length;
    };
    // Each row sets the version bytes and the frame's type byte, then expects that GPS frame
    // length, for example 41 53 01 with type 1 giving 72.
    const SGps gps[] = {{{0x41, 0x53, 0x01}, 1, 72}, {{0x41, 0x53, 0x02}, 1, 85}, {{0x41, 0x52, 0x00}, 0, 66},
                        {{0x41, 0x52, 0x00}, 3, 93}};
    for (const SGps& g : gps)
    {
        SCOPED_TRACE(testing::PrintToString(g.version));
        m_sim->ScriptReply(Summed(Bytes{0x89, 0x53} + g.version));
        ASSERT_EQ(Send({0x67, 0x46, 0xAD}), 6);
        // Header 88 50 00 and the type, padded with 0x30 up to the expected length, with no sum
        // added.
        Bytes frame{0x88, 0x50, 0x00, g.type};
        frame.resize(static_cast<size_t>(g.length), 0x30);
        m_sim->ScriptReply(frame);
        EXPECT_EQ(Send({0x66, 0x65, 0xCB}), g.length);
    }
}

// Port 2 reaches the slave simulator on /dev/ttyS2, and ports 0, 1 and 3 all reach the module on
// /dev/ttyS1.
TEST_F(ToolLinkTest, PortNumberChoosesTheModulesLine)
{
    kyvsim::CModuleSim slave(m_board.Path("/dev/ttyS2"), kyvsim::EModuleRole::Slave);
    ASSERT_TRUE(slave.Ok());
    struct SPort
    {
        uint8_t port;
        kyvsim::CModuleSim* module;
    };
    for (const SPort& p : {SPort{0, m_sim.get()}, SPort{1, m_sim.get()}, SPort{2, &slave}, SPort{3, m_sim.get()}})
    {
        SCOPED_TRACE(static_cast<int>(p.port));
        // A fresh link for each port, so the fixture's link on port 1 plays no part.
        CKyvLoraSerial link;
        ASSERT_EQ(link.Init(p.port), 0);
        m_sim->ClearRequests();
        slave.ClearRequests();
        p.module->ScriptReply({0x07, 0x07});
        EXPECT_EQ(link.Send({0xFF, 0x47, 0x47}, m_reply), 2);
        EXPECT_EQ(p.module->Requests().size(), 1u);
    }
}

// No device exists at /dev/ttyS2 in this board root, so Init returns -1 after two error lines and
// no info line.
TEST_F(ToolLinkTest, MissingDeviceReportsAndEveryRequestWaitsThenFails)
{
    CKyvLoraSerial link;
    testing::internal::CaptureStdout();
    EXPECT_EQ(link.Init(2), -1);
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("<ERROR>\t<Kyv Lora>\tOpen serial failed!\n"), std::string::npos);
    EXPECT_NE(lines.find("<ERROR>\t<Kyv Lora>\tSet Parity Error!\n"), std::string::npos);
    EXPECT_EQ(lines.find("<INFO>"), std::string::npos);
    RecordWaits();
    // Send on the unopened link still makes the save row's five 20000 µs polls and then fails with
    // -80.
    EXPECT_EQ(link.Send({0xFF, 0xFF, 0xFF}, m_reply), -80);
    EXPECT_EQ(m_waits, std::vector<uint32_t>(5, 20000));
}

// Eight bytes keep only the last six (0x56789ABCDEF0). A one-byte call replaces the earlier
// all-ones value instead of merging into it.
TEST(ToolConvert, BytesToUint64KeepsTheLow48Bits)
{
    const uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    uint64_t value = 0;
    serialcfg::BytesToUint64(&value, bytes, 8);
    EXPECT_EQ(value, 0x56789ABCDEF0ULL);
    value = 0xFFFFFFFFFFFFULL;
    serialcfg::BytesToUint64(&value, bytes + 7, 1);
    EXPECT_EQ(value, 0xEFULL);
}

} // namespace
} // namespace kyvtest
