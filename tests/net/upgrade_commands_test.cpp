// The server's upgrade commands on the MQTT stack: 0x66 fetches the
// gateway's software by HTTP and installs it through the board's installers,
// 0x60 fetches a radio image and hands it to the radio side; every file that
// is short, oversized, of the wrong sum or not for this board is refused with
// the failure acknowledgement and nothing installed. Acknowledgements 5 and 6
// carry the file in the packet.
#include "net/http_test_server.h"
#include "net/lan_fixture.h"
#include "net/server_fixture.h"

#include "kyv_lora/firmware/upgrade_files.h"
#include "net/net_interface/http_download/HttpDownload.h"
#include "server/upgrade_payloads.h"
#include "support/upgrade_board.h"

#include <gmock/gmock.h>

#include <algorithm>

using kyvsim::Bytes;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class UpgradeCommandTest : public kyvtest::ServerProtocolTest
{
protected:
    void SetUp() override
    {
        ServerProtocolTest::SetUp();
        kyvtest::PrepareUpgradeBoard(m_root);
        HttpDownload::GetInstance()->SetTimeouts(2000, 2000);
        StatusManager::GetInstance()->setBootloaderFlag(false);
        m_root.ClearCalls();
    }
    void TearDown() override { StatusManager::GetInstance()->setBootloaderFlag(false); }

    // The server answers the next GET with this body (status 200 unless given).
    void Serve(const Bytes& body, int status = 200, size_t sent = SIZE_MAX)
    {
        const std::string text(body.begin(), body.begin() + static_cast<long>(std::min(sent, body.size())));
        m_http.SetAnswer({{kyvtest::HttpTestServer::Header(status, body.size()), text}, 0, false});
    }

    kyvsim::UpgradeCommand Command(const Bytes& file, uint32_t length = 0)
    {
        kyvsim::UpgradeCommand command;
        command.fileName = "fw_2026";
        command.md5 = kyvsim::Md5Hex(file);
        command.fileLength = length != 0 ? length : static_cast<uint32_t>(file.size());
        command.host = "127.0.0.1";
        command.port = static_cast<uint16_t>(m_http.Port());
        return command;
    }

    void Send(unsigned char code, const Bytes& payload, unsigned char kind = 0, unsigned char version = 1)
    {
        kyvsim::Packet packet = kyvsim::MakeServerPacket(code, kind, payload, 0);
        packet.version = version;
        Receive(packet);
    }

    std::vector<kyvsim::Packet> Packets()
    {
        std::vector<kyvsim::Packet> packets;
        for (const kyvtest::SentPacket& sent : Sent())
        {
            kyvsim::Packet packet;
            std::string error;
            EXPECT_TRUE(Codec().Decode(sent.bytes, packet, error)) << error;
            packets.push_back(packet);
        }
        return packets;
    }

    static void ExpectFailureAck(const kyvsim::Packet& packet, unsigned char code, const std::string& reason)
    {
        kyvsim::AsyncAck ack;
        std::string error;
        ASSERT_TRUE(kyvsim::DecodeAsyncAck(packet, ack, error)) << error;
        EXPECT_EQ(packet.code, code);
        EXPECT_EQ(ack.result, 0);
        EXPECT_EQ(std::string(ack.text.begin(), ack.text.end()), reason);
    }

    // The immediate reply, then (when `failed`) the failure acknowledgement
    // with that reason text.
    void ExpectAnswers(unsigned char code, bool failed, const std::string& reason = "")
    {
        const std::vector<kyvsim::Packet> packets = Packets();
        ASSERT_EQ(packets.size(), failed ? 2u : 1u);
        EXPECT_EQ(packets[0].code, code);
        EXPECT_EQ(packets[0].kind, kyvsim::kKindReply);
        EXPECT_TRUE(packets[0].payload.empty());
        if (failed)
        {
            ExpectFailureAck(packets[1], code, reason);
        }
    }

    // Only the failure acknowledgement (the server's own acknowledgements get no reply).
    void ExpectFailureOnly(unsigned char code, const std::string& reason = "")
    {
        const std::vector<kyvsim::Packet> packets = Packets();
        ASSERT_EQ(packets.size(), 1u);
        ExpectFailureAck(packets[0], code, reason);
    }

    std::vector<CControlParas*> MasterRecords()
    {
        std::vector<CControlParas*> records;
        CControlParas* record = nullptr;
        while (CAsynchronousSendQueue::GetInstance()->GetFrontRecvKyvLora(record) == 0)
        {
            records.push_back(record);
        }
        return records;
    }

    bool Called(const std::string& call) const
    {
        const std::vector<std::string> calls = m_root.Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    bool Installed() const { return kyvtest::UpgradeInstalled(m_root); }
    std::string StepLog() const { return kyvtest::UpgradeStepLog(m_root); }
    std::string Uci() const { return m_root.ReadFile("/etc/config/system"); }

    kyvtest::HttpTestServer m_http;
};

TEST_F(UpgradeCommandTest, GatewayImageAndPackageAreInstalledAfterTheirChecks)
{
    const Bytes image = kyvtest::GatewayImage();
    Serve(image);
    kyvsim::UpgradeCommand command = Command(image);
    command.md5 = kyvtest::UpperText(command.md5); // the sum compares in either case
    Send(0x66, kyvsim::GatewayUpgradePayload(command));
    ExpectAnswers(0x66, false);
    ASSERT_EQ(m_http.Requests().size(), 1u);
    EXPECT_THAT(m_http.Requests()[0], HasSubstr("GET /mordu/fw_2026.bin HTTP/1.1"));
    EXPECT_TRUE(m_root.ReadFile("/tmp/ZelmorApUpGrade.bin") == std::string(image.begin(), image.end()));
    EXPECT_THAT(Uci(), HasSubstr(kyvtest::UciLine("SysUpgrade", "1")));
    const std::vector<std::string> calls = m_root.Calls();
    const auto kill = std::find(calls.begin(), calls.end(), "kill_watchdog.sh");
    const auto flash = std::find(calls.begin(), calls.end(),
                                 "sysupgrade -v -n " + m_root.Path("/tmp/ZelmorApUpGrade.bin"));
    ASSERT_NE(kill, calls.end());
    ASSERT_NE(flash, calls.end()) << ::testing::PrintToString(calls);
    EXPECT_LT(kill - calls.begin(), flash - calls.begin());
    EXPECT_THAT(StepLog(), HasSubstr("Info AP Upgrade step 4 Receive all check md5 ok, do AP upgrade!\n"));
    // The board is expected to restart: the flag stays up.
    EXPECT_TRUE(StatusManager::GetInstance()->getBootloaderFlag());

    // Package flag 2 is a package: its own path, file, step and installer.
    m_root.ClearCalls();
    m_root.WriteFile("/tmp/upgrade/stale", "x");
    const Bytes archive(3000, 0x42);
    Serve(archive);
    command = Command(archive);
    command.packageFlag = 2;
    Send(0x66, kyvsim::GatewayUpgradePayload(command));
    ExpectAnswers(0x66, false);
    EXPECT_THAT(m_http.Requests().back(), HasSubstr("GET /mordu/fw_2026.tar HTTP/1.1"));
    EXPECT_FALSE(m_root.Exists("/tmp/upgrade/stale"));
    EXPECT_EQ(m_root.ReadFile("/tmp/upgrade/zelmor_kyv.tar"), std::string(archive.begin(), archive.end()));
    EXPECT_THAT(Uci(), HasSubstr(kyvtest::UciLine("SysUpgrade", "2")));
    EXPECT_TRUE(Called("upgrade_ap_software.sh"));
    EXPECT_FALSE(Called("kill_watchdog.sh"));
}

TEST_F(UpgradeCommandTest, GatewayFilesThatFailTheirChecksInstallNothing)
{
    struct SCase
    {
        const char* name;
        Bytes served;       // what the server has
        int status;
        size_t sent;        // bytes of it sent before the server closes
        Bytes announced;    // what the command describes (sum and length)
        uint32_t length;    // 0: the announced file's size
        std::string reason; // of the failure acknowledgement
        const char* step;   // step log line, or null
    };
    const Bytes image = kyvtest::GatewayImage();
    Bytes other = image;
    other[100] ^= 1;
    const SCase cases[] = {
        {"wrong sum", other, 200, SIZE_MAX, image, 0, "", "Info CC2640 Upgrade step 4 Receive all check md5 failed!"},
        {"short body", image, 200, 1000, image, 0, "", nullptr},
        {"not found", image, 404, SIZE_MAX, image, 0, "", nullptr},
        {"oversized length", image, 200, SIZE_MAX, image, 16u * 1024u * 1024u + 1u, "", nullptr},
        {"no maker word", kyvtest::GatewayImage("Other wq 0032"), 200, SIZE_MAX, kyvtest::GatewayImage("Other wq 0032"), 0,
         "Hardware error", "FoolProofTool deviceType error failed!"},
        {"another model", kyvtest::GatewayImage("Zelmor xy 0032"), 200, SIZE_MAX, kyvtest::GatewayImage("Zelmor xy 0032"), 0,
         "Hardware error", "FoolProofTool deviceType error failed!"},
        {"another flash size", kyvtest::GatewayImage("Zelmor wq 0008"), 200, SIZE_MAX, kyvtest::GatewayImage("Zelmor wq 0008"), 0,
         "flash error", "FoolProofTool flash error failed!"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_root.ClearCalls();
        m_root.WriteFile("/tmp/upgrade.txt", "");
        const size_t requests = m_http.Requests().size();
        Serve(c.served, c.status, c.sent);
        Send(0x66, kyvsim::GatewayUpgradePayload(Command(c.announced, c.length)));
        ExpectAnswers(0x66, true, c.reason);
        EXPECT_FALSE(Installed());
        EXPECT_FALSE(StatusManager::GetInstance()->getBootloaderFlag());
        EXPECT_THAT(Uci(), Not(HasSubstr("SysUpgrade")));
        if (c.step != nullptr)
        {
            EXPECT_THAT(StepLog(), HasSubstr(std::string(c.step) + "\n"));
        }
        else
        {
            EXPECT_THAT(StepLog(), Not(HasSubstr("step 4")));
        }
        // An oversized length is refused before anything is fetched.
        EXPECT_EQ(m_http.Requests().size(), requests + (c.length != 0 ? 0u : 1u));
    }
}

TEST_F(UpgradeCommandTest, RadioImageIsQueuedForTheRadioSideOnlyWhenWholeAndRight)
{
    const Bytes image = kyvtest::RadioImage();
    Serve(image);
    Send(0x60, kyvsim::RadioUpgradePayload(Command(image)));
    ExpectAnswers(0x60, false);
    EXPECT_THAT(m_http.Requests().back(), HasSubstr("GET /mordu/fw_2026.bin HTTP/1.1"));
    EXPECT_TRUE(m_root.ReadFile("/home/zelmor_kyv/cc2640_bin/bootloader.bin") == std::string(image.begin(), image.end()));
    std::vector<CControlParas*> records = MasterRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->m_type, RECORD_RADIO_DOWNLOAD);
    ASSERT_EQ(records[0]->m_masterFrames.size(), 1u);
    EXPECT_EQ(records[0]->m_masterFrames[0], (std::vector<unsigned char>{0xFD, 0xFD, 0xFA}));
    delete records[0];
    EXPECT_TRUE(StatusManager::GetInstance()->getBootloaderFlag());
    EXPECT_THAT(StepLog(), HasSubstr("Info CC2640 Upgrade step 4 Receive all check md5 ok, do CC2640 upgrade!\n"));

    struct SCase
    {
        const char* name;
        Bytes served;
        int status;
        Bytes announced;
        uint32_t length;
        std::string reason;
        const char* step;
        bool fetched;
    };
    Bytes other = image;
    other[5] ^= 1;
    const SCase cases[] = {
        {"wrong sum", other, 200, image, 0, "", "Info CC2640 Upgrade step 4 Receive all check md5 failed!", true},
        {"not found", image, 404, image, 0, "", "get File failed!", true},
        {"one byte short", kyvtest::RadioImage(131071), 200, kyvtest::RadioImage(131071), 0, "Hardware error",
         "FoolProofTool deviceType error failed!", false},
        {"one byte over", kyvtest::RadioImage(131073), 200, kyvtest::RadioImage(131073), 0, "Hardware error",
         "FoolProofTool deviceType error failed!", false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_root.WriteFile("/tmp/upgrade.txt", "");
        const size_t requests = m_http.Requests().size();
        Serve(c.served, c.status);
        Send(0x60, kyvsim::RadioUpgradePayload(Command(c.announced, c.length)));
        ExpectAnswers(0x60, true, c.reason);
        EXPECT_TRUE(MasterRecords().empty());
        EXPECT_FALSE(StatusManager::GetInstance()->getBootloaderFlag());
        EXPECT_THAT(StepLog(), HasSubstr(std::string(c.step) + "\n"));
        EXPECT_EQ(m_http.Requests().size(), requests + (c.fetched ? 1u : 0u));
    }
}

TEST_F(UpgradeCommandTest, KindVersionAndLengthGates)
{
    const Bytes image = kyvtest::GatewayImage();
    const Bytes payload = kyvsim::GatewayUpgradePayload(Command(image));
    // Wrong kind or version: no reply, nothing fetched.
    Send(0x66, payload, 1);
    Send(0x60, kyvsim::RadioUpgradePayload(Command(kyvtest::RadioImage())), 0, 2);
    EXPECT_TRUE(Packets().empty());
    // 63 payload bytes: the reply alone; the 0x66 reply's flag is cleared again.
    Send(0x66, Bytes(payload.begin(), payload.begin() + 63));
    ExpectAnswers(0x66, false);
    EXPECT_FALSE(StatusManager::GetInstance()->getBootloaderFlag());
    Send(0x60, Bytes(63, 0));
    ExpectAnswers(0x60, false);
    EXPECT_FALSE(StatusManager::GetInstance()->getBootloaderFlag());
    EXPECT_TRUE(m_http.Requests().empty());
    // 64 bytes are acted on: the fields past them read as zero (no length, no server).
    Send(0x60, Bytes(64, 0));
    ExpectAnswers(0x60, true, "Hardware error");
}

TEST_F(UpgradeCommandTest, FilesCarriedInAcknowledgements)
{
    // The last 0x66 named a package and its sum.
    const Bytes archive(900, 0x17);
    kyvsim::UpgradeCommand command = Command(archive);
    command.packageFlag = 1;
    command.port = 1; // nothing listens: the fetch fails
    Send(0x66, kyvsim::GatewayUpgradePayload(command));
    ExpectAnswers(0x66, true);
    m_root.ClearCalls();

    // Data flag 0: nothing happens.
    Send(0x06, kyvsim::CarriedFilePayload(0, archive), 1);
    EXPECT_TRUE(Packets().empty());
    // A length past the packet's bytes is refused and writes nothing.
    Send(0x06, kyvsim::CarriedFilePayload(1, archive, 901), 1);
    ExpectFailureOnly(0x66);
    EXPECT_FALSE(m_root.Exists("/tmp/upgrade/zelmor_kyv.tar"));
    EXPECT_FALSE(Installed());
    // The whole file: written, summed and installed without a fetch.
    Send(0x06, kyvsim::CarriedFilePayload(1, archive), 1);
    EXPECT_TRUE(Packets().empty());
    EXPECT_EQ(m_root.ReadFile("/tmp/upgrade/zelmor_kyv.tar"), std::string(archive.begin(), archive.end()));
    EXPECT_TRUE(Called("upgrade_ap_software.sh"));
    EXPECT_THAT(Uci(), HasSubstr(kyvtest::UciLine("SysUpgrade", "2")));

    // A radio image never fits one packet: with the right sum it still fails its size.
    const Bytes piece = kyvtest::RadioImage(900);
    Send(0x60, kyvsim::RadioUpgradePayload(Command(piece)));
    ExpectAnswers(0x60, true, "Hardware error");
    Send(0x05, kyvsim::CarriedFilePayload(1, piece), 1);
    ExpectFailureOnly(0x60, "Hardware error");
    EXPECT_TRUE(MasterRecords().empty());
}

// Requests 5 and 6, which nothing sends, as the server reads them: request
// 5 on its own counter with the request flags, request 6 on the counter of
// the acknowledgement 0x66 with the reply flags, both with the last
// command's file name (32 characters, no terminator) and request 6 with the
// last 0x66's package flag; each raises the boot-loader flag.
TEST_F(UpgradeCommandTest, FileRequestsCarryTheLastCommandsFileAndFlag)
{
    const std::string name(32, 'n');
    for (const unsigned char* version : {kLongVersion, kShortVersion})
    {
        const bool longHeader = version == kLongVersion;
        SCOPED_TRACE(longHeader ? "long header" : "short header");
        UseVersion(version);
        kyvsim::UpgradeCommand command = Command(Bytes(8, 1));
        command.packageFlag = 2;
        Serve({}, 404);
        Send(0x66, kyvsim::GatewayUpgradePayload(command));
        command.fileName = name;
        Serve({}, 404);
        Send(0x60, kyvsim::RadioUpgradePayload(command));
        ASSERT_EQ(Packets().size(), 4u); // the replies and failure acknowledgements
        ASSERT_FALSE(StatusManager::GetInstance()->getBootloaderFlag());

        EXPECT_EQ(m_protocol->packageDownLoad2640(), 0);
        EXPECT_TRUE(StatusManager::GetInstance()->getBootloaderFlag());
        StatusManager::GetInstance()->setBootloaderFlag(false);
        EXPECT_EQ(m_protocol->packageDownLoadAp(), 0);
        EXPECT_TRUE(StatusManager::GetInstance()->getBootloaderFlag());

        const std::vector<kyvsim::Packet> packets = Packets();
        ASSERT_EQ(packets.size(), 2u);
        const struct
        {
            uint8_t code;
            uint8_t flags;
            uint64_t sequence;
            bool hasPackageFlag;
        } expected[] = {{5, static_cast<uint8_t>(longHeader ? 0x60 : 0x40), 1, false},
                        {6, static_cast<uint8_t>(longHeader ? 0xA0 : 0x80), 2, true}};
        for (size_t i = 0; i < 2; ++i)
        {
            const kyvsim::Packet& packet = packets[i];
            kyvsim::FileRequest request;
            std::string error;
            ASSERT_TRUE(kyvsim::DecodeFileRequest(packet, request, error)) << error;
            EXPECT_EQ(request.code, expected[i].code);
            EXPECT_EQ(packet.flags, expected[i].flags);
            EXPECT_EQ(packet.sequence, expected[i].sequence);
            EXPECT_EQ(request.hasPackageFlag, expected[i].hasPackageFlag);
            EXPECT_EQ(request.packageFlag, expected[i].hasPackageFlag ? 2 : 0);
            EXPECT_EQ(request.fileName, name);
            if (longHeader)
            {
                EXPECT_EQ(packet.mac, Mac());
            }
        }
    }
}

} // namespace
