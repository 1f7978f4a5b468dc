// The service's classic and new forms in this process against two one-shot
// server peers (outer, inner) on loopback: a heartbeat's answer carries the
// server's request, whose reply goes back on the same connection.
#include "configurator/classic_server.h"
#include "configurator/config_protocol_fixture.h"
#include "configurator/configurator_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using kyvtest::Bytes;
using kyvtest::CaptureOutput;
using kyvtest::kGatewayMac;
using kyvtest::TakeRecords;
using kyvtest::UciLine;
using testing::HasSubstr;
namespace classic = kyvsim::classic;

const Bytes kMac(kGatewayMac, kGatewayMac + 6);

// The service with its classic connections in reach of the test.
class ClassicService : public CConfiguratorApi
{
public:
    void Aim(uint16_t outerPort, uint16_t innerPort)
    {
        m_socket_heart_outer.InitHost("localhost", outerPort, 1);
        m_socket_asynch_outer.InitHost("localhost", outerPort, 1);
        m_socket_heart_inner.InitIp("127.0.0.1", innerPort, 1);
        m_socket_asynch_inner.InitIp("127.0.0.1", innerPort, 1);
    }
};

class ClassicServiceTest : public kyvtest::ConfigProtocolTest
{
protected:
    void SetUp() override
    {
        ConfigProtocolTest::SetUp();
        ASSERT_TRUE(m_outer.Start());
        ASSERT_TRUE(m_inner.Start());
        m_service.reset(new ClassicService());
        const unsigned char lan[4] = {192, 168, 1, 20};
        m_service->m_config_protocol->Init(kGatewayMac, lan, 10);
        m_service->Aim(m_outer.Port(), m_inner.Port());
        CaptureOutput([] { CParametersConfig::GetInstance()->SetSoftWareVersion(0x45, 0x52, 0x05); });
    }

    void TearDown() override
    {
        m_outer.Stop();
        m_inner.Stop();
    }

    void UseForm(unsigned char version)
    {
        UseSendProtocol(version);
        m_form = version >= 19 ? classic::Form::New : classic::Form::Classic;
        m_version = version;
    }

    Bytes Request(unsigned char code, unsigned char subCode, const Bytes& payload) const
    {
        return classic::MakeRequest(m_form, m_version, kMac, code, subCode, payload);
    }

    // One heartbeat of the form in use to the outer or the inner server.
    int Heartbeat(bool inner)
    {
        char frame[256] = {};
        int length = 0;
        int result = -1;
        m_output += CaptureOutput([&] {
            if (m_version >= 19)
            {
                m_service->m_config_protocol->GetHeartNew(frame, length);
            }
            else
            {
                m_service->m_config_protocol->GetHeart(frame, length);
            }
            result = inner ? m_service->SendToInner(frame, length) : m_service->SendTo(frame, length);
        });
        return result;
    }

    static classic::Frame Decoded(const Bytes& bytes)
    {
        classic::Frame frame;
        std::string error;
        EXPECT_TRUE(classic::Decode(bytes, frame, error)) << error;
        return frame;
    }

    classic::CClassicServer m_outer{"outer"};
    classic::CClassicServer m_inner{"inner"};
    std::unique_ptr<ClassicService> m_service;
    classic::Form m_form = classic::Form::Classic;
    unsigned char m_version = 18;
};

// Classic and new forms: the heartbeat's answer carries the server's
// request, which is handled and answered on the same connection.
TEST_F(ClassicServiceTest, HeartbeatAnswerCarriesTheServersRequest)
{
    for (unsigned char version : {18, 19, 20})
    {
        SCOPED_TRACE(static_cast<int>(version));
        UseForm(version);
        const size_t from = m_outer.Count();
        m_outer.QueueAnswer(Request(0xB2, 11, {0x05, 0, 0, 0, 0, 0, 0, 0}));
        ASSERT_EQ(Heartbeat(false), 0) << m_output;
        classic::Exchange exchange;
        ASSERT_TRUE(m_outer.WaitFor([](const classic::Exchange&) { return true; }, 5000, &exchange, from));
        const classic::Frame heartbeat = Decoded(exchange.received);
        classic::Heartbeat beat;
        std::string error;
        ASSERT_TRUE(classic::DecodeHeartbeat(heartbeat, beat, error)) << error;
        EXPECT_EQ(heartbeat.mac, kMac);
        EXPECT_EQ(beat.lanIp, Bytes({192, 168, 1, 20}));
        EXPECT_EQ(beat.period, 10);
        EXPECT_EQ(heartbeat.form, m_form);
        const classic::Frame reply = Decoded(exchange.reply);
        EXPECT_EQ(reply.code, 0xD4);
        EXPECT_EQ(reply.form, m_form);
        EXPECT_EQ(reply.subCode, 0);
        const std::vector<kyvtest::QueuedRecord> records = TakeRecords(false);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].kind, 41);
        EXPECT_EQ(records[0].master, std::vector<Bytes>({{0x67, 0x47, 0x05, 0xB3}}));
    }
    EXPECT_THAT(m_output, HasSubstr("<DEBUG>\t<Configurator>\tLength: 26 Return datas: 191800"));
}

// A server that answers with nothing, or with a request for another
// gateway, gets no reply; the exchange still counts as answered.
TEST_F(ClassicServiceTest, NoReplyWithoutARequestForThisGateway)
{
    UseForm(18);
    ASSERT_EQ(Heartbeat(true), -1); // no answer at all
    Bytes foreign = Request(0xB2, 11, {0x05, 0, 0, 0, 0, 0, 0, 0});
    foreign[2] ^= 0x01;
    m_inner.QueueAnswer(foreign);
    const size_t from = m_inner.Count();
    ASSERT_EQ(Heartbeat(true), 0);
    classic::Exchange exchange;
    ASSERT_TRUE(m_inner.WaitFor([](const classic::Exchange&) { return true; }, 5000, &exchange, from));
    EXPECT_TRUE(exchange.reply.empty());
    EXPECT_TRUE(TakeRecords(false).empty());
    EXPECT_THAT(m_output, HasSubstr("not this gateway's, ignored"));
}

// Finish link from both servers after their heartbeats: the gateway adopts
// the lower version they announce and persists it.
TEST_F(ClassicServiceTest, FinishLinkAfterHeartbeatsAdoptsTheAnnouncedVersion)
{
    UseForm(19);
    Bytes announce(8, 0);
    announce[0] = 20; // byte 18 of the new form
    const Bytes finish = Request(0xB4, 0, announce);
    m_outer.SetStandingAnswer(finish);
    m_inner.SetStandingAnswer(finish);
    CParametersConfig* store = CParametersConfig::GetInstance();
    // The mark names the server whose heartbeat went last (the timer sets it
    // after each answered heartbeat).
    CaptureOutput([&] { store->SetOuterOrInnerHeart(1); });
    ASSERT_EQ(Heartbeat(false), 0);
    CaptureOutput([&] { store->SetOuterOrInnerHeart(2); });
    ASSERT_EQ(Heartbeat(true), 0);
    EXPECT_EQ(CConfigProtocol::SendProtocolVersion(), 20u);
    EXPECT_THAT(m_board.ReadFile("/etc/config/system"), HasSubstr(UciLine("ApSendProtocolVersion", "20")));
    classic::Exchange exchange;
    ASSERT_TRUE(m_inner.WaitFor([](const classic::Exchange&) { return true; }, 5000, &exchange));
    EXPECT_EQ(Decoded(exchange.reply).code, 0xD4);
    EXPECT_EQ(exchange.reply.size(), 26u);
}

} // namespace
