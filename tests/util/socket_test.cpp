/*
 * Exercises the UDP and TCP socket wrappers against real loopback peers: datagram send and
 * receive, failure on closed or unbound sockets, keyed TCP connections whose received bytes are
 * split into frames and queued, replies routed to a waiting caller, close-on-exec descriptors,
 * bootloader reads, one-shot exchanges and a connect interrupted by a signal. The KeyedConnections
 * fixture installs a test key lookup and empties the shared socket frame queue before each test.
 * Afterwards it closes any keyed descriptor still open, empties the queue again and calls
 * PutBackStoreSource. Encrypted builds the frames a server sends, and SelectUntil drives SelectNew
 * until the expected frames have been queued.
 */
#include "util/socket_tcp.h"
#include "util/socket_udp.h"

#include "data_container/asynchronous_send_queue.h"
#include "util/aes.h"
#include "util/net_address.h"
#include "util/stdio_file.h"
#include "loopback_server.h"
#include "support/store_source.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using kyvtest::ClosedPort;
using kyvtest::FramedPacket;
using kyvtest::LoopbackServer;

namespace {

// Key lookup installed for CAES: each of the 16 key bytes is 0xA0 plus the slot, so each slot gets
// its own key; a slot of 1, for example, yields sixteen 0xA1 bytes. It always returns 0.
int SlotKeys(unsigned char* key, char slot)
{
    memset(key, 0xA0 + static_cast<unsigned char>(slot), 16);
    return 0;
}

std::string Encrypted(const std::string& payload, char slot)
{
    // Builds the plain frame, whose payload starts 9 bytes in (the decrypt check reads it from
    // packet + 9), then grows the buffer by 16 bytes so the encryption has room to pad.
    std::string frame = FramedPacket(2, payload);
    frame.resize(frame.size() + 16);
    // The plain length handed in is 9 header bytes plus the payload, so an 11-byte payload gives
    // 20; the call rewrites it with the encrypted length, which the resize below keeps.
    int total = static_cast<int>(9 + payload.size());
    CAES aes;
    aes.AES_CBC_encrypt_Datas(&frame[0], &total, static_cast<int>(frame.size()), slot);
    frame.resize(static_cast<size_t>(total));
    return frame;
}

// Polls the keyed connections until `count` frames are queued or 3 s pass.
void SelectUntil(CSocketTcp& tcp, size_t count)
{
    // The 3-second deadline makes a frame that never arrives fail the later checks instead of
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (CAsynchronousSendQueue::GetInstance()->Size(AsyncQueue::SocketDatas) < count &&
           std::chrono::steady_clock::now() < deadline)
    {
        // Each poll reads whatever the keyed connections have and queues any whole frames; the
        // short sleep keeps the loop from spinning.
        tcp.SelectNew();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class KeyedConnections : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test decrypts with SlotKeys, so the key depends only on the slot.
        CAES::SetKeyLookup(&SlotKeys);
        // The socket frame queue is a single process-wide instance, so frames left by an earlier
        // test are dropped first.
        CAsynchronousSendQueue::GetInstance()->Clear();
    }
    void TearDown() override
    {
        for (char key : {CSocketTcp::kOuterKey, CSocketTcp::kInnerKey, CSocketTcp::kDataKey})
        {
            // Only keys still holding a descriptor are closed, so a test that closed its own
            // connection is left alone.
            if (CSocketTcp::GetSocketFd(key) >= 0)
            {
                m_tcp.CloseNew(key);
            }
        }
        CAsynchronousSendQueue::GetInstance()->Clear();
        kyvtest::PutBackStoreSource();
    }
    CSocketTcp m_tcp;
};

} // namespace

