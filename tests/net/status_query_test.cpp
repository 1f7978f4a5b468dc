// Status query (0x51) and server configuration (0x52) from the test server:
// the status record as the server's own decoder reads it field by field, the
// module reads before it, and the broker change with its reachability test.
#include "net/lan_fixture.h"
#include "net/server_fixture.h"

#include "configurator/modem_at.h"
#include "modem/modem_sim.h"
#include "start_app/radio_front.h"
#include "support/broker.h"
#include "util/board.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

using kyvsim::Bytes;

namespace {

// Shortcut to the parameter store singleton, which both the protocol and these tests read and
// write.
CParametersConfig* Store()
{
    return CParametersConfig::GetInstance();
}

class StatusQueryTest : public kyvtest::ServerProtocolTest
{
protected:
    // Hardware byte 1 = version[0], software byte 4 = version[4]; bytes 2
    // and 3 below 21.1 choose the short header for every other packet.
    static constexpr unsigned char kGpsShortHeader[6] = {0x41, 0x53, 21, 0, 0x00, 0x00};
    // Version bytes 21.1 select the extended module block, 43 bytes plus 23 per whitelist entry,
    // where kGpsShortHeader gives the plain 37-byte block. The status reply uses the long header
    // with either version.
    static constexpr unsigned char kAoaExtended[6] = {0x45, 0x53, 21, 1, 0x01, 0x00};

    // The sleep hook adds each requested pause to m_sleptMs instead of sleeping. Empty radio-front
    // operations make every module read fail. The stored broker broker.test:1883 is what the 0x52
    // tests compare against. Calls are cleared last, so Called sees only what the test causes.
    void SetUp() override
    {
        ServerProtocolTest::SetUp();
        kyvtest::InstallRestartScript(m_root);
        CBoard::SetSleepHook([this](uint32_t ms) { m_sleptMs += ms; });
        CRadioFront::Install(SRadioFrontOps{});
        Store()->SetMqttBrokerIP("broker.test");
        Store()->SetMqttBrokerPort(1883);
        SetChannels(2);
        m_root.ClearCalls();
    }
    // The sleep hook captures this fixture, so it must be removed before the fixture goes away.
    // The radio front is reset so that one test's fakes do not reach the next.
    void TearDown() override
    {
        CRadioFront::Install(SRadioFrontOps{});
        CBoard::SetSleepHook(nullptr);
    }

    static void SetChannels(unsigned char channels)
    {
        // The channel count decides how many module blocks the status reply carries.
        Store()->SetKyv1pChannelNumber(channels);
        Store()->ConfirmKyv1pChannelNumber();
    }

    // Returns Receive's result: 0 when handled. A wrong kind gives 2 and a version other than 1
    // gives 1, as HeaderFaultsReadNothingAndDrawNoReply shows.
    int Command(uint8_t code, const Bytes& payload, uint8_t kind = 0, uint8_t version = 1)
    {
        kyvsim::Packet packet = kyvsim::MakeServerPacket(code, kind, payload, 0);
        packet.version = version;
        return Receive(packet);
    }

    // The one status reply queued, decoded strictly.
    kyvsim::StatusRecord Status(kyvsim::Packet* whole = nullptr)
    {
        // The query has an empty payload, and DecodeOnly expects exactly one queued packet, the
        // reply.
        EXPECT_EQ(Command(0x51, {}), 0);
        const kyvsim::Packet packet = DecodeOnly();
        EXPECT_EQ(packet.code, 0x51);
        EXPECT_EQ(packet.kind, kyvsim::kKindReply);
        kyvsim::StatusRecord record;
        std::string error;
        EXPECT_TRUE(kyvsim::DecodeStatusRecord(packet.payload, record, error))
            << error << ": " << kyvsim::Hex(packet.payload);
        if (whole != nullptr)
        {
            *whole = packet;
        }
        return record;
    }

