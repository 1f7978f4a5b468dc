// A publisher floods slave downlinks while the slave module never answers
// (each of its records takes the link's whole wait): the slave's command
// queue stops at its bound, the oldest record is dropped with its failed
// acknowledgement, and a master record queued during the flood still
// reaches the master, since a configuration pass takes only what each queue
// held when its turn began.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/queue.h"
#include "net/net_protocol/net_protocol_control.h"
#include "net/net_protocol/netprotocol15.1/module_frames.h"
#include "net/server_fixture.h"
#include "protocol_fixture.h"
#include "start_app/radio_front.h"
#include "start_app/radio_workers.h"
#include "support/join_within.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kyvtest {
namespace {

using ::testing::HasSubstr;

class RecordFloodTest : public ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        StoreModuleVersion(0x00);
        OpenSlave();
        NetProtocolControl::GetInstance()->setNetVersion();
        CAsynchronousSendQueue::GetInstance()->Clear();
        TakeSentPackets();
        // The slave hears every request and answers none.
        kyvsim::SReplyFault silent;
        silent.withhold = true;
        m_slave->SetFault(silent, -1);
    }
    void TearDown() override
    {
        CAsynchronousSendQueue::GetInstance()->SetCommandDropHandler(nullptr);
        CAsynchronousSendQueue::GetInstance()->Clear();
        ProtocolTest::TearDown();
    }

    // A downlink for a tag (0x62, sent at once) as a server publishes it.
    static void Downlink(bool slave, uint8_t tagByte)
    {
        const Bytes payload = {static_cast<uint8_t>(slave ? 1 : 0), 0x03, 0x11, 0x12, tagByte};
        const kyvsim::Bytes bytes = GatewayCodec().Encode(kyvsim::MakeServerPacket(0x62, 0, payload, 0));
        NetProtocolControl::GetInstance()->unpackageReceivedData(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<int>(bytes.size()));
    }

    // The asynchronous acknowledgements queued for the server since the last look.
    static std::vector<std::pair<uint8_t, kyvsim::AsyncAck>> Acks()
    {
        std::vector<std::pair<uint8_t, kyvsim::AsyncAck>> acks;
        for (const SentPacket& sent : TakeSentPackets())
        {
            kyvsim::Packet packet;
            kyvsim::AsyncAck ack;
            std::string error;
            if (GatewayCodec().Decode(sent.bytes, packet, error) && packet.kind == 2 &&
                kyvsim::DecodeAsyncAck(packet, ack, error))
            {
                acks.emplace_back(packet.code, ack);
            }
        }
        return acks;
    }

    size_t MasterDownlinks() const
    {
        size_t count = 0;
        for (const auto& request : m_master->Requests())
        {
            count += request.bytes.size() > 2 && request.bytes[0] == 0x67 && request.bytes[1] == 0xA1 ? 1 : 0;
        }
        return count;
    }
};

TEST_F(RecordFloodTest, FloodedSilentSlaveNeitherGrowsWithoutBoundNorHoldsTheMasterBack)
{
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    Protocol2640_15_43 engine;

    // While nothing drains: the oldest slave record, one with an
    // acknowledgement, then a queue's worth of downlinks behind it.
    CModuleRecord status(RECORD_BASE_STATION_STATUS, false);
    status.Add(module_frames::Parameter(0x78, {0x01}), "", CModuleRecord::Log::None);
    status.Push();
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < CAsynchronousSendQueue::kCommandBound; ++i)
    {
        Downlink(true, static_cast<uint8_t>(i));
    }
    const std::string flooded = testing::internal::GetCapturedStdout();
    EXPECT_EQ(queues->Size(AsyncQueue::SlaveCommands), CAsynchronousSendQueue::kCommandBound);
    EXPECT_THAT(flooded, HasSubstr("<WARN>\t<Configurator>\tPushBackRecvKyvLoraThrough remove outoff buffer record of "
                                   "kind 60 (1 frames)\tsize = 500\n"));
    const auto acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].first, 0x56);
    EXPECT_EQ(acks[0].second.module, 1);
    EXPECT_EQ(acks[0].second.result, 0);
    queues->Clear();

    // The configuration worker drains while the flood goes on at five times
    // the rate the silent slave takes records; a master downlink comes in.
    CRadioFront::Install({nullptr, nullptr, nullptr,
                          [&engine](int job, int device) {
                              return engine.read2640Data(static_cast<SX1278Type>(job), static_cast<DeviceType>(device));
                          }, nullptr});
    const size_t slaveRequests = m_slave->Requests().size();
    auto worker = std::make_unique<Config2640Center>();
    worker->startThread();
    ASSERT_EQ(worker->createThread(), 0);
    std::atomic<bool> flooding{true};
    std::atomic<size_t> largest{0};
    std::thread publisher([&] {
        testing::internal::CaptureStdout();
        for (int i = 0; flooding.load(); ++i)
        {
            Downlink(true, static_cast<uint8_t>(i));
            largest = std::max(largest.load(), queues->Size(AsyncQueue::SlaveCommands));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        testing::internal::GetCapturedStdout();
    });
    // The worker is at the slave's records when the master's comes.
    EXPECT_TRUE(m_slave->WaitForRequests(slaveRequests + 1, 10000));
    Downlink(false, 0xAA);
    const auto queued = std::chrono::steady_clock::now();
    while (MasterDownlinks() == 0 && std::chrono::steady_clock::now() - queued < std::chrono::seconds(10))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool reached = MasterDownlinks() == 1;
    const bool duringFlood = queues->Size(AsyncQueue::SlaveCommands) > 0;
    flooding = false;
    publisher.join();
    // What is left is not waited for.
    queues->Clear();
    JoinWithin([&] {
        worker.reset();
        return 0;
    });
    CRadioFront::Install({});

    EXPECT_TRUE(reached);
    EXPECT_TRUE(duringFlood);
    EXPECT_LE(largest.load(), CAsynchronousSendQueue::kCommandBound);
    EXPECT_FALSE(m_slave->Requests().empty());
}

} // namespace
} // namespace kyvtest
