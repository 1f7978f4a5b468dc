// The real daemon in mode 0 (send-protocol 21) against the three framed
// server peers: heartbeats on every slot at their periods, a quiet server's
// slot reopened and re-keyed, a search datagram moving the inner server, the
// status report, and malformed frames that change nothing.
#include "configurator/configurator_frames.h"
#include "configurator/framed_server.h"
#include "configurator/status_report.h"
#include "configurator/store_fixture.h"
#include "start_app/gateway_process.h"
#include "support/heart_pauses.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace kyvtest {
namespace {

using namespace kyvsim::framed;

constexpr uint8_t kHeart = 0x03;
constexpr uint8_t kKey = 0x02;
// The search port of a gateway whose hardware version was never read (99 99).
constexpr int kSearchPort = 28000;

class Mode0UplinkEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KYV_REQUIRE_SANDBOX();
        const char* names[3] = {"outer", "inner", "data"};
        for (int slot = 1; slot <= 3; ++slot)
        {
            m_keys[slot - 1] = kyvsim::KeyFromText(std::string("Uplink slot key") + char('0' + slot));
            m_servers[slot - 1].reset(new CFramedServer(names[slot - 1], m_keys[slot - 1]));
            ASSERT_TRUE(m_servers[slot - 1]->Start());
        }
    }

    // The daemon with a heartbeat period of `heartbeat` seconds.
    void StartGateway(int heartbeat)
    {
        WriteUciStore(m_board, {{"SysNetConnectMode", "0"},
                                {"ApSendProtocolVersion", "21"},
                                {"SysHeartBeat", std::to_string(heartbeat)},
                                {"SysServerIPOuter", "127.0.0.1"},
                                {"SysServerPortOuter", std::to_string(Server(1).Port())},
                                {"SysServerIPInner", "127.0.0.1"},
                                {"SysServerPortInner", std::to_string(Server(2).Port())},
                                {"KyvLoraPbZibSnifferSendip", "127.0.0.1"},
                                {"KyvLoraPbZibSnifferSendport", std::to_string(Server(3).Port())}});
        m_log = m_board.Path("/gateway.log");
        m_gateway.reset(new Gateway(m_log));
        for (int slot = 1; slot <= 3; ++slot)
        {
            ASSERT_TRUE(Server(slot).WaitForCode(kKey, 0, 20000)) << slot;
        }
    }

    void TearDown() override
    {
        m_gateway.reset();
        if (HasFailure() && !m_log.empty())
        {
            PrintDaemonOutput(m_log);
        }
    }

    CFramedServer& Server(int slot) { return *m_servers[slot - 1]; }

    std::vector<Received> Beats(int slot)
    {
        std::vector<Received> beats;
        for (const Received& frame : Server(slot).Frames())
        {
            if (frame.decoded && frame.packet.code == kHeart && frame.packet.kind == 0)
            {
                beats.push_back(frame);
            }
        }
        return beats;
    }

    BoardRoot m_board;
    std::unique_ptr<CFramedServer> m_servers[3];
    kyvsim::Key m_keys[3];
    std::string m_log;
    std::unique_ptr<Gateway> m_gateway;
};

TEST_F(Mode0UplinkEndToEnd, HeartbeatsOnEverySlotAtTheirPeriodsWithOneCounter)
{
    // A period of 2 s: outer and inner every 3 s, data every 1 s.
    struct STimer
    {
        const char* name;
        int64_t periodMs;
        size_t beats; // as many as 6.5 s hold
    };
    const STimer timers[3] = {{"Outer Heart", 3000, 2}, {"Inner Heart", 3000, 2}, {"Data Heart", 1000, 5}};
    const auto started = Clock::now();
    StartGateway(2);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Beats(1).size() >= timers[0].beats && Beats(2).size() >= timers[1].beats &&
                   Beats(3).size() >= timers[2].beats;
        },
        ScaledMs(30000)));
    const size_t beats[3] = {Beats(1).size(), Beats(2).size(), Beats(3).size()};
    const int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    // A beat is logged after its send: the lines of the beats seen may still come.
    std::string log;
    EXPECT_TRUE(WaitUntil(
        [&] {
            log = m_board.ReadFile("/gateway.log");
            return std::all_of(std::begin(timers), std::end(timers), [&log](const STimer& timer) {
                return BeatsLogged(log, timer.name) >= timer.beats;
            });
        },
        ScaledMs(10000)));
    for (int slot = 1; slot <= 3; ++slot)
    {
        const STimer& timer = timers[slot - 1];
        SCOPED_TRACE(timer.name);
        // Never two beats sooner than a period apart, however long the wait
        // took; the pauses the timer chose and the stamps of its beats show
        // its period from both sides.
        EXPECT_GE(beats[slot - 1], timer.beats);
        EXPECT_LE(beats[slot - 1], static_cast<size_t>(1 + elapsedMs / timer.periodMs)) << elapsedMs << " ms";
        EXPECT_TRUE(PausesFillThePeriod(log, timer.name, timer.periodMs, 500, timer.beats));
    }
    // Every beat carries its slot's connection; together they are numbered
    // by one counter without a gap or a repeat.
    std::vector<uint64_t> numbers;
    for (int slot = 1; slot <= 3; ++slot)
    {
        for (const Received& beat : Beats(slot))
        {
            numbers.push_back(beat.packet.sequence);
            EXPECT_EQ(1, beat.connection);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); ++i)
    {
        EXPECT_EQ(i + 1, numbers[i]);
    }
    EXPECT_TRUE(m_gateway->Alive());
}

