// The tool's write requests as the module receives them (the leading 0xFF
// stays with the tool), and the save and flag writes' own outcome lines.
#include "serialcfg/serialcfg_writes.h"
#include "tool_link_fixture.h"

#include <functional>
#include <sstream>

namespace kyvtest {
namespace {

using serialcfg::CParameterWrites;

// Writes go through the fixture's link and print their outcome lines into `m_out`. `m_out` is
// declared before `m_writes` so that it already exists when `m_writes` is built from it.
class ToolWritesTest : public ToolLinkTest
{
protected:
    std::ostringstream m_out;
    CParameterWrites m_writes{m_link, m_out};
};

TEST_F(ToolWritesTest, EachWriteFramesItsValue)
{
    struct SWrite
    {
        const char* what;
        std::function<int(CParameterWrites&)> write;
        Bytes frame; // as the tool builds it
    };
    // Input buffers for the array writes. `entry` is 24 bytes: 3, then A1 to B0, then 27 10,
    // zeros, and a final 1.
    const uint8_t classB[9] = {1, 3, 0x00, 0x3C, 0x01, 0x2C, 2, 0, 1};
    const uint8_t rpt[3] = {2, 8, 8};
    const uint8_t support[4] = {2, 1, 4, 0};
    uint8_t entry[24] = {3};
    for (int i = 1; i <= 16; ++i)
    {
        entry[i] = static_cast<uint8_t>(0xA0 + i);
    }
    entry[17] = 0x27;
    entry[18] = 0x10;
    entry[23] = 1;
    // The frame bytes come from the values: 300 is cut to 0x2C with sum 0x46+0x2C=0x72, -90
    // becomes 0xA6 with sum 0x148 kept as 0x48, and 1440 is sent as 05 A0 with sum 0x11F kept as
    // 0x1F.
    const SWrite cases[] = {
        {"base-station number 5", [](CParameterWrites& w) { return w.WriteLoraNumber(5); }, {0xFF, 0x46, 0x05, 0x4B}},
        {"a value cut to its byte", [](CParameterWrites& w) { return w.WriteLoraNumber(300); }, {0xFF, 0x46, 0x2C, 0x72}},
        {"GPS interval 300", [](CParameterWrites& w) { return w.WriteGPSActiveInterval(300); }, {0xFF, 0x74, 0x01, 0x2C, 0xA1}},
        {"directed frequencies 70, 80", [](CParameterWrites& w) { return w.WriteDirectFrequency(70, 80); },
         {0xFF, 0x56, 0x46, 0x50, 0xEC}},
        {"threshold -90", [](CParameterWrites& w) { return w.WriteSLchannelSwitchThreshold(-90); }, {0xFF, 0xA2, 0xA6, 0x48}},
        {"minimum report intervals", [&](CParameterWrites& w) { return w.WriteMinRptInterval(rpt); },
         {0xFF, 0x9E, 0x02, 0x08, 0x08, 0xB0}},
        {"class B parameters", [&](CParameterWrites& w) { return w.WriteClassNodeParameters(classB); },
         {0xFF, 0x60, 0x01, 0x03, 0x00, 0x3C, 0x01, 0x2C, 0x02, 0x00, 0x01, 0xD0}},
        {"support functions", [&](CParameterWrites& w) { return w.WriteDeviceSupportFunction(support); },
         {0xFF, 0x86, 0x02, 0x01, 0x04, 0x00, 0x8D}},
        {"white-list entry", [&](CParameterWrites& w) { return w.WriteBeaconWhiteList(entry); },
         Bytes{0xFF} + Summed(Bytes{0x64} + Bytes(entry, entry + 24))},
        {"central frequency 2", [](CParameterWrites& w) { return w.WriteCentralFrequency2(75); }, {0xFF, 0x62, 0x4B, 0xAD}},
        {"self-check interval", [](CParameterWrites& w) { return w.WriteSelfCheckInterval(1440); }, {0xFF, 0x7A, 0x05, 0xA0, 0x1F}},
        {"sync broadcast offset", [](CParameterWrites& w) { return w.WriteBeaconSignalTimeOffset(65535); },
         {0xFF, 0x8E, 0xFF, 0xFF, 0x8C}},
        {"network coverage mode", [](CParameterWrites& w) { return w.WriteLCNetWorkMode(2); }, {0xFF, 0x9C, 0x02, 0x9E}},
        {"access flag on", [](CParameterWrites& w) { return w.WriteOnOffFlag(1); }, {0x67, 0x47, 0x01, 0xAF}},
        {"logout off", [](CParameterWrites& w) { return w.WriteOutFlag(0); }, {0x67, 0x48, 0x00, 0xAF}},
        {"CW test channel 1", [](CParameterWrites& w) { return w.WriteCWCommand(0xD1); }, {0x67, 0xD1, 0x38}},
        {"save", [](CParameterWrites& w) { return w.WriteSave(); }, {0xFF, 0xFF, 0xFF}},
    };
    for (const SWrite& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_sim->ClearRequests();
        // No reply is scripted here, so a positive return relies on the simulator's own handlers
        // answering each write.
        EXPECT_GT(c.write(m_writes), 0);
        ASSERT_TRUE(m_sim->WaitForRequests(1, 2000));
        // Frames that begin with 0xFF lose that byte on the way, while the 0x67 flag frames arrive
        // whole.
        const Bytes wire = c.frame[0] == 0xFF ? Bytes(c.frame.begin() + 1, c.frame.end()) : c.frame;
        EXPECT_EQ(m_sim->Requests().front().bytes, wire);
    }
}

TEST_F(ToolWritesTest, SaveAndFlagWritesReportTheirOutcome)
{
    // The separator printed after each outcome line: a newline, then 111 stars between pipes, then
    // a newline.
    const std::string bar = "\n|" + std::string(111, '*') + "|\n";
    // The first save and flag write succeed on the default replies, the scripted 54 00 makes the
    // save fail with -80, and the withheld reply makes the logout time out with -82 while
    // RecordWaits keeps the timeout from sleeping.
    EXPECT_GT(m_writes.WriteSave(), 0);
    EXPECT_GT(m_writes.WriteOnOffFlag(5), 0);
    m_sim->ScriptReply({0x54, 0x00});
    EXPECT_EQ(m_writes.WriteSave(), -80);
    kyvsim::SReplyFault silent;
    silent.withhold = true;
    m_sim->SetFault(silent, 1);
    RecordWaits();
    EXPECT_EQ(m_writes.WriteOutFlag(1), -82);
    // Four outcome lines in call order, each followed by the separator. The two failure lines also
    // carry the return code.
    EXPECT_EQ(m_out.str(), "|  保存配置成功!" + bar + "|  配置成功!" + bar + "|  保存配置失败！ ret = -80" + bar +
                               "|  配置失败！ ret = -82" + bar);
}

} // namespace
} // namespace kyvtest
