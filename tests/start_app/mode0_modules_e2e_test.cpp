// The real daemon in mode 0 with a simulated master module: the start-up
// asks the module for its version, reads what that version calls for,
// persists the work mode, and the serial thread then drains the module's
// queued reports with the poll of its version. How the start-up's result
// decides on the factory image, and a mode that starts no stack.
#include "bootloader/module_rom_boot.h"
#include "configurator/image_server.h"
#include "configurator/store_fixture.h"
#include "module/module_pair.h"
#include "module/module_sim.h"
#include "module/packet_reports.h"
#include "module/report_module.h"
#include "server/server_codec.h"
#include "start_app/gateway_process.h"
#include "support/upgrade_board.h"
#include "util/socket_udp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace kyvtest {
namespace {

bool SawRequest(const kyvsim::CModuleSim& module, uint8_t c0, uint8_t c1)
{
    for (const auto& request : module.Requests())
    {
        if (request.bytes.size() >= 2 && request.bytes[0] == c0 && request.bytes[1] == c1)
        {
            return true;
        }
    }
    return false;
}

TEST(Mode0ModulesEndToEnd, StartUpIdentifiesTheMasterThenItsReportsAreDrained)
{
    KYV_REQUIRE_SANDBOX();
    BoardRoot board;
    kyvsim::CModuleSim master(board.Path("/dev/ttyS1"), kyvsim::EModuleRole::Master);
    // Both ports must open; the slave stays unused with two channels.
    kyvsim::CModuleSim slave(board.Path("/dev/ttyS2"), kyvsim::EModuleRole::Slave);
    ASSERT_TRUE(master.Ok());
    ASSERT_TRUE(slave.Ok());
    // Old form 40 51 00: the UUID list is read, work mode 1, polled with 66 53.
    master.WithState([](kyvsim::SModuleState& s) {
        s.versionForm = 6;
        s.version = {0x40, 0x51, 0x00};
    });
    kyvsim::CReportModule reports(master);
    kyvsim::STagInfo info;
    for (uint32_t tag = 1; tag <= 3; ++tag)
    {
        info.tag = 0x100 + tag;
        reports.Queue(kyvsim::EReportPoll::Tag, kyvsim::TagInfoFrame(kyvsim::ETagForm::V51, info));
    }
    WriteUciStore(board, {{"SysNetConnectMode", "0"}, {"ApSendProtocolVersion", "18"}, {"KyvLoraPbWorkmode", "3"}});
    const std::string log = board.Path("/gateway.log");
    Gateway gateway(log);

    const auto deadline = Clock::now() + std::chrono::milliseconds(ScaledMs(20000));
    while (Clock::now() < deadline && (reports.Waiting(kyvsim::EReportPoll::Tag) != 0 || !SawRequest(master, 0x66, 0x53)))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(reports.Waiting(kyvsim::EReportPoll::Tag), 0u);
    const auto requests = master.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].bytes, (kyvsim::Bytes{0x67, 0x46, 0xAD}));
    EXPECT_TRUE(SawRequest(master, 0x66, 0x54)); // the UUID list
    EXPECT_NE(board.ReadFile("/etc/config/system").find("KyvLoraPbWorkmode '1'"), std::string::npos)
        << board.ReadFile("/etc/config/system");
    EXPECT_TRUE(gateway.Alive());
    if (HasFailure())
    {
        PrintDaemonOutput(log);
    }
}


