// The heartbeat timer and the steps of the mode-1 start-up, in-process.
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/queue.h"
#include "net/net_interface/mqtt/cmqtt.h"
#include "net/net_protocol/net_protocol_control.h"
#include "server/server_codec.h"
#include "start_app/start_app.h"
#include "start_app/status_manager.h"
#include "start_app/timer.h"
#include "support/board_root.h"
#include "util/socket_udp.h"
#include "util/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(HeartbeatTimer, DatagramEveryThresholdPlusOneTicks)
{
    CSocketUdp watchdog;
    // Port 0 lets the system pick a free port; LocalPort() then hands that port to the timer as
    // the datagram destination.
    ASSERT_EQ(watchdog.InitRecv(0), 0);
    // Bounds each Receive below, so a timer that never sends lets the receiver loop give up
    // instead of blocking the test.
    watchdog.SetReceiveTimeout(3000);
    CTimer timer;
    // 50 ms ticks, threshold 4: first datagram 1 s + 4 ticks after Init, then every 5 ticks.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(timer.Init(50, 200, static_cast<unsigned int>(watchdog.LocalPort())), 0);
    // 200 ms over 50 ms ticks gives 4, so a datagram goes out every 5 ticks, 250 ms apart, the
    // spacing checked at the end.
    EXPECT_EQ(CTimer::threshold(), 4);
    std::vector<double> at;
    std::vector<std::string> datagrams;
    std::thread receiver;
    {
        // Received on a thread that blocks SIGALRM, as every worker of the
        // daemon does; this thread takes the signal.
        CAlarmBlock alarmBlock;
        // Created inside the block, so the new thread starts with SIGALRM blocked; once the
        // block's scope ends, the test thread is the one left open to the signal.
        receiver = std::thread([&] {
            // Four datagrams give three gaps to average below.
            for (int i = 0; i < 4; ++i)
            {
                char buffer[8] = {};
                const int got = watchdog.Receive(buffer, sizeof(buffer));
                // A negative count stops collecting early, and the size assertion after the join
                // then fails.
                if (got < 0)
                {
                    return;
                }
                datagrams.emplace_back(buffer, static_cast<size_t>(got));
                at.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
        });
    }
    // Joined before Stop, so the timer keeps sending until all four datagrams have come.
    receiver.join();
    timer.Stop();
    ASSERT_EQ(at.size(), 4u);
    for (const std::string& datagram : datagrams)
    {
        EXPECT_EQ(datagram, std::string("\x0F\x0D"));
    }
    // First datagram expected at 1 s + 4 × 50 ms = 1.2 s; the 1.1 to 1.8 s window leaves room for
    // scheduling delay.
    EXPECT_GT(at[0], 1.1);
    EXPECT_LT(at[0], 1.8);
    // 250 ms apart on average (21 ticks of 100 ms in the daemon: 2.1 s).
    const double spacing = (at[3] - at[0]) / 3;
    // Average 250 ms; 200 to 400 ms tolerates jitter on any one tick.
    EXPECT_GT(spacing, 0.2);
    EXPECT_LT(spacing, 0.4);
}

TEST(HeartbeatTimer, NonPositivePeriodIsRefused)
{
    CTimer timer;
    // A zero period returns -1 without starting the timer.
    EXPECT_EQ(timer.Init(0, 2000, 1), -1);
}

class StartAppTest : public ::testing::Test
{
protected:
    // The queues are process-wide singletons, so draining them here keeps packets and records left
    // by earlier tests out of this one.
    void SetUp() override
    {
        CQueue* queues = CQueue::GetInstance();
        NetDataType packet;
        while (queues->popQueueNetSendData(packet) == 0)
        {
        }
        CAsynchronousSendQueue::GetInstance()->Clear();
    }

    // Stores these uci settings, reloads the system and MQTT settings (all
    // with `full`) and makes the server protocol.
    void Load(const std::vector<std::pair<std::string, std::string>>& settings, bool full = false)
    {
        CParametersConfig* config = CParametersConfig::GetInstance();
        for (const auto& setting : settings)
        {
            config->WriteConfigUnit(setting.first, setting.second);
        }
        if (full)
        {
            config->Init();
        }
        else
        {
            config->ReadSystemParas();
            config->ReadMqttParas();
        }
        // Rebuilt after the reload so the protocol reflects the settings just written.
        NetProtocolControl::GetInstance()->setNetVersion();
    }

    // Codes of the packets queued since the last look.
    static std::vector<int> SentCodes()
    {
        std::vector<int> codes;
        NetDataType packet;
        kyvsim::Codec codec;
        // Drains the queue, so each call sees only packets queued since the previous call; a
        // packet the codec cannot decode shows as -1.
        while (CQueue::GetInstance()->popQueueNetSendData(packet) == 0)
        {
            kyvsim::Packet decoded;
            std::string error;
            const kyvsim::Bytes bytes(packet.m_data, packet.m_data + packet.m_size);
            codes.push_back(codec.Decode(bytes, decoded, error) ? decoded.code : -1);
        }
        return codes;
    }

    std::string Stored(const std::string& key)
    {
        std::string value;
        CParametersConfig::GetInstance()->ReadConfigUnit(key, value);
        return value;
    }

    kyvtest::BoardRoot m_board;
};

TEST_F(StartAppTest, UpgradeStepAtStart)
{
    struct Case
    {
        const char* sysUpgrade;
        const char* have2640;
        std::vector<int> codes;  // packets queued
        const char* storedAfter;
        signed char resultFlag;
        size_t masterRecords;
    };
    const Case cases[] = {
        {"0", "0", {0x66}, "0", 0, 0},
        {"1", "0", {0x66}, "1", 1, 0},
        {"2", "1", {}, "5", -1, 1},
        {"2", "0", {0x66}, "4", -1, 0},
        {"3", "0", {0x66}, "4", -1, 0},
        {"5", "0", {0x66}, "4", -1, 0},
        {"7", "0", {}, "4", 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("SysUpgrade ") + c.sysUpgrade + ", SysHave2640 " + c.have2640);
        Load({{"SysUpgrade", c.sysUpgrade}, {"SysHave2640", c.have2640}});
        // Set to -1 first, so a case expecting -1 shows the step left the flag untouched.
        StatusManager::GetInstance()->setAPUpDateFlag(-1);
        CAsynchronousSendQueue::GetInstance()->Clear();
        // Discards any packets still queued, so the check at 698 sees only those from this call.
        SentCodes();
        StartApp::getStartApp()->handlesystemUploadFlags();
        EXPECT_EQ(SentCodes(), c.codes);
        EXPECT_EQ(Stored("SysUpgrade"), c.storedAfter);
        EXPECT_EQ(StatusManager::GetInstance()->getAPUpDateFlag(), c.resultFlag);
        ASSERT_EQ(CAsynchronousSendQueue::GetInstance()->Size(AsyncQueue::MasterCommands), c.masterRecords);
        // Only the case with SysUpgrade 2 and a 2640 present queues a master record; its type and
        // single frame are checked.
        if (c.masterRecords == 1)
        {
            CControlParas* record = nullptr;
            ASSERT_EQ(CAsynchronousSendQueue::GetInstance()->GetFrontRecvKyvLora(record), 0);
            EXPECT_EQ(record->m_type, 0x31);
            ASSERT_EQ(record->m_masterFrames.size(), 1u);
            EXPECT_EQ(record->m_masterFrames[0], (CControlParas::Frame{0xFD, 0xFD, 0xFA}));
            // The popped record belongs to the test, so it is freed here.
            delete record;
        }
    }
}

TEST_F(StartAppTest, TopicsFromTheMacAndTheKeyRequestFirst)
{
    EXPECT_EQ(StartApp::UpTopic("001A2B3C4D5E"), "KYV/001A2B3C4D5E/UP/4928");
    EXPECT_EQ(StartApp::DownTopic("001A2B3C4D5E"), "KYV/001A2B3C4D5E/DOWN/4928");
    // No broker: the client keeps trying; the key request waits on the queue.
    Load({{"SysMqttBrokerIP", "127.0.0.1"}, {"SysMqttBrokerPort", "1"}, {"SysMqttPassword", "Pw-From-Uci"}}, true);
    // Captured so the log can be searched for the password below.
    testing::internal::CaptureStdout();
    StartApp::getStartApp()->initNet();
    const std::string log = testing::internal::GetCapturedStdout();
    // With no broker on port 1 the connection never completes, so the key request (code 2) stays
    // on the queue as the only packet.
    EXPECT_EQ(SentCodes(), std::vector<int>{2});
    EXPECT_EQ(log.find("Pw-From-Uci"), std::string::npos);
    // The password reaches the client even though it never appears in the log.
    EXPECT_EQ(CMqtt::GetInstance()->pwd(), "Pw-From-Uci");
}

} // namespace
