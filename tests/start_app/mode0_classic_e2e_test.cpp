// The real daemon in mode 0 at send-protocol 18 (classic form), 19 and 20
// (new form) against one-shot outer and inner server peers and a simulated
// master module: the servers answer heartbeats (and forwarded results) with
// their requests; each reply decodes at the peer, a module command reaches
// the module, destinations reach the uci file, and the finish link's
// announced version is adopted and persisted. An image request fetches the
// radio image from the inner server for the master's boot loader.
#include "bootloader/module_rom_boot.h"
#include "configurator/classic_server.h"
#include "configurator/image_server.h"
#include "configurator/store_fixture.h"
#include "firmware/firmware_fixture.h"
#include "module/module_sim.h"
#include "start_app/gateway_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace kyvtest {
namespace {

namespace classic = kyvsim::classic;

const kyvsim::Bytes kMac = {0x02, 0x4B, 0x59, 0x56, 0x00, 0x02};

kyvsim::Bytes Padded(kyvsim::Bytes bytes, size_t size)
{
    bytes.resize(size, 0);
    return bytes;
}

size_t CountFrame(const kyvsim::CModuleSim& module, const kyvsim::Bytes& frame)
{
    size_t count = 0;
    for (const auto& request : module.Requests())
    {
        count += request.bytes == frame ? 1 : 0;
    }
    return count;
}

struct Case
{
    uint8_t version;
    uint8_t announced;     // by both servers' finish link
    uint8_t statusSubCode; // the status layout of the version
};

class Mode0ClassicEndToEnd : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        KYV_REQUIRE_SANDBOX();
        m_version = GetParam().version;
        m_form = m_version >= 19 ? classic::Form::New : classic::Form::Classic;
        ASSERT_TRUE(m_outer.Start());
        ASSERT_TRUE(m_inner.Start());
        m_master.reset(new kyvsim::CModuleSim(m_board.Path("/dev/ttyS1"), kyvsim::EModuleRole::Master));
        m_slave.reset(new kyvsim::CModuleSim(m_board.Path("/dev/ttyS2"), kyvsim::EModuleRole::Slave));
        ASSERT_TRUE(m_master->Ok());
        ASSERT_TRUE(m_slave->Ok());
    }

    // The daemon, its inner server at `innerPort`.
    void StartGateway(uint16_t innerPort)
    {
        // The classic form reaches the outer server by its host setting.
        WriteUciStore(m_board, {{"SysNetConnectMode", "0"},
                                {"SysUpgrade", "4"},
                                {"SysHeartBeat", "1"},
                                {"ApSendProtocolVersion", std::to_string(m_version)},
                                {"SysClassicOuterHost", "127.0.0.1"},
                                {"SysServerPortOuter", std::to_string(m_outer.Port())},
                                {"SysServerIPInner", "127.0.0.1"},
                                {"SysServerPortInner", std::to_string(innerPort)}});
        m_log = m_board.Path("/gateway.log");
        m_gateway.reset(new Gateway(m_log));
    }

    // The first exchange at the outer server whose heartbeat names the
    // master's hardware: before the module is known the radio requests are
    // refused.
    void WaitForKnownModule(classic::Exchange& first)
    {
        ASSERT_TRUE(m_outer.WaitFor(
            [&](const classic::Exchange& e) {
                classic::Frame frame;
                classic::Heartbeat beat;
                std::string error;
                return classic::Decode(e.received, frame, error) && frame.code == classic::code::kHeartbeat &&
                       classic::DecodeHeartbeat(frame, beat, error) && beat.hardware.size() > 1 &&
                       beat.hardware[1] == 0x41;
            },
            ScaledMs(20000), &first));
    }

    void TearDown() override
    {
        m_gateway.reset();
        m_outer.Stop();
        m_inner.Stop();
        if (HasFailure())
        {
            PrintDaemonOutput(m_log);
        }
    }

    kyvsim::Bytes Request(uint8_t code, uint8_t subCode, const kyvsim::Bytes& payload) const
    {
        return classic::MakeRequest(m_form, m_version, kMac, code, subCode, payload);
    }

    // The gateway's reply to this request of the server, decoded.
    bool ReplyTo(classic::CClassicServer& server, const kyvsim::Bytes& request, classic::Frame& reply)
    {
        classic::Exchange exchange;
        if (!server.WaitFor([&](const classic::Exchange& e) { return e.answer == request; }, ScaledMs(15000),
                            &exchange))
        {
            ADD_FAILURE() << "request never answered";
            return false;
        }
        std::string error;
        EXPECT_TRUE(classic::Decode(exchange.reply, reply, error)) << error;
        return error.empty();
    }

    BoardRoot m_board;
    classic::CClassicServer m_outer{"outer"};
    classic::CClassicServer m_inner{"inner"};
    std::unique_ptr<kyvsim::CModuleSim> m_master;
    std::unique_ptr<kyvsim::CModuleSim> m_slave;
    uint8_t m_version = 18;
    classic::Form m_form = classic::Form::Classic;
    std::string m_log;
    std::unique_ptr<Gateway> m_gateway;
};