// The mode-0 road below the framed form: reports the master hands over reach
// the public server over UDP in the classic tag reports ('v').
TEST(Mode0ModulesEndToEnd, ReportsReachThePublicServerAsClassicTagReports)
{
    KYV_REQUIRE_SANDBOX();
    BoardRoot board;
    CSocketUdp publicServer;
    ASSERT_EQ(0, publicServer.InitRecv(0));
    kyvsim::CModuleSim master(board.Path("/dev/ttyS1"), kyvsim::EModuleRole::Master);
    kyvsim::CModuleSim slave(board.Path("/dev/ttyS2"), kyvsim::EModuleRole::Slave);
    ASSERT_TRUE(master.Ok());
    ASSERT_TRUE(slave.Ok());
    master.WithState([](kyvsim::SModuleState& s) {
        s.versionForm = 6;
        s.version = {0x40, 0x51, 0x00};
    });
    kyvsim::CReportModule reports(master);
    kyvsim::STagInfo info;
    constexpr int kTags = 3;
    for (uint32_t tag = 1; tag <= kTags; ++tag)
    {
        info.tag = 0x100 + tag;
        reports.Queue(kyvsim::EReportPoll::Tag, kyvsim::TagInfoFrame(kyvsim::ETagForm::V51, info));
    }
    WriteUciStore(board, {{"SysNetConnectMode", "0"},
                          {"ApSendProtocolVersion", "18"},
                          {"KyvLoraPbSendip", "127.0.0.2"}, // 127.0.0.1 means off
                          {"KyvLoraPbSendport", std::to_string(publicServer.LocalPort())},
                          {"KyvLoraPbSocketType", "0"},
                          {"KyvLoraPbSendfrequent", "1"}});
    const std::string log = board.Path("/gateway.log");
    Gateway gateway(log);

    // Each tag's MAC (00 00 00 00 01 0n) in a 'v' report.
    auto seen = [](const std::string& all, uint32_t tag) {
        return all.find(std::string("\0\0\0\0\x01", 5) + static_cast<char>(tag & 0xFF)) != std::string::npos;
    };
    std::string reportBytes;
    int reported = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ScaledMs(20000));
    while (Clock::now() < deadline && reported < kTags)
    {
        if (publicServer.WaitReadable(200) != 1)
        {
            continue;
        }
        char buffer[2048];
        const int count = publicServer.Receive(buffer, sizeof(buffer));
        if (count > 2 && buffer[0] == 'v')
        {
            reportBytes.append(buffer, static_cast<size_t>(count));
        }
        reported = 0;
        for (uint32_t tag = 1; tag <= kTags; ++tag)
        {
            reported += seen(reportBytes, tag) ? 1 : 0;
        }
    }
    EXPECT_EQ(reported, kTags) << kyvsim::Hex(kyvsim::Bytes(reportBytes.begin(), reportBytes.end()));
    EXPECT_EQ(reports.Waiting(kyvsim::EReportPoll::Tag), 0u);
    EXPECT_TRUE(gateway.Alive());
    if (HasFailure())
    {
        PrintDaemonOutput(log);
    }
}

// ---- the start-up's result and the factory image --------------------------

// The daemon's banner lines around the module start-up.
const std::string kModulesOk = " Init Ble Monitor Success ";
const std::string kModulesFailed = " Init Ble Monitor Failed  ";
const std::string kFactoryTry = "Factory Bootloader retry times: 1";
const std::string kAgainOk = "Again Init Ble Monitor Success ";
const std::string kConfiguratorStarted = " Start Configurator ";
const char* const kFactoryAddress = "127.0.0.37"; // the factory server, port 8081

// The tag module of version 41 53 05, in the short version form.
void Tag53(kyvsim::CModuleSim& module)
{
    module.WithState([](kyvsim::SModuleState& s) {
        s.versionForm = 6;
        s.version = {0x41, 0x53, 0x05};
    });
}

// A handler that leaves a request of the module unanswered.
kyvsim::SHandler Unanswered(const kyvsim::Bytes& request)
{
    return kyvsim::SHandler{"unanswered " + kyvsim::Hex(request), {request[0], request[1]},
                            [n = request.size()](const kyvsim::Bytes&) { return n; },
                            [](kyvsim::SModuleState&, const kyvsim::Bytes&) { return kyvsim::Bytes(); }};
}

struct SStartCase
{
    const char* name;
    std::string mode;
    std::string sendProtocol;
    uint8_t channels;
    // Sets the modules (and the board) up; may keep what it makes alive.
    std::function<void(BoardRoot&, kyvsim::CModulePair&, std::vector<std::shared_ptr<void>>&)> setUp;
    std::string endLine;  // the daemon's output line that ends the wait
    int waitMs;
    std::vector<std::string> lines;   // in the output
    std::vector<std::string> absent;  // not in the output
    std::string masterCodes;          // how the master's requests begin ("": none at all)
    std::string slaveCodes;           // how the slave's requests begin
};

void PrintTo(const SStartCase& c, std::ostream* out)
{
    *out << c.name;
}

class Mode0StartUpResults : public ::testing::TestWithParam<SStartCase>
{
};

TEST_P(Mode0StartUpResults, DecideTheFactoryImageAndTheStacks)
{
    KYV_REQUIRE_SANDBOX();
    const SStartCase& c = GetParam();
    BoardRoot board;
    kyvsim::CModulePair modules(board.Root(), c.channels);
    ASSERT_TRUE(modules.Ok());
    std::vector<std::shared_ptr<void>> kept;
    c.setUp(board, modules, kept);
    WriteUciStore(board, {{"SysNetConnectMode", c.mode},
                          {"ApSendProtocolVersion", c.sendProtocol},
                          {"SysUpgrade", "4"},
                          {"SysFactoryServer", kFactoryAddress}});
    const std::string log = board.Path("/gateway.log");
    Gateway gateway(log);
    const auto deadline = Clock::now() + std::chrono::milliseconds(ScaledMs(c.waitMs));
    while (Clock::now() < deadline && board.ReadFile("/gateway.log").find(c.endLine) == std::string::npos)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string output = board.ReadFile("/gateway.log");
    EXPECT_NE(output.find(c.endLine), std::string::npos);
    for (const std::string& line : c.lines)
    {
        EXPECT_NE(output.find(line), std::string::npos) << line;
    }
    for (const std::string& line : c.absent)
    {
        EXPECT_EQ(output.find(line), std::string::npos) << line;
    }
    const std::string master = kyvsim::RequestCodes(modules.master.Requests());
    const std::string slave = kyvsim::RequestCodes(modules.slave.Requests());
    if (c.masterCodes.empty())
    {
        EXPECT_EQ(master, "");
        EXPECT_EQ(slave, "");
    }
    EXPECT_EQ(master.rfind(c.masterCodes, 0), 0u) << master;
    EXPECT_EQ(slave.rfind(c.slaveCodes, 0), 0u) << slave;
    EXPECT_TRUE(gateway.Alive());
    if (HasFailure())
    {
        PrintDaemonOutput(log);
    }
}