    // Looks for an exact match among the board calls recorded since SetUp cleared them.
    bool Called(const std::string& call) const
    {
        const std::vector<std::string> calls = m_root.Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // Reads the system UCI file, where stored settings such as the broker and the report frequency
    // are written.
    std::string Uci() const { return m_root.ReadFile("/etc/config/system"); }

    uint32_t m_sleptMs = 0;
};

// These out-of-class definitions give the constexpr arrays storage for when they are odr-used, as
// when an array is passed to a function and decays to a pointer. Since C++17 they are redundant
// but allowed.
constexpr unsigned char StatusQueryTest::kGpsShortHeader[6];
constexpr unsigned char StatusQueryTest::kAoaExtended[6];

TEST_F(StatusQueryTest, TwoChannelsWithout4GGiveOneMasterBlockInALongHeader)
{
    UseVersion(kGpsShortHeader);
    Store()->SetIsSupport4G(0);
    Store()->ConfirmIsSupport4G();
    Store()->SetKyvLoraSpreadingFactor(9);
    Store()->ConfirmKyvLoraSpreadingFactor();
    Store()->SetBaseStationStatus(3);
    Store()->ConfirmBaseStationStatus();
    Store()->SetKyvLoraCellNumHigh(0x12);
    Store()->ConfirmKyvLoraCellNumHigh();
    // Two bytes, high first, which the record reports as hex 0005.
    const unsigned char frequency[2] = {0x00, 0x05};
    Store()->SetKyvLoraSendFrequentPublic(frequency);
    Store()->ConfirmKyvLoraSendFrequentPublic();

    kyvsim::Packet packet;
    const kyvsim::StatusRecord record = Status(&packet);
    EXPECT_TRUE(packet.LongHeader()); // whatever the version says
    EXPECT_EQ(packet.mac, Mac());
    // 30 header bytes, 25 before the block, a 37-byte block.
    EXPECT_EQ(30 + packet.payload.size(), 92u);
    EXPECT_EQ(record.broker, "broker.test");
    EXPECT_EQ(record.port, 1883);
    EXPECT_EQ(kyvsim::Hex(record.reportFrequency), "0005");
    EXPECT_EQ(record.channels, 2);
    EXPECT_EQ(record.support4G, 0);
    EXPECT_TRUE(record.cards.empty());
    EXPECT_EQ(record.closeMode, Store()->GetConfigOpenOrClose2640Mode());
    EXPECT_EQ(record.ethernetOr4G, Store()->GetEthernetOr4GNet());
    // Two channels give one block, the master's only. The block count is the channel count halved
    // and rounded down.
    EXPECT_EQ(record.blockCount, 1);
    ASSERT_EQ(record.blocks.size(), 1u);
    const kyvsim::StatusModuleBlock& master = record.blocks[0];
    EXPECT_EQ(master.index, 0);
    EXPECT_EQ(master.length, 37);
    EXPECT_FALSE(master.extended);
    EXPECT_EQ(master.spreadingFactor, 9);
    EXPECT_EQ(master.cellHigh, 0x12);
    EXPECT_EQ(master.baseStation, 3);
    // These node parameters and self-check bytes are the store's values from the fixture; this
    // test does not touch them.
    EXPECT_EQ(kyvsim::Hex(master.nodeParasA), "0500050258000003");
    EXPECT_EQ(kyvsim::Hex(master.gpsOrAoa), "000A0258"); // GPS intervals as stored
    EXPECT_EQ(kyvsim::Hex(master.selfCheck), "05A0");
    EXPECT_TRUE(master.whitelist.empty());
    // The first 0x51 reply takes sequence 1 on its own counter.
    EXPECT_EQ(m_protocol->sequence(NetProtocol15_1_43::kSeqReply51), 1u);
}

TEST_F(StatusQueryTest, FourChannelsWith4GWhiteListsAndExtendedFields)
{
    UseVersion(kAoaExtended);
    SetChannels(4);
    Store()->SetIsSupport4G(1);
    Store()->ConfirmIsSupport4G();
    Store()->SetAoAInterval(3);
    Store()->ConfirmAoAInterval();
    Store()->SetCommunicationProtocolVersion(5);
    Store()->ConfirmCommunicationProtocolVersion();
    // The delay 7 is stored for module 1 only, so the slave block shows 7 and the master block
    // keeps its stored value.
    Store()->SetKyvLoraRxDelay(7, 1);
    Store()->ConfirmKyvLoraRxDelay(1);
    // Entries 1 and 3 held, count 3: entry 2 goes out as zeros.
    CBeaconUuidEntry first{};
    CBeaconUuidEntry third{};
    first.fill(0x11);
    third.fill(0x33);
    // Whitelist entries are keyed by position from 1, so keys 1 and 3 fill the first and third
    // slots.
    Store()->SetKyvLoraBeaconUuidWhiteList(
        {{1, std::make_shared<const CBeaconUuidEntry>(first)}, {3, std::make_shared<const CBeaconUuidEntry>(third)}});
    Store()->ConfirmKyvLoraBeaconUuidWhiteList();
    Store()->SetKyvLoraBeaconUuidWhiteListNumber(3);
    Store()->ConfirmKyvLoraBeaconUuidWhiteListNumber();
    // A slave count above the ten slots goes out as ten.
    Store()->SetKyvLoraBeaconUuidWhiteListNumberSlave(12);
    Store()->ConfirmKyvLoraBeaconUuidWhiteListNumberSlave();

    // SIM card 1 read from a Cat4 modem with a 20-digit ICCID; card 2 has none.
    std::filesystem::create_directories(m_root.Path("/sim/ifconfig"));
    m_root.WriteFile("/sim/ifconfig/wwan0", "wwan0    Link encap:Ethernet  HWaddr 02:4B:59:56:00:09  \n"
                                            "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n");
    kyvsim::CModemSim modem(m_root.Path("/dev/ttyUSB3"));
    ASSERT_TRUE(modem.Ok());
    modem.SetReply("AT+ICCID", kyvsim::SModemReply::Lines({"+ICCID: 89860012345678901234", "OK"}));
    testing::internal::CaptureStdout();
    Store()->Read4GInfoFromSIM(ModemCommand::kIccidCat4, 1);
    testing::internal::GetCapturedStdout();

    const kyvsim::StatusRecord record = Status();
    EXPECT_EQ(record.support4G, 1);
    ASSERT_EQ(record.cards.size(), 2u);
    EXPECT_EQ(record.cards[0].iccid, "89860012345678901234");
    EXPECT_EQ(record.cards[0].operatorCode, 1);
    EXPECT_EQ(record.cards[1].iccid, "");
    EXPECT_EQ(record.blockCount, 2);
    ASSERT_EQ(record.blocks.size(), 2u);
    // 43 extended bytes plus 23 per counted entry: 43 + 3 * 23 = 112.
    EXPECT_EQ(record.blocks[0].length, 43 + 3 * 23);
    EXPECT_TRUE(record.blocks[0].extended);
    ASSERT_EQ(record.blocks[0].whitelist.size(), 3u);
    EXPECT_EQ(record.blocks[0].whitelist[0], Bytes(23, 0x11));
    EXPECT_EQ(record.blocks[0].whitelist[1], Bytes(23, 0x00));
    EXPECT_EQ(record.blocks[0].whitelist[2], Bytes(23, 0x33));
    EXPECT_EQ(kyvsim::Hex(record.blocks[0].gpsOrAoa), "35000000");
    EXPECT_EQ(record.blocks[1].index, 1);
    // 273 bytes: more than the length byte holds.
    EXPECT_EQ(record.blocks[1].length, (43 + 10 * 23) & 0xFF);
    EXPECT_EQ(record.blocks[1].whitelist.size(), 10u);
    EXPECT_EQ(record.blocks[1].rxDelay, 7);
    EXPECT_EQ(record.blocks[0].rxDelay, Store()->GetKyvLoraRxDelay(0));
}

TEST_F(StatusQueryTest, BlocksFollowTheChannelNumber)
{
    struct Case
    {
        unsigned char channels;
        unsigned char count;
        size_t blocks;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {3, 1, 1}, {4, 2, 2}, {6, 3, 2}};
    // The block count is channels / 2 rounded down (3 gives 1, 6 gives 3), but at most two blocks
    // are decoded. So 6 channels report a count of 3 with two blocks, and 0 or 1 channels give
    // none.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.channels));
        SetChannels(c.channels);
        const kyvsim::StatusRecord record = Status();
        EXPECT_EQ(record.channels, c.channels);
        EXPECT_EQ(record.blockCount, c.count);
        EXPECT_EQ(record.blocks.size(), c.blocks);
    }
}

TEST_F(StatusQueryTest, ModulesAreReadFirstAndFailedReadsLeaveTheStoredValues)
{
    // Without a radio engine every read fails: the reply still comes.
    EXPECT_EQ(Status().blocks.size(), 1u);

    // The fake records each read: as job/device for read2640Data and as device:code for the serial
    // reads.
    std::vector<std::string> calls;
    SRadioFrontOps ops;
    ops.read2640Data = [&](int job, int device) {
        calls.push_back("job" + std::to_string(job) + "/" + std::to_string(device));
        return 0;
    };
    ops.read2640SerialData = [&](int device, int code) {
        calls.push_back(std::to_string(device) + ":" + std::to_string(code));
        // Only the slave's read of code 121 writes the store, and that read then fails. The reply
        // can only show 9 if a failed read leaves the stored value in place.
        if (code == 121 && device == 1)
        {
            // The slave's base station status as the module reports it.
            Store()->SetBaseStationStatusSlave(9);
            Store()->ConfirmBaseStationStatusSlave();
        }
        return device == 0 ? 0 : -1;
    };
    CRadioFront::Install(ops);

    SetChannels(2);
    Status();
    // Two channels read only module 0: job 3, then codes 121, 79, 99, 101, 93 and 95 in that
    // order.
    EXPECT_EQ(calls, (std::vector<std::string>{"job3/0", "0:121", "0:79", "0:99", "0:101", "0:93", "0:95"}));

    calls.clear();
    SetChannels(4);
    const kyvsim::StatusRecord record = Status();
    // Four channels repeat the same sequence for module 1 after module 0.
    EXPECT_EQ(calls, (std::vector<std::string>{"job3/0", "0:121", "0:79", "0:99", "0:101", "0:93", "0:95", "job3/1",
                                               "1:121", "1:79", "1:99", "1:101", "1:93", "1:95"}));
    ASSERT_EQ(record.blocks.size(), 2u);
    EXPECT_EQ(record.blocks[1].baseStation, 9);
}

TEST_F(StatusQueryTest, HeaderFaultsReadNothingAndDrawNoReply)
{
    // Counts every module read, so the test can show that a header fault stops before any read.
    int reads = 0;
    SRadioFrontOps ops;
    ops.read2640Data = [&](int, int) { return ++reads, 0; };
    CRadioFront::Install(ops);
    // For 0x51 and 0x52 alike, kind 1 gives 2 and version 2 gives 1, with no reply queued.
    EXPECT_EQ(Command(0x51, {}, 1), 2);
    EXPECT_EQ(Command(0x51, {}, 0, 2), 1);
    EXPECT_EQ(Command(0x52, kyvsim::ServerConfigPayload("broker.test", 1883, 0), 2), 2);
    EXPECT_EQ(Command(0x52, kyvsim::ServerConfigPayload("broker.test", 1883, 0), 0, 2), 1);
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(Sent().empty());
}

// ---- server configuration (0x52)

TEST_F(StatusQueryTest, ServerConfigWithTheStoredBrokerStoresTheReportSettingOnly)
{
    // The broker and port equal the stored ones, so only the report frequency is taken: reply
    // 0100, stored value 0 written to UCI, and no restart.
    EXPECT_EQ(Command(0x52, kyvsim::ServerConfigPayload("broker.test", 1883, 0x0000)), 0);
    const kyvsim::Packet reply = DecodeOnly();
    EXPECT_EQ(reply.code, 0x52);
    EXPECT_EQ(kyvsim::Hex(reply.payload), "0100");
    EXPECT_EQ(Store()->getKyvLoraSendFrequentPublic(), 0);
    EXPECT_NE(Uci().find(kyvtest::UciLine("KyvLoraPbSendfrequent", "0")), std::string::npos);
    EXPECT_FALSE(Called("restart_kyv.sh"));

    // A second setting, 0x0102, replaces it the same way.
    EXPECT_EQ(Command(0x52, kyvsim::ServerConfigPayload("broker.test", 1883, 0x0102)), 0);
    EXPECT_EQ(kyvsim::Hex(DecodeOnly().payload), "0100");
    EXPECT_EQ(Store()->getKyvLoraSendFrequentPublic(), 0x0102);
}

TEST_F(StatusQueryTest, ServerConfigWithAReachableNewBrokerStoresItAndRestarts)
{
    // A listening loopback socket makes the new broker reachable.
    kyvtest::TestSocket server(SOCK_STREAM, "127.0.0.1");
    ASSERT_TRUE(server.Ok());
    EXPECT_EQ(Command(0x52, kyvsim::ServerConfigPayload("127.0.0.1", static_cast<uint16_t>(server.Port()), 7)), 0);
    EXPECT_EQ(kyvsim::Hex(DecodeOnly().payload), "0100");
    std::string broker;
    int port = 0;
    Store()->GetMqttBrokerIP(broker);
    Store()->GetMqttBrokerPort(port);
    EXPECT_EQ(broker, "127.0.0.1");
    EXPECT_EQ(port, static_cast<int>(server.Port()));
    EXPECT_NE(Uci().find(kyvtest::UciLine("SysMqttBrokerIP", "127.0.0.1")), std::string::npos);
    EXPECT_NE(Uci().find(kyvtest::UciLine("SysMqttBrokerPort", std::to_string(server.Port()))), std::string::npos);
    EXPECT_EQ(Store()->getKyvLoraSendFrequentPublic(), 7);
    // The sleep hook counts the one-second wait before the restart instead of sleeping it.
    EXPECT_EQ(m_sleptMs, 1000u);
    EXPECT_TRUE(Called("restart_kyv.sh"));
}

TEST_F(StatusQueryTest, ServerConfigRefusalsStoreNothing)
{
    // Nothing listens on this port, so the reachability test fails.
    const int closedPort = kyvtest::FreeLoopbackPort();
    Bytes cut = kyvsim::ServerConfigPayload("broker.test", 1883, 0);
    // The address length byte claims 12 bytes, where broker.test has 11.
    cut[0] = 12; // one byte more than there is room for
    struct Case
    {
        const char* name;
        Bytes payload;
        bool replied;
    } cases[] = {
        {"nothing listens on the new port", kyvsim::ServerConfigPayload("127.0.0.1", static_cast<uint16_t>(closedPort), 5),
         true},
        {"a case change is a new broker (and this one is not reachable)",
         kyvsim::ServerConfigPayload("Broker.Test", 1883, 5), true},
        {"shell text is no address", kyvsim::ServerConfigPayload("a;reboot", 1883, 5), true},
        {"an address with a space", kyvsim::ServerConfigPayload("broker test", 1883, 5), true},
        {"address length past the payload", cut, true},
        {"nine bytes: ignored", Bytes(9, 0x01), false},
    };
    // Each refused payload with enough bytes gets a 0000 reply, while the nine-byte one gets none.
    // In every case UCI, the broker and the restart stay as they were.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A snapshot of UCI, which must be unchanged after the command.
        const std::string before = Uci();
        Command(0x52, c.payload);
        const std::vector<kyvtest::SentPacket> sent = Sent();
        ASSERT_EQ(sent.size(), c.replied ? 1u : 0u);
        if (c.replied)
        {
            kyvsim::Packet reply;
            std::string error;
            ASSERT_TRUE(Codec().Decode(sent[0].bytes, reply, error)) << error;
            // 0000 is the refusal; an accepted setting replies 0100.
            EXPECT_EQ(kyvsim::Hex(reply.payload), "0000");
        }
        EXPECT_EQ(Uci(), before);
        std::string broker;
        Store()->GetMqttBrokerIP(broker);
        EXPECT_EQ(broker, "broker.test");
        EXPECT_FALSE(Called("restart_kyv.sh"));
    }
}

