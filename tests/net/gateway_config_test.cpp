// Gateway configuration commands from the test server: what each stores in
// the configuration store and uci, what it answers, and that their short
// forms and header faults change nothing.
#include "net/lan_fixture.h"
#include "net/server_fixture.h"

#include "util/board.h"

#include <algorithm>
#include <atomic>

using kyvsim::Bytes;
using kyvsim::MakeServerPacket;

namespace {

// Installs the restart script in the board root and routes board sleeps into m_sleptMs, so waits
// cost no real time. It then clears the recorded calls, so Called and UciSets see only the test's
// own calls.
class GatewayConfigTest : public kyvtest::ServerProtocolTest
{
protected:
    void SetUp() override
    {
        ServerProtocolTest::SetUp();
        kyvtest::InstallRestartScript(m_root);
        CBoard::SetSleepHook([this](uint32_t ms) { m_sleptMs += ms; });
        m_root.ClearCalls();
    }
    // Removes the hook. Its lambda holds this, so no later sleep can refer to a finished fixture.
    void TearDown() override { CBoard::SetSleepHook(nullptr); }

    // Sends one server packet with the given code, kind and version and returns Receive's result.
    // The tests expect 0 when the packet is handled, -1 for a refused 0x69 payload, 2 for kind 1
    // and 1 for version 2.
    int Command(unsigned char code, const Bytes& payload, unsigned char kind = 0, unsigned char version = 1)
    {
        kyvsim::Packet packet = MakeServerPacket(code, kind, payload, 0);
        packet.version = version;
        return Receive(packet);
    }

    // Every packet queued since the last look, decoded.
    std::vector<kyvsim::Packet> Replies()
    {
        // A packet that fails to decode fails the test but is still added, so count checks include
        // it.
        std::vector<kyvsim::Packet> packets;
        for (const kyvtest::SentPacket& sent : Sent())
        {
            kyvsim::Packet packet;
            std::string error;
            EXPECT_TRUE(Codec().Decode(sent.bytes, packet, error)) << error;
            packets.push_back(packet);
        }
        return packets;
    }

    // The one immediate reply to `code`, as kind and payload.
    void ExpectReply(unsigned char code, const Bytes& payload)
    {
        // Compared as hex so that a mismatch prints readable bytes.
        const std::vector<kyvsim::Packet> replies = Replies();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].code, code);
        EXPECT_EQ(replies[0].kind, kyvsim::kKindReply);
        EXPECT_EQ(kyvsim::Hex(replies[0].payload), kyvsim::Hex(payload));
    }

    std::string Uci() const { return m_root.ReadFile("/etc/config/system"); }
    bool HasUci(const std::string& key, const std::string& value) const
    {
        // Looks for the formatted key and value line anywhere in the file, so other lines do not
        // matter.
        return Uci().find(kyvtest::UciLine(key, value)) != std::string::npos;
    }
    bool Called(const std::string& call) const
    {
        const std::vector<std::string> calls = m_root.Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // The uci keys set, in order.
    std::vector<std::string> UciSets() const
    {
        // Keeps the text before '=' of each recorded uci set argument, so
        // system.@system[0].SysServerPortOuter=7001 gives system.@system[0].SysServerPortOuter.
        // Calls with fewer than three arguments are skipped.
        std::vector<std::string> keys;
        for (const auto& args : m_root.CallArgs())
        {
            if (args.size() >= 3 && args[0] == "uci" && args[1] == "set")
            {
                keys.push_back(args[2].substr(0, args[2].find('=')));
            }
        }
        return keys;
    }

    // Total of every sleep requested through the hook, in milliseconds; the tests check only that
    // it reached 1000.
    std::atomic<uint32_t> m_sleptMs{0};
};

// Reply payloads: a first byte of 1 means success and 0 means failure.
const Bytes kSuccess = {0x01, 0x00};
const Bytes kFailure = {0x00, 0x00};

} // namespace

// An empty 0x58 request fails and leaves both the stored mode 3 and the uci file as the first
// request left them.
TEST_F(GatewayConfigTest, RadioCloseModeIsStored)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    EXPECT_EQ(Command(0x58, {0x03}), 0);
    ExpectReply(0x58, kSuccess);
    EXPECT_EQ(config->GetConfigOpenOrClose2640Mode(), 3);
    EXPECT_TRUE(HasUci("Close2640Mode", "3"));

    const std::string before = Uci();
    EXPECT_EQ(Command(0x58, {}), 0);
    ExpectReply(0x58, kFailure);
    EXPECT_EQ(config->GetConfigOpenOrClose2640Mode(), 3);
    EXPECT_EQ(Uci(), before);
}

