// The test server's own codec and MQTT face: the daemon's packet tests lean
// on it, so its reading of the packet must be right on its own.
#include "server/peer_client.h"
#include "server/server_codec.h"
#include "server/server_payloads.h"
#include "support/broker.h"

#include <gtest/gtest.h>

using namespace kyvsim;

TEST(ServerPeerCodec, PaddingAddsOneToSixteenBytes)
{
    const struct
    {
        size_t plain;
        size_t cipher;
    } cases[] = {{0, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}};
    for (const auto& c : cases)
    {
        const Bytes plain(c.plain, 0xA5);
        const Bytes cipher = EncryptCbc(kDefaultKey, plain);
        EXPECT_EQ(cipher.size(), c.cipher) << c.plain;
        Bytes back;
        std::string error;
        // Decrypting must strip exactly the added padding and give back the 0xA5 bytes.
        ASSERT_TRUE(DecryptCbc(kDefaultKey, cipher, back, error)) << error;
        EXPECT_EQ(back, plain);
    }
}

TEST(ServerPeerCodec, EncodesAndDecodesBothHeaderForms)
{
    Codec codec;
    // A session key is set so that every encryption mark from 0 to 3 has a key to encode and
    // decode with.
    codec.SetSessionKey(KeyFromText("0123456789abcdef"));
    for (uint8_t flags : {kFlagsRequestShort, kFlagsReplyLong})
    {
        for (uint8_t encryption : {0, 1, 2, 3})
        {
            Packet packet = MakeServerPacket(0x53, 2, {1, 2, 3}, encryption, 0x0102030405060708ULL);
            packet.flags = flags;
            packet.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
            packet.connectionId = 0xBEEF;
            const Bytes bytes = codec.Encode(packet);
            const size_t plain = packet.PlainSize();
            // The 9 header bytes are never encrypted, and the rest grows to the next block above;
            // for example, 16 plain bytes give 9 + 32.
            EXPECT_EQ(bytes.size(), IsPlain(encryption) ? 9 + plain : 9 + (plain / 16 + 1) * 16);
            Packet back;
            std::string error;
            ASSERT_TRUE(codec.Decode(bytes, back, error)) << error;
            EXPECT_EQ(back.sequence, packet.sequence);
            EXPECT_EQ(back.LongHeader(), packet.LongHeader());
            EXPECT_EQ(back.code, 0x53);
            EXPECT_EQ(back.kind, 2);
            EXPECT_EQ(back.payload, packet.payload);
            if (packet.LongHeader())
            {
                EXPECT_EQ(back.mac, packet.mac);
                EXPECT_EQ(back.connectionId, 0xBEEF);
            }
        }
    }
}

TEST(ServerPeerCodec, RefusesMalformedPackets)
{
    Codec codec;
    const Bytes good = codec.Encode(MakeServerPacket(3, 1, {}, 2));
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    Bytes wrongLength = good;
    // Flipping the low bit of byte 6 makes the length field disagree with the bytes that follow.
    wrongLength[6] ^= 1;
    cases.push_back({"length field", wrongLength});
    Bytes notBlocks = good;
    // Dropping one byte and lowering the length to match leaves a body that is not made of whole
    // 16-byte blocks.
    notBlocks.pop_back();
    notBlocks[6] -= 1;
    cases.push_back({"partial block", notBlocks});
    Bytes badMark = good;
    badMark[0] = 0x18;
    cases.push_back({"mark", badMark});
    // Eight bytes end before the header is complete.
    cases.push_back({"header start", Bytes(good.begin(), good.begin() + 8)});
    Codec otherKey;
    otherKey.SetSessionKey(KeyFromText("another key 0001"));
    for (const Case& c : cases)
    {
        Packet packet;
        std::string error;
        EXPECT_FALSE(codec.Decode(c.bytes, packet, error)) << c.name;
    }
    Packet packet;
    std::string error;
    // A wrong key almost never leaves a valid padding; this one does not.
    EXPECT_FALSE(otherKey.Decode(good, packet, error));
}

TEST(ServerPeerCodec, SplitsAMessageOfSeveralPackets)
{
    Codec codec;
    const Bytes a = codec.Encode(MakeServerPacket(1, 1, {}, 0));
    const Bytes b = codec.Encode(MakeServerPacket(2, 1, {9, 9}, 1));
    Bytes message = a;
    message.insert(message.end(), b.begin(), b.end());
    std::vector<Bytes> packets;
    std::string error;
    ASSERT_TRUE(SplitPackets(message, packets, error)) << error;
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], a);
    EXPECT_EQ(packets[1], b);
    // Without its last byte the second packet is short of its stated length, so the whole message
    // is refused.
    message.pop_back();
    packets.clear();
    EXPECT_FALSE(SplitPackets(message, packets, error));
}

TEST(ServerPeerMqtt, CarriesPacketsThroughARealBroker)
{
    kyvtest::Broker broker;
    ASSERT_TRUE(broker.Running());
    PeerClient server("peer-server");
    PeerClient gateway("peer-gateway");
    ASSERT_TRUE(server.Connect("127.0.0.1", broker.Port()));
    ASSERT_TRUE(gateway.Connect("127.0.0.1", broker.Port()));
    const std::string mac = "001A2B3C4D5E";
    ASSERT_TRUE(server.Subscribe(UpTopic(mac)));
    Codec codec;
    // The payload is 19 bytes of 7 under encryption mark 2, and the bytes received must equal
    // those sent, unchanged by the broker.
    const Bytes sent = codec.Encode(MakeServerPacket(3, 0, Bytes(19, 7), 2));
    ASSERT_TRUE(gateway.Publish(UpTopic(mac), sent));
    ASSERT_TRUE(gateway.WaitPublished());
    Bytes received;
    std::string topic;
    // Waits up to 5000 for the message; the topic the server sees must be exactly the one UpTopic
    // built for this MAC.
    ASSERT_TRUE(server.NextMessage(received, topic, 5000));
    EXPECT_EQ(topic, "KYV/001A2B3C4D5E/UP/4928");
    EXPECT_EQ(received, sent);
}
