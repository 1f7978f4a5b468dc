// Heartbeats, acknowledgements, final and module data results, the downlink
// acknowledgement and the module command records, byte for byte.
#include "configurator/config_protocol_fixture.h"

#include "data_container/control_paras.h"
#include "server/server_payloads.h"

#include <gtest/gtest.h>

#include <functional>

namespace kyvtest {
namespace {

// Returns the last count bytes, or an empty vector when the frame is shorter, so a short frame
// fails the comparison instead of being read out of range. For example, a 20-byte frame with count
// 10 gives bytes 10 to 19.
Bytes Tail(const Bytes& frame, size_t count)
{
    return count <= frame.size() ? Bytes(frame.end() - static_cast<long>(count), frame.end()) : Bytes();
}

class ConfigFramesTest : public ConfigProtocolTest
{
protected:
    // Runs after the base setup, which leaves send protocol 21 and the plain-form version. It then
    // sets auto-or-normal mode to 1 and stores the pass-through version bytes that the framed
    // heartbeat payload carries.
    void SetUp() override
    {
        ConfigProtocolTest::SetUp();
        CParametersConfig* config = CParametersConfig::GetInstance();
        config->EditActive([](CParameterKyvLora& set) {
            set.m_autoOrNormalMode = 1;
            set.m_autoOrNormalModeRaw = 1;
        });
        // These three bytes come back in the framed heartbeat payload right after 0x17 and the
        // send protocol 21.
        const unsigned char through[3] = {0x0F, 0x2B, 0x01};
        CaptureOutput([&] { config->SetApSendThroughVersionLow(through); });
    }
};

TEST_F(ConfigFramesTest, HeartbeatsOfTheThreeForms)
{
    // Classic: old versions from the store, VelkV2 marked at byte 9.
    CaptureOutput([] { CParametersConfig::GetInstance()->SetSoftWareVersion(0x62, 0x53, 0x05); });
    // Below send protocol 19 the classic heartbeat is built from the old versions set just above.
    UseSendProtocol(18);
    const Bytes classic = Built([&](char* out, int& len) { m_protocol->GetHeart(out, len); });
    unsigned char hw[2];
    unsigned char sw[4];
    CParametersConfig::GetInstance()->GetHardwareVersion(hw);
    CParametersConfig::GetInstance()->GetSoftWareVersion(sw);
    // Classic layout: the 49 26 mark, the gateway MAC, code D1, 01 at byte 9 for the 0x62 hardware
    // byte, then 00 0C. 0x0C = 12 counts the bytes that follow: 2 hardware, 4 software, 4 LAN,
    // then 10 and 0.
    Bytes expected = {0x49, 0x26, 0x02, 0x4B, 0x59, 0x56, 0x00, 0x02, 0xD1, 0x01, 0x00, 0x0C};
    expected.insert(expected.end(), hw, hw + 2);
    expected.insert(expected.end(), sw, sw + 4);
    // The LAN address and the 10 are the values given to Init in the fixture setup.
    expected.insert(expected.end(), {192, 168, 1, 20, 10, 0x00});
    EXPECT_EQ(classic, expected);

    // New form: byte 15 stays 0 for the VelkV2 model too.
    const unsigned char velk[6] = {0x62, 0x53, 20, 1, 7, 8};
    UseSoftwareVersion(velk);
    UseSendProtocol(20);
    const Bytes form = Built([&](char* out, int& len) { m_protocol->GetHeartNew(out, len); });
    unsigned char hwNew[3];
    unsigned char swNew[6];
    CParametersConfig::GetInstance()->GetHardwareVersionNew(hwNew);
    CParametersConfig::GetInstance()->GetSoftWareVersionNew(swNew);
    // New form: send protocol 20 at byte 7, and 0x1D = 29, which is the 34-byte frame less its
    // first five bytes. 0x10 = 16 counts the 3 hardware, 6 software and 7 trailing bytes.
    expected = {0x19, 0x18, 0x00, 0x00, 0x1D, 0x49, 0x27, 20, 0x02, 0x4B, 0x59, 0x56, 0x00, 0x02, 0xD1, 0x00,
                0x00, 0x10};
    expected.insert(expected.end(), hwNew, hwNew + 3);
    expected.insert(expected.end(), swNew, swNew + 6);
    expected.insert(expected.end(), {192, 168, 1, 20, 10, 20, 1});
    EXPECT_EQ(form, expected);

    // Framed, both header forms: the payload reads the same.
    UseSendProtocol(21);
    // The same payload is checked under both header forms; only the header length and the flags
    // change.
    for (const unsigned char* version : {kPlainFormVersion, kMacFormVersion})
    {
        UseSoftwareVersion(version);
        const bool macForm = version == kMacFormVersion;
        const Bytes framed = Built([&](char* out, int& len) { m_protocol->GetHeartThrough(out, len); });
        // The MAC form is 8 bytes longer (49 against 41), which is the same gap as the 27 against
        // 19 code offset in the other framed tests.
        ASSERT_EQ(framed.size(), macForm ? 49u : 41u);
        const kyvsim::Packet packet = Decode(framed);
        // The MAC form adds 0x20 to the flags byte, giving 0x60 where the plain form gives 0x40.
        EXPECT_EQ(packet.flags, macForm ? 0x60 : 0x40);
        EXPECT_EQ(packet.code, 0x03);
        EXPECT_EQ(packet.kind, 0x00);
        EXPECT_EQ(packet.version, 0x01);
        unsigned char lan[4];
        CParametersConfig::GetInstance()->GetLanIp(lan);
        // 0x15 is version[2] (21), and version[3] differs between the two forms. The send protocol
        // 21 follows 0x17, then the pass-through bytes from SetUp, the LAN address, and 10, 1.
        Bytes payload = {0x00, 0x03, 0x41, 0x53, 0x15, version[3], 0x07, 0x08, 0x17, 21, 0x0F, 0x2B, 0x01};
        payload.insert(payload.end(), lan, lan + 4);
        payload.insert(payload.end(), {10, 1});
        EXPECT_EQ(packet.payload, payload);
    }
}

TEST_F(ConfigFramesTest, AcknowledgementSubCodesAndForms)
{
    struct Case
    {
        int kind;
        bool velk;
        unsigned char version;
        size_t length;
        unsigned char subCode;
    };
    // Each case gives kind, 0x62 hardware byte, send protocol, expected length and sub-code. A
    // length of 20 is the classic form with its code at byte 8, and 26 is the new form with its
    // code at byte 14. At protocol 20 a VelkV2 build stays classic while any other build uses the
    // new form.
    const Case cases[] = {
        {20, false, 18, 20, 7}, {20, false, 19, 26, 7}, {20, true, 20, 20, 0}, {49, true, 20, 20, 19},
        {49, false, 20, 26, 19}, {44, true, 18, 20, 7},  {44, false, 18, 20, 0}, {21, true, 18, 20, 3},
        {21, false, 18, 20, 4}, {55, false, 19, 26, 23}, {0, false, 19, 26, 0},  {31, false, 18, 20, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.velk ? " velk" : "") + " v" + std::to_string(c.version));
        const unsigned char version[6] = {static_cast<unsigned char>(c.velk ? 0x62 : 0x41), 0x53, 20, 1, 7, 8};
        UseSoftwareVersion(version);
        // InitVersion runs at 19 so the object reads the new-form versions, whose byte 0 decides
        // VelkV2. The case's protocol is set only afterwards and changes the form the builders
        // produce.
        UseSendProtocol(19);
        m_protocol->InitVersion();
        UseSendProtocol(c.version);
        // 0xD4 is built by GetAck and 0xD5 by GetNack; both carry the same sub-code for a kind.
        for (unsigned char code : {0xD4, 0xD5})
        {
            const Bytes frame = Built([&](char* out, int& len) {
                code == 0xD4 ? m_protocol->GetAck(c.kind, out, len) : m_protocol->GetNack(c.kind, out, len);
            });
            ASSERT_EQ(frame.size(), c.length);
            const size_t at = c.length == 20 ? 8 : 14;
            EXPECT_EQ(frame[at], code);
            EXPECT_EQ(frame[at + 1], c.subCode);
            // Every acknowledgement, in either form, ends in 00 08 followed by eight zero bytes.
            EXPECT_EQ(Tail(frame, 10), (Bytes{0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}));
            if (c.length == 26)
            {
                // 0x15 = 21 is the 26-byte frame less its first five bytes, the same rule as 0x1D
                // in the heartbeat.
                EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8),
                          (Bytes{0x19, 0x18, 0x00, 0x00, 0x15, 0x49, 0x27, c.version}));
            }
            else
            {
                EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 2), (Bytes{0x49, 0x26}));
            }
        }
    }
}

