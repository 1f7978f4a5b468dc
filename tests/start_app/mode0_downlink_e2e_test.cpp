// The real daemon in mode 0 (send-protocol 21, tag work mode, so the
// downlink polling thread runs) with a simulated 15.43 master module and the
// three framed server peers: a server's tag downlink (0x62) waits for the
// tag's receive window, which the module's own report of the tag opens, and
// reaches the module within it; MAC commands (0x63) go at once or at their
// public ping slot; the module's word on an acknowledged command, and the
// expiry of one whose slot has already gone, reach the servers. Last, the
// link check switches the radio off when the servers go away.
#include "configurator/configurator_frames.h"
#include "configurator/framed_server.h"
#include "configurator/store_fixture.h"
#include "module/module_pair.h"
#include "start_app/gateway_process.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace kyvtest {
namespace {

using namespace kyvsim::framed;
using kyvsim::Bytes;

constexpr uint8_t kTagData = 0x62;
// The module's registers the downlink timing reads: RX delay 3 s, beacon
// interval 10 s, beacon time offset 100 ms. The server's answer to a report
// must reach the daemon within the RX delay: the module's usual 1 s is
// tight for the test's road (module, daemon, server, daemon) on a loaded
// machine.
constexpr uint8_t kRxDelayS = 3;
constexpr int kRxDelayMs = kRxDelayS * 1000;
constexpr uint8_t kBeaconIntervalS = 10;
constexpr uint64_t kBeaconOffsetMs = 100;
// The gateway's receive window opens this long after the tag's report time
// plus the RX delay.
constexpr uint64_t kWindowMarginMs = 3;
// The polling thread releases what falls due within this lead.
constexpr uint64_t kReleaseLeadMs = 200;

const Bytes kTag = {0xA1, 0xB2, 0xC3, 0x09};
const uint32_t kTagAddress = 0xA1B2C309;

uint8_t Sum(const Bytes& bytes)
{
    uint8_t sum = 0;
    for (uint8_t byte : bytes)
    {
        sum = static_cast<uint8_t>(sum + byte);
    }
    return sum;
}

// 0x62 payload (frame offset 22 on): module, kind, the tag's frame counter
// at frame offset 28, its address at 33 to 36, two more data bytes.
Bytes DataPayload(uint8_t kind, uint8_t counter)
{
    Bytes payload = {0x00, kind, 0x11, 0x12, 0x13, 0x14, counter, 0x21, 0x22, 0x23, 0x24};
    payload.insert(payload.end(), kTag.begin(), kTag.end());
    payload.insert(payload.end(), {0x5A, 0x5B});
    return payload;
}

// 0x63 payload with L = 23 (frame offsets 22 to 45): a byte not read, the
// master, L, then the command: 0x30, ping-slot type, private offset 20 (x 50
// ms), private period 2 s, public period P, numbered bytes, ack bits 2.
constexpr int kMacLength = 23;
Bytes MacPayload(uint8_t type, uint8_t publicPeriod)
{
    Bytes frame(23 + kMacLength, 0);
    for (size_t i = 31; i < frame.size(); ++i)
    {
        frame[i] = static_cast<uint8_t>(0x40 + i);
    }
    frame[22] = 0xEE;
    frame[23] = 0x00;
    frame[24] = kMacLength;
    frame[25] = 0x30;
    frame[26] = type;
    frame[28] = 20;
    frame[29] = 2;
    frame[30] = publicPeriod;
    std::copy(kTag.begin(), kTag.end(), frame.begin() + 40);
    frame[45] = 2;
    return Bytes(frame.begin() + 22, frame.end());
}

// The module frame of a request sent at once: 67 code, its length, the
// carried bytes, the sum.
Bytes ModuleFrame(uint8_t code, const Bytes& carried)
{
    Bytes frame = {0x67, code, static_cast<uint8_t>(carried.size() + 4)};
    frame.insert(frame.end(), carried.begin(), carried.end());
    frame.push_back(Sum(frame));
    return frame;
}

// The same frame released from the node lists: the moment (48 bits) goes
// before the sum and the length grows by six.
Bytes WithMoment(Bytes frame, uint64_t moment)
{
    frame.pop_back();
    frame[2] = static_cast<uint8_t>(frame[2] + 6);
    for (int shift = 40; shift >= 0; shift -= 8)
    {
        frame.push_back(static_cast<uint8_t>(moment >> shift));
    }
    frame.push_back(Sum(frame));
    return frame;
}

uint64_t MomentOf(const Bytes& frame)
{
    uint64_t moment = 0;
    for (size_t i = frame.size() - 7; i + 1 < frame.size(); ++i)
    {
        moment = (moment << 8) | frame[i];
    }
    return moment;
}

class Mode0DownlinkEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KYV_REQUIRE_SANDBOX();
        const char* names[3] = {"outer", "inner", "data"};
        for (int slot = 1; slot <= 3; ++slot)
        {
            m_servers[slot - 1].reset(
                new CFramedServer(names[slot - 1], kyvsim::KeyFromText(std::string("Downlink key") + char('0' + slot))));
            ASSERT_TRUE(m_servers[slot - 1]->Start());
        }
        // Two channels: the slave's port closes after the start-up.
        m_modules.reset(new kyvsim::CModulePair(m_board.Root(), 2));
        ASSERT_TRUE(m_modules->Ok());
        // The module's clock is the wall clock, in its reports and its run
        // message alike (the simulator's own).
        m_modules->master1543.With([](kyvsim::SProtocol1543State&, kyvsim::SModuleState& s) {
            s.registers[0x96] = {kRxDelayS};
            s.registers[0x8A] = {kBeaconIntervalS};
            s.registers[0x8E] = {0x00, static_cast<uint8_t>(kBeaconOffsetMs)};
        });
        WriteUciStore(m_board, {{"SysNetConnectMode", "0"},
                                {"SysUpgrade", "4"},
                                {"ApSendProtocolVersion", "21"},
                                {"SysServerIPOuter", "127.0.0.1"},
                                {"SysServerPortOuter", std::to_string(Server(1).Port())},
                                {"SysServerIPInner", "127.0.0.1"},
                                {"SysServerPortInner", std::to_string(Server(2).Port())},
                                {"KyvLoraPbZibSnifferSendip", "127.0.0.1"},
                                {"KyvLoraPbZibSnifferSendport", std::to_string(Server(3).Port())},
                                {"SysHeartBeat", std::to_string(HeartbeatSeconds())}});
        m_log = m_board.Path("/gateway.log");
        m_gateway.reset(new Gateway(m_log));
        for (int slot = 1; slot <= 3; ++slot)
        {
            ASSERT_TRUE(Server(slot).WaitForCode(code::kKey, kDirectionRequest, ScaledMs(20000))) << slot;
        }
        ASSERT_TRUE(WaitForTagPolls());
        SyncClock();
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
    // The heartbeat period, which is also the link check's.
    virtual int HeartbeatSeconds() const { return 10; }

