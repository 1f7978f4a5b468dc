// The return road of mode 1 through the real kyv_gateway: server commands
// published on the broker reach the simulated 15.43 modules, and what the
// modules made of them comes back to the server.
#include "start_app/gateway_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kyvtest {
namespace {

constexpr uint32_t kSpreadingFactorBit = 1u << 1;
constexpr uint32_t kRxDelayBit = 1u << 22;
constexpr uint8_t kSave = 0xFF;

class ReturnRoadEndToEnd : public GatewayWithModules
{
protected:
    // Starts the daemon; returns once its key request came.
    void Start()
    {
        gateway = std::make_unique<Gateway>(board.Path("/tmp/gateway.log"));
        ASSERT_TRUE(gateway->Alive());
        kyvsim::Packet packet;
        ASSERT_TRUE(server.Next(packet, kyvtest::kStartUpMs)) << Log();
        ASSERT_EQ(packet.code, kyvsim::code::kKeyRequest);
    }

    std::unique_ptr<Gateway> gateway;
};

// Parameter codes of the register writes (and the save) a module received,
// in order, with their bytes.
std::vector<std::pair<uint8_t, kyvsim::Bytes>> Writes(const std::vector<kyvsim::SRequestRecord>& records)
{
    std::vector<std::pair<uint8_t, kyvsim::Bytes>> writes;
    for (const kyvsim::SRequestRecord& record : records)
    {
        if (record.handler.rfind("write ", 0) == 0)
        {
            writes.emplace_back(record.bytes[0], record.bytes);
        }
    }
    return writes;
}

bool ReadAfterSave(const std::vector<kyvsim::SRequestRecord>& records, const std::string& readName)
{
    bool saved = false;
    for (const kyvsim::SRequestRecord& record : records)
    {
        saved = saved || record.handler == kyvsim::CModuleSim::RegisterWriteName(kSave);
        if (saved && record.handler == readName)
        {
            return true;
        }
    }
    return false;
}

uint64_t Uint48At(const kyvsim::Bytes& bytes, size_t at)
{
    uint64_t value = 0;
    for (size_t i = 0; i < 6; ++i)
    {
        value = (value << 8) | bytes.at(at + i);
    }
    return value;
}

kyvsim::Bytes WithSum(kyvsim::Bytes frame)
{
    frame.push_back(kyvsim::Sum8(frame, frame.size()));
    return frame;
}

// A wireless parameter command (spreading factor and RX delay) for one
// module: the immediate reply, the frames and the save at the module, the
// parameters read back after the save, and the asynchronous acknowledgement
// with the outcome. A refused write stops the record before the save; a
// refused save fails it as well.
TEST_F(ReturnRoadEndToEnd, WirelessParametersReachTheModuleAndTheOutcomeComesBack)
{
    Start();
    struct Case
    {
        const char* name;
        uint8_t module;
        std::set<uint8_t> refused;
        std::vector<uint8_t> written; // parameter codes the module receives
        int result;                   // of the acknowledgement
    };
    const Case cases[] = {
        {"master takes all", 0, {}, {0x4C, 0x96, kSave}, 1},
        {"master refuses the RX delay", 0, {0x96}, {0x4C, 0x96}, 0},
        {"master refuses the save", 0, {kSave}, {0x4C, 0x96, kSave}, 0},
        {"slave takes all", 1, {}, {0x4C, 0x96, kSave}, 1},
    };
    uint8_t spreadingFactor = 8;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ++spreadingFactor;
        kyvsim::CModuleSim& module = c.module == 0 ? modules->master : modules->slave;
        int savesBefore = 0;
        module.WithState([&](kyvsim::SModuleState& s) {
            s.refusedWrites = c.refused;
            savesBefore = s.saveCount;
        });
        module.ClearRequests();

        kyvsim::WirelessBlock block;
        block.module = c.module;
        block.mask = kSpreadingFactorBit | kRxDelayBit;
        block.spreadingFactor = spreadingFactor;
        block.rxDelay = 2;
        ASSERT_TRUE(server.Request(kyvsim::code::kWireless, kyvsim::WirelessPayload({block})));

        kyvsim::Packet reply;
        kyvsim::Packet packet;
        ASSERT_TRUE(server.ReplyAndAck(kyvsim::code::kWireless, reply, packet, 15000)) << Log();
        EXPECT_TRUE(reply.payload.empty()) << kyvsim::Describe(reply);
        kyvsim::AsyncAck ack;
        std::string error;
        ASSERT_TRUE(kyvsim::DecodeAsyncAck(packet, ack, error)) << error;
        EXPECT_EQ(ack.module, c.module);
        EXPECT_EQ(ack.result, c.result);
        // Reply and acknowledgement draw on one sequence counter, one number
        // each (which first depends on the two threads).
        EXPECT_EQ(std::max(packet.sequence, reply.sequence) - std::min(packet.sequence, reply.sequence), 1U);

        // The module gets the frames without their leading FF.
        const std::vector<kyvsim::SRequestRecord> records = module.Requests();
        const auto writes = Writes(records);
        std::vector<uint8_t> codes;
        for (const auto& write : writes)
        {
            codes.push_back(write.first);
        }
        ASSERT_EQ(codes, c.written);
        EXPECT_EQ(writes[0].second, WithSum({0x4C, spreadingFactor}));
        EXPECT_EQ(writes[1].second, WithSum({0x96, 0x02}));
        const bool saved = c.result == 1;
        module.WithState([&](kyvsim::SModuleState& s) { EXPECT_EQ(s.saveCount, savesBefore + (saved ? 1 : 0)); });
        // After a save the gateway reads the module's parameters back.
        EXPECT_EQ(ReadAfterSave(records, kyvsim::CModuleSim::RegisterReadName(0x97)), saved);
        module.WithState([](kyvsim::SModuleState& s) { s.refusedWrites.clear(); });
    }
    EXPECT_TRUE(gateway->Alive());
}