TEST_F(ConfigFramesTest, FinalResults)
{
    struct Case
    {
        int kind;
        unsigned char selector;
        bool ok;
        Bytes tail;
    };
    // Tail byte 0 is the result code for the kind. For every kind but 67, tail byte 3 echoes the
    // selector and byte 4 is 1 when ok; kind 67 gives a five-byte tail.
    const Case cases[] = {
        {67, 0, true, {0x66, 0x02, 0x01, 0x01, 0x00}},
        {57, 1, false, {0x53, 0x02, 0x01, 0x01, 0x00, 0x00}},
        {58, 0, true, {0x54, 0x02, 0x01, 0x00, 0x01, 0x00}},
        {60, 0, true, {0x56, 0x02, 0x01, 0x00, 0x01, 0x00}},
        {61, 1, true, {0x57, 0x02, 0x01, 0x01, 0x01, 0x00}},
        {62, 0, false, {0x60, 0x02, 0x01, 0x00, 0x00, 0x00}},
        {63, 1, true, {0x61, 0x02, 0x01, 0x01, 0x01, 0x00}},
        {59, 1, false, {0x55, 0x02, 0x01, 0x01, 0x00, 0x00}},
    };
    for (const unsigned char* version : {kPlainFormVersion, kMacFormVersion})
    {
        UseSoftwareVersion(version);
        m_protocol->InitVersion();
        // Header length before the result: 27 in the MAC form and 19 in the plain form.
        const size_t head = version == kMacFormVersion ? 27 : 19;
        for (const Case& c : cases)
        {
            SCOPED_TRACE("kind " + std::to_string(c.kind));
            const Bytes frame =
                Built([&](char* out, int& len) { m_protocol->GetThroughAck(c.kind, out, len, c.selector, c.ok); });
            EXPECT_EQ(frame.size(), head + c.tail.size());
            EXPECT_EQ(Tail(frame, c.tail.size()), c.tail);
            // Results carry 0x80 in the flags byte, and the MAC form adds 0x20 to give 0xA0.
            EXPECT_EQ(frame[17], head == 27 ? 0xA0 : 0x80);
        }
    }
    // A kind without a result code builds nothing and draws no number.
    const uint64_t before = m_protocol->NextSequence(CConfigProtocol::Counter::Uplink);
    // NextSequence itself draws a number. If kind 51 had drawn one too, the second draw would be
    // before + 2.
    EXPECT_TRUE(Built([&](char* out, int& len) { EXPECT_EQ(m_protocol->GetThroughAck(51, out, len, 0, false), -1); })
                    .empty());
    EXPECT_EQ(m_protocol->NextSequence(CConfigProtocol::Counter::Uplink), before + 1);
}

