// The real daemon in mode 0 with a simulated master module: the start-up
// asks the module for its version, reads what that version calls for,
// persists the work mode, and the serial thread then drains the module's
// queued reports with the poll of its version.
#include "configurator/store_fixture.h"
#include "module/module_sim.h"
#include "module/packet_reports.h"
#include "module/report_module.h"
#include "server/server_codec.h"
#include "start_app/gateway_process.h"
#include "util/socket_udp.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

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

} // namespace
} // namespace kyvtest
