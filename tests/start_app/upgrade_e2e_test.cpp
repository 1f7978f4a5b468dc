// Remote upgrades through the real kyv_gateway, both stacks. Mode 1: the
// server publishes 0x60/0x66 through the broker, a loopback HTTP server
// serves the file, the installers are the recording board stand-ins and a
// radio image goes into the simulated master's ROM boot loader. Mode 0: the
// framed peer serves the file on the slot the request came on. After a
// restart the result of the last upgrade reaches the server.
#include "bootloader/module_rom_boot.h"
#include "configurator/file_offer.h"
#include "module/protocol_15_45_handlers.h"
#include "configurator/store_fixture.h"
#include "net/http_test_server.h"
#include "server/upgrade_payloads.h"
#include "start_app/framed_peers.h"
#include "start_app/gateway_process.h"
#include "support/upgrade_board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// ---- mode 1: the modules' parameters kept across their downloads ----------

// The frames a module gets around its download, built from what it held
// before: reads while the old firmware runs, writes and the save after.
class CKeptFrames
{
public:
    using Parameters = std::map<std::pair<uint8_t, uint8_t>, Bytes>;
    CKeptFrames(const Parameters& before, const std::vector<Bytes>& whitelist) : m_before(before), m_whitelist(whitelist) {}

    void Read(uint8_t writeCode) { Add({static_cast<uint8_t>(writeCode + 1), static_cast<uint8_t>(writeCode + 1)}); }
    void ReadList(std::initializer_list<uint8_t> writeCodes)
    {
        for (uint8_t code : writeCodes)
        {
            Read(code);
        }
    }
    void ReadNodes()
    {
        for (uint8_t cls = 0; cls < 3; ++cls)
        {
            AddSummed({0x61, cls});
        }
    }
    void ReadWhitelist()
    {
        for (uint8_t slot = 0; slot < 10; ++slot)
        {
            AddSummed({0x66, 0x66, slot});
        }
    }
    // The register's value as the module held it.
    void Write(uint8_t code, const Bytes& value = {})
    {
        Bytes frame{code};
        const Bytes& v = value.empty() ? m_before.at({code, kyvsim::SModuleState::kNoClass}) : value;
        frame.insert(frame.end(), v.begin(), v.end());
        AddSummed(frame);
    }
    void WriteList(std::initializer_list<uint8_t> codes)
    {
        for (uint8_t code : codes)
        {
            Write(code);
        }
    }
    void WriteNodes()
    {
        for (uint8_t cls = 0; cls < 3; ++cls)
        {
            Bytes frame{0x60, cls};
            const Bytes& v = m_before.at({0x60, cls});
            frame.insert(frame.end(), v.begin(), v.end());
            AddSummed(frame);
        }
    }
    // The listed records (slot, 22 entry bytes, flag 1) again, then the
    // other slots emptied.
    void WriteWhitelist()
    {
        for (const Bytes& record : m_whitelist)
        {
            Bytes frame{0x64};
            frame.insert(frame.end(), record.begin(), record.end());
            AddSummed(frame);
        }
        for (size_t slot = m_whitelist.size(); slot < 10; ++slot)
        {
            Bytes frame(25, 0);
            frame[0] = 0x64;
            frame[1] = static_cast<uint8_t>(slot);
            AddSummed(frame);
        }
    }
    void Save() { Add({0xFF, 0xFF}); }

    const std::vector<std::string>& Frames() const { return m_frames; }

private:
    void Add(const Bytes& frame) { m_frames.push_back(kyvsim::Hex(frame)); }
    void AddSummed(Bytes frame)
    {
        frame.push_back(kyvsim::Sum8(frame, frame.size()));
        Add(frame);
    }

    Parameters m_before;
    std::vector<Bytes> m_whitelist;
    std::vector<std::string> m_frames;
};

struct SKeepCase
{
    const char* name;
    bool engine1545;
    uint8_t sendProtocol;
    bool reported; // the engine acknowledges the download to the server
};

void PrintTo(const SKeepCase& c, std::ostream* os)
{
    *os << c.name;
}

// Four channels: the master's download is followed by the slave's, and the
// server hears of both in the slave's acknowledgement.
class Mode1DownloadKeepsParameters : public Mode1UpgradeEndToEnd, public ::testing::WithParamInterface<SKeepCase>
{
protected:
    Mode1DownloadKeepsParameters() { channels = kyvsim::kChannelsWithSlave; }
    void SetUp() override
    {
        Mode1UpgradeEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
        {
            return;
        }
        if (GetParam().engine1545)
        {
            setenv("KYV_RADIO_PROTOCOL", "15.45", 1);
            m_1545[0] = std::make_unique<kyvsim::CProtocol1545Module>(modules->master);
            m_1545[1] = std::make_unique<kyvsim::CProtocol1545Module>(modules->slave);
        }
        // Full-form saves keep the white list's slot numbers; below that the
        // modules hold none.
        const bool whitelist = GetParam().sendProtocol >= 21;
        Configure(modules->master1543, 0x10, whitelist);
        Configure(modules->slave1543, 0x30, whitelist);
    }
    void TearDown() override
    {
        unsetenv("KYV_RADIO_PROTOCOL");
        Mode1UpgradeEndToEnd::TearDown();
    }

