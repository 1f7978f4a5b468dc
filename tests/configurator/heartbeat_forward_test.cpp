// Heartbeat senders and timers, discovery and result forwarding of the
// configurator service, in this process against three framed peers.
#include "configurator/framed_service_fixture.h"
#include "data_container/asynchronous_send_queue.h"
#include "support/heart_pauses.h"
#include "support/wait_until.h"
#include "util/board.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kyvtest {
namespace {

using namespace kyvsim::framed;

constexpr uint8_t kHeart = 0x03;

class HeartbeatTest : public FramedServiceTest
{
protected:
    void SetUp() override
    {
        FramedServiceTest::SetUp();
        // The senders' 1 s pauses before a resend pass at once.
        CBoard::SetSleepHook([](uint32_t) {});
        UseSoftwareVersion(kMacFormVersion);
        m_service->m_outer_heart_alive = 1;
        m_service->m_inner_heart_alive = 1;
        m_service->m_data_heart_alive = 1;
        m_service->m_download_flag = 0;
        m_service->HeartBeatSendStatus = 0;
    }

    void TearDown() override
    {
        CConfiguratorApi::SetHeartbeatUnitMs(1000);
        CConfiguratorApi::SetSearchPort(0);
        CBoard::SetSleepHook(nullptr);
        FramedServiceTest::TearDown();
    }

    // One heartbeat of the slot's sender, output captured.
    int Beat(int slot)
    {
        char frame[256] = {};
        int length = 0;
        int result = -2;
        m_output += CaptureOutput([&] {
            m_service->m_config_protocol->GetHeartThrough(frame, length);
            result = slot == 1   ? m_service->SendHeartThrough(frame, length)
                     : slot == 2 ? m_service->SendHeartThroughInnerHeart(frame, length)
                                 : m_service->SendHeartThroughDataHeart(frame, length);
        });
        return result;
    }
};

TEST_F(HeartbeatTest, SleepFillsThePeriodBetweenHalfASecondAndThePeriod)
{
    struct Case
    {
        int64_t period;
        int64_t elapsed;
        int64_t sleep;
    };
    const Case cases[] = {
        {11000, 400, 10600},  // the rest of the period
        {11000, 10600, 500},  // a rest of 0.5 s or less
        {11000, 12000, 500},  // an overlong cycle
        {9000, -5000, 9000},  // a clock step never makes it wait longer
        {40000, 0, 40000},    // a long period is no reason to hurry
        {0, 0, 500},          // a period of 0 or less
        {-1000, 0, 500},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.sleep, CConfiguratorApi::HeartSleepMs(c.period, c.elapsed)) << c.period << " " << c.elapsed;
    }
}

