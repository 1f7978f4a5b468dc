// The MQTT stack's master link: what it adds to the configurator's master
// link (log lines, version request trace, waits of a closed port).
#include "kyv_lora/module_link_fixture.h"

namespace kyvtest {

namespace {

using kyvsim::SModuleState;

// True when part occurs anywhere in text.
bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class Mode1MasterLink : public LinkTest<CMasterSerial>
{
protected:
    // Sends one request and returns what was printed meanwhile.
    std::string SendCaptured(const Bytes& request, int& result)
    {
        // Only what is printed during this Send is captured; each CaptureStdout must be matched by
        // a GetCapturedStdout.
        testing::internal::CaptureStdout();
        result = Send(request);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Mode1MasterLink, EveryRequestButTheReportPollIsLoggedByItsCode)
{
    struct SCase
    {
        Bytes request;
        int expected;
        // The cases run in order against one link, so each starts from what the previous left
        // behind.
        const char* line; // null: no line
    };
    // Empty and one-byte requests fail with -33 unlogged; the report poll 66 75 answers 12
    // unlogged; unknown 12 34 still logs its head before failing with -32.
    const std::vector<SCase> cases = {
        {{}, -33, nullptr},
        {{0x67}, -33, nullptr},
        {Request({0x66, 0x75}), 12, nullptr},
        {Request({0x66, 0x43}), 5, "instruction head is 6643"},
        // Register codes show their low byte, before the length test.
        {{0xFF, 0x4C, 0x4C}, -49, "instruction head is 4c"},
        {Request({0x12, 0x34}), -32, "instruction head is 1234"},
    };
    // One tag report is queued so the report poll has something to answer with.
    m_sim->WithState([](SModuleState& s) { s.newTagReports = {Bytes(6, 0x21)}; });
    for (const SCase& c : cases)
    {
        int result = 0;
        const std::string out = SendCaptured(c.request, result);
        EXPECT_EQ(result, c.expected) << out;
        if (c.line != nullptr)
        {
            EXPECT_TRUE(Has(out, c.line)) << out;
            // Each logged line is tagged SnifferSerial.
            EXPECT_TRUE(Has(out, "SnifferSerial")) << out;
        }
        else
        {
            EXPECT_FALSE(Has(out, "instruction head")) << out;
        }
    }
}

TEST_F(Mode1MasterLink, VersionRequestLogsEachStepAndEchoesTheBytes)
{
    // With form 9 the reply is 9 bytes long, and the log echoes them in unpadded lowercase hex.
    m_sim->WithState([](SModuleState& s) {
        s.versionForm = 9;
        s.version = {0xA1, 0x15, 0x53, 0x07, 0x01, 0x02};
    });
    int result = 0;
    std::string out = SendCaptured({0x67, 0x46, 0xAD}, result);
    EXPECT_EQ(result, 9);
    for (const char* line : {"Buffer is empty!", "Read 9 bytes from serial port!", "89 53 a1 15 53 7 1 2 ",
                             "current_frame_length = 9", "Frame head found!"})
    {
        EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
    }

    // Stale bytes are counted; a UWB module's 8 bytes are named so.
    m_sim->WithState([](SModuleState& s) { s.versionForm = 8; });
    // Three stale bytes already wait on the port; the link drains them before the request and logs
    // their count.
    m_sim->SendRaw({0x01, 0x02, 0x03});
    out = SendCaptured({0x67, 0x46, 0xAD}, result);
    EXPECT_EQ(result, 8);
    EXPECT_TRUE(Has(out, "Clear 3 words in read buffer!")) << out;
    EXPECT_TRUE(Has(out, "UWB current_frame_length = 8")) << out;

    // This scripted seven-byte reply is rejected with -24.
    m_sim->ScriptReply({0x89, 0x53, 0x41, 0x53, 0x05, 0x00, 0x00});
    out = SendCaptured({0x67, 0x46, 0xAD}, result);
    EXPECT_EQ(result, -24);
    EXPECT_TRUE(Has(out, "No Frame head found!")) << out;
}

TEST_F(Mode1MasterLink, VersionReplyIsJudgedOnTheBytesOfItsFirstLook)
{
    struct SCase
    {
        const char* what;
        int form;
        // Byte counts at which the module pauses its reply, so the link's first read sees only the
        // first piece.
        std::vector<size_t> split;
        int expected;
        Bytes shortVersion;
    };
    // The third case expects the second case's version bytes, so a rejected reply leaves
    // ModuleVersion as it was.
    const std::vector<SCase> cases = {
        {"1 byte, then 5", 6, {1}, 6, {0x41, 0x53, 0x05}},
        {"a 9-byte reply as 6, then 3", 9, {6}, 6, {0xA2, 0x15, 0x53}},
        {"2 bytes, then the rest", 6, {2}, -24, {0xA2, 0x15, 0x53}},
    };
    for (const SCase& c : cases)
    {
        m_sim->WithState([&](SModuleState& s) {
            s.versionForm = c.form;
            s.version = c.form == 9 ? Bytes{0xA2, 0x15, 0x53, 0x09, 0x00, 0x00} : Bytes{0x41, 0x53, 0x05};
        });
        // The link's first look finds the first piece alone.
        PaceNextReply(c.split);
        EXPECT_EQ(Send({0x67, 0x46, 0xAD}), c.expected) << c.what;
        EndPacing();
        EXPECT_EQ(Bytes(m_link.ModuleVersion(), m_link.ModuleVersion() + 3), c.shortVersion) << c.what;
        // What comes late is drained by the next request.
        EXPECT_EQ(Send(Request({0xFF, 0x47})), 2) << c.what;
    }
}

TEST_F(Mode1MasterLink, ClosedLinkWaitsLikeAnUnansweredRequestAndReopens)
{
    testing::internal::CaptureStdout();
    // The first Close releases the port and logs it; a second finds nothing open and returns -1.
    EXPECT_EQ(m_link.Close(), 0);
    EXPECT_TRUE(Has(testing::internal::GetCapturedStdout(), "Master Serial Close...!"));
    EXPECT_EQ(m_link.Close(), -1); // nothing held: nothing closed

    // Board waits are recorded until UsualWaits restores the normal handling.
    RecordWaits();
    m_sim->ClearRequests();
    EXPECT_EQ(Send(Request({0xFF, 0x47})), -46);
    EXPECT_EQ(m_waits, Waits(0, 10000, 15));
    EXPECT_EQ(Send(Request({0x66, 0x75})), -124);
    // The second request adds 151 waits to the first request's 15, making 166 in all.
    EXPECT_EQ(m_waits.size(), 15u + 1 + 150);
    // While closed, no request reaches the module.
    EXPECT_FALSE(m_sim->WaitForRequests(1, 30));
    UsualWaits();

    // Init reopens the port at 115200, after which the same request is answered again.
    ASSERT_EQ(m_link.Init(), 0);
    EXPECT_EQ(m_link.Baud(), 115200);
    EXPECT_EQ(Send(Request({0xFF, 0x47})), 2);
}

TEST(Mode1MasterLinkPort, MissingDeviceIsLoggedAndLeavesTheLinkClosed)
{
    BoardRoot board;
    // No serial device exists under this board root; the empty hook lets the failing open skip its
    // waits.
    CBoard::SetSleepHook([](uint32_t) {});
    CMasterSerial link;
    testing::internal::CaptureStdout();
    EXPECT_EQ(link.Init(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* line : {"Init Master serial start...", "Open serial failed!", "Set Parity Error!"})
    {
        EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
    }
    EXPECT_TRUE(Has(out, "InitSerial")) << out;
    // A failed Init leaves no descriptor held.
    EXPECT_EQ(link.Fd(), -1);
    CBoard::SetSleepHook(nullptr);
}

} // namespace

} // namespace kyvtest