TEST_F(ConfigFramesTest, ModuleDataResults)
{
    // The state 0x31 and the count 4 are the values that appear in the command-result tail.
    CParametersConfig::GetInstance()->EditActive([](CParameterKyvLora& set) {
        set.m_2640CommandConfigState = 0x31;
        set.m_restZibCommandCount = 4;
        set.m_restZibCommandCountRaw = 4;
    });
    Bytes command(12);
    for (size_t i = 0; i < command.size(); ++i)
    {
        command[i] = static_cast<unsigned char>(0xA0 + i);
    }
    Bytes report(80);
    for (size_t i = 0; i < report.size(); ++i)
    {
        report[i] = static_cast<unsigned char>(i);
    }
    const Bytes fromCommand = Built([&](char* out, int& len) {
        m_protocol->GetThroughAck1Frame(59, command.data(), static_cast<int>(command.size()), out, len, 1, true);
    });
    // 19 plain-form header bytes plus a 13-byte tail.
    ASSERT_EQ(fromCommand.size(), 19u + 13u);
    const int state = CParametersConfig::GetInstance()->GetKyvLora2640CommandConfigState();
    // Kind 59 copies command bytes 2 to 5 (A2 to A5) and byte 9 (A9), then adds the stored state,
    // the count 4, and 01 00.
    EXPECT_EQ(Tail(fromCommand, 13), (Bytes{0x55, 0x02, 0x01, 0x01, 0xA2, 0xA3, 0xA4, 0xA5, 0xA9,
                                           static_cast<unsigned char>(state), 0x04, 0x01, 0x00}));
    const Bytes fromReport = Built([&](char* out, int& len) {
        m_protocol->GetThroughAck1Frame(68, report.data(), static_cast<int>(report.size()), out, len, 0, false);
    });
    ASSERT_EQ(fromReport.size(), 19u + 12u);
    // Kind 68 copies report bytes 7 to 10 and byte 72, so a report needs at least 73 bytes.
    EXPECT_EQ(Tail(fromReport, 12), (Bytes{0x55, 0x03, 0x01, 0x00, 7, 8, 9, 10, 72, 0x01, 0x00, 0x00}));
    // Records too short for the bytes they must give, and other kinds.
    int length = 5;
    char out[64];
    // A 9-byte command cannot supply byte 9. The call gives -1 and sets the length to 0.
    EXPECT_EQ(m_protocol->GetThroughAck1Frame(59, command.data(), 9, out, length, 0, true), -1);
    EXPECT_EQ(length, 0);
    // A 72-byte report lacks byte 72, so it is rejected.
    EXPECT_EQ(m_protocol->GetThroughAck1Frame(68, report.data(), 72, out, length, 0, true), -1);
    // Kind 57 has no module-data result here, even with enough bytes.
    EXPECT_EQ(m_protocol->GetThroughAck1Frame(57, report.data(), 80, out, length, 0, true), -1);
}

