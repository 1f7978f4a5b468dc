// The module API's uplink timer, pass by pass: which server gets what, in
// which batches and passes, over UDP or the keyed data link, and how long
// the thread sleeps.
#include "configurator/config_protocol_fixture.h"
#include "configurator/data_upload.h"
#include "configurator/framed_server.h"
#include "kept_state.h"
#include "kyv_lora/datas_buffer.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kyv_lora/kyv_lora_api/uplink_timer.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "util/socket_tcp.h"
#include "util/socket_udp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kyvtest {
namespace {

// Each test starts with two UDP listeners on free local ports and a fresh API; the timer is built
// in Start.
class UplinkTimerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, which Start then reads back through LocalPort.
        ASSERT_EQ(0, m_public.InitRecv(0));
        ASSERT_EQ(0, m_scan.InitRecv(0));
        if (CParametersConfig::GetInstance()->GetAESKeyRequest() != 0)
        {
            // The AES key request is set to 0 only when it is not already 0, and the setter's
            // output is kept out of the log.
            CaptureOutput([] { CParametersConfig::GetInstance()->SetAESKeyRequest(0); });
        }
        m_api = std::make_unique<CKyvLoraApi>();
    }

    // Aims the API at the two listeners ("localhost": on; "127.0.0.1" is the
    // address that switches a server off) and builds the timer as the
    // thread does at its start.
    void Start(unsigned version, int workMode, int publicInterval, int scanInterval, bool publicOn = true,
               bool scanOn = true)
    {
        // The version goes into the active configuration before the reset, so the timer built
        // afterwards reads it.
        ConfigProtocolTest_UseSendProtocol(version);
        m_set.m_workMode = workMode;
        m_set.m_sendIpPublic = publicOn ? "localhost" : "127.0.0.1";
        m_set.m_sendPortPublic = m_public.LocalPort();
        m_set.m_sendFrequentPublic = publicInterval;
        m_set.m_sendIpZibSniffer = scanOn ? "localhost" : "127.0.0.1";
        m_set.m_sendPortZibSniffer = m_scan.LocalPort();
        m_set.m_sendFrequentZibSniffer = scanInterval;
        // The pass-through reset points the sockets at the listeners without starting or joining
        // the timer thread, so only Pass drives the timer.
        m_output += CaptureOutput([&] { m_api->ResetParameterThrough(m_set); });
        // A new timer on every Start, so the interval passes are counted again from this timer's
        // start.
        m_timer = std::make_unique<CUplinkTimer>(*m_api);
    }

    // Sets both the integer version and its raw byte, so code reading either form sees the same
    // value.
    static void ConfigProtocolTest_UseSendProtocol(unsigned version)
    {
        CParametersConfig::GetInstance()->EditActive([version](CParameterKyvLora& set) {
            set.m_apSendProtocolVersion = static_cast<int>(version);
            set.m_apSendProtocolVersionRaw = static_cast<unsigned char>(version);
        });
    }

    // Records differ only in m_mac[5]; every tag carries the same eight-byte raw report.
    static CZibInfo Tag(int i)
    {
        CZibInfo tag;
        tag.m_mac[5] = static_cast<unsigned char>(i);
        const unsigned char frame[] = {0x88, 0x70, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
        tag.SetRawReport(0, frame, sizeof(frame), 4);
        return tag;
    }

    void PushTags(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            m_api->getCDatasBuffer()->PushZibInfo(Tag(i));
        }
    }

    // The returned sleep is read as microseconds: the tests expect just under 1000000 for a full
    // second and 10000 for a run at once.
    int64_t Pass()
    {
        int64_t sleep = 0;
        m_output += CaptureOutput([&] { sleep = m_timer->Pass(); });
        return sleep;
    }

    // Datagrams waiting on a listener.
    static std::vector<std::string> Drain(CSocketUdp& listener)
    {
        // Waits 300 ms for the first datagram and 50 ms for each further one; it stops at the
        // first wait that sees nothing.
        std::vector<std::string> datagrams;
        while (listener.WaitReadable(datagrams.empty() ? 300 : 50) == 1)
        {
            char buffer[2048];
            const int count = listener.Receive(buffer, sizeof(buffer));
            if (count > 0)
            {
                datagrams.emplace_back(buffer, static_cast<size_t>(count));
            }
        }
        return datagrams;
    }

    BoardRoot m_board;
    KeptModuleApiState m_kept;
    CSocketUdp m_public;
    CSocketUdp m_scan;
    CParameterKyvLora m_set;
    std::unique_ptr<CKyvLoraApi> m_api;
    std::unique_ptr<CUplinkTimer> m_timer;
    std::string m_output;
};