TEST_F(HeartbeatTest, EachSlotBeatsWithItsConnectionIdAndAQuietServerCostsOneReopen)
{
    for (char slot = 1; slot <= 3; ++slot)
    {
        ASSERT_EQ(0, OpenWithKey(slot));
    }
    StartReceiving();
    // Alive flags start at 1: the first beats go out without a reopen.
    for (int slot = 1; slot <= 3; ++slot)
    {
        SCOPED_TRACE(slot);
        EXPECT_EQ(0, Beat(slot));
        Received beat;
        ASSERT_TRUE(Server(slot).WaitForCode(kHeart, 0, 5000, &beat));
        EXPECT_TRUE(beat.decoded) << beat.error;
        EXPECT_EQ(CParametersConfig::GetInstance()->GetSocketConnectID(static_cast<unsigned char>(slot)) & 0xFFFF,
                  beat.packet.connectionId);
        EXPECT_EQ(1, Server(slot).Connections());
    }
    EXPECT_EQ(CConfiguratorApi::kOuterHeartHasSend | CConfiguratorApi::kInnerHeartHasSend |
                  CConfiguratorApi::kDataHeartHasSend,
              m_service->HeartBeatSendStatus.load());
    // One counter numbers the heartbeats of all slots.
    std::vector<uint64_t> numbers;
    for (int slot = 1; slot <= 3; ++slot)
    {
        Received beat;
        ASSERT_TRUE(Server(slot).WaitForCode(kHeart, 0, 100, &beat));
        numbers.push_back(beat.packet.sequence);
    }
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), numbers);

    // The outer server stops answering: its alive flag stays 0 and the next
    // beat reopens and re-keys slot 1 first; the answering inner server
    // never causes a reopen.
    Server(1).SetAnswerHeartbeats(false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((m_service->m_outer_heart_alive != 1 || m_service->m_inner_heart_alive != 1) &&
           std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(0, Beat(1));
    EXPECT_EQ(0, Beat(2));
    EXPECT_EQ(0, m_service->m_outer_heart_alive.load());
    EXPECT_EQ(0, Beat(1));
    EXPECT_TRUE(Server(1).WaitFor([](const Received& r) { return r.connection == 2 && r.packet.code == kHeart; },
                                  5000));
    EXPECT_EQ(2, Server(1).Connections());
    EXPECT_EQ(2u, Server(1).CountOf(0x02, 0));
    EXPECT_EQ(1, Server(2).Connections());
    EXPECT_NE(std::string::npos, m_output.find("Through Outer server failed Do not alive !"));
}

TEST_F(HeartbeatTest, AFailedSendReopensRekeysAndSendsOnce)
{
    ASSERT_EQ(0, OpenWithKey(3));
    // The slot's connection is gone: the send fails, the sender reopens.
    CaptureOutput([] { CSocketTcp().CloseNew(CSocketTcp::kDataKey); });
    EXPECT_EQ(0, Beat(3));
    EXPECT_TRUE(Server(3).WaitForCode(kHeart, 0, 5000)); // the peer reads on its own thread
    EXPECT_EQ(1u, Server(3).CountOf(kHeart, 0));
    EXPECT_EQ(2u, Server(3).CountOf(0x02, 0));
    EXPECT_EQ(1, m_service->m_data_heart_sent.load());
    EXPECT_NE(std::string::npos, m_output.find("Through Data send failed, but Reinit Success"));
    // Nothing to reach: both sends fail, the slot counts as not sent.
    Server(3).Stop();
    CaptureOutput([] { CSocketTcp().CloseNew(CSocketTcp::kDataKey); });
    EXPECT_EQ(-1, Beat(3));
    EXPECT_EQ(0, m_service->m_data_heart_sent.load());
}

TEST_F(HeartbeatTest, ASlotADownloadHoldsIsSkippedAndCountsAsSent)
{
    ASSERT_EQ(0, OpenWithKey(1));
    ASSERT_EQ(0, OpenWithKey(3));
    m_service->m_download_flag = 1;
    m_service->m_download_socket_key = 1;
    EXPECT_EQ(0, Beat(1));
    EXPECT_EQ(0, Beat(3));
    m_service->m_download_flag = 0;
    EXPECT_EQ(1, m_service->m_outer_heart_sent.load());
    EXPECT_TRUE(Server(3).WaitForCode(kHeart, 0, 5000)); // the peer reads on its own thread
    EXPECT_EQ(0u, Server(1).CountOf(kHeart, 0));
    EXPECT_EQ(1u, Server(3).CountOf(kHeart, 0));
    EXPECT_EQ(CConfiguratorApi::kOuterHeartHasSend | CConfiguratorApi::kDataHeartHasSend,
              m_service->HeartBeatSendStatus.load());
}

TEST_F(HeartbeatTest, TimersBeatAtTheirPeriods)
{
    for (char slot = 1; slot <= 3; ++slot)
    {
        ASSERT_EQ(0, OpenWithKey(slot));
    }
    StartReceiving();
    // A heartbeat second of 40 ms: outer and inner every 440 ms, data every 360 ms.
    CConfiguratorApi::SetHeartbeatUnitMs(40);
    m_service->m_heartbeat_seconds = 10;
    struct STimer
    {
        const char* name;
        int64_t periodMs;
        size_t beats; // as many as 1.5 s hold: at 0, 440, 880, 1320 ms (data: five)
    };
    const STimer timers[3] = {{"Outer Heart", 440, 4}, {"Inner Heart", 440, 4}, {"Data Heart", 360, 5}};
    const auto beats = [this](int slot) { return Server(slot).CountOf(kHeart, 0); };
    const auto started = std::chrono::steady_clock::now();
    m_output += CaptureOutput([&] {
        m_service->SetRunFlag(m_service->m_tid_flag_timer, 1);
        m_service->StartThreadTimer();
        m_service->StartThreadTimerInnerHeart();
        m_service->StartThreadTimerDataHeart();
        EXPECT_TRUE(WaitUntil(
            [&] {
                return beats(1) >= timers[0].beats && beats(2) >= timers[1].beats && beats(3) >= timers[2].beats;
            },
            10000));
        m_service->SetRunFlag(m_service->m_tid_flag_timer, 0);
        m_service->JoinThreadTimer();
        m_service->JoinThreadTimerInnerHeart();
        m_service->JoinThreadTimerDataHeart();
    });
    const int64_t elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    for (int slot = 1; slot <= 3; ++slot)
    {
        const STimer& timer = timers[slot - 1];
        SCOPED_TRACE(timer.name);
        // Never two beats sooner than a period apart, however long the wait took.
        EXPECT_GE(beats(slot), timer.beats);
        EXPECT_LE(beats(slot), static_cast<size_t>(1 + (elapsedMs + 50) / timer.periodMs)) << elapsedMs << " ms";
        EXPECT_EQ(1, Server(slot).Connections());
        // A count cannot tell a late beat from a long period: the pauses
        // the timer chose can (the shortest is 20 ms here).
        EXPECT_TRUE(PausesFillThePeriod(m_output, timer.name, timer.periodMs, 20, timer.beats));
    }
    EXPECT_NE(0u, m_service->OuterTickTime.load());
}

// A free loopback UDP port.
int FreeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// A search datagram: 49 26, six bytes, B5 00, two bytes, address, port, two bytes.
std::string SearchDatagram(const unsigned char* address, uint16_t port)
{
    std::string datagram(20, '\0');
    datagram[0] = 0x49;
    datagram[1] = 0x26;
    datagram[8] = static_cast<char>(0xB5);
    std::memcpy(&datagram[12], address, 4);
    datagram[16] = static_cast<char>(port >> 8);
    datagram[17] = static_cast<char>(port);
    return datagram;
}

// True once a UDP socket of this network namespace is bound to the port.
bool UdpPortBound(int port)
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the column titles
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        fields >> slot >> local;
        const size_t colon = local.find(':');
        if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
        {
            return true;
        }
    }
    return false;
}

