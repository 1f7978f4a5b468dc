// Packets the test server builds, through the gateway's receive path.
#include "net/server_fixture.h"

#include "configurator/parameters_config.h"

#include <fstream>
#include <sstream>

using kyvsim::Bytes;
using kyvsim::MakeServerPacket;
using kyvtest::ServerProtocolTest;

namespace {

const kyvsim::Key kSessionKey = kyvsim::KeyFromText("session key 0001");

std::string UciStore(const kyvtest::BoardRoot& root)
{
    return root.ReadFile("/etc/config/system");
}

} // namespace

// Each acknowledgement code reaches its handler, which checks kind and
// version before it acts; the heartbeat acknowledgement is the one whose
// action shows (the unanswered count goes back to 0).
TEST_F(ServerProtocolTest, AcknowledgementsCheckKindAndVersion)
{
    struct Case
    {
        const char* name;
        unsigned char code;
        unsigned char kind;
        unsigned char version;
        int result;
        bool clearsHeartbeats;
    } cases[] = {
        {"data report ack", 1, 1, 1, 0, false},  {"data report as request", 1, 0, 1, 2, false},
        {"heartbeat ack", 3, 1, 1, 0, true},     {"heartbeat ack version 0", 3, 1, 0, 0, true},
        {"heartbeat ack kind 2", 3, 2, 1, 2, false}, {"heartbeat ack version 2", 3, 1, 2, 1, false},
        {"heartbeat ack version 0x80", 3, 1, 0x80, 1, false},
        {"running ack kind 0", 4, 0, 1, 2, false},
        {"key reply version 2", 2, 1, 2, 1, false},
        {"radio file data as request", 0x05, 0, 1, 2, false}, {"gateway file data as request", 0x06, 0, 1, 2, false},
        // Codes without a handler: ignored, result 0.
        {"gap code", 0x5A, 0, 1, 0, false},      {"code 0x80", 0x80, 0, 1, 0, false},
        {"code 0", 0, 1, 1, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_protocol->packageHeartbeat();
        m_protocol->packageHeartbeat();
        Sent();
        ASSERT_EQ(m_protocol->netConnectFlag(), 2);
        kyvsim::Packet packet = MakeServerPacket(c.code, c.kind, Bytes(20, 0x11), 0);
        packet.version = c.version;
        EXPECT_EQ(Receive(packet), c.result);
        EXPECT_EQ(m_protocol->netConnectFlag(), c.clearsHeartbeats ? 0 : 2);
        m_protocol.reset(new NetProtocol15_1_43());
        // Nothing answers an acknowledgement or an ignored command.
        EXPECT_TRUE(Sent().empty());
    }
}

TEST_F(ServerProtocolTest, KeyReplySwitchesTheKeyOfTheNextPackets)
{
    SetEncryption(2);
    UseVersion(kLongVersion);
    const uint32_t idBefore = CParametersConfig::GetInstance()->GetSocketConnectID(3);

    // Refused reply: the slot keeps the default key.
    kyvsim::Packet refused = kyvsim::MakeKeyReply(kSessionKey);
    refused.version = 2;
    EXPECT_EQ(Receive(refused), 1);
    m_protocol->packageHeartbeat();
    kyvsim::Codec before; // default key in both roles
    kyvsim::Packet packet;
    std::string error;
    std::vector<kyvtest::SentPacket> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(before.Decode(sent[0].bytes, packet, error)) << error;

    // Accepted reply, encrypted with the default key as the hand-over is.
    EXPECT_EQ(Receive(kyvsim::MakeKeyReply(kSessionKey), before), 0);
    m_protocol->packageHeartbeat();
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(before.Decode(sent[0].bytes, packet, error));
    kyvsim::Codec after;
    after.SetSessionKey(kSessionKey);
    ASSERT_TRUE(after.Decode(sent[0].bytes, packet, error)) << error;
    EXPECT_EQ(packet.code, 3);

    // A new connection id rides in the next data report.
    const uint32_t idAfter = CParametersConfig::GetInstance()->GetSocketConnectID(3);
    EXPECT_NE(idAfter, idBefore);
    CZibInfo record;
    record.m_masterReport[0] = 1;
    CQueue::GetInstance()->pushVectorzibInfos(record);
    m_protocol->packageDataReporting();
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(after.Decode(sent[0].bytes, packet, error)) << error;
    EXPECT_EQ(packet.connectionId, static_cast<uint16_t>(idAfter));

    // Received packets: byte 1 still means the default key, 2 the new one,
    // 0 and 3 plain.
    for (uint8_t encryption : {0, 1, 2, 3})
    {
        m_protocol->packageHeartbeat();
        Sent();
        EXPECT_EQ(Receive(MakeServerPacket(3, 1, {}, encryption), after), 0) << int(encryption);
        EXPECT_EQ(m_protocol->netConnectFlag(), 0) << int(encryption);
    }
    // The old key no longer opens a packet marked 2.
    m_protocol->packageHeartbeat();
    Sent();
    Receive(MakeServerPacket(3, 1, {}, 2), before);
    EXPECT_EQ(m_protocol->netConnectFlag(), 1);
}

TEST_F(ServerProtocolTest, ChangeNetAndRebootFollowUnansweredHeartbeats)
{
    StatusManager* status = StatusManager::GetInstance();
    m_protocol->packageHeartbeat();
    m_protocol->packageHeartbeat();
    EXPECT_FALSE(status->getChangeNetFlag());
    // An acknowledgement before the third keeps the link counted alive.
    Receive(MakeServerPacket(3, 1, {}, 0));
    m_protocol->packageHeartbeat();
    m_protocol->packageHeartbeat();
    EXPECT_FALSE(status->getChangeNetFlag());
    m_protocol->packageHeartbeat();
    EXPECT_TRUE(status->getChangeNetFlag());
    Receive(MakeServerPacket(3, 1, {}, 0));
    EXPECT_FALSE(status->getChangeNetFlag());
    EXPECT_EQ(m_protocol->netConnectFlag(), 0);

    // The thirtieth unanswered heartbeat reboots the board, once.
    m_root.ClearCalls();
    for (int i = 1; i <= 29; ++i)
    {
        m_protocol->packageHeartbeat();
    }
    EXPECT_TRUE(m_root.Calls().empty());
    m_protocol->packageHeartbeat();
    EXPECT_EQ(m_root.Calls(), std::vector<std::string>{"reboot"});
    m_protocol->packageHeartbeat();
    EXPECT_EQ(m_root.Calls().size(), 1u);
    EXPECT_TRUE(status->getChangeNetFlag());
}

TEST_F(ServerProtocolTest, HeartbeatAckReportsAnUpgradeResultOnce)
{
    struct Case
    {
        signed char flag;
        int result; // -1: nothing sent
    } cases[] = {{0, 1}, {1, 0}, {4, -1}, {-1, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.flag));
        UseVersion(kLongVersion);
        m_root.WriteFile("/etc/config/system", "\nconfig system\n");
        StatusManager::GetInstance()->setAPUpDateFlag(c.flag);
        EXPECT_EQ(Receive(MakeServerPacket(3, 1, {}, 0)), 0);
        EXPECT_EQ(Receive(MakeServerPacket(3, 1, {}, 0)), 0);
        const std::vector<kyvtest::SentPacket> sent = Sent();
        if (c.result < 0)
        {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(StatusManager::GetInstance()->getAPUpDateFlag(), c.flag);
            EXPECT_EQ(UciStore(m_root).find("SysUpgrade"), std::string::npos);
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        kyvsim::Packet packet;
        std::string error;
        ASSERT_TRUE(Codec().Decode(sent[0].bytes, packet, error)) << error;
        EXPECT_EQ(packet.code, 0x66);
        EXPECT_EQ(packet.kind, 2);
        EXPECT_EQ(packet.payload, (Bytes{static_cast<uint8_t>(c.result), 0}));
        EXPECT_EQ(packet.sequence, m_protocol->sequence(NetProtocol15_1_43::kSeqRequest6AndAck66));
        EXPECT_EQ(StatusManager::GetInstance()->getAPUpDateFlag(), 4);
        EXPECT_NE(UciStore(m_root).find("option SysUpgrade '4'"), std::string::npos) << UciStore(m_root);
    }
}

// Received bytes that are no packet, or cannot be decrypted, reach no handler.
TEST_F(ServerProtocolTest, MalformedReceivedPacketsAreDropped)
{
    const Bytes good = Codec().Encode(MakeServerPacket(3, 1, {}, 2));
    Bytes badMark = good;
    badMark[1] = 0x19;
    Bytes partialBlock = good;
    partialBlock.resize(partialBlock.size() - 3);
    Bytes headerOnly(good.begin(), good.begin() + 9);
    Bytes tooLong(1025, 0);
    tooLong[0] = 0x19;
    tooLong[1] = 0x18;
    struct Case
    {
        const char* name;
        Bytes bytes;
    } cases[] = {{"bad mark", badMark},       {"partial block", partialBlock}, {"header only", headerOnly},
                 {"too long", tooLong},       {"one byte", Bytes{0x19}}};
    for (const Case& c : cases)
    {
        m_protocol->packageHeartbeat();
        Sent();
        EXPECT_EQ(m_protocol->unpackageReceivedData(reinterpret_cast<const char*>(c.bytes.data()),
                                                    static_cast<int>(c.bytes.size())),
                  0)
            << c.name;
        EXPECT_EQ(m_protocol->netConnectFlag(), 1) << c.name;
        m_protocol.reset(new NetProtocol15_1_43());
    }
    EXPECT_EQ(m_protocol->unpackageReceivedData(nullptr, 10), 0);
    EXPECT_EQ(m_protocol->unpackageReceivedData(reinterpret_cast<const char*>(good.data()), 0), 0);
    EXPECT_EQ(m_protocol->unpackageReceivedData(reinterpret_cast<const char*>(good.data()), -5), 0);
}

TEST_F(ServerProtocolTest, WholeFileChunksAreDispatchedWithoutDecryption)
{
    // 1024 bytes marked as a file chunk: read as they are, whatever byte 2 says.
    for (unsigned char marker : {5, 6})
    {
        Bytes chunk(1024, 0xEE);
        chunk[0] = 0x19;
        chunk[1] = 0x18;
        chunk[2] = 2;
        chunk[19] = marker;
        chunk[20] = 1;
        chunk[27] = 0x03; // reaches the heartbeat acknowledgement as it stands
        chunk[28] = 1;
        chunk[29] = 1;
        m_protocol->packageHeartbeat();
        EXPECT_EQ(m_protocol->unpackageReceivedData(reinterpret_cast<const char*>(chunk.data()), 1024), 0);
        EXPECT_EQ(m_protocol->netConnectFlag(), 0) << int(marker);
    }
}

TEST_F(ServerProtocolTest, ShortPacketsReadZerosPastTheirEnd)
{
    // Code 3 at byte 27, nothing after it: kind reads 0 -> refused with 2.
    Bytes bytes = Codec().EncodePlain(MakeServerPacket(3, 1, {}, 0));
    bytes.resize(28);
    EXPECT_EQ(m_protocol->unpackageReceivedData(reinterpret_cast<const char*>(bytes.data()), 28), 2);
}