TEST(UdpSocket, HeartbeatDatagramsReachAListener)
{
    CSocketUdp listener;
    // Port 0 lets the system pick a free port, which LocalPort then reports to the sender.
    ASSERT_EQ(0, listener.InitRecv(0));
    // With a 2-second receive time-out a lost datagram fails the Receive check instead of
    // blocking.
    ASSERT_EQ(0, listener.SetReceiveTimeout(2000));
    CSocketUdp heartbeat;
    ASSERT_EQ(0, heartbeat.InitIp("127.0.0.1", static_cast<unsigned>(listener.LocalPort())));
    const char beat[2] = {0x0F, 0x0D};
    for (int i = 0; i < 3; ++i)
    {
        // Sendto and Receive return the byte count, 2 here, and each round trip is checked on its
        // own.
        ASSERT_EQ(2, heartbeat.Sendto(beat, 2));
        char buffer[16] = {};
        ASSERT_EQ(2, listener.Receive(buffer, sizeof(buffer)));
        EXPECT_EQ(0, memcmp(beat, buffer, 2));
    }
    // By name too.
    CSocketUdp byName;
    // InitHost takes a host name and resolves it; localhost reaches the same listener.
    ASSERT_EQ(0, byName.InitHost("localhost", static_cast<unsigned>(listener.LocalPort())));
    ASSERT_EQ(2, byName.Sendto(beat, 2));
    char buffer[16] = {};
    EXPECT_EQ(2, listener.Receive(buffer, sizeof(buffer)));
}

TEST(UdpSocket, ClosedSocketsFailAndCloseForgetsTheDescriptor)
{
    CSocketUdp never;
    char buffer[4];
    // A socket never initialised has no descriptor, so receive, send and close all return -1.
    EXPECT_EQ(-1, never.Receive(buffer, 4));
    EXPECT_EQ(-1, never.Sendto("ab", 2));
    EXPECT_EQ(-1, never.Close());

    CSocketUdp udp;
    ASSERT_EQ(0, udp.InitIp("127.0.0.1", 9));
    ASSERT_GE(udp.Descriptor(), 0);
    EXPECT_EQ(0, udp.Close());
    // After Close the descriptor reads -1, so the send after it fails instead of writing to a
    // number the system may have handed out again.
    EXPECT_EQ(-1, udp.Descriptor());
    EXPECT_EQ(-1, udp.Sendto("ab", 2));
    // A second close must not close a number reused by someone else.
    EXPECT_EQ(-1, udp.Close());
    // The .invalid domain never resolves, so InitHost fails.
    EXPECT_EQ(-1, udp.InitHost("no-such-host.invalid", 9));
}

TEST(UdpSocket, InitIpDoesNotValidateTheText)
{
    CSocketUdp udp;
    EXPECT_EQ(0, udp.InitIp("not an address", 10001));
    // The address field holds all ones, the value that marks unparsable text, yet InitIp still
    // reports 0; the port is stored in network byte order, as ntohs shows.
    EXPECT_EQ(0xFFFFFFFFu, udp.Address().sin_addr.s_addr);
    EXPECT_EQ(10001, ntohs(udp.Address().sin_port));
}

TEST(UdpSocket, FailedBindIsAFailure)
{
    // A socket bound without address reuse keeps the port to itself.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // A zeroed address binds any interface on a port the system picks; getsockname then reads that
    // port back.
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    socklen_t size = sizeof(address);
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);

    CSocketUdp udp;
    // Binding the same port fails, and the failed InitRecv leaves no descriptor behind, so Receive
    // returns -1 too.
    EXPECT_EQ(-1, udp.InitRecv(ntohs(address.sin_port)));
    EXPECT_EQ(-1, udp.Descriptor());
    char buffer[4];
    EXPECT_EQ(-1, udp.Receive(buffer, 4));
    close(holder);
}

