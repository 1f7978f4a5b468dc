// The configurator's framed server peer against the daemon's own frame code:
// a key request built by the protocol object draws a key reply that the
// daemon's AES opens, requests the peer sends are read by the daemon's AES
// with the slot key, and the peer's stream cutter copes with a TCP stream.
#include "configurator/config_protocol_fixture.h"
#include "configurator/framed_server.h"

#include "util/aes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kyvtest {
namespace {

using kyvsim::framed::CFramedServer;
using kyvsim::framed::Received;

// Key of the peer's only slot: the decrypted key reply must carry it in bytes 25 to 40, and it is
// later stored as slot 1's key so the daemon's AES can open what the peer encrypts.
const kyvsim::Key kOuterKey = kyvsim::KeyFromText("Outer slot key 1");

// A client connection as the gateway holds it.
class Client
{
public:
    // A failed connect is recorded as a test failure but does not stop construction; later sends
    // and reads then fail on the socket.
    explicit Client(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    ~Client() { close(m_fd); }

    // The whole buffer must go out in one send; on a shortfall the ASSERT ends only this method.
    void Send(const Bytes& bytes) { ASSERT_EQ(send(m_fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }

    // One frame (by its length field), within 5 s.
    Bytes ReadFrame()
    {
        Bytes frame;
        // The 9-byte header must be in before the length is read; the frame then ends 9 bytes plus
        // the length in. For example, length 13 gives 22 bytes. Reading a byte at a time never
        // takes bytes of a following frame.
        while (frame.size() < 9 || frame.size() < 9 + Length(frame))
        {
            pollfd ready = {m_fd, POLLIN, 0};
            // The 5 s wait applies to each byte; a timeout returns the partial frame after
            // recording a failure.
            if (poll(&ready, 1, 5000) <= 0)
            {
                ADD_FAILURE() << "no frame from the peer";
                return frame;
            }
            unsigned char byte;
            // A closed or failed connection returns what arrived so far, without a failure of its
            // own.
            if (recv(m_fd, &byte, 1, 0) != 1)
            {
                return frame;
            }
            frame.push_back(byte);
        }
        return frame;
    }

private:
    static size_t Length(const Bytes& frame)
    {
        // Big-endian 32-bit length in bytes 3 to 6; the loop only calls this once at least 9 bytes
        // are in.
        return (size_t(frame[3]) << 24) | (size_t(frame[4]) << 16) | (size_t(frame[5]) << 8) | frame[6];
    }
    int m_fd = -1;
};

TEST_F(ConfigProtocolTest, PeerHandsOutKeysTheDaemonOpens)
{
    CFramedServer server("outer", kOuterKey);
    ASSERT_TRUE(server.Start());
    Client client(server.Port());
    Bytes request = Built([&](char* out, int& len) { m_protocol->ApRequestAESKeyThrough(out, len, 1); });
    // Only the low length byte is rewritten, to the body length after the 9-byte header, so the
    // peer cuts the request at its true end.
    request[6] = static_cast<unsigned char>(request.size() - 9);
    // Cut across two sends, as TCP may deliver it.
    client.Send(Bytes(request.begin(), request.begin() + 11));
    client.Send(Bytes(request.begin() + 11, request.end()));
    Bytes reply = client.ReadFrame();
    // The encrypted reply is longer than its 41 plain bytes, which is checked after decryption.
    ASSERT_GT(reply.size(), 41u);
    EXPECT_EQ(reply[2], 1); // encrypted with the default key
    int total = static_cast<int>(reply.size());
    CAES aes;
    // Decrypts in place; total goes in as the encrypted length and comes back as the plain length.
    ASSERT_EQ(aes.AES_CBC_decrypt_Datas(reinterpret_cast<char*>(reply.data()), &total, static_cast<char>(255)),
              CAES::kDone);
    ASSERT_EQ(total, 41);
    EXPECT_EQ(reply[19], 0x02);
    EXPECT_EQ(reply[20], 0x01);
    EXPECT_EQ(reply[21], 0x01);
    // 16 key bytes from 25 end exactly at the plain length of 41.
    EXPECT_EQ(Bytes(reply.begin() + 25, reply.begin() + 41), Bytes(kOuterKey.begin(), kOuterKey.end()));
    Received key;
    ASSERT_TRUE(server.WaitForCode(0x02, 0, 2000, &key));
    // The raw request the peer recorded equals the one sent in two pieces, so the pieces were
    // joined unaltered.
    EXPECT_EQ(key.raw, request);

    // With the key in the slot, an encrypted request of the peer opens.
    CaptureOutput([] { CParametersConfig::GetInstance()->SetAESKey(kOuterKey.data(), 1); });
    server.SetEncryption(2);
    ASSERT_TRUE(server.SendRequest(0x65, {}));
    Bytes frame = client.ReadFrame();
    total = static_cast<int>(frame.size());
    ASSERT_EQ(aes.AES_CBC_decrypt_Datas(reinterpret_cast<char*>(frame.data()), &total, 1), CAES::kDone);
    ASSERT_EQ(total, 22);
    // The 22 plain bytes hold a 17-byte header and then 40 00 65 00 01, the same body as the
    // cutter test's frame.
    EXPECT_EQ(Bytes(frame.begin() + 17, frame.begin() + 22), (Bytes{0x40, 0x00, 0x65, 0x00, 0x01}));

    // The gateway's encrypted heartbeat is read with the slot key and answered.
    CaptureOutput([] { CParametersConfig::GetInstance()->SetAESKeyRequest(2); });
    Bytes beat = Built([&](char* out, int& len) { m_protocol->GetHeartThrough(out, len); });
    // 16 spare bytes make room for the cipher padding; total is the plain length in and the
    // encrypted length out, and then trims the buffer.
    beat.resize(beat.size() + 16);
    total = static_cast<int>(beat.size() - 16);
    ASSERT_EQ(aes.AES_CBC_encrypt_Datas(reinterpret_cast<char*>(beat.data()), &total, static_cast<int>(beat.size()), 1),
              CAES::kDone);
    beat.resize(static_cast<size_t>(total));
    client.Send(beat);
    Received heartbeat;
    ASSERT_TRUE(server.WaitForCode(0x03, 0, 2000, &heartbeat));
    EXPECT_EQ(heartbeat.plain.size(), 41u);
    Bytes answer = client.ReadFrame();
    total = static_cast<int>(answer.size());
    ASSERT_EQ(aes.AES_CBC_decrypt_Datas(reinterpret_cast<char*>(answer.data()), &total, 1), CAES::kDone);
    EXPECT_EQ(Bytes(answer.begin() + 19, answer.begin() + 22), (Bytes{0x03, 0x01, 0x01}));
}

TEST(FramedPeerStream, CutterFindsFramesInAStream)
{
    // Header 19 18, encryption byte 0, then length 13 in bytes 3 to 6, so 9 + 13 = 22 bytes.
    const Bytes frame = {0x19, 0x18, 0, 0, 0, 0, 13, 0x49, 0x28, 0, 0, 0, 0, 0, 0, 0, 7, 0x40, 0, 0x65, 0, 1};
    struct Case
    {
        const char* name;
        std::vector<Bytes> pieces;
        size_t frames;
        size_t dropped;
    };
    Bytes two = frame;
    two.insert(two.end(), frame.begin(), frame.end());
    Bytes noise = {0x19, 0x17, 0xAA, 0x19};
    Bytes noisy = noise;
    noisy.insert(noisy.end(), frame.begin(), frame.end());
    Bytes tooShort = frame;
    tooShort[6] = 12;
    // Dropped counts bytes. The 4 noise bytes hold no 19 18 start and are all dropped. The frame
    // with length 12 is dropped whole, all 22 bytes, and only the frame after it comes out.
    const Case cases[] = {
        {"whole", {frame}, 1, 0},
        {"two in one piece", {two}, 2, 0},
        {"byte by byte", {}, 1, 0},
        {"noise first", {noisy}, 1, 4},
        {"length below any frame", {tooShort, frame}, 1, 1 + tooShort.size() - 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kyvsim::framed::StreamCutter cutter;
        std::vector<Bytes> pieces = c.pieces;
        // No pieces means feeding the frame one byte at a time, in 22 one-byte pieces.
        if (pieces.empty())
        {
            for (unsigned char byte : frame)
            {
                pieces.push_back({byte});
            }
        }
        size_t found = 0;
        for (const Bytes& piece : pieces)
        {
            cutter.Feed(piece.data(), piece.size());
            Bytes out;
            // Draining after every feed lets one piece yield two frames, and a partial frame
            // yields none until it is complete.
            while (cutter.Next(out))
            {
                EXPECT_EQ(out, frame);
                ++found;
            }
        }
        EXPECT_EQ(found, c.frames);
        EXPECT_EQ(cutter.Dropped(), c.dropped);
    }
}

} // namespace
} // namespace kyvtest