TEST_F(UplinkTimerTest, BatchSizesByVersionAndScanMode)
{
    // Pairs of (send protocol version, records per public packet).
    const std::pair<unsigned, size_t> publicTags[] = {{17, 3}, {18, 3}, {19, 2}, {20, 7}, {21, 5}, {22, 2}};
    for (const auto& row : publicTags)
    {
        EXPECT_EQ(row.second, CUplinkTimer::PublicTagBatch(row.first)) << row.first;
    }
    EXPECT_EQ(20u, CUplinkTimer::ScanTagBatch(18));
    EXPECT_EQ(14u, CUplinkTimer::ScanTagBatch(19));
    // Pairs of (work mode, records per gate packet); modes 0, 3, 4 and 6 share 10.
    const std::pair<int, size_t> gate[] = {{0, 10}, {1, 50}, {2, 25}, {3, 10}, {4, 10}, {5, 5}, {6, 10}};
    for (const auto& row : gate)
    {
        EXPECT_EQ(row.second, CUplinkTimer::GateBatch(row.first)) << row.first;
    }
}

TEST_F(UplinkTimerTest, PublicCyclesFollowTheIntervalAndBatchTheRecords)
{
    // Version 19: public batches of 2; interval 3: cycles in passes 3, 5, 7.
    Start(19, 1, 3, 1, true, false);
    std::vector<size_t> packets;
    for (int pass = 1; pass <= 7; ++pass)
    {
        // Five records arrive in pass 3 and one in every other pass, so the later cycles each find
        // two records.
        PushTags(pass == 3 ? 5 : 1);
        Pass();
        packets.push_back(Drain(m_public).size());
    }
    // Pass 3 holds 1 + 1 + 5 records: packets of 2, 2, 2 and 1.
    EXPECT_EQ((std::vector<size_t>{0, 0, 4, 0, 1, 0, 1}), packets);
    EXPECT_TRUE(Drain(m_scan).empty());
}

TEST_F(UplinkTimerTest, Version20SendsTagsOnlyToThePublicServer)
{
    Start(20, 1, 1, 1);
    PushTags(300);
    Pass();
    // 300 records in batches of 7 give 42 full packets and one of 6: 43.
    EXPECT_EQ(43u, Drain(m_public).size()); // batches of 7
    EXPECT_TRUE(Drain(m_scan).empty());
    // The scan-data list is never sent and is dropped past 512.
    EXPECT_EQ(std::string::npos, m_output.find("zib_datas_zib_sniffer_public overflow!"));
    // A further 300 brings the unsent scan list to 600, past its 512 bound, which logs the
    // overflow.
    PushTags(300);
    Pass();
    EXPECT_NE(std::string::npos, m_output.find("zib_datas_zib_sniffer_public overflow!"));
}