// Downlink data for a tag waits until the module reports the tag, then goes
// to the module before the tag's receive window opens, stamped with the
// window's moment (the report's module time + RX delay 1 s + 3 ms). Data for
// a tag that never reports stays behind. A MAC command whose ping slot has
// passed is acknowledged as expired and never reaches the module.
TEST_F(ReturnRoadEndToEnd, DownlinkWaitsForTheReceiveWindowAndAnExpiredMacCommandIsReported)
{
    Start();
    constexpr uint32_t kSequence = 5; // frame counter 5, address ...05
    const uint32_t tag = 0xA1B2C300 + kSequence;
    kyvsim::DownlinkData waiting;
    waiting.kind = 2;
    waiting.frameCounter = kSequence & 0x07;
    waiting.address = tag;
    kyvsim::DownlinkData silentTag = waiting;
    silentTag.kind = 4;
    silentTag.address = 0x0BADCAFE;
    const kyvsim::Bytes payload = kyvsim::DownlinkPayload(waiting);
    ASSERT_TRUE(server.Request(0x62, payload));
    ASSERT_TRUE(server.Request(0x62, kyvsim::DownlinkPayload(silentTag)));

    auto downlinks = [&] {
        std::vector<kyvsim::Bytes> frames;
        modules->master1543.With([&](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { frames = p.downlinks; });
        return frames;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(downlinks().empty()) << "sent before the tag reported";

    const kyvsim::Bytes body = kyvsim::QueueTagReport(modules->master, tag, kSequence);
    const uint64_t window = Uint48At(body, kyvsim::kTagReportBody - kyvsim::kModuleTimeBytes) + 1000 + 3;
    uint64_t arrivedAt = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (downlinks().empty() && Clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    arrivedAt = kyvsim::WallClockMs();
    std::vector<kyvsim::Bytes> frames = downlinks();
    ASSERT_EQ(frames.size(), 1u) << Log();
    // 67 A1, the length with the time, payload bytes 1 on, the moment, the sum.
    kyvsim::Bytes expected{0x67, 0xA1, static_cast<uint8_t>(payload.size() + 3 + 6)};
    expected.insert(expected.end(), payload.begin() + 1, payload.end());
    for (int shift = 40; shift >= 0; shift -= 8)
    {
        expected.push_back(static_cast<uint8_t>(window >> shift));
    }
    EXPECT_EQ(kyvsim::Hex(frames[0]), kyvsim::Hex(WithSum(expected)));
    // The module's clock is the wall clock here: held until 200 ms before
    // the window, and in before it opens.
    EXPECT_GE(arrivedAt + 5, window - 200);
    EXPECT_LE(arrivedAt, window);

    // The report set the gateway's clock to the module's time, so a private
    // ping slot of period 0 (slot time 0 plus the beacon offset) lies in the
    // past: stored (status 0 in the reply), then expired (status 2). Both
    // are kind 1 and may come in either order.
    kyvsim::MacCommand mac;
    mac.pingSlotType = 5;
    const kyvsim::Bytes macPayload = kyvsim::MacCommandPayload(mac);
    ASSERT_TRUE(server.Request(0x63, macPayload));
    // Command bytes 6 to L - 3: from the seventh command byte to its end.
    const kyvsim::Bytes returned(macPayload.begin() + 3 + 6, macPayload.end());
    std::set<int> statuses;
    for (int i = 0; i < 2; ++i)
    {
        kyvsim::Packet packet;
        ASSERT_TRUE(server.NextOf(0x63, packet, 5000)) << Log();
        EXPECT_EQ(packet.kind, kyvsim::kKindReply);
        kyvsim::AsyncAck ack;
        std::string error;
        ASSERT_TRUE(kyvsim::DecodeAsyncAck(packet, ack, error)) << error << " " << kyvsim::Describe(packet);
        EXPECT_EQ(kyvsim::Hex(ack.commandBytes), kyvsim::Hex(returned));
        statuses.insert(ack.status);
    }
    EXPECT_EQ(statuses, (std::set<int>{0, 2}));

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    modules->master1543.With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        EXPECT_TRUE(p.macCommands.empty());
        EXPECT_EQ(p.downlinks.size(), 1u) << "data for the silent tag went out";
    });
    EXPECT_TRUE(gateway->Alive());
}

} // namespace
} // namespace kyvtest