    // The start-up is over once the serial thread polls the master for tags.
    bool WaitForTagPolls()
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ScaledMs(30000));
        while (Clock::now() < end)
        {
            for (const auto& request : m_modules->master.Requests())
            {
                if (request.bytes.size() >= 2 && request.bytes[0] == 0x66 && request.bytes[1] == 0x75)
                {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // A report of another tag sets the gateway's clock to the module's, so
    // slot times and moments read against the wall clock.
    void SyncClock()
    {
        kyvsim::QueueTagReport(m_modules->master, 0x0B0B0B0B, 1);
        ASSERT_TRUE(WaitForReportsTaken());
    }

    bool WaitForReportsTaken()
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ScaledMs(10000));
        while (Clock::now() < end)
        {
            size_t waiting = 1;
            m_modules->master.WithState([&](kyvsim::SModuleState& s) { waiting = s.newTagReports.size(); });
            if (waiting == 0)
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The daemon has parsed the tag's report and opened its window; its
    // clock then follows the report's time. A server answers the report the
    // daemon sent on: data it stamped earlier, with a clock behind the
    // module's, would age out before the window.
    bool WaitForWindowOpened(uint8_t counter)
    {
        const std::string window = "InsertRxLinkNode Sucess!";
        const std::string tag = "\tMacAddr = " + kyvsim::Hex(kTag) + "\tFrameCounter = " + std::to_string(counter);
        return WaitUntil(
            [&] {
                std::istringstream log(m_board.ReadFile("/gateway.log"));
                for (std::string line; std::getline(log, line);)
                {
                    if (line.find(window) != std::string::npos && line.size() >= tag.size() &&
                        line.compare(line.size() - tag.size(), tag.size(), tag) == 0)
                    {
                        return true;
                    }
                }
                return false;
            },
            ScaledMs(10000));
    }

    // The frames of one kind the master received so far.
    std::vector<Bytes> ModuleFrames(bool mac)
    {
        std::vector<Bytes> frames;
        m_modules->master1543.With([&](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
            frames = mac ? p.macCommands : p.downlinks;
        });
        return frames;
    }

    // Waits for the master's `index`-th frame of that kind; the wall clock
    // when it was seen goes to `at`.
    bool WaitForFrame(bool mac, size_t index, int timeoutMs, Bytes& frame, uint64_t& at)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ScaledMs(timeoutMs));
        while (Clock::now() < end)
        {
            const std::vector<Bytes> frames = ModuleFrames(mac);
            if (frames.size() > index)
            {
                at = kyvsim::WallClockMs();
                frame = frames[index];
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Sends the MAC command from a slot; the outer and inner servers then
    // get its acknowledgement: the result and the command from its seventh
    // byte on.
    void ExpectDownlinkAck(int fromSlot, const Bytes& payload, uint8_t direction, uint8_t result)
    {
        const size_t from[2] = {Server(1).Count(), Server(2).Count()};
        ASSERT_TRUE(Server(fromSlot).SendRequest(code::kMacCommand, payload));
        for (int slot = 1; slot <= 2; ++slot)
        {
            SCOPED_TRACE(slot);
            kyvsim::framed::Received ack;
            ASSERT_TRUE(Server(slot).WaitFor(
                [direction](const kyvsim::framed::Received& r) {
                    return r.decoded && r.packet.code == code::kMacCommand && r.packet.kind == direction &&
                           !r.packet.payload.empty();
                },
                ScaledMs(5000), &ack, from[slot - 1]));
            DownlinkAck decoded;
            std::string error;
            ASSERT_TRUE(DecodeDownlinkAck(ack.packet, decoded, error)) << error;
            EXPECT_EQ(decoded.result, result);
            EXPECT_EQ(decoded.command, Bytes(payload.begin() + 9, payload.end()));
        }
    }

    BoardRoot m_board;
    std::unique_ptr<CFramedServer> m_servers[3];
    std::unique_ptr<kyvsim::CModulePair> m_modules;
    std::string m_log;
    std::unique_ptr<Gateway> m_gateway;
};

TEST_F(Mode0DownlinkEndToEnd, TagDataWaitsForTheTagsWindowOrGoesAtOnce)
{
    // Kind 3 never waits: the frame reaches the module as it came.
    const Bytes atOnce = DataPayload(3, 4);
    ASSERT_TRUE(Server(1).SendRequest(kTagData, atOnce));
    Bytes frame;
    uint64_t at = 0;
    ASSERT_TRUE(WaitForFrame(false, 0, 5000, frame, at));
    EXPECT_EQ(frame, ModuleFrame(0xA1, Bytes(atOnce.begin() + 1, atOnce.end())));

    // The tag reports with frame counter 4 and the server answers within
    // the RX delay, but for counter 5: the window opens, nothing goes, and
    // the data ages out.
    const Bytes waiting = DataPayload(2, 5);
    kyvsim::QueueTagReport(m_modules->master, kTagAddress, 4);
    ASSERT_TRUE(WaitForWindowOpened(4));
    ASSERT_TRUE(Server(3).SendRequest(kTagData, waiting));
    std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(kRxDelayMs + 300)));
    EXPECT_EQ(ModuleFrames(false).size(), 1u);

    // Its report with counter 5, the answer on the data slot: released in
    // the window the report opened, which the frame's moment names.
    const Bytes body = kyvsim::QueueTagReport(m_modules->master, kTagAddress, 5);
    ASSERT_TRUE(WaitForWindowOpened(5));
    ASSERT_TRUE(Server(3).SendRequest(kTagData, waiting));
    ASSERT_TRUE(WaitForFrame(false, 1, 5000, frame, at));
    uint64_t reported = 0;
    for (size_t i = body.size() - kyvsim::kModuleTimeBytes; i < body.size(); ++i)
    {
        reported = (reported << 8) | body[i];
    }
    const uint64_t window = reported + kRxDelayMs + kWindowMarginMs;
    EXPECT_EQ(frame, WithMoment(ModuleFrame(0xA1, Bytes(waiting.begin() + 1, waiting.end())), window));
    // Not released before the lead ahead of the window (the gateway's clock
    // follows the module's, here the wall clock, from behind), and at the
    // module before the window opens.
    EXPECT_GE(at + 10, window - kReleaseLeadMs) << "released before the window";
    EXPECT_LE(at, window) << "released after the window";
    EXPECT_EQ(ModuleFrames(false).size(), 2u);
    EXPECT_TRUE(m_gateway->Alive());
}

TEST_F(Mode0DownlinkEndToEnd, MacCommandsGoAtOnceOrAtTheirSlotAndTheServersHearTheirResults)
{
    // Type 2: straight to the module; a plain reply on the asking slot.
    const Bytes direct = MacPayload(2, 2);
    ASSERT_TRUE(Server(1).SendRequest(code::kMacCommand, direct));
    Received reply;
    ASSERT_TRUE(Server(1).WaitForCode(code::kMacCommand, kDirectionResponse, ScaledMs(5000), &reply));
    Reply decoded;
    std::string error;
    ASSERT_TRUE(DecodeReply(reply.packet, decoded, error)) << error;
    EXPECT_TRUE(decoded.result.empty());
    Bytes frame;
    uint64_t at = 0;
    ASSERT_TRUE(WaitForFrame(true, 0, 5000, frame, at));
    const Bytes command(direct.begin() + 3, direct.end());
    EXPECT_EQ(frame, ModuleFrame(0xA2, command));

    // Type 1, public period 2 s: due at the next public slot more than
    // 200 ms away, plus the beacon offset; released just ahead of it.
    const uint64_t asked = kyvsim::WallClockMs();
    ASSERT_TRUE(Server(1).SendRequest(code::kMacCommand, MacPayload(1, 2)));
    ASSERT_TRUE(WaitForFrame(true, 1, 6000, frame, at));
    const uint64_t due = MomentOf(frame);
    const Bytes slotted = MacPayload(1, 2);
    EXPECT_EQ(frame, WithMoment(ModuleFrame(0xA2, Bytes(slotted.begin() + 3, slotted.end())), due));
    // Slots lie on whole periods of the beacon timeline (the interval is a
    // multiple of the period).
    EXPECT_EQ((due - kBeaconOffsetMs) % 2000, 0u) << due;
    EXPECT_GT(due, asked);
    EXPECT_LE(due, asked + 2000 + kReleaseLeadMs + kBeaconOffsetMs + 500);
    // The gateway's clock runs at most a poll behind the wall clock.
    EXPECT_GE(at + 10, due - kReleaseLeadMs) << "released before its slot";

    // Type 6 goes at once and wants the module's word: the module says it
    // delivered (89 A2 01), and the outer and inner servers get result 0 as
    // a result (direction 2) with the command from its seventh byte.
    m_modules->master1543.With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.macStatus = 1; });
    const Bytes acknowledged = MacPayload(6, 2);
    ExpectDownlinkAck(1, acknowledged, kDirectionResult, 0);
    ASSERT_TRUE(WaitForFrame(true, 2, 5000, frame, at));
    EXPECT_EQ(frame, ModuleFrame(0xA2, Bytes(acknowledged.begin() + 3, acknowledged.end())));

    // Public period 0: due at the beacon offset, long gone; the servers
    // hear it expired (result 2) instead of the module.
    ExpectDownlinkAck(3, MacPayload(1, 0), kDirectionResponse, 2);
    EXPECT_EQ(ModuleFrames(true).size(), 3u);
    EXPECT_TRUE(m_gateway->Alive());
}