// Frames cut mid-header, mid-payload and two in one read come out whole and
// decrypt with the key of the connection's slot.
TEST_F(KeyedConnections, FramesAreReassembledAndDecryptWithTheSlotKey)
{
    // Three payloads, the middle one 300 bytes so a cut can fall inside it, are encrypted with the
    // inner slot key and sent as one stream.
    const std::vector<std::string> payloads = {"first frame", std::string(300, 'm'), "third"};
    std::string stream;
    for (const std::string& payload : payloads)
    {
        stream += Encrypted(payload, CSocketTcp::kInnerKey);
    }
    // Byte count of the first encrypted frame, so first + 100 lands 100 bytes into the second
    // frame.
    const size_t first = Encrypted(payloads[0], CSocketTcp::kInnerKey).size();
    LoopbackServer server([&](int fd) {
        // The cuts give four sends: bytes 0 to 4 (inside the first header), 4 to 20, 20 to first +
        // 100 (the rest of the first frame and the start of the second), and the rest (the end of
        // the second frame with the whole third); the 30 ms pauses keep each send in its own read.
        const size_t cuts[] = {0, 4, 20, first + 100, stream.size()};
        for (size_t i = 0; i + 1 < sizeof(cuts) / sizeof(cuts[0]); ++i)
        {
            LoopbackServer::Send(fd, stream.substr(cuts[i], cuts[i + 1] - cuts[i]));
            LoopbackServer::Pause(30);
        }
        // Waiting for one more byte holds the connection open until the client closes it.
        LoopbackServer::Read(fd, 1);
    });
    ASSERT_EQ(0, m_tcp.InitIpNew("127.0.0.1", static_cast<unsigned>(server.Port()), 1, CSocketTcp::kInnerKey));
    SelectUntil(m_tcp, payloads.size());

    CAES aes;
    for (const std::string& payload : payloads)
    {
        char* packet = nullptr;
        char key = 0;
        // Each call returns the next frame's length, hands over a new buffer the test must
        // delete[] and reports the key the frame came in on.
        int total = CAsynchronousSendQueue::GetInstance()->GetSocketDatasQueue(packet, &key);
        ASSERT_GT(total, 0);
        EXPECT_EQ(CSocketTcp::kInnerKey, key);
        // Decryption works in place and rewrites total with the plain length, from which the 9
        // header bytes are cut off before comparing.
        EXPECT_EQ(CAES::kDone, aes.AES_CBC_decrypt_Datas(packet, &total, key));
        EXPECT_EQ(payload, std::string(packet + 9, static_cast<size_t>(total - 9)));
        delete[] packet;
    }
    m_tcp.CloseNew(CSocketTcp::kInnerKey);
}

// While a caller waits for its reply, the receive thread's poll must not take it.
TEST_F(KeyedConnections, ReplyGoesToTheWaitingCallerNotToSelect)
{
    // The reply is a plain frame, and it has to come back byte for byte through SendAndReceiveNew.
    const std::string reply = FramedPacket(1, std::string(16, 'k'));
    constexpr int kExchanges = 100;
    LoopbackServer server([&](int fd) {
        for (int i = 0; i < kExchanges; ++i)
        {
            // Any request other than "key" ends the server, so later exchanges fail and the count
            // comes out short.
            if (LoopbackServer::Read(fd, 3) != "key")
            {
                return;
            }
            // Half the replies come at once, half after the caller is waiting.
            if (i % 2 == 1)
            {
                LoopbackServer::Pause(2);
            }
            LoopbackServer::Send(fd, reply);
        }
        LoopbackServer::Read(fd, 1);
    });
    ASSERT_EQ(0, m_tcp.InitIpNew("127.0.0.1", static_cast<unsigned>(server.Port()), 2, CSocketTcp::kOuterKey));
    std::atomic<bool> stop{false};
    // This thread polls nonstop, standing in for the receive thread, so every reply is open to
    // being taken by SelectNew.
    std::thread receiver([&] {
        while (!stop.load())
        {
            m_tcp.SelectNew();
        }
    });
    int answered = 0;
    for (int i = 0; i < kExchanges; ++i)
    {
        char destination[CSocketTcp::kBufferSize];
        int received = 0;
        if (m_tcp.SendAndReceiveNew(CSocketTcp::kOuterKey, "key", 3, destination, received) == 0 &&
            std::string(destination, static_cast<size_t>(received)) == reply)
        {
            ++answered;
        }
    }
    stop = true;
    receiver.join();
    EXPECT_EQ(kExchanges, answered);
    // An empty queue shows that no reply went through SelectNew into the frame queue.
    EXPECT_EQ(0u, CAsynchronousSendQueue::GetInstance()->Size(AsyncQueue::SocketDatas));
}

