// Packets the gateway builds, read back by the test server's own codec.
#include "net/server_fixture.h"

#include "net/net_protocol/net_protocol_control.h"
#include "support/own_process.h"

#include <functional>

using kyvsim::Bytes;
using kyvtest::ServerProtocolTest;
using P = NetProtocol15_1_43;

namespace {

// A tag record with a report from one module (0 master, 1 slave).
CZibInfo Record(int module, size_t length, unsigned char fill)
{
    // Builds a record whose chosen area starts with its length byte and goes on with that many
    // bytes of fill + i. For example, Record(0, 4, 1) gives a master area of {4, 2, 3, 4, 5}, and
    // the other area stays as default construction left it. The sums wrap as unsigned char, and
    // the length must fit the area.
    CZibInfo record;
    unsigned char* area = module == 0 ? record.m_masterReport : record.m_slaveReport;
    area[0] = static_cast<unsigned char>(length);
    for (size_t i = 1; i <= length; ++i)
    {
        area[i] = static_cast<unsigned char>(fill + i);
    }
    return record;
}

// Returns the bytes after the length byte of one area. An area whose length byte is 0 yields an
// empty span, which the report test counts as no entry for that module.
Bytes Area(const CZibInfo& record, int module)
{
    const unsigned char* area = module == 0 ? record.m_masterReport : record.m_slaveReport;
    return Bytes(area + 1, area + 1 + area[0]);
}

} // namespace