    // A configured module: its own value in every register the download
    // keeps, and the device facts its role reply gives.
    static void Configure(kyvsim::CProtocol1543Module& module, uint8_t seed, bool whitelist)
    {
        module.With([&](kyvsim::SProtocol1543State& p, kyvsim::SModuleState& s) {
            uint8_t next = seed;
            for (uint8_t code : {0x88, 0x46, 0x5E, 0x5C, 0x4E, 0x62, 0x4C, 0x58, 0x8C, 0x98})
            {
                s.registers[code] = {next++};
            }
            s.registers[0x56] = {next, static_cast<uint8_t>(next + 1)};
            s.registers[0x8A] = {40};
            s.registers[0x8E] = {0x00, 0x64};
            s.registers[0x96] = {2};
            s.registers[0x86] = {p.kyvType, p.backupBattery, p.channelNumber, p.support4G};
            for (uint8_t cls = 0; cls < 3; ++cls)
            {
                s.classRegisters[{0x60, cls}] = {static_cast<uint8_t>(seed + cls), 0x00, 0x0A, 0x00, 0x3C, 0x01, 0x00, 0x01};
            }
            for (uint8_t slot = 0; whitelist && slot < 2; ++slot)
            {
                Bytes record(24, static_cast<uint8_t>(seed + 0x40 + slot));
                record.front() = slot;
                record.back() = 1;
                p.whitelistRecords[slot] = record;
            }
        });
    }

    struct SModuleShot
    {
        CKeptFrames::Parameters parameters;
        std::vector<Bytes> whitelist;
    };
    static SModuleShot Shot(kyvsim::CProtocol1543Module& module)
    {
        SModuleShot shot;
        module.With([&](kyvsim::SProtocol1543State& p, kyvsim::SModuleState& s) {
            shot.parameters = s.Parameters();
            for (const auto& record : p.whitelistRecords)
            {
                if (record)
                {
                    shot.whitelist.push_back(*record);
                }
            }
        });
        return shot;
    }

    // The mode-1 save and restore of one module.
    static CKeptFrames Expected(const SModuleShot& before, bool slave, bool full)
    {
        CKeptFrames f(before.parameters, before.whitelist);
        if (slave)
        {
            f.ReadList({0x5C, 0x5E, 0x56, 0x46, 0x4C, 0x4E, 0x62, 0x58});
            f.ReadNodes();
            f.ReadWhitelist();
            f.ReadList({0x8C, 0x8A, 0x8E, 0x96, 0x98});
        }
        else
        {
            if (full)
            {
                f.ReadList({0x88, 0x8C, 0x8A, 0x8E, 0x96, 0x98});
            }
            f.ReadList({0x5C, 0x5E, 0x56, 0x46, 0x4C, 0x4E, 0x62, 0x58});
            f.ReadNodes();
            f.ReadWhitelist();
        }
        f.WriteList({0x88, 0x46, 0x5E, 0x56, 0x4E, 0x62, 0x4C, 0x58});
        f.WriteNodes();
        if (slave)
        {
            f.WriteList({0x8C, 0x8A, 0x8E, 0x96, 0x98});
            f.WriteWhitelist();
            if (full)
            {
                f.Write(0x5C);
            }
        }
        else
        {
            f.WriteWhitelist();
            if (full)
            {
                f.WriteList({0x5C, 0x86, 0x8C, 0x8A, 0x8E, 0x96, 0x98});
            }
        }
        f.Save();
        return f;
    }

    // The module's frames as hex, from record number `from` on.
    static std::vector<std::string> FramesFrom(const kyvsim::CModuleSim& module, size_t from)
    {
        std::vector<std::string> frames;
        const std::vector<kyvsim::SRequestRecord> records = module.Requests();
        for (size_t i = from; i < records.size(); ++i)
        {
            frames.push_back(kyvsim::Hex(records[i].bytes));
        }
        return frames;
    }

    static int SaveCount(kyvsim::CModuleSim& module)
    {
        int count = 0;
        module.WithState([&](kyvsim::SModuleState& s) { count = s.saveCount; });
        return count;
    }

    // The module is back from its boot loader and has taken a save since
    // `saves`. Cheap to ask: the records are not copied while the modules
    // must answer the flash in time.
    static bool Restored(kyvsim::CModuleSim& module, kyvsim::CModuleRomBoot& boot, int saves)
    {
        const std::vector<kyvsim::CModuleRomBoot::SBootSession> sessions = boot.Sessions();
        return sessions.size() == 1 && sessions[0].to != kyvsim::CModuleRomBoot::SBootSession().to &&
               SaveCount(module) > saves;
    }