TEST_F(KeyedConnections, LargeSendsArriveWholeAndClosedKeysFail)
{
    // Half a megabyte is more than the socket takes in one send, so SendDatasNew has to keep
    // writing until all of it is out.
    const std::string big(512 * 1024, 'q');
    std::string arrived;
    auto server = std::make_unique<LoopbackServer>([&](int fd) {
        LoopbackServer::Pause(100); // let the client's send buffer fill first
        arrived = LoopbackServer::Read(fd, big.size());
    });
    ASSERT_EQ(0, m_tcp.InitIpNew("127.0.0.1", static_cast<unsigned>(server->Port()), 2, CSocketTcp::kDataKey));
    EXPECT_EQ(0, m_tcp.SendDatasNew(CSocketTcp::kDataKey, big.data(), static_cast<int>(big.size())));
    m_tcp.CloseNew(CSocketTcp::kDataKey);
    // Closing clears the slot's descriptor to -1, so every call on the key after this fails.
    EXPECT_EQ(-1, CSocketTcp::GetSocketFd(CSocketTcp::kDataKey));
    EXPECT_EQ(-1, m_tcp.SendDatasNew(CSocketTcp::kDataKey, "x", 1));
    char destination[CSocketTcp::kBufferSize];
    int received = 0;
    EXPECT_EQ(-1, m_tcp.SendAndReceiveNew(CSocketTcp::kDataKey, "x", 1, destination, received));
    // Closing again, or an unknown key, touches no descriptor.
    m_tcp.CloseNew(CSocketTcp::kDataKey);
    m_tcp.CloseNew(4);
    EXPECT_EQ(-1, m_tcp.SendDatasNew(4, "x", 1));
    // The -1 that the closed key now reports makes the bootloader read fail.
    EXPECT_EQ(-1, m_tcp.BootloaderThroughReceive(destination, CSocketTcp::GetSocketFd(CSocketTcp::kDataKey)));
    // With every key closed a poll finds nothing.
    EXPECT_EQ(0, m_tcp.SelectNew());
    server.reset();
    EXPECT_EQ(big.size(), arrived.size());
}

// A board command started while they are open must not inherit them.
TEST_F(KeyedConnections, DescriptorsAreCloseOnExec)
{
    // A descriptor counts only if it is open and has FD_CLOEXEC set, so a -1 fails the check.
    const auto closeOnExec = [](int fd) { return fd >= 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; };
    CSocketUdp sender;
    ASSERT_EQ(0, sender.InitIp("127.0.0.1", 9));
    EXPECT_TRUE(closeOnExec(sender.Descriptor()));
    CSocketUdp listener;
    ASSERT_EQ(0, listener.InitRecv(0));
    EXPECT_TRUE(closeOnExec(listener.Descriptor()));

    LoopbackServer server([](int fd) { LoopbackServer::Read(fd, 1); });
    ASSERT_EQ(0, m_tcp.InitIpNew("127.0.0.1", static_cast<unsigned>(server.Port()), 1, CSocketTcp::kInnerKey));
    EXPECT_TRUE(closeOnExec(CSocketTcp::GetSocketFd(CSocketTcp::kInnerKey)));
    // One byte lets the server's one-byte read return.
    m_tcp.SendDatasNew(CSocketTcp::kInnerKey, "x", 1);

    // mkstemp creates the file and fills in the six X characters; the file is closed and reopened
    // through OpenStdioFile to check the descriptor that path creates, then unlinked.
    char path[] = "/tmp/kyv-cloexec-XXXXXX";
    const int temporary = mkstemp(path);
    ASSERT_GE(temporary, 0);
    close(temporary);
    const CStdioFile file = OpenStdioFile(path, "rb");
    ASSERT_TRUE(file);
    EXPECT_TRUE(closeOnExec(fileno(file.get())));
    unlink(path);
}