// Header, flags, counter, code, kind and payload of each kind of packet the
// gateway starts or answers with, in both header forms and with and without
// the encryption setting.
TEST_F(ServerProtocolTest, BuiltPacketsDecodeFieldByField)
{
    // Only some bytes of these two frames reach the 0x55 answer: bytes 2 to 5 and 9 of frame55,
    // then bytes 2 and 3 of reply55. The terminal answered payload {1, 0xA1, 0xA2, 0xA3, 0xA4,
    // 0x99, 0x00, 0x07, 1, 0} shows this.
    const unsigned char frame55[10] = {0x66, 0x6C, 0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0, 0x99};
    const unsigned char reply55[5] = {0x88, 0x6C, 0x00, 0x07, 0x00};
    // Of the report, only bytes 7 to 10 (0xB7 to 0xBA) and byte 72 (0x5A) come back in the report
    // asks ack payload; every other byte stays zero.
    unsigned char report[80] = {0x88, 0x70};
    for (size_t i = 7; i <= 10; ++i)
    {
        report[i] = static_cast<unsigned char>(0xB0 + i);
    }
    report[72] = 0x5A;
    // Byte 2 of the frame holds its length, 20. The expired answer carries the status and then
    // bytes 9 to 18, which hold their own indexes so that any shift shows.
    unsigned char macFrame[20] = {0x67, 0xA2, 20, 0, 5};
    for (size_t i = 9; i < 19; ++i)
    {
        macFrame[i] = static_cast<unsigned char>(i);
    }
    // Only the 14 characters are sent, without the terminating zero, because both refused upgrade
    // payloads copy text up to text + 14.
    const unsigned char text[] = "Hardware error";
    const char status = 2;
    // A MAC command sent at once runs past a node's 83 bytes.
    unsigned char longMac[200] = {0x67, 0xA2, 200, 0, 6};
    // The expected acknowledgement is status 1 followed by bytes 9 to 198 of the frame, 190 bytes
    // in all, filled in step with the frame itself.
    Bytes longMacAck{1};
    for (size_t i = 9; i < 199; ++i)
    {
        longMac[i] = static_cast<unsigned char>(i);
        longMacAck.push_back(static_cast<uint8_t>(i));
    }

    // Each case gives one packet to build and what the decoded packet must hold: its code, its
    // kind, whether reply flags are expected, the counter whose value becomes its sequence, and
    // the exact payload.
    struct Case
    {
        const char* name;
        std::function<void(P&)> build;
        unsigned char code;
        unsigned char kind;
        bool reply;
        P::SequenceCounter counter;
        Bytes payload;
    };
    const std::vector<Case> cases = {
        {"wireless slave ok", [](P& p) { p.packageSendDataAck(0x53, true, 1, 0, nullptr, nullptr); }, 0x53, 2, true,
         P::kSeq53, {1, 1, 0}},
        {"working mode fail", [](P& p) { p.packageSendDataAck(0x54, false, 0, 0, nullptr, nullptr); }, 0x54, 2, true,
         P::kSeq54, {0, 0, 0}},
        {"status", [](P& p) { p.packageSendDataAck(0x56, true, 0, 0, nullptr, nullptr); }, 0x56, 2, true, P::kSeq56,
         {0, 1, 0}},
        {"self-check", [](P& p) { p.packageSendDataAck(0x57, true, 1, 0, nullptr, nullptr); }, 0x57, 2, true,
         P::kSeq57, {1, 1, 0}},
        {"power", [](P& p) { p.packageSendDataAck(0x61, false, 1, 0, nullptr, nullptr); }, 0x61, 2, true, P::kSeq61,
         {1, 0, 0}},
        {"network", [](P& p) { p.packageSendDataAck(0x64, true, 1, 0, nullptr, nullptr); }, 0x64, 2, true, P::kSeq64,
         {1, 0}},
        {"select protocol", [](P& p) { p.packageSendDataAck(0x70, true, 0, 0, nullptr, nullptr); }, 0x70, 2, true,
         P::kSeq65And70, {1, 0}},
        {"radio upgrade", [](P& p) { p.packageSendDataAck(0x60, true, 1, 0, nullptr, nullptr); }, 0x60, 2, true,
         P::kSeq60, {1, 1, 0, 0}},
        {"radio image refused",
         [&](P& p) { p.packageAsyAckUpgrade2640Config(false, 0, 14, text); }, 0x60, 2, true, P::kSeq60,
         [&] {
             // The radio refusal puts three zero bytes before the length 14 and then the text,
             // while the gateway refusal below has a single zero byte before it.
             Bytes b = {0, 0, 0, 14};
             b.insert(b.end(), text, text + 14);
             return b;
         }()},
        {"gateway image refused", [&](P& p) { p.packageAsyAckUpgradeApConfig(false, 0, 14, text); }, 0x66, 2, true,
         P::kSeqRequest6AndAck66,
         [&] {
             Bytes b = {0, 14};
             b.insert(b.end(), text, text + 14);
             return b;
         }()},
        {"terminal answered",
         [&](P& p) {
             p.packageSendDataAck(0x55, true, 1, 2, reinterpret_cast<const char*>(frame55),
                                  reinterpret_cast<const char*>(reply55));
         },
         0x55, 2, true, P::kSeq55, {1, 0xA1, 0xA2, 0xA3, 0xA4, 0x99, 0x00, 0x07, 1, 0}},
        {"report asks ack",
         [&](P& p) { p.packageSendDataAck(0x55, true, 0, 3, reinterpret_cast<const char*>(report), nullptr); }, 0x55,
         3, true, P::kSeq55, {0, 0xB7, 0xB8, 0xB9, 0xBA, 0x5A, 1, 1, 0}},
        {"terminal refused", [](P& p) { p.packageSendDataAck(0x55, false, 1, 0, nullptr, nullptr); }, 0x55, 2, true,
         P::kSeq55, {1, 0, 0}},
        {"MAC command expired",
         [&](P& p) { p.packageSendDataAsyAck(0x63, reinterpret_cast<const char*>(macFrame), status, 1); }, 0x63, 1,
         true, P::kSeq63, {2, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {"MAC command sent at once, above a node's size",
         [&](P& p) { p.packageSendDataAsyAck(0x63, reinterpret_cast<const char*>(longMac), 1, 2); }, 0x63, 2, true,
         P::kSeq63, longMacAck},
        {"running error", [](P& p) { p.packageSendErrorData(4, "\x03", 1, kDeviceMaster); }, 4, 0, false,
         P::kSeqRunningAndError, {3}},
    };

    // Every case runs under settings 0, 2 and 3 and under both header forms, so each of the 16
    // cases is built six times.
    for (int encryption : {0, 2, 3})
    {
        SetEncryption(encryption);
        for (const unsigned char* version : {kLongVersion, kShortVersion})
        {
            UseVersion(version);
            // The long form is recognised by comparing pointers rather than bytes, so UseVersion
            // here must be given one of the two named arrays.
            const bool longHeader = version == kLongVersion;
            for (const Case& c : cases)
            {
                SCOPED_TRACE(std::string(c.name) + (longHeader ? " long" : " short") + " enc " +
                             std::to_string(encryption));
                c.build(*m_protocol);
                // Exactly one packet per case is expected, which relies on Sent returning only
                // what was sent since its previous call.
                const std::vector<kyvtest::SentPacket> sent = Sent();
                ASSERT_EQ(sent.size(), 1u);
                // The unencrypted size is the header of the chosen form, plus three more bytes,
                // plus the payload.
                const size_t plain =
                    (longHeader ? P::kLongHeaderSize : P::kShortHeaderSize) + 3 + c.payload.size();
                // Under setting 2 the first 9 bytes stay clear and the rest is padded to the next
                // whole 16-byte block, always adding at least one byte. For example, 25 plain
                // bytes leave 16 after byte 8, which become 32, giving 9 + 16 / 16 * 16 + 16 = 41.
                // Settings 0 and 3 keep the plain size.
                EXPECT_EQ(sent[0].bytes.size(), encryption == 2 ? 9 + (plain - 9) / 16 * 16 + 16 : plain);
                EXPECT_EQ(sent[0].queueCode, c.code);
                kyvsim::Packet packet;
                std::string error;
                ASSERT_TRUE(Codec().Decode(sent[0].bytes, packet, error)) << error;
                EXPECT_EQ(packet.encryption, encryption);
                EXPECT_EQ(packet.LongHeader(), longHeader);
                // Reply packets carry 0xA0 in the long form and 0x80 in the short one, while
                // requests carry 0x60 and 0x40; the long form adds 0x20 in both.
                EXPECT_EQ(packet.flags, c.reply ? (longHeader ? 0xA0 : 0x80) : (longHeader ? 0x60 : 0x40));
                EXPECT_EQ(packet.reserved, 0);
                // The packet carries the counter's value as it stands after the build.
                EXPECT_EQ(packet.sequence, m_protocol->sequence(c.counter));
                EXPECT_EQ(packet.code, c.code);
                EXPECT_EQ(packet.kind, c.kind);
                EXPECT_EQ(packet.version, 1);
                EXPECT_EQ(packet.payload, c.payload);
                if (longHeader)
                {
                    // Only the long header carries the gateway MAC and a connection id, and the id
                    // is 0 for these answers.
                    EXPECT_EQ(packet.mac, Mac());
                    EXPECT_EQ(packet.connectionId, 0);
                }
                // Kind 2 answers must also parse as asynchronous acknowledgements. The 0x55
                // answers are left out of this check, since their payloads hold copied frame
                // bytes.
                if (c.kind == 2 && c.code != 0x55)
                {
                    kyvsim::AsyncAck ack;
                    EXPECT_TRUE(kyvsim::DecodeAsyncAck(packet, ack, error)) << error;
                }
            }
        }
    }
}

TEST_F(ServerProtocolTest, AcknowledgementsWithoutAPacketBuildNothing)
{
    // Its length byte is 9, so the frame ends before byte 9, where the command bytes start in the
    // longer frames above.
    const unsigned char shortMac[12] = {0x67, 0xA2, 9};
    // Codes with no acknowledgement packet, 0 and 0x01 among them, return 0 and queue nothing.
    for (char code : {0x58, 0x62, 0x63, 0x65, 0x01, 0x00})
    {
        EXPECT_EQ(m_protocol->packageSendDataAck(code, true, 0, 0, nullptr, nullptr), 0) << int(code);
    }
    // 0x62 returns 0 without building a packet, while 0x63 with the too-short frame returns a
    // nonzero result; neither sends anything.
    EXPECT_EQ(m_protocol->packageSendDataAsyAck(0x62, reinterpret_cast<const char*>(shortMac), 1, 2), 0);
    // A frame that cannot hold a MAC command.
    EXPECT_NE(m_protocol->packageSendDataAsyAck(0x63, reinterpret_cast<const char*>(shortMac), 1, 2), 0);
    // These data types build nothing and still return 0.
    for (char type : {0, 5, 6, 7, 9})
    {
        EXPECT_EQ(m_protocol->packageSendData(type, nullptr, 0, kDeviceMaster), 0) << int(type);
    }
    // None of the calls above queued a packet.
    EXPECT_TRUE(Sent().empty());
}

// Each code has its own counter starting at 1. Data types 3, 2 and 1 each get 1, and the two 0x53
// answers get 1 and 2 whether or not they report success. Error codes 4 and 7 count separately, so
// the second 4 gets 2.
TEST_F(ServerProtocolTest, CountersAdvancePerFamily)
{
    m_protocol->packageSendData(3, nullptr, 0, kDeviceMaster);
    m_protocol->packageSendData(2, nullptr, 0, kDeviceMaster);
    // A queued record gives the type 1 call one data report to send.
    CQueue::GetInstance()->pushVectorzibInfos(Record(0, 4, 1));
    m_protocol->packageSendData(1, nullptr, 0, kDeviceMaster);
    m_protocol->packageSendDataAck(0x53, true, 0, 0, nullptr, nullptr);
    m_protocol->packageSendDataAck(0x53, false, 1, 0, nullptr, nullptr);
    m_protocol->packageSendErrorData(4, "\x01", 1, kDeviceMaster);
    m_protocol->packageSendErrorData(7, "\x02", 1, kDeviceMaster);
    m_protocol->packageSendErrorData(4, "\x01", 1, kDeviceMaster);

    struct Expect
    {
        unsigned char code;
        uint64_t sequence;
    };
    const Expect expected[] = {{3, 1}, {2, 1}, {1, 1}, {0x53, 1}, {0x53, 2}, {4, 1}, {7, 1}, {4, 2}};
    const std::vector<kyvtest::SentPacket> sent = Sent();
    ASSERT_EQ(sent.size(), std::size(expected));
    for (size_t i = 0; i < sent.size(); ++i)
    {
        kyvsim::Packet packet;
        std::string error;
        ASSERT_TRUE(Codec().Decode(sent[i].bytes, packet, error)) << i << ": " << error;
        EXPECT_EQ(packet.code, expected[i].code) << i;
        EXPECT_EQ(packet.sequence, expected[i].sequence) << i;
    }
}

TEST_F(ServerProtocolTest, KeyRequestIsAlwaysEncryptedWithTheDefaultKey)
{
    // A session key in slot 4 must not be used for the hand-over.
    const unsigned char session[16] = {'s', 'e', 's', 's', 'i', 'o', 'n', ' ', 'k', 'e', 'y', ' ', '0', '0', '0', '1'};
    // The session key is stored before the build, so the successful default-only decode below
    // shows that it was not used.
    CParametersConfig::GetInstance()->SetAESKey(session, 4);
    for (int encryption : {0, 2})
    {
        SetEncryption(encryption);
        UseVersion(kLongVersion);
        m_protocol->packageSendData(2, nullptr, 0, kDeviceMaster);
        const std::vector<kyvtest::SentPacket> sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        // Byte 2 of the frame is 1 under both settings 0 and 2, marking the default key even where
        // the setting says plain.
        EXPECT_EQ(sent[0].bytes[2], 1);
        kyvsim::Codec defaultOnly; // default key only: the server before any hand-over
        kyvsim::Packet packet;
        std::string error;
        ASSERT_TRUE(defaultOnly.Decode(sent[0].bytes, packet, error)) << error;
        EXPECT_EQ(packet.code, 2);
        // 0x60 is the long request form, and the connection id must stay below 65535.
        EXPECT_EQ(packet.flags, 0x60);
        EXPECT_LT(packet.connectionId, 65535);
        kyvsim::KeyRequest request;
        ASSERT_TRUE(kyvsim::DecodeKeyRequest(packet.payload, request, error)) << error;
        EXPECT_EQ(request.mac, Mac());
        EXPECT_EQ(request.marker, 2);
    }
}

TEST_F(ServerProtocolTest, EncryptedLengthsFollowThePadding)
{
    // 0x53 short: 25 plain bytes, 16 after byte 8 -> 32 encrypted; long: 24 -> 32.
    SetEncryption(2);
    for (const unsigned char* version : {kShortVersion, kLongVersion})
    {
        UseVersion(version);
        m_protocol->packageSendDataAck(0x53, true, 1, 0, nullptr, nullptr);
        const std::vector<kyvtest::SentPacket> sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes.size(), 9u + 32u);
        // Bytes 3 to 6 hold the encrypted length big-endian, without the 9 clear header bytes: 32
        // here, within 41 bytes in all.
        EXPECT_EQ(kyvsim::GetBigEndian(sent[0].bytes.data() + 3, 4), 32u);
    }
}

TEST_F(ServerProtocolTest, HeaderFormFollowsTheSoftwareVersion)
{
    struct Case
    {
        unsigned char major;
        unsigned char minor;
        bool longHeader;
    } cases[] = {{21, 1, true}, {127, 127, true}, {21, 0, false}, {20, 5, false}, {0x80, 1, false}, {21, 0x80, false}};
    for (const Case& c : cases)
    {
        // Major and minor sit at bytes 2 and 3 of the six-byte version; the other bytes are fixed
        // here.
        const unsigned char version[6] = {0x41, 0x53, c.major, c.minor, 0, 0};
        UseVersion(version);
        EXPECT_EQ(m_protocol->longHeader(), c.longHeader) << int(c.major) << "." << int(c.minor);
    }
}

TEST_F(ServerProtocolTest, HeartbeatCarriesVersionsAddressAndASanePeriod)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    struct Case
    {
        int stored;
        int sent;
    } cases[] = {{127, 127}, {0, 10}, {128, 10}, {255, 10}};
    for (const Case& c : cases)
    {
        config->WriteConfigUnit("SysHeartBeat", std::to_string(c.stored));
        // The new value reaches GetSystemHeartBeat only after the parameters are read again.
        config->ReadSystemParas();
        m_protocol->packageHeartbeat();
        const kyvsim::Packet packet = DecodeOnly();
        kyvsim::Heartbeat beat;
        std::string error;
        ASSERT_TRUE(kyvsim::DecodeHeartbeat(packet.payload, beat, error)) << error;
        EXPECT_EQ(beat.periodSeconds, c.sent) << c.stored;
        EXPECT_EQ(EffectiveHeartbeatPeriod(config->GetSystemHeartBeat()), c.sent) << c.stored;

        unsigned char hardware[3];
        unsigned char software[6];
        unsigned char lan[4];
        unsigned char through[3];
        config->GetHardwareVersionNew(hardware);
        config->GetSoftWareVersionNew(software);
        config->GetLanIp(lan);
        config->GetApSendThroughVersionLow(through);
        EXPECT_EQ(beat.fixed0, 0x00);
        EXPECT_EQ(beat.fixed1, 0x03);
        // The heartbeat carries bytes 1 and 2 of the hardware version, bytes 2 to 5 of the
        // software version, and all of the through version and the LAN address.
        EXPECT_EQ(beat.hardware, Bytes(hardware + 1, hardware + 3));
        EXPECT_EQ(beat.software, Bytes(software + 2, software + 6));
        EXPECT_EQ(beat.fixed8, 0x17);
        EXPECT_EQ(beat.sendProtocolVersion, static_cast<unsigned char>(config->GetApSendProtocolVersion()));
        EXPECT_EQ(beat.through, Bytes(through, through + 3));
        EXPECT_EQ(beat.lanIp, Bytes(lan, lan + 4));
        EXPECT_EQ(beat.autoOrNormal, static_cast<unsigned char>(config->GetAutoOrNormalMode()));
    }
}

