// The framed connections of the configurator service against server peers:
// key requests byte for byte and the keys they bring, the receive path's
// decryption, dispatch and reply on the slot, and the one reader per slot.
#include "configurator/framed_service_fixture.h"

#include "support/board_root.h"
#include "support/wait_until.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

namespace kyvtest {
namespace {

using namespace kyvsim::framed;

// The plain key request the service's protocol object numbers n.
Bytes KeyRequest(uint8_t n, uint8_t marker)
{
    return {0x19, 0x18, 0x00, 0, 0, 0, 20, 0x49, 0x28, 0, 0, 0, 0, 0, 0, 0, n, 0x40, 0x00,
            0x02, 0x00, 0x01, 0x02, 0x4B, 0x59, 0x56, 0x00, 0x02, marker};
}

TEST_F(FramedServiceTest, KeysOfTheThreeSlots)
{
    for (char slot = 1; slot <= 3; ++slot)
    {
        ASSERT_EQ(OpenWithKey(slot), 0);
    }
    const uint8_t markers[3] = {1, 1, 0};
    for (int slot = 1; slot <= 3; ++slot)
    {
        SCOPED_TRACE(slot);
        const std::vector<Received> frames = Server(slot).Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].raw, KeyRequest(static_cast<uint8_t>(slot), markers[slot - 1]));
        EXPECT_EQ(StoredKey(static_cast<unsigned char>(slot)), Bytes(m_keys[slot - 1].begin(), m_keys[slot - 1].end()));
        // Keys never reach the console.
        EXPECT_EQ(m_output.find(kyvsim::Hex(m_keys[slot - 1].data(), 16)), std::string::npos);
    }
    EXPECT_NE(m_output.find("<INFO>\t<Configurator>\tOuter Request Key datas = "), std::string::npos);
    const uint32_t ids[3] = {CParametersConfig::GetInstance()->GetSocketConnectID(1),
                             CParametersConfig::GetInstance()->GetSocketConnectID(2),
                             CParametersConfig::GetInstance()->GetSocketConnectID(3)};
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);

    // In the MAC form a key request carries the slot's connection id; the
    // data slot reopened for a new destination is keyed again.
    UseSoftwareVersion(kMacFormVersion);
    m_output += CaptureOutput([&] { EXPECT_EQ(m_service->UpdateDatasDesAddr(), 0); });
    Received request;
    ASSERT_TRUE(Server(3).WaitForCode(0x02, 0, 2000, &request, 1));
    EXPECT_EQ(request.connection, 2);
    EXPECT_EQ(request.raw.size(), 37u);
    EXPECT_EQ(request.packet.connectionId, ids[2]);
    EXPECT_EQ(request.packet.sequence, 4u);
}

TEST_F(FramedServiceTest, EncryptedRequestAnsweredOnItsSlotWithItsId)
{
    UseSoftwareVersion(kMacFormVersion);
    for (char slot = 1; slot <= 3; ++slot)
    {
        ASSERT_EQ(OpenWithKey(slot), 0);
    }
    CaptureOutput([] { CParametersConfig::GetInstance()->SetAESKeyRequest(2); });
    m_output += CaptureOutput([&] {
        StartReceiving();
        Server(2).SetEncryption(2);
        ASSERT_TRUE(Server(2).SendRequest(0x67, {0xF0}));
        Received reply;
        ASSERT_TRUE(Server(2).WaitForCode(0x67, 1, 3000, &reply));
        EXPECT_TRUE(reply.decoded) << reply.error;
        EXPECT_EQ(reply.packet.encryption, 2);
        EXPECT_EQ(reply.packet.connectionId, CParametersConfig::GetInstance()->GetSocketConnectID(2));
        EXPECT_EQ(reply.packet.mac, Bytes(kGatewayMac, kGatewayMac + 6));
        EXPECT_EQ(reply.packet.sequence, 4u);
        StopReceiving();
    });
    EXPECT_EQ(Server(1).Count(), 1u);
    EXPECT_EQ(Server(3).Count(), 1u);
    EXPECT_NE(m_output.find("<INFO>\t<Configurator>\tThrough send datas: 1918"), std::string::npos);
}