TEST_F(KeyedConnections, RefusedConnectFailsAtOnceWithoutRetries)
{
    // Standard output is captured to check which messages the failed connect prints.
    testing::internal::CaptureStdout();
    const int result = m_tcp.InitIpNew("127.0.0.1", static_cast<unsigned>(ClosedPort()), 1, CSocketTcp::kOuterKey);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(-1, result);
    // No retry message means the refusal ended the attempt at once, while the failure message
    // still comes out.
    EXPECT_EQ(std::string::npos, output.find("OpenSocket while"));
    EXPECT_NE(std::string::npos, output.find("connect to server failed"));
    EXPECT_EQ(-1, CSocketTcp::GetSocketFd(CSocketTcp::kOuterKey));
    // InitIpNew also returns -1 for key 7, which is none of the three keys the fixture closes.
    EXPECT_EQ(-1, m_tcp.InitIpNew("127.0.0.1", 80, 1, 7));
}

TEST_F(KeyedConnections, BootloaderExchangeReadsAtMost27Bytes)
{
    LoopbackServer server([&](int fd) {
        if (LoopbackServer::Read(fd, 2) == "go")
        {
            // 40 bytes are sent at once, more than the exchange reads.
            LoopbackServer::Send(fd, std::string(40, 'r'));
        }
        LoopbackServer::Read(fd, 1);
    });
    ASSERT_EQ(0, m_tcp.InitIpNew("127.0.0.1", static_cast<unsigned>(server.Port()), 1, CSocketTcp::kOuterKey));
    char destination[CSocketTcp::kBufferSize];
    int received = 0;
    ASSERT_EQ(0, m_tcp.BootloaderThroughSendAndReceive(CSocketTcp::kOuterKey, "go", 2, destination, received));
    // The exchange reads 27 of the 40 bytes, and the next bootloader read gets the other 13 still
    // waiting on the socket.
    EXPECT_EQ(27, received);
    EXPECT_EQ(13, m_tcp.BootloaderThroughReceive(destination, CSocketTcp::GetSocketFd(CSocketTcp::kOuterKey)));
}

namespace {

// Reply callback for SendAndReceive: it copies the received bytes into the string user points to,
// writes a 3-byte "ack" reply and sets its length, then returns 0.
int AnswerPing(char* received, int& count, char* reply, int& replyLength, void* user)
{
    *static_cast<std::string*>(user) = std::string(received, static_cast<size_t>(count));
    memcpy(reply, "ack", 3);
    replyLength = 3;
    return 0;
}

} // namespace

TEST(TcpOneShot, SendAndReceiveHandsTheReplyToTheCallback)
{
    std::string answered;
    auto server = std::make_unique<LoopbackServer>([&](int fd) {
        if (LoopbackServer::Read(fd, 4) == "ping")
        {
            LoopbackServer::Send(fd, "pong");
            answered = LoopbackServer::Read(fd, 3);
        }
    });
    CSocketTcp tcp;
    std::string seen;
    EXPECT_EQ(-1, tcp.SendAndReceive(&AnswerPing, &seen, "ping", 4)); // no address yet
    ASSERT_EQ(0, tcp.InitIp("127.0.0.1", static_cast<unsigned>(server->Port()), 1));
    EXPECT_EQ(0, tcp.SendAndReceive(&AnswerPing, &seen, "ping", 4));
    EXPECT_EQ("pong", seen);
    server.reset();
    // The server read the callback's reply on the same connection that carried the ping.
    EXPECT_EQ("ack", answered);
}

