// Job 2: each module's run message reaches the server link as a running
// message packet and sets the synchronised clock; a failed poll re-sends the
// last good frame without turning the clock back.
#include "communication_2640/protocol_fixture.h"
#include "net/net_protocol/net_protocol_control.h"
#include "net/server_fixture.h"
#include "server/server_payloads.h"
#include "util/sync_timer.h"

namespace kyvtest {
namespace {

constexpr uint64_t kMasterTime = 0x0172A1B2C3D4ULL;
constexpr uint64_t kSlaveTime = 0x0172A1B2F000ULL;
constexpr uint64_t kOneHour = 3600000;
// The test's own run time, as the clock counts on from a setting.
constexpr uint64_t kSlack = 10000;

class RunMessageTest : public ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        NetProtocolControl::GetInstance()->setNetVersion();
        TakeSentPackets();
        SetRun(*m_master1543, 64, kMasterTime);
        SetRun(*m_slave1543, 64, kSlaveTime);
    }

    static void SetRun(kyvsim::CProtocol1543Module& module, size_t length, uint64_t time)
    {
        module.With([&](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
            p.runLength = length;
            p.moduleTime = time;
        });
    }

    static Bytes Frame(kyvsim::CProtocol1543Module& module)
    {
        Bytes frame;
        module.With([&](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { frame = p.RunMessage(); });
        return frame;
    }

    // The running message packets queued since the last look, decoded as the
    // server reads them.
    static std::vector<kyvsim::RunningMessage> Forwarded()
    {
        std::vector<kyvsim::RunningMessage> messages;
        for (const SentPacket& sent : TakeSentPackets())
        {
            EXPECT_EQ(sent.queueCode, 4);
            kyvsim::Packet packet;
            std::string error;
            EXPECT_TRUE(GatewayCodec().Decode(sent.bytes, packet, error)) << error;
            EXPECT_EQ(packet.code, kyvsim::code::kRunningMessage);
            kyvsim::RunningMessage message;
            EXPECT_TRUE(kyvsim::DecodeRunningMessage(packet.payload, message, error)) << error;
            messages.push_back(message);
        }
        return messages;
    }

    // The packet carries the module's frame: its length byte less two and its
    // data (the master's data from byte 55 on carries the gateway's counters).
    static void ExpectCarries(const kyvsim::RunningMessage& message, const Bytes& frame, int module)
    {
        EXPECT_EQ(message.module, module);
        EXPECT_EQ(message.frameLength, frame.size() - 2);
        ASSERT_EQ(message.frameData.size(), frame.size() - 4);
        const size_t compared = module == 0 ? std::min<size_t>(55, message.frameData.size()) : message.frameData.size();
        EXPECT_EQ(Bytes(message.frameData.begin(), message.frameData.begin() + static_cast<long>(compared)),
                  Bytes(frame.begin() + 3, frame.begin() + 3 + static_cast<long>(compared)));
    }

    static size_t RunPolls(const kyvsim::CModuleSim& sim)
    {
        size_t polls = 0;
        for (const auto& record : sim.Requests())
        {
            if (record.handler == kyvsim::CProtocol1543Module::kRunMessage)
            {
                EXPECT_EQ(record.bytes, (Bytes{0x66, 0x6D, 0xD3}));
                ++polls;
            }
        }
        return polls;
    }

    static uint64_t Clock() { return CSyncTimer::GetInstance()->GetCurrentTimeStamp(); }

    static void ExpectClockNear(uint64_t time)
    {
        const uint64_t now = Clock();
        EXPECT_GE(now, time);
        EXPECT_LT(now, time + kSlack);
    }

    static void Withhold(kyvsim::CModuleSim& sim)
    {
        kyvsim::SReplyFault fault;
        fault.withhold = true;
        sim.SetFault(fault, 1);
    }
};

TEST_F(RunMessageTest, TheMastersFrameGoesToTheServerAndSetsTheClockWhateverTheDeviceArgument)
{
    Protocol2640_15_43 engine;
    EXPECT_EQ(engine.read2640Data(JOB_RUN_MESSAGE, kDeviceSlave), 0);
    EXPECT_EQ(RunPolls(*m_master), 1u);
    EXPECT_EQ(RunPolls(*m_slave), 0u); // two channels: no slave served
    const std::vector<kyvsim::RunningMessage> sent = Forwarded();
    ASSERT_EQ(sent.size(), 1u);
    ExpectCarries(sent[0], Frame(*m_master1543), 0);
    ExpectClockNear(kMasterTime);
}

TEST_F(RunMessageTest, FromFourChannelsTheSlaveFollowsTheMasterAndGivesTheResult)
{
    OpenSlave();
    Protocol2640_15_43 engine;

    // A master failure does not show; the slave's frame sets the clock last.
    Withhold(*m_master);
    EXPECT_EQ(engine.getRunMessage(), 0);
    std::vector<kyvsim::RunningMessage> sent = Forwarded();
    ASSERT_EQ(sent.size(), 1u);
    ExpectCarries(sent[0], Frame(*m_slave1543), 1);
    ExpectClockNear(kSlaveTime);

    EXPECT_EQ(engine.getRunMessage(), 0);
    sent = Forwarded();
    ASSERT_EQ(sent.size(), 2u);
    ExpectCarries(sent[0], Frame(*m_master1543), 0);
    ExpectCarries(sent[1], Frame(*m_slave1543), 1);
    ExpectClockNear(kSlaveTime);

    // A slave failure is the job's result; the slave's last frame goes again.
    Withhold(*m_slave);
    EXPECT_EQ(engine.getRunMessage(), -2);
    sent = Forwarded();
    ASSERT_EQ(sent.size(), 2u);
    ExpectCarries(sent[0], Frame(*m_master1543), 0);
    ExpectCarries(sent[1], Frame(*m_slave1543), 1);
    EXPECT_EQ(RunPolls(*m_master), 3u);
    EXPECT_EQ(RunPolls(*m_slave), 3u);
}

TEST_F(RunMessageTest, AFailedPollResendsTheLastGoodFrameAndNeverTurnsTheClockBack)
{
    Protocol2640_15_43 engine;
    const uint64_t before = kMasterTime + 5 * kOneHour;

    // Nothing cached yet: nothing is sent and the clock is left alone.
    CSyncTimer::GetInstance()->SetTimeStamp(before);
    Withhold(*m_master);
    EXPECT_EQ(engine.getMasterRunMessage(), -2);
    EXPECT_TRUE(Forwarded().empty());
    ExpectClockNear(before);

    const Bytes good = Frame(*m_master1543);
    EXPECT_EQ(engine.getMasterRunMessage(), 0);
    ASSERT_EQ(Forwarded().size(), 1u);
    ExpectClockNear(kMasterTime);

    // A report frame moved the clock on; the module then stops answering, or
    // answers with a wrong sum (not cached: the next fallback is still the
    // good frame).
    const uint64_t later = kMasterTime + kOneHour;
    CSyncTimer::GetInstance()->SetTimeStamp(later);
    SetRun(*m_master1543, 64, kMasterTime + 2 * kOneHour);
    struct
    {
        const char* what;
        int corruptIndex; // -1: no reply
        int result;
    } polls[] = {{"no reply", -1, -2}, {"wrong sum", 30, -1}, {"no reply after the wrong sum", -1, -2}};
    for (const auto& poll : polls)
    {
        SCOPED_TRACE(poll.what);
        kyvsim::SReplyFault fault;
        fault.withhold = poll.corruptIndex < 0;
        fault.corruptIndex = poll.corruptIndex;
        m_master->SetFault(fault, 1);
        EXPECT_EQ(engine.getMasterRunMessage(), poll.result);
        const std::vector<kyvsim::RunningMessage> sent = Forwarded();
        ASSERT_EQ(sent.size(), 1u);
        ExpectCarries(sent[0], good, 0);
        ExpectClockNear(later);
    }
}

TEST_F(RunMessageTest, OnlyAFrameThatHoldsAllSixTimeBytesSetsTheClock)
{
    Protocol2640_15_43 engine;
    const uint64_t marker = kMasterTime + kOneHour;
    struct
    {
        size_t length;
        bool setsClock;
        bool reachesServer; // the server link takes frames of 52 bytes or more
    } cases[] = {{26, false, false}, {58, false, true}, {59, true, true}, {200, true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        SetRun(*m_master1543, c.length, kMasterTime);
        CSyncTimer::GetInstance()->SetTimeStamp(marker);
        EXPECT_EQ(engine.getMasterRunMessage(), 0);
        ExpectClockNear(c.setsClock ? kMasterTime : marker);
        const std::vector<kyvsim::RunningMessage> sent = Forwarded();
        ASSERT_EQ(sent.size(), c.reachesServer ? 1u : 0u);
        if (c.reachesServer)
        {
            ExpectCarries(sent[0], Frame(*m_master1543), 0);
        }
    }

    // The 200-byte frame was kept whole for the fallback.
    Withhold(*m_master);
    EXPECT_EQ(engine.getMasterRunMessage(), -2);
    const std::vector<kyvsim::RunningMessage> sent = Forwarded();
    ASSERT_EQ(sent.size(), 1u);
    ExpectCarries(sent[0], Frame(*m_master1543), 0);
}

} // namespace
} // namespace kyvtest