TEST_P(Mode0ClassicEndToEnd, RequestsInHeartbeatAnswersReachTheModuleAndTheStore)
{
    StartGateway(m_inner.Port());
    classic::Exchange first;
    ASSERT_NO_FATAL_FAILURE(WaitForKnownModule(first));
    classic::Frame beat;
    std::string error;
    ASSERT_TRUE(classic::Decode(first.received, beat, error)) << error;
    EXPECT_EQ(beat.form, m_form);
    EXPECT_EQ(beat.mac, kMac);

    // The status of a module from 0x53 on is read with the serial thread
    // paused; the on/off flag that follows still reaches the module.
    const kyvsim::Bytes status = Request(classic::code::kKyvLora, 1, Padded({}, 8));
    const kyvsim::Bytes onOff = Request(classic::code::kKyvLora, 11, Padded({0x05}, 8));
    const kyvsim::Bytes destination =
        Request(classic::code::kKyvLora, 3, {10, 0, 0, 5, 0x69, 0x78, 0x00, 0x1E, 0x01, 0, 0, 0, 0, 0, 0, 0});
    const kyvsim::Bytes unknownSubCode = Request(classic::code::kKyvLora, 14, Padded({}, 8));
    const kyvsim::Bytes unknownCode = Request(0xB3, 0, Padded({}, 8));
    m_outer.QueueAnswer(status);
    m_outer.QueueAnswer(onOff);
    m_inner.QueueAnswer(destination);
    m_inner.QueueAnswer(unknownSubCode);
    m_inner.QueueAnswer(unknownCode);

    struct Expected
    {
        const char* name;
        classic::CClassicServer& server;
        const kyvsim::Bytes& request;
        uint8_t code;
    };
    const Expected expected[] = {
        {"status", m_outer, status, classic::code::kStatus},
        {"on/off flag", m_outer, onOff, classic::code::kAck},
        {"destination", m_inner, destination, classic::code::kAck},
        {"unknown sub-code", m_inner, unknownSubCode, classic::code::kNack},
        {"unknown code", m_inner, unknownCode, classic::code::kNack},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.name);
        classic::Frame reply;
        ASSERT_TRUE(ReplyTo(e.server, e.request, reply));
        EXPECT_EQ(reply.form, m_form);
        EXPECT_EQ(reply.mac, kMac);
        EXPECT_EQ(reply.code, e.code);
        if (e.code == classic::code::kStatus)
        {
            EXPECT_EQ(reply.subCode, GetParam().statusSubCode);
            EXPECT_FALSE(reply.payload.empty());
        }
    }

    // The on/off flag's record at the master, summed.
    const kyvsim::Bytes record = {0x67, 0x47, 0x05, 0xB3};
    const auto deadline = Clock::now() + std::chrono::milliseconds(ScaledMs(10000));
    while (Clock::now() < deadline && CountFrame(*m_master, record) == 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(CountFrame(*m_master, record), 1u);
    // The instruction list and base-station status were read again for the
    // status report (the start-up read them first).
    EXPECT_EQ(CountFrame(*m_master, {0x66, 0x56, 0xBC}), 2u);
    EXPECT_EQ(CountFrame(*m_master, {0x79, 0x79}), 2u);
    const std::string store = m_board.ReadFile("/etc/config/system");
    EXPECT_NE(store.find(UciLine("KyvLoraPbSendip", "10.0.0.5")), std::string::npos) << store;
    EXPECT_NE(store.find(UciLine("KyvLoraPbSendport", "27000")), std::string::npos) << store;

    // Both servers finish the link announcing a version: it is adopted and
    // persisted.
    const kyvsim::Bytes announce = Padded({}, 8);
    kyvsim::Bytes finish = Request(classic::code::kFinishLink, 0, announce);
    finish[18] = GetParam().announced;
    m_outer.SetStandingAnswer(finish);
    m_inner.SetStandingAnswer(finish);
    const std::string adopted = UciLine("ApSendProtocolVersion", std::to_string(GetParam().announced));
    const auto end = Clock::now() + std::chrono::milliseconds(ScaledMs(15000));
    while (Clock::now() < end && m_board.ReadFile("/etc/config/system").find(adopted) == std::string::npos)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(m_board.ReadFile("/etc/config/system").find(adopted), std::string::npos);
    classic::Frame finished;
    ASSERT_TRUE(ReplyTo(m_inner, finish, finished));
    EXPECT_EQ(finished.code, classic::code::kAck);
    EXPECT_TRUE(m_gateway->Alive());
}