    // The frames the module got right before its boot loader took the line
    // and right after it gave it back. A restore that lost a reply on a busy
    // machine is run once more after another restart: the frames of the
    // first run up to its failed write come first then.
    static void ExpectAround(const kyvsim::CModuleSim& module, kyvsim::CModuleRomBoot& boot, const CKeptFrames& expected,
                             size_t saveCount, const char* which)
    {
        const std::vector<kyvsim::CModuleRomBoot::SBootSession> sessions = boot.Sessions();
        ASSERT_EQ(sessions.size(), 1u) << which;
        const std::vector<std::string>& frames = expected.Frames();
        const std::vector<std::string> save(frames.begin(), frames.begin() + static_cast<long>(saveCount));
        const std::vector<std::string> restore(frames.begin() + static_cast<long>(saveCount), frames.end());
        ASSERT_GE(sessions[0].from, saveCount) << which;
        const std::vector<std::string> before = FramesFrom(module, sessions[0].from - saveCount);
        EXPECT_EQ(std::vector<std::string>(before.begin(), before.begin() + static_cast<long>(saveCount)), save) << which;

        std::vector<std::string> after = FramesFrom(module, sessions[0].to);
        size_t start = 0;
        while (start < restore.size() && start < after.size() && after[start] == restore[start])
        {
            ++start;
        }
        if (start < restore.size() && start < after.size() && after[start] == restore[0])
        {
            std::cout << which << ": the restore ran again after " << start << " frames\n";
        }
        else
        {
            start = 0;
        }
        after.erase(after.begin(), after.begin() + static_cast<long>(start));
        after.resize(std::min(after.size(), restore.size()));
        EXPECT_EQ(after, restore) << which;
    }

    std::unique_ptr<kyvsim::CProtocol1545Module> m_1545[2];
};

// A radio image for both modules: each module gets the save's reads before
// its flash and, after it, the restore's writes carrying what it held and
// the save command last, so it holds the same parameters afterwards. The
// 15.43 engine tells the server of both downloads in one acknowledgement;
// the 15.45 engine reports none.
TEST_P(Mode1DownloadKeepsParameters, EachModuleGetsTheSaveAndRestoreAndKeepsItsParameters)
{
    const SKeepCase& c = GetParam();
    kyvsim::CModuleRomBoot masterBoot(modules->master, board.Root(), false);
    kyvsim::CModuleRomBoot slaveBoot(modules->slave, board.Root(), true);
    Start();
    if (c.sendProtocol < 21)
    {
        // Auto mode with the versions: the send-protocol version first.
        ASSERT_TRUE(server.Request(0x59, {0x01, 0x02, c.sendProtocol, 0x00, 0x01, 0x02}));
        kyvsim::Packet reply;
        ASSERT_TRUE(server.NextOf(0x59, kyvsim::kKindReply, reply, 5000));
    }
    const SModuleShot master = Shot(modules->master1543);
    const SModuleShot slave = Shot(modules->slave1543);
    const bool full = c.sendProtocol >= 21;
    const CKeptFrames masterFrames = Expected(master, false, full);
    const CKeptFrames slaveFrames = Expected(slave, true, full);

    const int slaveSaves = SaveCount(modules->slave);
    const Bytes image = FlashableRadioImage();
    Serve(image);
    Command(kyvsim::code::kUpgradeRadio, kyvsim::RadioUpgradePayload(Command(image)));
    if (c.reported)
    {
        const kyvsim::AsyncAck ack = NextAck(kyvsim::code::kUpgradeRadio, 150000);
        EXPECT_EQ(ack.module, 1);
        EXPECT_EQ(ack.result, 1);
    }
    ASSERT_TRUE(WaitUntil([&] { return Restored(modules->slave, slaveBoot, slaveSaves); }, 150000));

    const size_t masterSave = full ? 6 + 21 : 21;
    ExpectAround(modules->master, masterBoot, masterFrames, masterSave, "master");
    ExpectAround(modules->slave, slaveBoot, slaveFrames, 26, "slave");
    const SModuleShot masterAfter = Shot(modules->master1543);
    const SModuleShot slaveAfter = Shot(modules->slave1543);
    EXPECT_EQ(masterAfter.parameters, master.parameters);
    EXPECT_EQ(masterAfter.whitelist, master.whitelist);
    EXPECT_EQ(slaveAfter.parameters, slave.parameters);
    EXPECT_EQ(slaveAfter.whitelist, slave.whitelist);
    for (kyvsim::CModuleRomBoot* boot : {&masterBoot, &slaveBoot})
    {
        Bytes flash;
        boot->With([&](kyvsim::CRomBootloader& chip) { flash = chip.State().flash; });
        EXPECT_TRUE(flash == image);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EnginesAndSendProtocols, Mode1DownloadKeepsParameters,
    ::testing::Values(SKeepCase{"Engine1543Protocol21", false, 21, true}, SKeepCase{"Engine1543Protocol19", false, 19, true},
                      SKeepCase{"Engine1545Protocol21", true, 21, false}, SKeepCase{"Engine1545Protocol19", true, 19, false}),
    [](const ::testing::TestParamInfo<SKeepCase>& info) { return std::string(info.param.name); });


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