TEST(TcpOneShot, DownloadFlowAndClosedSocket)
{
    const std::string file(3000, 'f');
    LoopbackServer server([&](int fd) {
        if (LoopbackServer::Read(fd, 3) == "get")
        {
            LoopbackServer::Send(fd, file);
        }
    });
    CSocketTcp tcp;
    char chunk[CSocketTcp::kBufferSize];
    // UpdataSend without an address fails.
    EXPECT_EQ(-1, tcp.UpdataSend("get", 3));
    ASSERT_EQ(0, tcp.InitIp("127.0.0.1", static_cast<unsigned>(server.Port()), 1));
    ASSERT_EQ(0, tcp.UpdataSend("get", 3));
    std::string got;
    int count;
    // DownloadReceive returns each chunk's size, at most kBufferSize, and 0 once the peer has
    // closed, which ends the loop after all 3000 bytes.
    while ((count = tcp.DownloadReceive(chunk, 5000)) > 0)
    {
        EXPECT_LE(count, CSocketTcp::kBufferSize);
        got.append(chunk, static_cast<size_t>(count));
    }
    EXPECT_EQ(0, count); // the peer closed
    EXPECT_EQ(file, got);
    EXPECT_EQ(0, tcp.Close());
    // A second Close returns -1, and receiving after close fails too.
    EXPECT_EQ(-1, tcp.Close());
    EXPECT_EQ(-1, tcp.DownloadReceive(chunk, 10));
}

TEST(TcpOneShot, SendtoFailsOnARefusedPort)
{
    CSocketTcp tcp;
    // InitIp succeeds on a closed port, so the refusal shows only in Sendto.
    ASSERT_EQ(0, tcp.InitIp("127.0.0.1", static_cast<unsigned>(ClosedPort()), 1));
    EXPECT_EQ(-1, tcp.Sendto("x", 1));
}

// A connect that a signal interrupts goes on, and succeeds once the server
// answers: its first SYN meets a full listen queue and is dropped, and the
// client sends it again a second later, when the queue has room.
TEST(Connect, ASignalDoesNotEndTheAttempt)
{
    // A handler, so the signal ends the wait in connect (an ignored SIGCHLD
    // does as much while the thread that spawned the child blocks it).
    struct sigaction quiet = {};
    // An empty handler, so SIGUSR1 interrupts the blocking connect instead of taking its default
    // action of ending the process.
    quiet.sa_handler = [](int) {};
    struct sigaction before = {};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = MakeIpv4Address(Ipv4FromText("127.0.0.1"), 0);
    socklen_t size = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    // A backlog of 0 with the filler connection already queued leaves no room, so the client's SYN
    // is dropped and its connect keeps waiting.
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    int filler = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    int client = socket(AF_INET, SOCK_STREAM, 0);
    const timeval limit{10, 0};
    // The 10-second send time-out bounds the blocking connect, so a connect that never completes
    // ends the test instead of hanging it.
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)), 0);
    // Starting at 1 means a 0 can only come from ConnectBlocking.
    std::atomic<int> result{1};
    std::atomic<int> error{0};
    std::thread connecting([&] {
        result = ConnectBlocking(client, address);
        error = errno;
    });
    // The signal is sent only once the client is in SYN_SENT, so it lands while connect is
    // waiting; up to 5 s are allowed for that state to appear.
    EXPECT_TRUE(kyvtest::WaitUntil(
        [client] {
            tcp_info info = {};
            socklen_t infoSize = sizeof(info);
            return getsockopt(client, IPPROTO_TCP, TCP_INFO, &info, &infoSize) == 0 && info.tcpi_state == TCP_SYN_SENT;
        },
        5000));
    // pthread_kill aims SIGUSR1 at the connecting thread, the one blocked in connect.
    pthread_kill(connecting.native_handle(), SIGUSR1);
    // Accepting the filler frees the queue so the client's resent SYN is taken.
    int accepted = accept(listener, nullptr, nullptr);
    connecting.join(); // within the send time-out
    EXPECT_EQ(result.load(), 0) << strerror(error.load());
    for (int* fd : {&accepted, &client, &filler, &listener})
    {
        CloseDescriptor(*fd);
    }
    // Puts back the handler that was there before.
    sigaction(SIGUSR1, &before, nullptr);
}