// Each version announces a neighbour, so the adoption is seen; 19 and 20
// report the module in the new form's layout.
INSTANTIATE_TEST_SUITE_P(Versions, Mode0ClassicEndToEnd,
                         ::testing::Values(Case{18, 19, 2}, Case{19, 20, 4}, Case{20, 19, 4}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "V" + std::to_string(info.param.version);
                         });

// A server's image request (0xB6, sub-code 0: file id and checksum text) in
// a heartbeat's answer: the daemon fetches the radio image from the inner
// server in the form of its version, keeps it whole, and the master's
// download record takes it to the module's boot loader.
class Mode0ClassicImageEndToEnd : public Mode0ClassicEndToEnd
{
};

TEST_P(Mode0ClassicImageEndToEnd, ImageRequestDownloadsFromTheInnerServerForTheMastersBootLoader)
{
    const char* const imagePath = "/home/zelmor_kyv/cc2640_bin/bootloader.bin";
    const kyvsim::Bytes fileId(32, 'f');
    const kyvsim::Bytes image = TestImage(kFlash128K);
    kyvsim::CImageServer images;
    images.SetImage(image);
    ASSERT_TRUE(images.Start());
    kyvsim::CModuleRomBoot boot(*m_master, m_board.Root(), false);
    m_board.WriteFile(imagePath, "");
    // The inner server here is the download server; it closes on heartbeats.
    StartGateway(images.Port());
    classic::Exchange first;
    ASSERT_NO_FATAL_FAILURE(WaitForKnownModule(first));

    const std::string md5 = images.Md5();
    kyvsim::Bytes payload = fileId;
    payload.insert(payload.end(), md5.begin(), md5.end());
    payload.resize(68, 0); // the request's least length, 80 in the classic form
    const kyvsim::Bytes request = Request(classic::code::kBootloader, 0, payload);
    m_outer.QueueAnswer(request);
    classic::Frame reply;
    ASSERT_TRUE(ReplyTo(m_outer, request, reply));
    EXPECT_EQ(reply.code, classic::code::kAck);

    ASSERT_TRUE(images.WaitForRequests(1, ScaledMs(10000)));
    const kyvsim::Bytes asked = images.Requests()[0];
    const size_t fileIdAt = m_form == classic::Form::New ? 18 : 12;
    ASSERT_GE(asked.size(), fileIdAt + fileId.size());
    EXPECT_EQ(asked.size(), m_form == classic::Form::New ? 58u : 52u);
    EXPECT_EQ(kyvsim::Bytes(asked.begin() + fileIdAt, asked.begin() + fileIdAt + 32), fileId);

    // The image is kept whole; its record reaches the module, whose boot
    // loader erases the flash for it (the write that follows takes the
    // boot-loader dialogue's own time, so the test ends here).
    int erases = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(ScaledMs(20000));
    while (Clock::now() < end && erases == 0)
    {
        boot.With([&](kyvsim::CRomBootloader& chip) { erases = chip.State().bankErases; });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(erases, 1);
    EXPECT_TRUE(m_board.ReadFile(imagePath) == std::string(image.begin(), image.end()));
    EXPECT_TRUE(m_gateway->Alive());
}

INSTANTIATE_TEST_SUITE_P(Versions, Mode0ClassicImageEndToEnd, ::testing::Values(Case{18, 18, 2}, Case{19, 19, 4}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "V" + std::to_string(info.param.version);
                         });

} // namespace
} // namespace kyvtest