// The cases run in order on one store, so a failing case expects whatever the last successful case
// left. The first byte is the mode. For mode 1 the second byte gives how many versions follow: the
// protocol version, then three through-version bytes. Mode 0 stores only the mode and leaves
// version 0x16.
TEST_F(GatewayConfigTest, AutoOrNormalModeStoresWhatItsPayloadCarries)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    struct Case
    {
        const char* name;
        Bytes payload;
        bool success;
        int mode;        // expected afterwards
        int version;
        Bytes through;
    } cases[] = {
        {"mode 1, two versions", {0x01, 0x02, 0x15, 0x00, 0x01, 0x02}, true, 1, 0x15, {0x00, 0x01, 0x02}},
        {"mode 1, one version", {0x01, 0x01, 0x16}, true, 1, 0x16, {0x00, 0x01, 0x02}},
        {"mode 0: the mode only", {0x00, 0x17}, true, 0, 0x16, {0x00, 0x01, 0x02}},
        {"empty", {}, false, 0, 0x16, {0x00, 0x01, 0x02}},
        {"mode 1 without its version", {0x01, 0x02}, false, 0, 0x16, {0x00, 0x01, 0x02}},
        {"mode 1 with a cut through version", {0x01, 0x02, 0x18, 0x07, 0x07}, false, 0, 0x16, {0x00, 0x01, 0x02}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Command(0x59, c.payload), 0);
        ExpectReply(0x59, c.success ? kSuccess : kFailure);
        EXPECT_EQ(config->GetAutoOrNormalMode(), c.mode);
        EXPECT_EQ(config->GetApSendProtocolVersion(), c.version);
        unsigned char through[3] = {};
        config->GetApSendThroughVersionLow(through);
        EXPECT_EQ(kyvsim::Hex(Bytes(through, through + 3)), kyvsim::Hex(c.through));
    }
    // After the last case uci holds mode 0 and version 0x16 written in decimal as 22; the 0x18 of
    // a failing case was never stored.
    EXPECT_TRUE(HasUci("AutoOrNormalMode", "0"));
    EXPECT_TRUE(HasUci("ApSendProtocolVersion", "22"));
}

// Without 4G support even a full request fails and uci stays as it was. With support, one byte
// still fails and only both bytes are stored.
TEST_F(GatewayConfigTest, NetworkModeNeedsA4GBoardAndBothBytes)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    const std::string before = Uci();
    EXPECT_EQ(Command(0x64, {0x05, 0x02}), 0);
    ExpectReply(0x64, kFailure); // no 4G modem reported
    EXPECT_EQ(Uci(), before);

    config->SetIsSupport4G(1);
    config->ConfirmIsSupport4G();
    EXPECT_EQ(Command(0x64, {0x05}), 0);
    ExpectReply(0x64, kFailure);
    EXPECT_FALSE(HasUci("SIMChoseOrder", "0"));

    EXPECT_EQ(Command(0x64, {0x05, 0x02}), 0);
    ExpectReply(0x64, kSuccess);
    EXPECT_EQ(config->GetEthernetOr4GNet(), 1);
    EXPECT_EQ(config->Get4GSIMChoiceOrder(), 2);
    EXPECT_TRUE(HasUci("EthernetOr4GNet", "1"));
    EXPECT_TRUE(HasUci("SIMChoseOrder", "2"));
}

TEST_F(GatewayConfigTest, RebootRepliesWaitsAndReboots)
{
    // The hook records the wait, so the test sees at least 1000 ms requested without spending it,
    // followed by the reboot call on the board root.
    EXPECT_EQ(Command(0x65, {}), 0);
    ExpectReply(0x65, {});
    EXPECT_GE(m_sleptMs.load(), 1000u);
    EXPECT_TRUE(Called("reboot"));
}

