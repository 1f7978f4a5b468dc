// The real daemon in mode 0 (send-protocol 21) against the three framed
// server peers on loopback: byte-exact key requests in the order outer,
// inner, data; each slot's key then encrypts the replies on that slot;
// refused frames consume no sequence number.
#include "configurator/configurator_frames.h"
#include "configurator/framed_server.h"
#include "configurator/store_fixture.h"
#include "start_app/gateway_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kyvtest {
namespace {

using namespace kyvsim::framed;

// The plain key request numbered n, as the gateway with the sandbox's MAC
// and default versions sends it.
kyvsim::Bytes KeyRequest(uint8_t n, uint8_t marker)
{
    return {0x19, 0x18, 0x00, 0, 0, 0, 20, 0x49, 0x28, 0, 0, 0, 0, 0, 0, 0, n, 0x40, 0x00,
            0x02, 0x00, 0x01, 0x02, 0x4B, 0x59, 0x56, 0x00, 0x02, marker};
}

class Mode0EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KYV_REQUIRE_SANDBOX();
        const char* names[3] = {"outer", "inner", "data"};
        for (int slot = 1; slot <= 3; ++slot)
        {
            m_keys[slot - 1] = kyvsim::KeyFromText(std::string("Daemon slot key") + char('0' + slot));
            m_servers[slot - 1].reset(new CFramedServer(names[slot - 1], m_keys[slot - 1]));
            ASSERT_TRUE(m_servers[slot - 1]->Start());
        }
        // SysUpgrade 4: the last upgrade was reported, so the start-up sends
        // no upgrade result before the key requests.
        WriteUciStore(m_board, {{"SysNetConnectMode", "0"},
                                {"SysUpgrade", "4"},
                                {"ApSendProtocolVersion", "21"},
                                {"SysServerIPOuter", "127.0.0.1"},
                                {"SysServerPortOuter", std::to_string(Server(1).Port())},
                                {"SysServerIPInner", "127.0.0.1"},
                                {"SysServerPortInner", std::to_string(Server(2).Port())},
                                {"KyvLoraPbZibSnifferSendip", "127.0.0.1"},
                                {"KyvLoraPbZibSnifferSendport", std::to_string(Server(3).Port())}});
        m_log = m_board.Path("/gateway.log");
        m_gateway.reset(new Gateway(m_log));
    }

    void TearDown() override
    {
        m_gateway.reset();
        if (HasFailure())
        {
            PrintDaemonOutput(m_log);
        }
    }

    CFramedServer& Server(int slot) { return *m_servers[slot - 1]; }

    BoardRoot m_board;
    std::unique_ptr<CFramedServer> m_servers[3];
    kyvsim::Key m_keys[3];
    std::string m_log;
    std::unique_ptr<Gateway> m_gateway;
};

TEST_F(Mode0EndToEnd, KeysPerSlotThenEncryptedRepliesOnEachSlot)
{
    const uint8_t markers[3] = {1, 1, 0};
    for (int slot = 1; slot <= 3; ++slot)
    {
        SCOPED_TRACE(slot);
        Received request;
        ASSERT_TRUE(Server(slot).WaitForCode(0x02, 0, 20000, &request));
        // Numbered 1, 2, 3 by one counter: asked in the order outer, inner, data.
        EXPECT_EQ(request.raw, KeyRequest(static_cast<uint8_t>(slot), markers[slot - 1]));
    }
    // The outer server switches encryption on; the reply already goes
    // encrypted with the outer key, numbered after the key requests.
    Server(1).SetEncryption(2);
    ASSERT_TRUE(Server(1).SendRequest(0x67, {0xF0}));
    Received reply;
    ASSERT_TRUE(Server(1).WaitForCode(0x67, 1, 5000, &reply));
    EXPECT_EQ(reply.packet.encryption, 2);
    EXPECT_EQ(reply.packet.sequence, 4u);

    // Refused frames on the inner and data slots draw no number; then each
    // slot's reply opens with that slot's own key.
    uint64_t sequence = 4;
    for (int slot = 2; slot <= 3; ++slot)
    {
        SCOPED_TRACE(slot);
        CFramedServer& server = Server(slot);
        server.SetEncryption(2);
        kyvsim::Packet wrongDirection = MakeRequest(0x64, {0x01, 0x01}, 2, 50);
        wrongDirection.kind = 1;
        kyvsim::Packet wrongVersion = MakeRequest(0x64, {0x01, 0x01}, 2, 51);
        wrongVersion.version = 2;
        ASSERT_TRUE(server.Send(wrongDirection));
        ASSERT_TRUE(server.Send(wrongVersion));
        ASSERT_TRUE(server.SendRequest(0x64, {0x01, 0x01}));
        ASSERT_TRUE(server.WaitForCode(0x64, 1, 5000, &reply));
        EXPECT_TRUE(reply.decoded) << reply.error;
        EXPECT_EQ(reply.packet.encryption, 2);
        EXPECT_EQ(reply.packet.sequence, ++sequence);
        Reply decoded;
        std::string error;
        ASSERT_TRUE(DecodeReply(reply.packet, decoded, error)) << error;
        // No 4G on this board: the network mode request fails.
        EXPECT_EQ(decoded.result, (kyvsim::Bytes{0x00, 0x00}));
        EXPECT_EQ(server.CountOf(0x64, 1), 1u);
    }
    EXPECT_TRUE(m_gateway->Alive());
}

TEST_F(Mode0EndToEnd, SettingAndWirelessRequestsAreAnswered)
{
    ASSERT_TRUE(Server(1).WaitForCode(0x02, 0, 20000));
    // A gateway setting: stored, persisted and answered 01 00.
    ASSERT_TRUE(Server(1).SendRequest(0x58, {0x02}));
    Received reply;
    ASSERT_TRUE(Server(1).WaitForCode(0x58, 1, 5000, &reply));
    Reply decoded;
    std::string error;
    ASSERT_TRUE(DecodeReply(reply.packet, decoded, error)) << error;
    EXPECT_EQ(decoded.result, (kyvsim::Bytes{0x01, 0x00}));
    EXPECT_NE(m_board.ReadFile("/etc/config/system").find(UciLine("Close2640Mode", "2")), std::string::npos);

    // A wireless request for the master is answered at once; its record
    // waits for the module.
    kyvsim::Bytes wireless(36, 0);
    wireless[0] = 1;
    wireless[5] = 0x02;
    wireless[8] = 0x0C;
    ASSERT_TRUE(Server(1).SendRequest(0x53, wireless));
    ASSERT_TRUE(Server(1).WaitForCode(0x53, 1, 5000, &reply));
    EXPECT_TRUE(reply.decoded) << reply.error;
    EXPECT_TRUE(m_gateway->Alive());
}

} // namespace
} // namespace kyvtest