TEST_F(UplinkTimerTest, Version21SendsPublicTagsOverTheKeyedDataLink)
{
    // Framed server on the data link, keyed with the same text the client key is built from.
    kyvsim::framed::CFramedServer data("data", kyvsim::KeyFromText("Uplink data key!"));
    ASSERT_TRUE(data.Start());
    m_set.m_sendSocketTypePublic = 0;
    Start(21, 1, 1, 1);
    m_output += CaptureOutput([&] {
        // Opens the client side of the keyed data link; its output is captured.
        ASSERT_EQ(0, CSocketTcp().InitIpNew("127.0.0.1", data.Port(), 15, CSocketTcp::kDataKey));
    });
    // Six records in batches of 5 give two framed reports, holding 5 and 1 records.
    PushTags(6);
    Pass();
    // Batches of 5: two framed reports, none over UDP.
    ASSERT_TRUE(data.WaitFor([](const kyvsim::framed::Received& r) { return r.packet.code == 0x01; }, 3000, nullptr,
                             1));
    std::vector<size_t> groups;
    for (const kyvsim::framed::Received& frame : data.Frames())
    {
        kyvsim::framed::DataUpload upload;
        std::string error;
        ASSERT_TRUE(frame.decoded) << frame.error;
        ASSERT_TRUE(kyvsim::framed::DecodeDataUpload(frame.packet, upload, error)) << error;
        ASSERT_EQ(1u, upload.groups.size());
        groups.push_back(upload.groups[0].payloads.size());
        // The master's raw report as the record holds it (after its length byte).
        const CZibInfo tag = Tag(0);
        const unsigned char* area = tag.m_masterReport;
        EXPECT_EQ(kyvsim::Bytes(area + 1, area + 1 + area[0]), upload.groups[0].payloads[0]);
    }
    EXPECT_EQ((std::vector<size_t>{5, 1}), groups);
    EXPECT_TRUE(Drain(m_public).empty());
    // Closes the keyed link before stopping the server, so neither side is left waiting on the
    // other.
    CaptureOutput([] { CSocketTcp().CloseNew(CSocketTcp::kDataKey); });
    data.Stop();
}

TEST_F(UplinkTimerTest, SleepFillsTheSecondAndZeroIntervalsRunAtOnce)
{
    Start(19, 1, 1, 1);
    // Interval 1 on version 19: the sleep fills the rest of the second.
    const int64_t sleep = Pass();
    EXPECT_GT(sleep, 900000);
    EXPECT_LE(sleep, 1000000);
    Start(19, 1, 0, 1);
    // A public interval of 0 on version 19 gives the 10000 sleep.
    EXPECT_EQ(10000, Pass());
    Start(21, 1, 0, 1);
    // On version 21 a public interval of 0 still sleeps close to a second; there a scan interval
    // of 0 gives 10000.
    EXPECT_GT(Pass(), 900000);
    Start(21, 1, 1, 0);
    EXPECT_EQ(10000, Pass());
}

TEST_F(UplinkTimerTest, UnknownWorkModeSendsNothingAndTriggersNeedTheScanServer)
{
    // Work mode 5 has no uplink: the pass logs it and sends nothing.
    Start(19, 5, 1, 1);
    PushTags(2);
    Pass();
    EXPECT_NE(std::string::npos, m_output.find("Timer work mode false! work_mode: 5"));
    EXPECT_TRUE(Drain(m_public).empty());

    // Gate mode: triggers go to the scan-data server, and while it is off
    // none are kept.
    Start(19, 3, 1, 1, true, false);
    // 600 triggers while the scan server is off; GateBatch(3) is 10, so keeping them would mean 60
    // datagrams later.
    for (int i = 0; i < 600; ++i)
    {
        m_api->getCDatasBuffer()->PushTriggerInfo(CTriggerLf());
    }
    Pass();
    Start(19, 3, 1, 1, true, true);
    CTriggerLf trigger;
    trigger.m_mac[5] = 7;
    m_api->getCDatasBuffer()->PushTriggerInfo(trigger);
    Pass();
    // Only the one trigger pushed after the scan server came on is sent, so none of the 600 were
    // kept.
    EXPECT_EQ(1u, Drain(m_scan).size());
}

} // namespace
} // namespace kyvtest
