// Remote upgrades through the real kyv_gateway, both stacks. Mode 1: the
// server publishes 0x60/0x66 through the broker, a loopback HTTP server
// serves the file, the installers are the recording board stand-ins and a
// radio image goes into the simulated master's ROM boot loader. Mode 0: the
// framed peer serves the file on the slot the request came on. After a
// restart the result of the last upgrade reaches the server.
#include "bootloader/module_rom_boot.h"
#include "configurator/file_offer.h"
#include "configurator/store_fixture.h"
#include "net/http_test_server.h"
#include "server/upgrade_payloads.h"
#include "start_app/framed_peers.h"
#include "start_app/gateway_process.h"
#include "support/upgrade_board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kyvtest {
namespace {

using kyvsim::Bytes;

const char* const kRestartScript = "/home/zelmor_kyv/restart_kyv.sh";
const char* const kPackagePath = "/tmp/upgrade/zelmor_kyv.tar";
const char* const kImagePath = "/tmp/ZelmorApUpGrade.bin";

// Polls until the test holds or the (scaled) time is over.
bool WaitUntil(const std::function<bool()>& test, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ScaledMs(timeoutMs));
    while (!test())
    {
        if (Clock::now() >= end)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool HasCall(const BoardRoot& board, const std::string& call)
{
    const std::vector<std::string> calls = board.Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// ---- mode 1 ----------------------------------------------------------------

class Mode1UpgradeEndToEnd : public GatewayWithModules
{
protected:
    // Two channels: the slave is not served, one download ends the upgrade.
    Mode1UpgradeEndToEnd() { channels = 2; }
    void SetUp() override
    {
        GatewayWithModules::SetUp();
        PrepareUpgradeBoard(board);
        InstallRecordingScript(board, kRestartScript);
    }
    void TearDown() override
    {
        gateway.reset();
        if (HasFailure())
        {
            PrintDaemonOutput(board.Path("/tmp/gateway.log"));
        }
    }

    // Starts the daemon; returns once its key request came.
    void Start()
    {
        gateway = std::make_unique<Gateway>(board.Path("/tmp/gateway.log"));
        ASSERT_TRUE(gateway->Alive());
        kyvsim::Packet packet;
        ASSERT_TRUE(server.NextOf(kyvsim::code::kKeyRequest, packet, 15000));
    }

    // The next GET gets this file.
    void Serve(const Bytes& file)
    {
        http.SetAnswer({{HttpTestServer::Header(200, file.size()), std::string(file.begin(), file.end())}, 0, false});
    }

    kyvsim::UpgradeCommand Command(const Bytes& file, uint8_t packageFlag = 0)
    {
        kyvsim::UpgradeCommand command;
        command.fileName = "fw_2026";
        command.md5 = kyvsim::Md5Hex(file);
        command.fileLength = static_cast<uint32_t>(file.size());
        command.host = "127.0.0.1";
        command.port = static_cast<uint16_t>(http.Port());
        command.packageFlag = packageFlag;
        return command;
    }

    // Sends the command and takes its empty immediate reply.
    void Command(uint8_t code, const Bytes& payload)
    {
        ASSERT_TRUE(server.Request(code, payload));
        kyvsim::Packet reply;
        ASSERT_TRUE(server.NextOf(code, kyvsim::kKindReply, reply, 5000));
        EXPECT_TRUE(reply.payload.empty());
    }

    // The next acknowledgement (not the reply) of the code.
    kyvsim::AsyncAck NextAck(uint8_t code, int timeoutMs)
    {
        kyvsim::Packet packet;
        kyvsim::AsyncAck ack;
        const bool came = server.NextWhere(
            [code](const kyvsim::Packet& p) { return p.code == code && p.kind != kyvsim::kKindReply; }, packet,
            timeoutMs);
        EXPECT_TRUE(came) << "no acknowledgement " << static_cast<int>(code);
        std::string error;
        if (came)
        {
            EXPECT_TRUE(kyvsim::DecodeAsyncAck(packet, ack, error)) << error;
        }
        return ack;
    }

    std::string Uci() const { return board.ReadFile("/etc/config/system"); }

    HttpTestServer http;
    std::unique_ptr<Gateway> gateway;
};

// A package that fails its sum is refused to the server and installs
// nothing; a good one runs the package installer and is reported done at
// the next start (once: the finished state is stored); a gateway image then
// stops the watchdog and goes to sysupgrade.
TEST_F(Mode1UpgradeEndToEnd, GatewaySoftwareInstalledAndReportedAfterTheRestart)
{
    Start();
    const Bytes archive(6000, 0x42);
    Bytes spoilt = archive;
    spoilt[10] ^= 1;
    Serve(spoilt);
    Command(kyvsim::code::kUpgradeGateway, kyvsim::GatewayUpgradePayload(Command(archive, 2)));
    EXPECT_EQ(NextAck(kyvsim::code::kUpgradeGateway, 10000).result, 0);
    EXPECT_FALSE(UpgradeInstalled(board));

    Serve(archive);
    Command(kyvsim::code::kUpgradeGateway, kyvsim::GatewayUpgradePayload(Command(archive, 2)));
    ASSERT_TRUE(WaitUntil([&] { return HasCall(board, "upgrade_ap_software.sh"); }, 10000)) << Uci();
    EXPECT_EQ(board.ReadFile(kPackagePath), std::string(archive.begin(), archive.end()));
    EXPECT_NE(Uci().find(UciLine("SysUpgrade", "2")), std::string::npos);
    EXPECT_THAT(http.Requests().back(), ::testing::HasSubstr("GET /mordu/fw_2026.tar HTTP/1.1"));

    // The installer restarts the daemon.
    gateway.reset();
    Start();
    EXPECT_EQ(NextAck(kyvsim::code::kUpgradeGateway, 10000).result, 1);
    ASSERT_TRUE(WaitUntil([&] { return Uci().find(UciLine("SysUpgrade", "4")) != std::string::npos; }, 5000));

    board.ClearCalls();
    const Bytes image = GatewayImage();
    Serve(image);
    Command(kyvsim::code::kUpgradeGateway, kyvsim::GatewayUpgradePayload(Command(image)));
    const std::string flash = "sysupgrade -v -n " + board.Path(kImagePath);
    ASSERT_TRUE(WaitUntil([&] { return HasCall(board, flash); }, 10000)) << ::testing::PrintToString(board.Calls());
    const std::vector<std::string> calls = board.Calls();
    EXPECT_LT(std::find(calls.begin(), calls.end(), "kill_watchdog.sh") - calls.begin(),
              std::find(calls.begin(), calls.end(), flash) - calls.begin());
    EXPECT_NE(Uci().find(UciLine("SysUpgrade", "1")), std::string::npos);
    EXPECT_TRUE(gateway->Alive());
}

// A radio image from the server ends in the master module's flash: HTTP
// download, the FD FD FA record, the module link's firmware download into
// the ROM boot loader, the module's parameters written back to the running
// application, the acknowledgement to the server and the daemon's restart.
TEST_F(Mode1UpgradeEndToEnd, RadioImageFlashedIntoTheMasterModule)
{
    kyvsim::CModuleRomBoot boot(modules->master, board.Root(), false);
    Start();
    const Bytes image = FlashableRadioImage();
    Serve(image);
    const auto start = Clock::now();
    Command(kyvsim::code::kUpgradeRadio, kyvsim::RadioUpgradePayload(Command(image)));
    const kyvsim::AsyncAck ack = NextAck(kyvsim::code::kUpgradeRadio, 90000);
    std::cout << "radio image flashed and acknowledged in " << Since(start) << " s\n";
    EXPECT_EQ(ack.module, 0);
    EXPECT_EQ(ack.result, 1);
    Bytes flash;
    boot.With([&](kyvsim::CRomBootloader& chip) { flash = chip.State().flash; });
    EXPECT_TRUE(flash == image);
    EXPECT_FALSE(boot.InBootloader());
    EXPECT_TRUE(HasCall(board, "reboot2640.sh"));
    ASSERT_TRUE(WaitUntil([&] { return HasCall(board, "restart_kyv.sh"); }, 5000));
    // The application answers again: the saved parameters went back in.
    int saves = 0;
    modules->master.WithState([&](kyvsim::SModuleState& s) { saves = s.saveCount; });
    EXPECT_GE(saves, 1);
}


// ---- mode 0 ----------------------------------------------------------------

using kyvsim::framed::CFramedServer;
using kyvsim::framed::FileOffer;
using kyvsim::framed::Received;

const Bytes kFileId = {'f', 'w', '-', '0', '4', '2'};
// A module whose version speaks the framed MAC form (the gateway upgrade
// requests need it).
const Bytes kMacFormVersion = {0x41, 0x53, 21, 1, 0x07, 0x08};
constexpr uint8_t kHeartbeat = 0x03;

class Mode0UpgradeEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KYV_REQUIRE_SANDBOX();
        ASSERT_TRUE(m_peers.Start("Upgrade slotkey"));
        // Two channels in the role reply: the slave is not served, the
        // master's download ends the upgrade.
        m_modules = std::make_unique<kyvsim::CModulePair>(m_board.Root(), 2);
        ASSERT_TRUE(m_modules->Ok());
        for (kyvsim::CModuleSim* module : {&m_modules->master, &m_modules->slave})
        {
            module->WithState([](kyvsim::SModuleState& s) { s.version = kMacFormVersion; });
        }
        PrepareUpgradeBoard(m_board);
        InstallRecordingScript(m_board, kRestartScript);
        UciKeys store = m_peers.StoreKeys();
        store.insert(store.end(),
                     {{"SysNetConnectMode", "0"}, {"SysUpgrade", "4"}, {"SysHave2640", "0"}, {"ApSendProtocolVersion", "21"}});
        WriteUciStore(m_board, store);
        m_log = m_board.Path("/gateway.log");
    }
    void TearDown() override
    {
        m_gateway.reset();
        if (HasFailure())
        {
            PrintDaemonOutput(m_log);
        }
    }

    CFramedServer& Server(int slot) { return m_peers.Slot(slot); }

    // Starts the daemon; returns once the module's version is in (its next
    // request follows the version reply: the gateway upgrade requests need
    // the MAC form it names) and the outer slot's first heartbeat was
    // answered. A heartbeat sent just before a download takes the slot has
    // its reply read as the header reply, which fails the download; the next
    // beat comes 11 s later, so the requests here never meet one.
    void Start()
    {
        const size_t from = Server(1).Count();
        m_modules->master.ClearRequests();
        m_gateway.reset(new Gateway(m_log));
        ASSERT_TRUE(Server(1).WaitForCode(0x02, 0, ScaledMs(20000), nullptr, from));
        ASSERT_TRUE(Server(1).WaitForCode(kHeartbeat, 0, ScaledMs(20000), nullptr, from));
        ASSERT_TRUE(WaitUntil([&] { return m_modules->master.Requests().size() >= 2; }, 10000));
    }

    // The server's request on the outer slot, answered.
    void Request(uint8_t code, const Bytes& payload)
    {
        const size_t from = Server(1).Count();
        ASSERT_TRUE(Server(1).SendRequest(code, payload));
        ASSERT_TRUE(Server(1).WaitForCode(code, 1, ScaledMs(5000), nullptr, from));
    }

    // The next final result of the code on the outer slot after `from`.
    bool FinalResult(uint8_t code, size_t from, kyvsim::framed::FinalResult& result, int timeoutMs)
    {
        Received frame;
        const bool came = Server(1).WaitFor(
            [code](const Received& r) {
                return r.decoded && r.packet.code == code && r.packet.kind == kyvsim::framed::kDirectionResult;
            },
            ScaledMs(timeoutMs), &frame, from);
        std::string error;
        return came && kyvsim::framed::DecodeFinalResult(frame.packet, result, error);
    }

    std::string Uci() const { return m_board.ReadFile("/etc/config/system"); }

    BoardRoot m_board;
    FramedPeers m_peers;
    std::unique_ptr<kyvsim::CModulePair> m_modules;
    std::string m_log;
    std::unique_ptr<Gateway> m_gateway;
};

// Framed 0x60: the image comes over the slot the request came on and the
// FD FD FA record takes it through the master's link into its ROM boot
// loader. The whole flash takes about 25 s through the daemon (one chunk
// and its status every 40 ms), so this test ends once the erased chip holds
// the image's first chunks; the mode-1 test above runs a flash to its end.
TEST_F(Mode0UpgradeEndToEnd, RadioImageOverTheSlotGoesIntoTheMastersBootLoader)
{
    kyvsim::CModuleRomBoot boot(m_modules->master, m_board.Root(), false);
    Start();
    const Bytes image = FlashableRadioImage();
    FileOffer offer;
    offer.file = image;
    kyvsim::framed::OfferFile(Server(1), offer);
    Request(kyvsim::framed::code::kUpgradeRadio,
            kyvsim::framed::RadioImageRequestPayload(kFileId, UpperText(kyvsim::Md5Hex(image))));
    constexpr size_t kFirstChunks = 2 * 252;
    kyvsim::SRomState chip;
    const bool written = WaitUntil(
        [&] {
            boot.With([&](kyvsim::CRomBootloader& c) { chip = c.State(); });
            return std::equal(image.begin(), image.begin() + kFirstChunks, chip.flash.begin());
        },
        20000);
    ASSERT_TRUE(written) << UpgradeStepLog(m_board);
    EXPECT_TRUE(m_board.ReadFile("/home/zelmor_kyv/cc2640_bin/bootloader.bin") == std::string(image.begin(), image.end()));
    EXPECT_THAT(UpgradeStepLog(m_board),
                ::testing::HasSubstr("Info CC2640 Upgrade step 4 Receive all check md5 ok, do CC2640 upgrade!\n"));
    EXPECT_TRUE(HasCall(m_board, "bootloader.sh"));
    EXPECT_EQ(chip.bankErases, 1);
    // The session as the client opens it: ping, the flash and RAM sizes,
    // the erase and its status, the chip id, the download, its status, data.
    std::vector<uint8_t> commands;
    for (const Bytes& packet : chip.packets)
    {
        commands.push_back(packet[2]);
    }
    const std::vector<uint8_t> opening = {0x20, 0x2A, 0x2A, 0x2C, 0x23, 0x28, 0x21, 0x23, 0x24};
    ASSERT_GE(commands.size(), opening.size());
    EXPECT_EQ(std::vector<uint8_t>(commands.begin(), commands.begin() + static_cast<long>(opening.size())), opening)
        << ::testing::PrintToString(commands);
    EXPECT_TRUE(m_gateway->Alive());
}

// Framed 0x66: a package goes to its installer and is reported done at the
// next start; an image then stops the watchdog and goes to sysupgrade.
TEST_F(Mode0UpgradeEndToEnd, GatewaySoftwareInstalledAndReportedAfterTheRestart)
{
    Start();
    const Bytes archive(9000, 0x21);
    FileOffer offer;
    offer.file = archive;
    kyvsim::framed::OfferFile(Server(1), offer);
    Request(kyvsim::framed::code::kUpgradeGateway,
            kyvsim::framed::GatewayUpgradeRequestPayload(1, kFileId, kyvsim::Md5Hex(archive)));
    ASSERT_TRUE(WaitUntil([&] { return HasCall(m_board, "upgrade_ap_software.sh"); }, 10000)) << Uci();
    EXPECT_EQ(m_board.ReadFile(kPackagePath), std::string(archive.begin(), archive.end()));
    EXPECT_NE(Uci().find(UciLine("SysUpgrade", "2")), std::string::npos);

    // The installer restarts the daemon: the last upgrade is reported once.
    m_gateway.reset();
    const size_t from = Server(1).Count();
    Start();
    kyvsim::framed::FinalResult result;
    ASSERT_TRUE(FinalResult(0x66, from, result, 10000));
    EXPECT_EQ(result.ok, 1);
    ASSERT_TRUE(WaitUntil([&] { return Uci().find(UciLine("SysUpgrade", "4")) != std::string::npos; }, 5000));

    m_board.ClearCalls();
    const Bytes image = GatewayImage();
    offer.file = image;
    kyvsim::framed::OfferFile(Server(1), offer);
    Request(kyvsim::framed::code::kUpgradeGateway,
            kyvsim::framed::GatewayUpgradeRequestPayload(0, kFileId, kyvsim::Md5Hex(image)));
    const std::string flash = "sysupgrade -v -n " + m_board.Path(kImagePath);
    ASSERT_TRUE(WaitUntil([&] { return HasCall(m_board, flash); }, 10000)) << ::testing::PrintToString(m_board.Calls());
    EXPECT_TRUE(HasCall(m_board, "kill_watchdog.sh"));
    EXPECT_NE(Uci().find(UciLine("SysUpgrade", "1")), std::string::npos);
    EXPECT_TRUE(m_gateway->Alive());
}

} // namespace
} // namespace kyvtest