// A broker text with a line end and a line head of its own, sent encrypted
// with the session key: the address line holds it escaped, and no line of
// the output starts with the forged head.
TEST_F(StatusQueryTest, ForgedBrokerTextStaysInsideItsOneLogLine)
{
    const std::string forged = "x\n<INFO>\t<Configurator>\tFAKE-INJECTED-LINE";
    kyvsim::Packet packet = kyvsim::MakeServerPacket(0x52, 0, kyvsim::ServerConfigPayload(forged, 1883, 5), 2);
    // Stdout is captured so the test can read the log lines the command writes.
    testing::internal::CaptureStdout();
    Receive(packet);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(kyvsim::Hex(DecodeOnly().payload), "0000");
    std::vector<std::string> carrying;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
    {
        // rfind at position 0 is a prefix test, so no line may start with the forged head.
        EXPECT_NE(line.rfind("<INFO>\t<Configurator>\tFAKE", 0), 0u) << out;
        if (line.find("FAKE-INJECTED-LINE") != std::string::npos)
        {
            carrying.push_back(line);
        }
    }
    // Exactly one line may carry the forged text: the debug line of unpackageServerConfig, with
    // its newline and tabs written as \n and \t escapes.
    ASSERT_EQ(carrying.size(), 1u) << out;
    EXPECT_THAT(carrying[0], testing::MatchesRegex("<[0-9]+-[0-9]+-[0-9]+ [0-9:]+><Debug><net_protocol15_1_43_status\\.cpp>"
                                                   "<[0-9]+><unpackageServerConfig>.*"));
    EXPECT_THAT(carrying[0], testing::EndsWith("ip = x\\n<INFO>\\t<Configurator>\\tFAKE-INJECTED-LINE"));
}

} // namespace