// The link check once a second: the servers go away, the heartbeats cannot
// be sent, and after five failed checks the master's radio goes off (access
// flag 4); once they are back it comes on again (5), once. The loss start is
// in the restart log.
class Mode0LinkSupervisionEndToEnd : public Mode0DownlinkEndToEnd
{
protected:
    int HeartbeatSeconds() const override { return 1; }

    std::vector<uint8_t> AccessFlags()
    {
        std::vector<uint8_t> flags;
        m_modules->master1543.With([&](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { flags = p.accessFlags; });
        return flags;
    }
    bool WaitForFlags(size_t count, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ScaledMs(timeoutMs));
        while (Clock::now() < end && AccessFlags().size() < count)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return AccessFlags().size() >= count;
    }
};

TEST_F(Mode0LinkSupervisionEndToEnd, LostServersSwitchTheRadioOffThenOnOnce)
{
    const size_t before = AccessFlags().size();
    uint16_t ports[3] = {};
    for (int slot = 1; slot <= 3; ++slot)
    {
        ports[slot - 1] = Server(slot).Port();
        Server(slot).Stop();
    }
    ASSERT_TRUE(WaitForFlags(before + 1, 30000));
    EXPECT_EQ(AccessFlags().back(), 4);
    EXPECT_NE(m_board.ReadFile("/home/zelmor_kyv/reboot_times.txt").find("In Mode 0 Start "), std::string::npos);

    const char* names[3] = {"outer", "inner", "data"};
    for (int slot = 1; slot <= 3; ++slot)
    {
        m_servers[slot - 1].reset(new CFramedServer(names[slot - 1], kyvsim::KeyFromText("Downlink key again")));
        ASSERT_TRUE(Server(slot).Start(ports[slot - 1]));
    }
    ASSERT_TRUE(WaitForFlags(before + 2, 30000));
    EXPECT_EQ(AccessFlags().back(), 5);
    // Further good checks leave the radio alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(3000)));
    EXPECT_EQ(AccessFlags().size(), before + 2);
    EXPECT_TRUE(m_gateway->Alive());
}

} // namespace
} // namespace kyvtest