// Tag records waiting in CQueue become reports of at most five records.
TEST_F(ServerProtocolTest, TagRecordsBecomeDataReportsOfFive)
{
    struct Case
    {
        const char* name;
        std::vector<CZibInfo> records;
        // Per report: {master entries, slave entries}.
        std::vector<std::pair<size_t, size_t>> reports;
    };
    std::vector<CZibInfo> twelve;
    for (int i = 0; i < 12; ++i)
    {
        // The module alternates and lengths grow from 3 to 14. Taken five at a time, the records
        // give modules 0,1,0,1,0, then 1,0,1,0,1, then 0,1, which is {3, 2}, {2, 3} and {1, 1}.
        // The fill of i * 16 makes each record's bytes differ.
        twelve.push_back(Record(i % 2, 3 + i, static_cast<unsigned char>(i * 16)));
    }
    std::vector<CZibInfo> mixed = {Record(0, 5, 0), Record(1, 6, 1), Record(0, 7, 2), Record(1, 8, 3),
                                   Record(0, 9, 4)};
    // Default records have no entry in either area, so only the three filled master records count.
    std::vector<CZibInfo> withEmpty = {Record(0, 5, 0), CZibInfo(), Record(0, 7, 2), CZibInfo(), Record(0, 1, 4)};
    CZibInfo both = Record(0, 99, 0);
    const CZibInfo slaveHalf = Record(1, 99, 7);
    // Copying a slave area into a master record gives one record with both areas filled, so each
    // of the five adds one entry to each group.
    std::copy(slaveHalf.m_slaveReport, slaveHalf.m_slaveReport + CZibInfo::kRawReportSize, both.m_slaveReport);
    const std::vector<Case> cases = {
        {"twelve", twelve, {{3, 2}, {2, 3}, {1, 1}}},
        {"three master two slave", mixed, {{3, 2}}},
        {"five master of 99", std::vector<CZibInfo>(5, Record(0, 99, 9)), {{5, 0}}},
        {"five slave", std::vector<CZibInfo>(5, Record(1, 10, 9)), {{0, 5}}},
        {"empty records are no entries", withEmpty, {{3, 0}}},
        {"only empty records", std::vector<CZibInfo>(2), {{0, 0}}},
        {"both areas in one record", std::vector<CZibInfo>(5, both), {{5, 5}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseVersion(kLongVersion);
        for (const CZibInfo& record : c.records)
        {
            CQueue::GetInstance()->pushVectorzibInfos(record);
        }
        m_protocol->packageSendData(1, nullptr, 0, kDeviceMaster);
        // One call drains the whole queue, however many reports it needs.
        EXPECT_EQ(CQueue::GetInstance()->getVectorzibInfosSize(), 0);
        const std::vector<kyvtest::SentPacket> sent = Sent();
        ASSERT_EQ(sent.size(), c.reports.size());
        for (size_t r = 0; r < sent.size(); ++r)
        {
            EXPECT_EQ(sent[r].queueCode, 1);
            kyvsim::Packet packet;
            std::string error;
            ASSERT_TRUE(Codec().Decode(sent[r].bytes, packet, error)) << error;
            // The reports of one call are numbered 1, 2, 3 in order. Each is a long-header request
            // (0x60) carrying the connection id kept in slot 3.
            EXPECT_EQ(packet.sequence, r + 1);
            EXPECT_EQ(packet.flags, 0x60);
            EXPECT_EQ(packet.connectionId, CParametersConfig::GetInstance()->GetSocketConnectID(3));
            kyvsim::DataReport report;
            ASSERT_TRUE(kyvsim::DecodeDataReport(packet.payload, report, error)) << error;
            // The records of this report, and what each group must hold.
            const size_t first = r * 5;
            const size_t last = std::min(first + 5, c.records.size());
            // expected[0] collects master entries and expected[1] slave entries, in record order.
            std::vector<Bytes> expected[2];
            for (size_t i = first; i < last; ++i)
            {
                for (int module : {0, 1})
                {
                    if (!Area(c.records[i], module).empty())
                    {
                        expected[module].push_back(Area(c.records[i], module));
                    }
                }
            }
            ASSERT_EQ(expected[0].size(), c.reports[r].first);
            ASSERT_EQ(expected[1].size(), c.reports[r].second);
            size_t g = 0;
            // A group exists only for a module with entries, master before slave, so g counts the
            // groups the report must hold.
            for (int module : {0, 1})
            {
                if (expected[module].empty())
                {
                    continue;
                }
                ASSERT_LT(g, report.groups.size());
                const kyvsim::ReportGroup& group = report.groups[g++];
                EXPECT_EQ(group.module, module);
                ASSERT_EQ(group.entries.size(), expected[module].size());
                for (size_t e = 0; e < group.entries.size(); ++e)
                {
                    EXPECT_EQ(group.entries[e].data, expected[module][e]);
                }
            }
            // No extra group may follow those counted.
            EXPECT_EQ(report.groups.size(), g);
        }
    }
}

TEST_F(ServerProtocolTest, FiveFullMasterReportsTotalModulo256)
{
    for (int i = 0; i < 5; ++i)
    {
        CQueue::GetInstance()->pushVectorzibInfos(Record(0, 99, 1));
    }
    // Five master entries of 99 bytes total 495, which does not fit in one byte. The total field
    // therefore holds 495 % 256 = 239, while the count field holds 5.
    m_protocol->packageDataReporting();
    const kyvsim::Packet packet = DecodeOnly();
    // group count, module, total, count
    ASSERT_GE(packet.payload.size(), 4u);
    EXPECT_EQ(packet.payload[0], 1);
    EXPECT_EQ(packet.payload[1], 0);
    EXPECT_EQ(packet.payload[2], 495 % 256);
    EXPECT_EQ(packet.payload[3], 5);
}

TEST_F(ServerProtocolTest, OverflowingTagRecordsAreDroppedWhole)
{
    // With 513 records of 2 bytes, all of them are dropped and nothing is sent. With 512 records
    // there are 103 reports (102 of five and one of two), of which the send queue keeps 101.
    for (size_t count : {size_t(513), size_t(512)})
    {
        UseVersion(kLongVersion);
        for (size_t i = 0; i < count; ++i)
        {
            CQueue::GetInstance()->pushVectorzibInfos(Record(0, 2, 0));
        }
        m_protocol->packageDataReporting();
        // Both counts leave the record queue empty.
        EXPECT_EQ(CQueue::GetInstance()->getVectorzibInfosSize(), 0);
        // The send queue keeps its newest 101 of the 103 reports.
        const std::vector<kyvtest::SentPacket> sent = Sent();
        if (count == 513)
        {
            EXPECT_TRUE(sent.empty());
        }
        else
        {
            // All 103 reports were numbered, even though two of them never left the send queue.
            EXPECT_EQ(m_protocol->sequence(P::kSeqDataReport), 103u);
            EXPECT_EQ(sent.size(), 101u);
        }
    }
}

TEST(ServerProtocolFront, ForwardsOnlyOnceAProtocolExists)
{
    // Needs its own process because the front singleton's protocol cannot be removed once made.
    KYV_REQUIRE_OWN_PROCESS("the front before any protocol object: none can be taken away once made");
    kyvtest::BoardRoot root;
    NetProtocolControl* front = NetProtocolControl::GetInstance();
    // Until setNetVersion runs, each forwarding call returns -1 and getSocketkey returns 4.
    EXPECT_EQ(front->packageSendData(3, nullptr, 0, kDeviceMaster), -1);
    EXPECT_EQ(front->packageSendDataAck(0x53, true, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(front->packageSendDataAsyAck(0x63, nullptr, 2, 1), -1);
    EXPECT_EQ(front->packageSendErrorData(4, "\x01", 1, kDeviceMaster), -1);
    EXPECT_EQ(front->unpackageReceivedData("\x19\x18", 2), -1);
    EXPECT_EQ(front->getSocketkey(), 4);

    // setNetVersion returns the front itself and leaves it holding a NetProtocol15_1_43.
    EXPECT_EQ(front->setNetVersion(), front);
    ASSERT_NE(dynamic_cast<NetProtocol15_1_43*>(front->protocol()), nullptr);
    EXPECT_EQ(front->packageSendDataAck(0x53, true, 0, 0, nullptr, nullptr), 0);
    NetDataType message;
    // The built acknowledgement lands in the singleton send queue, where it can be popped back out
    // with its code.
    EXPECT_EQ(CQueue::GetInstance()->popQueueNetSendData(message), 0);
    EXPECT_EQ(message.m_code, 0x53);
    // A new protocol object starts its counters again.
    front->setNetVersion();
    EXPECT_EQ(static_cast<NetProtocol15_1_43*>(front->protocol())->sequence(P::kSeq53), 0u);
}