TEST_F(FramedServiceTest, KeyRepliesRefusedOrMissing)
{
    const Bytes before = StoredKey(1);
    Server(1).SetKeyReplyVersion(2);
    EXPECT_EQ(OpenWithKey(1), 0);
    EXPECT_EQ(StoredKey(1), before);
    EXPECT_NE(m_output.find("<ERROR>\t<Configurator>\tRequest Key Error, CODE = 2\tSUBCODE = 1\tprot_version = 2\n"),
              std::string::npos);

    // No reply within the time: the slot is closed.
    Server(1).SetAnswerKeys(false);
    CConfiguratorApi::SetKeyReplyTimeoutMs(300);
    EXPECT_EQ(OpenWithKey(1), -1);
    EXPECT_EQ(CSocketTcp::GetSocketFd(1), -1);
    EXPECT_NE(m_output.find("<ERROR>\t<Configurator>\tOuter Through Request AES Key ERROR! Request Key datas = "),
              std::string::npos);
    // Without a descriptor it fails at once.
    m_output += CaptureOutput([&] { EXPECT_EQ(m_service->RequestAESKey(1), -1); });
}

// A server request that comes before the key reply is neither taken for the
// reply nor lost; a key reply read while the receive thread runs goes to the
// requester, not to the dispatcher.
TEST_F(FramedServiceTest, OneReaderHandsEachFrameToItsTaker)
{
    Server(1).SetAnswerKeys(false);
    m_output += CaptureOutput([&] {
        ASSERT_EQ(m_service->OpenSlot(1), 0);
        int result = -2;
        std::thread requester([&] { result = m_service->RequestAESKey(1); });
        ASSERT_TRUE(Server(1).WaitForCode(0x02, 0, 3000));
        ASSERT_TRUE(Server(1).SendRequest(0x67, {0x00}));
        ASSERT_TRUE(Server(1).Send(MakeKeyReply(m_keys[0], 9)));
        requester.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(StoredKey(1), Bytes(m_keys[0].begin(), m_keys[0].end()));
        EXPECT_EQ(Server(1).CountOf(0x67, 1), 0u);
        StartReceiving();
        EXPECT_TRUE(Server(1).WaitForCode(0x67, 1, 3000));

        const kyvsim::Key next = kyvsim::KeyFromText("Another key 0001");
        Server(1).SetKey(next);
        Server(1).SetAnswerKeys(true);
        EXPECT_EQ(m_service->RequestAESKey(1), 0);
        StopReceiving();
        EXPECT_EQ(StoredKey(1), Bytes(next.begin(), next.end()));
    });
    EXPECT_EQ(m_output.find("In AES GET Respond"), std::string::npos);
}

TEST_F(FramedServiceTest, SelectProtocolRepliesThenRestarts)
{
    m_board.WriteFile("/home/zelmor_kyv/restart_kyv.sh",
                      "#!/bin/sh\nprintf 'restart_kyv.sh\\n' >> \"$KYV_BOARD_ROOT/board_calls.log\"\n");
    chmod(m_board.Path("/home/zelmor_kyv/restart_kyv.sh").c_str(), 0755);
    ASSERT_EQ(OpenWithKey(3), 0);
    m_output += CaptureOutput([&] {
        StartReceiving();
        ASSERT_TRUE(Server(3).SendRequest(0x70, {0x01}));
        Received reply;
        ASSERT_TRUE(Server(3).WaitForCode(0x70, 2, 3000, &reply));
        Reply decoded;
        std::string error;
        EXPECT_TRUE(DecodeReply(reply.packet, decoded, error)) << error;
        EXPECT_EQ(decoded.result, (Bytes{0x01, 0x00}));
        kyvtest::WaitUntil([&] { return HasCall("restart_kyv.sh"); }, 10000);
        StopReceiving();
    });
    EXPECT_TRUE(HasCall("restart_kyv.sh"));
    EXPECT_NE(m_board.ReadFile("/etc/config/system").find(UciLine("SysNetConnectMode", "1")), std::string::npos);
}

} // namespace
} // namespace kyvtest
