// The server socket reset: the module API's uplink sockets follow a new
// parameter set (UDP or TCP by type, address or host name), the timer thread
// runs afterwards, and only the private server's set-up decides the result.
#include "configurator/store_fixture.h"
#include "kept_state.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "support/board_root.h"
#include "util/socket_tcp.h"
#include "util/socket_udp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kyvtest {
namespace {

class SocketResetTest : public ::testing::Test
{
protected:
    void SetUp() override { m_api = std::make_unique<CKyvLoraApi>(); }

    int Reset(const CParameterKyvLora& set, bool through = false)
    {
        int result = -2;
        m_output += CaptureOutput(
            [&] { result = through ? m_api->ResetParameterThrough(set) : m_api->ResetParameter(set); });
        return result;
    }

    // One datagram the socket sends, as the listener gets it (empty: none).
    static std::string Through(CSocketUdp& sender, CSocketUdp& listener)
    {
        sender.Sendto("ping", 4);
        if (listener.WaitReadable(2000) != 1)
        {
            return "";
        }
        char buffer[16] = {};
        const int count = listener.Receive(buffer, sizeof(buffer));
        return count > 0 ? std::string(buffer, static_cast<size_t>(count)) : "";
    }

    BoardRoot m_board;
    KeptModuleApiState m_kept;
    std::unique_ptr<CKyvLoraApi> m_api;
    std::string m_output;
};

TEST_F(SocketResetTest, ReaimsEachServerByItsTypeAndLeavesTheTimerRunning)
{
    CSocketUdp first;
    CSocketUdp second;
    ASSERT_EQ(0, first.InitRecv(0));
    ASSERT_EQ(0, second.InitRecv(0));
    CParameterKyvLora set;
    set.m_sendIpPublic = "127.0.0.1";
    set.m_sendPortPublic = first.LocalPort();
    set.m_sendIpZibSniffer = "localhost";
    set.m_sendPortZibSniffer = 10000;
    set.m_sendSocketTypeZibSniffer = 1;
    // The module threads are stopped: the reset starts the timer.
    EXPECT_EQ(0, Reset(set));
    EXPECT_EQ(1, m_api->m_tid_flag_timer.load());
    EXPECT_EQ("ping", Through(*m_api->m_socket_udp_public, first));
    EXPECT_NE(std::string::npos,
              m_output.find("ResetParameter zib or qel paras, socket type: tcp, ip:localhost, port:10000"));

    // A new port while the timer runs: the next datagram goes there and the
    // timer runs on.
    set.m_sendPortPublic = second.LocalPort();
    EXPECT_EQ(0, Reset(set));
    EXPECT_NE(std::string::npos, m_output.find("ResetParameter JoinThreadTimer Success!"));
    EXPECT_EQ(1, m_api->m_tid_flag_timer.load());
    EXPECT_EQ("ping", Through(*m_api->m_socket_udp_public, second));

    // The pass-through reset re-aims without touching the thread.
    set.m_sendPortPublic = first.LocalPort();
    m_output.clear();
    EXPECT_EQ(0, Reset(set, true));
    EXPECT_EQ(std::string::npos, m_output.find("JoinThreadTimer"));
    EXPECT_EQ("ping", Through(*m_api->m_socket_udp_public, first));
    EXPECT_EQ(0, m_api->DestroyKyvLora());
}

TEST_F(SocketResetTest, OnlyThePrivateServerDecidesTheResult)
{
    CParameterKyvLora set;
    set.m_sendIpPublic = "no-such-host.invalid";
    set.m_sendIpPrivate = "127.0.0.1";
    EXPECT_EQ(0, Reset(set));
    set.m_sendIpPublic = "127.0.0.1";
    set.m_sendIpPrivate = "no-such-host.invalid";
    EXPECT_EQ(-1, Reset(set));
    // The set is taken whatever the result.
    EXPECT_EQ("no-such-host.invalid", m_api->getCParameterKyvLora()->m_sendIpPrivate);
}

} // namespace
} // namespace kyvtest