TEST_F(Mode0UplinkEndToEnd, AnUnansweredHeartbeatReopensAndRekeysBeforeTheNext)
{
    Server(3).SetAnswerHeartbeats(false);
    StartGateway(2);
    // The data server never answers: the second beat goes on a new
    // connection after a new key request, and so on.
    ASSERT_TRUE(Server(3).WaitFor(
        [](const Received& r) { return r.connection == 2 && r.decoded && r.packet.code == kHeart; }, 10000));
    const std::vector<Received> frames = Server(3).Frames();
    // On the new connection the key request comes before the heartbeat.
    int keyAt = -1;
    int beatAt = -1;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (frames[i].connection == 2 && frames[i].packet.code == kKey && keyAt < 0)
        {
            keyAt = static_cast<int>(i);
        }
        if (frames[i].connection == 2 && frames[i].packet.code == kHeart && beatAt < 0)
        {
            beatAt = static_cast<int>(i);
        }
    }
    EXPECT_GE(keyAt, 0);
    EXPECT_GT(beatAt, keyAt);
    // The answering servers keep their first connection.
    EXPECT_EQ(1, Server(1).Connections());
    EXPECT_EQ(1, Server(2).Connections());
}

void SendSearch(uint16_t port)
{
    unsigned char datagram[20] = {0x49, 0x26};
    datagram[8] = 0xB5;
    datagram[12] = 127;
    datagram[15] = 1;
    datagram[16] = static_cast<unsigned char>(port >> 8);
    datagram[17] = static_cast<unsigned char>(port);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kSearchPort);
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    sendto(fd, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target));
    close(fd);
}

TEST_F(Mode0UplinkEndToEnd, ASearchDatagramMovesTheInnerServerAndTheStatusReportDecodes)
{
    StartGateway(10);
    CFramedServer moved("moved inner", kyvsim::KeyFromText("Uplink moved key"));
    ASSERT_TRUE(moved.Start());
    // The search socket may not be bound at once: send until the new server
    // hears from the gateway.
    bool keyed = false;
    for (int attempt = 0; attempt < 20 && !keyed; ++attempt)
    {
        SendSearch(moved.Port());
        keyed = moved.WaitForCode(kKey, 0, 500);
    }
    ASSERT_TRUE(keyed);
    EXPECT_NE(std::string::npos, m_board.ReadFile("/etc/config/system").find(std::to_string(moved.Port())));

    // The status request on the outer slot: the report reads field by field.
    ASSERT_TRUE(Server(1).SendRequest(0x51, {}));
    Received reply;
    ASSERT_TRUE(Server(1).WaitForCode(0x51, 1, 20000, &reply));
    ASSERT_TRUE(reply.decoded) << reply.error;
    StatusReport report;
    std::string error;
    ASSERT_TRUE(DecodeStatusReport(reply.packet, report, error)) << error;
    EXPECT_EQ("127.0.0.1", report.scanAddress);
    EXPECT_EQ(Server(3).Port(), report.scanPort);
    EXPECT_EQ(report.channels / 2, report.blockCount);
    moved.Stop();
}

TEST_F(Mode0UplinkEndToEnd, MalformedFramesOnEverySlotLeaveTheDaemonWorking)
{
    StartGateway(2);
    std::mt19937 random(25);
    size_t before[3] = {};
    for (int slot = 1; slot <= 3; ++slot)
    {
        before[slot - 1] = Server(slot).Count();
        for (int i = 0; i < 200; ++i)
        {
            // Frame marks with random lengths and bodies, and plain noise.
            kyvsim::Bytes bytes(static_cast<size_t>(random() % 64 + 1));
            for (auto& byte : bytes)
            {
                byte = static_cast<uint8_t>(random());
            }
            if (i % 2 == 0 && bytes.size() > 9)
            {
                bytes[0] = 0x19;
                bytes[1] = 0x18;
                bytes[7] = 0x49;
                bytes[8] = 0x28;
            }
            Server(slot).SendRaw(bytes);
        }
    }
    // Still beating on every slot. The daemon works through 600 frames
    // first (each one logged), and a slot whose answers the garbage ate is
    // reopened and re-keyed: generous on a loaded machine.
    for (int slot = 1; slot <= 3; ++slot)
    {
        EXPECT_TRUE(Server(slot).WaitFor(
            [](const Received& r) { return r.decoded && r.packet.code == kHeart; }, 30000, nullptr,
            before[slot - 1]))
            << slot;
    }
    // A request may land behind a cut frame the gateway still waits to
    // complete; the quiet slot is then reopened: ask again.
    bool answered = false;
    for (int attempt = 0; attempt < 8 && !answered; ++attempt)
    {
        Server(1).SendRequest(0x51, {});
        answered = Server(1).WaitForCode(0x51, 1, 3000);
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(m_gateway->Alive());
}

} // namespace
} // namespace kyvtest