void SendDatagram(const std::string& bytes, int port, const char* from = "127.0.0.1")
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target));
    close(fd);
}

TEST_F(HeartbeatTest, SearchDatagramMovesTheInnerServerOnlyWhenNewAndWhole)
{
    kyvsim::framed::CFramedServer moved("moved", kyvsim::KeyFromText("Key of the moved"));
    ASSERT_TRUE(moved.Start());
    const int port = FreeUdpPort();
    CConfiguratorApi::SetSearchPort(port);
    const unsigned char loopback[4] = {127, 0, 0, 1};
    m_output += CaptureOutput([&] {
        m_service->SetRunFlag(m_service->m_tid_flag_search, 1);
        m_service->StartThreadSearch();
        // Datagrams sent before the socket is bound are lost, so all three
        // go once it is: short, then the inner server as it stands (nothing
        // changes), then a new one (stored, opened and keyed).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!UdpPortBound(port) && std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(UdpPortBound(port));
        SendDatagram(SearchDatagram(loopback, moved.Port()).substr(0, 19), port);
        SendDatagram(SearchDatagram(loopback, Server(2).Port()), port);
        SendDatagram(SearchDatagram(loopback, moved.Port()), port);
        EXPECT_TRUE(moved.WaitForCode(0x02, 0, 10000));
        m_service->SetRunFlag(m_service->m_tid_flag_search, 0);
        m_service->JoinThreadSearch();
    });
    EXPECT_EQ(moved.Port(), CParametersConfig::GetInstance()->GetServerPortInner());
    EXPECT_EQ(1, moved.Connections());
    EXPECT_NE(std::string::npos, m_output.find("Set server inner failed, already this server"));
    EXPECT_NE(std::string::npos, m_output.find("Search server unpackage failed")) << m_output;
    moved.Stop();
}

TEST_F(HeartbeatTest, ResultsGoOnceToEachOfOuterAndInner)
{
    for (char slot = 1; slot <= 2; ++slot)
    {
        ASSERT_EQ(0, OpenWithKey(slot));
    }
    char result[64] = {};
    int length = 0;
    m_output += CaptureOutput([&] {
        m_service->m_config_protocol->GetThroughAck(RECORD_WORKING_MODE, result, length, 0, true);
    });
    ASSERT_GT(length, 0);
    char* queued = new char[length];
    std::memcpy(queued, result, static_cast<size_t>(length));
    CAsynchronousSendQueue::GetInstance()->PushBackSend(queued, length);
    m_output += CaptureOutput([&] {
        m_service->SetRunFlag(m_service->m_tid_flag_timer, 1);
        m_service->StartThreadHandle();
        m_service->StartThreadHandleOuter();
        m_service->StartThreadHandleInner();
        for (int slot = 1; slot <= 2; ++slot)
        {
            EXPECT_TRUE(Server(slot).WaitForCode(0x54, 2, 5000));
        }
        m_service->SetRunFlag(m_service->m_tid_flag_timer, 0);
        m_service->JoinThreadHandle();
        m_service->JoinThreadHandleOuter();
        m_service->JoinThreadHandleInner();
    });
    for (int slot = 1; slot <= 2; ++slot)
    {
        SCOPED_TRACE(slot);
        Received forwarded;
        ASSERT_TRUE(Server(slot).WaitForCode(0x54, 2, 5000, &forwarded));
        EXPECT_TRUE(forwarded.decoded) << forwarded.error;
        EXPECT_EQ(CParametersConfig::GetInstance()->GetSocketConnectID(static_cast<unsigned char>(slot)) & 0xFFFF,
                  forwarded.packet.connectionId);
        EXPECT_EQ(1u, Server(slot).CountOf(0x54, 2));
    }
}

} // namespace
} // namespace kyvtest