// The reply and every later packet carry the new state; a request without
// its byte leaves encryption as it is.
TEST_F(GatewayConfigTest, EncryptionSwitch)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    struct Case
    {
        const char* name;
        Bytes payload;
        int state;
        bool replied;
    } cases[] = {
        {"F0 switches on", {0xF0}, 2, true},
        {"empty changes nothing", {}, 2, false},
        {"01 switches off", {0x01}, 0, true},
        {"F0 again", {0xF0}, 2, true},
        {"00 switches off", {0x00}, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Command(0x67, c.payload), 0);
        // The state carries from case to case: the empty request keeps the 2 left by F0, and both
        // 01 and 00 give 0.
        EXPECT_EQ(config->GetAESKeyRequest(), c.state);
        EXPECT_TRUE(HasUci("AESEncryptEnableValue", std::to_string(c.state)));
        // A heartbeat is built after each request, so the check covers a packet sent later and not
        // only the reply.
        m_protocol->packageHeartbeat();
        const std::vector<kyvsim::Packet> sent = Replies();
        // Either the reply followed by the heartbeat, or the heartbeat alone when the empty
        // request gets no answer.
        ASSERT_EQ(sent.size(), c.replied ? 2u : 1u);
        for (const kyvsim::Packet& packet : sent)
        {
            EXPECT_EQ(packet.encryption, c.state);
        }
        if (c.replied)
        {
            EXPECT_EQ(sent[0].code, 0x67);
            EXPECT_TRUE(sent[0].payload.empty());
        }
    }
}

namespace {

// 0x69 payload: L1, outer text, outer port, L2, inner text, inner port.
Bytes HeartbeatAddress(const std::string& outer, uint16_t outerPort, const std::string& inner, uint16_t innerPort)
{
    Bytes payload;
    payload.push_back(static_cast<uint8_t>(outer.size()));
    payload.insert(payload.end(), outer.begin(), outer.end());
    kyvsim::PutU16(payload, outerPort);
    payload.push_back(static_cast<uint8_t>(inner.size()));
    payload.insert(payload.end(), inner.begin(), inner.end());
    kyvsim::PutU16(payload, innerPort);
    return payload;
}

} // namespace

TEST_F(GatewayConfigTest, HeartbeatAddressStoresBothServers)
{
    const Bytes payload = HeartbeatAddress("10.1.2.3", 7001, "srv.example", 7002);
    ASSERT_EQ(payload.size(), 25u);
    EXPECT_EQ(Command(0x69, payload), 0);
    // The reply is 0x01 followed by the whole request payload echoed back.
    Bytes reply = {0x01};
    reply.insert(reply.end(), payload.begin(), payload.end());
    ExpectReply(0x69, reply);

    CParametersConfig* config = CParametersConfig::GetInstance();
    EXPECT_EQ(config->GetServerIPOuter(), "10.1.2.3");
    EXPECT_EQ(config->GetServerPortOuter(), 7001u);
    EXPECT_EQ(config->GetServerIPInner(), "srv.example");
    EXPECT_EQ(config->GetServerPortInner(), 7002u);
    const std::vector<std::string> expected = {
        "system.@system[0].SysServerPortOuter", "system.@system[0].SysServerIPOuter",
        "system.@system[0].SysServerPortInner", "system.@system[0].SysServerIPInner"};
    // The uci writes come in this order, the outer pair first, with each port written before its
    // address.
    EXPECT_EQ(UciSets(), expected);
    EXPECT_TRUE(HasUci("SysServerIPInner", "srv.example"));
    EXPECT_TRUE(HasUci("SysServerPortOuter", "7001"));
}