// The tag read-out of version 41 53 05 (two channels: the slave is not read).
const std::string kTag53Codes = "6746 6666 4747 4D4D 4F4F 6363 5959 5D5D 5F5F 6100 6101 6102 6747 6748 5757 7575 7777 "
                                "6969 6656 7B7B 7979";
// The protocol-15 master's read-out to its role.
const std::string kProtocol15Codes = "6746 6666 4747 8989 4D4D 4F4F 6363 5959 5D5D 5F5F 6100 6101 6102 6747 6748 5757 "
                                     "7575 7777 6969 6656 7B7B 7979 8D8D 8B8B 8F8F 9393 9595 9797 9999 9D9D 9F9F "
                                     "A1A1 A3A3 67A0";

INSTANTIATE_TEST_SUITE_P(
    Cases, Mode0StartUpResults,
    ::testing::Values(
        // A module that does not know the command-count read: the read-out
        // goes on to the status reads and no factory image is fetched.
        SStartCase{"UnansweredCommandCountsGoOn", "0", "18", 2,
                   [](BoardRoot&, kyvsim::CModulePair& m, std::vector<std::shared_ptr<void>>&) {
                       Tag53(m.master);
                       m.master.AddHandler(Unanswered({0x66, 0x56, 0xBC}));
                   },
                   kConfiguratorStarted, 30000, {kModulesOk}, {kModulesFailed, kFactoryTry}, kTag53Codes, ""},
        // Only the slave cannot be read (171): the master runs, no factory image.
        SStartCase{"DeadSlaveGives171AndNoFactoryImage", "0", "21", 4,
                   [](BoardRoot&, kyvsim::CModulePair& m, std::vector<std::shared_ptr<void>>&) {
                       m.master.WithState([](kyvsim::SModuleState& s) {
                           s.versionForm = 9;
                           s.version = {0x45, 0x31, 0x15, 0x01, 0x00, 0x02};
                       });
                       kyvsim::SReplyFault silent;
                       silent.withhold = true;
                       m.slave.SetFault(silent, -1);
                   },
                   kConfiguratorStarted, 40000, {kModulesFailed}, {kFactoryTry}, kProtocol15Codes, "6666 4747"},
        // A read-out that fails: the factory image from the factory server
        // goes into the master, then the modules are started again (the
        // whole flash through the daemon takes about 25 s).
        SStartCase{"FailedStartUpFlashesTheFactoryImageAndStartsAgain", "0", "18", 2,
                   [](BoardRoot& board, kyvsim::CModulePair& m, std::vector<std::shared_ptr<void>>& keep) {
                       Tag53(m.master);
                       PrepareUpgradeBoard(board);
                       auto boot = std::make_shared<kyvsim::CModuleRomBoot>(m.master, board.Root(), false);
                       auto factory = std::make_shared<kyvsim::CImageServer>();
                       factory->SetImage(FlashableRadioImage());
                       ASSERT_TRUE(factory->Start(kFactoryAddress, 8081));
                       keep = {boot, factory};
                       // The LoRa number's first reply is refused (one zero byte).
                       auto asked = std::make_shared<int>(0);
                       m.master.AddHandler(kyvsim::SHandler{
                           "lora number refused once", {0x47, 0x47}, [](const kyvsim::Bytes&) { return size_t{2}; },
                           [asked](kyvsim::SModuleState&, const kyvsim::Bytes&) {
                               return ++*asked == 1 ? kyvsim::Bytes{0x00, 0x07} : kyvsim::Bytes{0x05, 0x05};
                           }});
                   },
                   kConfiguratorStarted, 120000, {kModulesFailed, kFactoryTry, kAgainOk},
                   {"retry times: 2", "Try three times FactoryBootloader Master but failed"},
                   "6746 6666 4747", ""},
        // Neither 0 nor 1: no stack starts, the modules are never asked.
        SStartCase{"OtherModeStartsNoStack", "2", "18", 2,
                   [](BoardRoot&, kyvsim::CModulePair&, std::vector<std::shared_ptr<void>>&) {},
                   "SysNetConnectMode 2: no stack started", 20000, {},
                   {"Init Configurator", "Init Ble Monitor"}, "", ""}),
    [](const ::testing::TestParamInfo<SStartCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kyvtest