// A MAC command frame: 67 A2 n, then n - 4 command bytes, then the sum.
Bytes MacCommandFrame(int n)
{
    Bytes frame(static_cast<size_t>(n));
    frame[0] = 0x67;
    frame[1] = 0xA2;
    // Byte 2 holds the declared length. From byte 3 on each byte holds its own index, so a copied
    // slice shows which offsets were taken.
    frame[2] = static_cast<unsigned char>(n);
    for (int i = 3; i < n; ++i)
    {
        frame[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    }
    return frame;
}

TEST_F(ConfigFramesTest, DownlinkAcknowledgementBounds)
{
    const Bytes twenty = MacCommandFrame(20);
    std::string output = CaptureOutput([&] { EXPECT_EQ(m_protocol->TxDownLinkDatasAck(twenty.data(), 20, 2, 1), 0); });
    std::vector<Bytes> sent = TakeSendQueue();
    ASSERT_EQ(sent.size(), 1u);
    // 33 = 20 + 13, the plain-form overhead.
    ASSERT_EQ(sent[0].size(), 33u);
    Bytes tail = {0x63, 0x01, 0x01, 0x02};
    // For a 20-byte command, the tail is 63 01 01 02 followed by command bytes 9 to 18.
    tail.insert(tail.end(), twenty.begin() + 9, twenty.begin() + 19);
    EXPECT_EQ(Tail(sent[0], tail.size()), tail);
    EXPECT_NE(output.find("<DEBUG>\t<Configurator>\tThrough TxDownLinkDatasAck push back send datas: 33\t1918"),
              std::string::npos);

    struct Case
    {
        int n;
        int recordLength;
        bool macForm;
        int result;
    };
    // 115 + 13 and 107 + 21 both come to 128 bytes, the largest frame accepted in either form. A
    // declared length of 9, a record shorter than its declared length, and a 2-byte record are
    // each rejected with nothing queued.
    const Case cases[] = {{10, 10, false, 0},   {9, 20, false, -1},   {115, 115, false, 0}, {116, 116, false, -1},
                          {107, 107, true, 0},  {108, 108, true, -1}, {30, 29, false, -1},  {20, 2, false, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("n " + std::to_string(c.n));
        UseSoftwareVersion(c.macForm ? kMacFormVersion : kPlainFormVersion);
        m_protocol->InitVersion();
        const Bytes record = MacCommandFrame(c.n);
        CaptureOutput([&] { EXPECT_EQ(m_protocol->TxDownLinkDatasAck(record.data(), c.recordLength, 1, 2), c.result); });
        sent = TakeSendQueue();
        ASSERT_EQ(sent.size(), c.result == 0 ? 1u : 0u);
        if (c.result == 0)
        {
            // The queued frame is the command length plus 13 bytes, or plus 21 in the MAC form.
            EXPECT_EQ(sent[0].size(), static_cast<size_t>(c.n + (c.macForm ? 21 : 13)));
        }
    }
}

TEST_F(ConfigFramesTest, ModuleCommandRecords)
{
    struct Case
    {
        const char* name;
        std::function<int()> queue;
        bool slave;
        int kind;
        Bytes frame;
        const char* line;
    };
    // These nine bytes go into the slave time frame right after 67 A5, followed by 00 01 8D.
    const unsigned char time[9] = {0x00, 0x00, 0x00, 0x01, 0x7F, 0x00, 0x00, 0x00, 0x00};
    const std::vector<Case> cases = {
        {"status", [&] { return m_protocol->GetKYVStatus(); }, false, 51, {0x66, 0x6D, 0xD3},
         "<DEBUG>\t<Configurator>\tGetKYVStatus Push back receive KYV-Lora datas:666DD3\n"},
        {"status slave", [&] { return m_protocol->GetKYVStatusThrough(); }, true, 51, {0x66, 0x6D, 0xD3},
         "<DEBUG>\t<Configurator>\tGetKYVStatusSlave Push back receive KYV-Lora datas:666DD3\n"},
        {"master time", [&] { return m_protocol->GetMasterSyncTimeStamp(); }, false, 65, {0x67, 0xA4, 0x0B},
         "<DEBUG>\t<Configurator>\tGetKYVStatus Push back receive KYV-Lora datas:67A40B\n"},
        {"slave time", [&] { return m_protocol->SetSlaveSyncTimeStamp(time); }, true, 66,
         {0x67, 0xA5, 0x00, 0x00, 0x00, 0x01, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x8D},
         "<DEBUG>\t<Configurator>\tGetKYVStatusSlave Push back receive KYV-Lora datas:67A500\n"},
        {"radio off", [&] { return m_protocol->CloseOrOpenKYV2640(4); }, false, 41, {0x67, 0x47, 0x04, 0xB2},
         "<DEBUG>\t<Configurator>\tClose Or Open Push back KYV-Lora datas:674704B2\n"},
        {"radio on", [&] { return m_protocol->CloseOrOpenKYV2640(5); }, false, 41, {0x67, 0x47, 0x05, 0xB3},
         "<DEBUG>\t<Configurator>\tClose Or Open Push back KYV-Lora datas:674705B3\n"},
        {"slave radio on", [&] { return m_protocol->CloseOrOpenKYV2640Through(5); }, true, 41,
         {0x67, 0x47, 0x05, 0xB3}, "<DEBUG>\t<Configurator>\tSlave Close Or Open Push back KYV-Lora datas:674705B3\n"},
    };
    // A slave that is not served gets no record: one warning line instead,
    // and no result, as none of these kinds has one in the framed form.
    for (bool served : {true, false})
    {
        ServeSlave(served);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (served ? "" : ", slave not served"));
            // Master records are always queued; slave records are queued only when four channels
            // are set.
            const bool queued = served || !c.slave;
            int result = -1;
            EXPECT_EQ(CaptureOutput([&] { result = c.queue(); }),
                      queued ? std::string(c.line)
                             : "<WARN>\t<Configurator>\tSlave module not served: record of kind " +
                                   std::to_string(c.kind) + " dropped\n");
            EXPECT_EQ(result, 0);
            // Each record goes to its own side's queue only, and nothing reaches the pass-through
            // send queue.
            const std::vector<QueuedRecord> other = TakeRecords(!c.slave);
            const std::vector<QueuedRecord> mine = TakeRecords(c.slave);
            EXPECT_TRUE(other.empty());
            EXPECT_TRUE(TakeSendQueue(true).empty());
            ASSERT_EQ(mine.size(), queued ? 1u : 0u);
            if (queued)
            {
                EXPECT_EQ(mine[0].kind, c.kind);
                // A record carries its frame only in the list for its own side; the other list
                // stays empty.
                EXPECT_EQ(c.slave ? mine[0].slave : mine[0].master, std::vector<Bytes>{c.frame});
                EXPECT_TRUE((c.slave ? mine[0].master : mine[0].slave).empty());
            }
        }
    }
}

} // namespace
} // namespace kyvtest