// Too short, lengths past the payload or beyond their limits, and texts that
// are no address: nothing is stored and the reply says so.
TEST_F(GatewayConfigTest, HeartbeatAddressRefusals)
{
    Bytes overlong = HeartbeatAddress("10.1.2.3", 1, "10.1.2.4", 2);
    // A length byte of 200 points far past the 22-byte payload.
    overlong[0] = 200;
    Bytes innerPastEnd = HeartbeatAddress("10.1.2.3", 1, "10.1.2.4", 2);
    // Index 11 is the inner length byte, at 1 + 8 + 2 after the outer part; a value of 30 runs
    // past the 10 bytes that follow it.
    innerPastEnd[1 + 8 + 2] = 30;
    struct Case
    {
        const char* name;
        Bytes payload;
    } cases[] = {
        {"nine bytes", Bytes(9, 0x01)},
        {"outer length 200", overlong},
        {"inner text past the payload", innerPastEnd},
        {"outer text with a shell character", HeartbeatAddress("a;reboot", 1, "10.1.2.4", 2)},
        {"inner text with a space", HeartbeatAddress("10.1.2.3", 1, "a b", 2)},
        {"empty outer text", HeartbeatAddress("", 1, "10.1.2.4x", 2)},
        {"outer text of 125", HeartbeatAddress(std::string(125, 'a'), 1, "b", 2)},
    };
    // Calls are not cleared between cases, so an empty UciSets at each step shows that no case so
    // far wrote anything.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Command(0x69, c.payload), -1);
        ExpectReply(0x69, kFailure);
        EXPECT_TRUE(UciSets().empty());
    }
}

TEST_F(GatewayConfigTest, SelectProtocol)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    config->SetNetConnectMode(1);
    // Cleared after the mode is set, so only the 0x70 requests' calls are looked at.
    m_root.ClearCalls();

    // Selecting 1 while the mode is already 1 answers 01 and an async 0100 and stores uci, but
    // calls no restart.
    EXPECT_EQ(Command(0x70, {0x01}), 0);
    std::vector<kyvsim::Packet> sent = Replies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, kyvsim::kKindReply);
    EXPECT_EQ(kyvsim::Hex(sent[0].payload), "01");
    EXPECT_EQ(sent[1].kind, kyvsim::kKindAsync);
    EXPECT_EQ(kyvsim::Hex(sent[1].payload), "0100");
    EXPECT_TRUE(HasUci("SysNetConnectMode", "1"));
    EXPECT_FALSE(Called("restart_kyv.sh"));
    m_root.ClearCalls();

    // Neither an empty request nor an unknown stack does anything.
    for (const Bytes& ignored : {Bytes{}, Bytes{0x02}})
    {
        EXPECT_EQ(Command(0x70, ignored), 0);
        EXPECT_TRUE(Sent().empty());
        EXPECT_TRUE(UciSets().empty());
        EXPECT_FALSE(Called("restart_kyv.sh"));
    }

    // Switching to 0 answers with the same two packets, stores the mode, waits through the hook
    // and calls the restart script.
    EXPECT_EQ(Command(0x70, {0x00}), 0);
    sent = Replies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(kyvsim::Hex(sent[0].payload), "01");
    EXPECT_EQ(kyvsim::Hex(sent[1].payload), "0100");
    int mode = -1;
    config->GetNetConnectMode(mode);
    EXPECT_EQ(mode, 0);
    EXPECT_TRUE(HasUci("SysNetConnectMode", "0"));
    EXPECT_GE(m_sleptMs.load(), 1000u);
    EXPECT_TRUE(Called("restart_kyv.sh"));
}

// A request of the wrong kind or an unknown version changes nothing and is
// not answered, whatever its payload.
TEST_F(GatewayConfigTest, HeaderFaultsChangeNothing)
{
    // 4G support is turned on first, because 0x64 otherwise fails on the board check.
    CParametersConfig::GetInstance()->SetIsSupport4G(1);
    CParametersConfig::GetInstance()->ConfirmIsSupport4G();
    const std::pair<unsigned char, Bytes> requests[] = {
        {0x58, {0x03}}, {0x59, {0x01, 0x02, 0x15, 0x00, 0x01, 0x02}}, {0x64, {0x01, 0x02}}, {0x65, {}},
        {0x67, {0xF0}}, {0x69, HeartbeatAddress("10.1.2.3", 1, "10.1.2.4", 2)}, {0x70, {0x00}},
    };
    const std::string before = Uci();
    for (const auto& request : requests)
    {
        SCOPED_TRACE(static_cast<int>(request.first));
        // Kind 1 makes Receive return 2 and version 2 makes it return 1; neither queues any
        // packet.
        EXPECT_EQ(Command(request.first, request.second, 1, 1), 2);
        EXPECT_EQ(Command(request.first, request.second, 0, 2), 1);
        EXPECT_TRUE(Sent().empty());
    }
    EXPECT_EQ(Uci(), before);
    // None of the fourteen requests made a uci write, a reboot call or a restart call.
    EXPECT_TRUE(m_root.Calls().empty());
}
