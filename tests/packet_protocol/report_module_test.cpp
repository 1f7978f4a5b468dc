// The simulated module serving each family's report forms from a script,
// polled over a pseudo terminal through the mode-0 master link and decoded
// by the codec: the frames the simulator builds from a description come
// back as records with the described fields.
#include "packet_fixture.h"

#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/serial_store_seam.h"
#include "module/packet_reports.h"
#include "module/report_module.h"
#include "support/board_root.h"
#include "support/store_source.h"

#include <memory>
#include <sstream>

using namespace packettest;
using kyvsim::EReportPoll;
using kyvsim::ETagForm;

namespace {

// Each test opens a simulated module on the board's serial device path and polls it through
// m_link. The frames it gets back are decoded by m_codec. Members are destroyed in reverse order,
// so m_link and m_reports go before m_sim, and m_sim goes before m_board.
class ReportModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The seam's reader is cleared before the link is made; TearDown's PutBackStoreSource is
        // the matching step once the test ends.
        CSerialStoreSeam::SetReader(nullptr);
        // Both the simulator and CKyvLoraSerial use the same kDevice path under the board root, so
        // the link's polls reach this simulator.
        m_sim = std::make_unique<kyvsim::CModuleSim>(m_board.Path(CKyvLoraSerial::kDevice));
        // A fatal failure in SetUp skips the test body, so no test runs against a simulator that
        // failed to open.
        ASSERT_TRUE(m_sim->Ok());
        // The report module is built on *m_sim, so the simulator must exist first; frames queued
        // here are served when a matching poll arrives.
        m_reports = std::make_unique<kyvsim::CReportModule>(*m_sim);
        // Init is called only after the simulator is open on the device.
        ASSERT_EQ(m_link.Init(), 0);
    }

    void TearDown() override { kyvtest::PutBackStoreSource(); }

    // The module's version, and the link learns it as the module API's start-up does.
    void Version(const Bytes& version)
    {
        // The state is edited inside WithState, not by holding the state object; form 6 selects
        // how the version reply is built.
        m_sim->WithState([&](kyvsim::SModuleState& state) {
            state.versionForm = 6;
            state.version = version;
        });
        // An ASSERT in a helper returns only from Version, not from the test. Tests whose handling
        // depends on the module version call this before polling.
        ASSERT_EQ(Poll(Hex("67 46 AD")).size(), 6u);
    }

    Bytes Poll(const Bytes& request)
    {
        // The reply buffer is zero-filled at the link's full reply size, and SerialControl writes
        // into it.
        Bytes reply(kSerialReplyBufferSize, 0);
        const int got = m_link.SerialControl(Chars(request), Length(request), reinterpret_cast<char*>(reply.data()));
        // A negative or zero count becomes an empty reply, so a failed poll and a silent module
        // both compare equal to an empty Bytes.
        reply.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return reply;
    }

    kyvtest::BoardRoot m_board;
    std::unique_ptr<kyvsim::CModuleSim> m_sim;
    std::unique_ptr<kyvsim::CReportModule> m_reports;
    CKyvLoraSerial m_link;
    CPacketProtocolKyvLora m_codec;
};

// Fixed values that the tests check after decoding. Hardware 9 and firmware 5 come back as
// m_hardwareFirmware 0x95, hardware in the high nibble.
kyvsim::STagInfo Tag(uint32_t tag, uint8_t type = 0)
{
    kyvsim::STagInfo info;
    info.type = type;
    info.tag = tag;
    info.battery = 3;
    info.status = 4;
    info.retry = 2;
    info.frameCounter = 6;
    info.firmware = 5;
    info.hardware = 9;
    info.tagAlarm = 0x0A;
    // The V50 form reads these two entries instead of beacons.
    info.v50Beacons = {{0x1ABC, 20}, {0x0001, 31}};
    // The third entry carries a fifth value, 0x10011, above 16 bits, and ExpectEntries requires it
    // gone. The fourth entry then becomes index 2. The expected RSSI values fit code − 93: 40 →
    // −53 and 63 → −30.
    info.beacons = {{2, 40, 0x0001, 0x0010}, {1, 63, 0x0001, 0x000B}, {4, 0, 0, 0, 0x10011}, {3, 1, 0x0001, 0x0000}};
    info.channel = 0x0B;
    info.rssi = 0xC4;
    info.snr = 0x07;
    // These header bytes come back in the ack records' m_ackHeader, with an order and trailing
    // byte that depend on the form.
    info.headers = {{0x10, 0x20, 0x30, 0x40}, {0x01, 0x02, 0x03, 0x04}};
    info.gps = kyvsim::SGpsBlock{1, true, false, 22, 123456, 113, 999999, 30};
    return info;
}

// Difference-coded beacons as the codec keeps them: the oversize third is dropped.
void ExpectEntries(const CZibInfo& r)
{
    ASSERT_EQ(r.m_ibeaconInfos.size(), 3u);
    EXPECT_EQ(r.m_ibeaconInfos[0].m_uuidNumber, 2);
    EXPECT_EQ(Of(r.m_ibeaconInfos[0].m_minor), Hex("00 10"));
    EXPECT_EQ(r.m_ibeaconInfos[0].m_rssi, -53);
    EXPECT_EQ(Of(r.m_ibeaconInfos[1].m_minor), Hex("00 0B"));
    EXPECT_EQ(r.m_ibeaconInfos[1].m_rssi, -30);
    EXPECT_EQ(r.m_ibeaconInfos[2].m_uuidNumber, 3);
    EXPECT_EQ(Of(r.m_ibeaconInfos[2].m_major), Hex("00 01"));
    EXPECT_EQ(Of(r.m_ibeaconInfos[2].m_minor), Hex("00 00"));
}

// For each form, two frames are queued and polled with pending going 1 then 0. A third poll gets
// the empty reply, which the handler answers with 5. records and acks are fresh for each form.
TEST_F(ReportModuleTest, ClassicTagFormsOverTheLink)
{
    const struct
    {
        const char* name;
        ETagForm form;
        const char* version;
        const char* poll;
    } forms[] = {
        {"V50", ETagForm::V50, "41 50 00", "66 43 A9"},     {"V51", ETagForm::V51, "41 51 00", "66 53 B9"},
        {"V52", ETagForm::V52, "41 52 00", "66 63 C9"},     {"V53", ETagForm::V53, "41 53 00", "66 65 CB"},
        {"V5301", ETagForm::V5301, "41 53 01", "66 65 CB"}, {"V5302", ETagForm::V5302, "41 53 02", "66 65 CB"},
    };
    for (const auto& f : forms)
    {
        SCOPED_TRACE(f.name);
        Version(Hex(f.version));
        m_reports->Queue(EReportPoll::Tag, kyvsim::TagInfoFrame(f.form, Tag(0x01020304)));
        // The V50 special frame is 28 bytes, which the link's 66 43 rule does not take.
        m_reports->Queue(EReportPoll::Tag, kyvsim::TagInfoFrame(f.form, Tag(0x01020305, f.form == ETagForm::V50 ? 0 : 1)));
        std::vector<CZibInfo> records;
        std::vector<CZibInfo> acks;
        LogCapture log;
        for (int expectedPending : {1, 0})
        {
            const Bytes reply = Poll(Hex(f.poll));
            // kUntouched is a sentinel, so a handler that leaves pending unwritten fails the
            // check.
            int pending = kUntouched;
            EXPECT_EQ(m_codec.HandleKyvLoraZibInfo(Chars(Hex(f.version)), {}, Chars(reply), Length(reply), records, acks,
                                                   pending),
                      0);
            EXPECT_EQ(pending, expectedPending);
        }
        const Bytes empty = Poll(Hex(f.poll));
        int pending = kUntouched;
        // For this empty reply the handler returns 5 and sets pending to 0; the non-empty replies
        // above returned 0.
        EXPECT_EQ(m_codec.HandleKyvLoraZibInfo(Chars(Hex(f.version)), {}, Chars(empty), Length(empty), records, acks, pending), 5);
        EXPECT_EQ(pending, 0);

        ASSERT_FALSE(records.empty());
        const CZibInfo& r = records[0];
        EXPECT_EQ(r.m_battery, 3);
        EXPECT_EQ(r.m_workStatus, 4);
        EXPECT_EQ(r.m_retry, 2);
        if (f.form == ETagForm::V50)
        {
            // 14-bit numbers.
            EXPECT_EQ(r.m_macValue, 0x0304u);
            ASSERT_EQ(r.m_ibeaconInfos.size(), 2u);
            EXPECT_EQ(Of(r.m_ibeaconInfos[0].m_minor), Hex("1A BC"));
            EXPECT_EQ(r.m_ibeaconInfos[1].m_rssi, -30);
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(records[1].m_macValue, 0x0305u);
            continue;
        }
        EXPECT_EQ(r.m_macValue, 0x01020304u);
        ExpectEntries(r);
        // V51 is expected to report a frame counter of 255, not the scripted 6.
        EXPECT_EQ(r.m_frameCounter, f.form == ETagForm::V51 ? 255 : 6);
        ASSERT_FALSE(acks.empty());
        EXPECT_EQ(acks[0].m_macValue, 0x01020305u);
        if (f.form == ETagForm::V51 || f.form == ETagForm::V52)
        {
            EXPECT_EQ(Of(acks[0].m_ackHeader), Hex("20 30 10 40 A0"));
            continue;
        }
        EXPECT_EQ(r.m_hardwareFirmware, 0x95);
        EXPECT_EQ(r.m_latitudeFraction, 123456u);
        EXPECT_EQ(r.m_longitudeDegrees, 113);
        EXPECT_EQ(Of(acks[0].m_ackHeader), Hex("20 10 30 00 60"));
        // V53 is expected to report channel 0xFF; the later forms carry the scripted 0x0B.
        EXPECT_EQ(r.m_packetChannel, f.form == ETagForm::V53 ? 0xFF : 0x0B);
        // In V5302 both lists hold two entries, and the alarm and motion fields come from tagAlarm
        // 0x0A and retry 2's neighbours as scripted.
        if (f.form == ETagForm::V5302)
        {
            EXPECT_EQ(acks.size(), 2u);
            EXPECT_EQ(records.size(), 2u);
            EXPECT_EQ(r.m_zibAlarmStatus, 0x0A);
            EXPECT_EQ(r.m_motionStatus, 2);
        }
    }
}

// Three V31 frames are served in order on the Tag31 poll: normal, special (type 1) and net-test
// (type 3). The fourth poll returns the fixed empty frame.
TEST_F(ReportModuleTest, ProtocolThreeOneFrames)
{
    kyvsim::STagInfo normal = Tag(0x0A0B0C0D);
    normal.motion = 3;
    normal.charger = 1;
    normal.loraNumber = 0x21;
    kyvsim::STagInfo special = normal;
    special.type = 1;
    kyvsim::STagInfo netTest = Tag(0x01020304, 3);
    netTest.netCounter = 42;
    netTest.bestGateway = 3;
    netTest.netEntries = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    for (const kyvsim::STagInfo& info : {normal, special, netTest})
    {
        m_reports->Queue(EReportPoll::Tag31, kyvsim::TagInfoFrame(ETagForm::V31, info));
    }
    std::vector<CZibInfo> records;
    std::vector<CZibInfo> acks;
    LogCapture log;
    // pending counts the frames still queued after each reply: 2, then 1, then 0.
    for (int expectedPending : {2, 1, 0})
    {
        const Bytes reply = Poll(Hex("66 75 DB"));
        int pending = kUntouched;
        ASSERT_EQ(m_codec.HandleKyvLoraZibInfoV5306({}, Chars(reply), Length(reply), records, acks, pending), 0);
        EXPECT_EQ(pending, expectedPending);
    }
    EXPECT_EQ(Poll(Hex("66 75 DB")), Hex("88 70 00 02 01 FB"));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(Of(records[0].m_mac), Hex("FF FF 0A 0B 0C 0D"));
    EXPECT_EQ(Of(records[0].m_version), Hex("01 00 03 01 09 05"));
    EXPECT_EQ(records[0].m_motionStatus, 3);
    EXPECT_EQ(records[0].m_chargerStatus, 1);
    EXPECT_EQ(records[0].m_loraNumber, 0x21);
    EXPECT_EQ(records[0].m_packetRssi, 0xC4);
    ExpectEntries(records[0]);
    // Only the two type-1 frames produce acks; acks[1] comes from the net-test frame.
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(Of(acks[1].m_ackHeader), Hex("02 01 03 00 06"));
    EXPECT_EQ(records[2].m_macValue, 0x01020304u);
    EXPECT_EQ(records[2].m_hardwareFirmware, 0x95);
    // The net-test record carries netCounter 42 and both scripted entries, with the second entry's
    // fourth value 10 read as m_tagRxSnr.
    EXPECT_EQ(records[2].m_netTestFrameCounter, 42u);
    ASSERT_EQ(records[2].m_netTestInfos.size(), 2u);
    EXPECT_EQ(records[2].m_netTestInfos[1].m_tagRxSnr, 10);
}

// A QEL poll is served first. Then the wearable poll serves a data frame and an ack frame, and a
// final empty reply returns 5.
TEST_F(ReportModuleTest, SecondFamilyAndWearableForms)
{
    kyvsim::SQelReport qel;
    qel.number = 5;
    qel.uuid[0] = 0xE2;
    qel.rssi = -80;
    m_reports->Queue(EReportPoll::Qel, kyvsim::QelFrame(qel));

    kyvsim::SWearableRecord wearable;
    wearable.dataCounter = 0x010203;
    wearable.uploadCounter = 3;
    wearable.beacons = {{0x112233445566ULL, 2, true, true, 0xFF, 0x80, true, 5, 9},
                        {0x11223344556BULL, 1, false, false, 0x00, 0x3C, false, 0, 0}};
    wearable.channel = 0x0B;
    m_reports->Queue(EReportPoll::Wearable, kyvsim::WearableFrame(wearable));
    m_reports->Queue(EReportPoll::Wearable, kyvsim::WearableAckFrame({{0x81020304, {0x10, 0x20, 0x30}}}));

    LogCapture log;
    CQelInfo record;
    int pending = kUntouched;
    Bytes reply = Poll(Hex("67 43 AA"));
    ASSERT_EQ(m_codec.HandleKyvLoraQelInfo(Chars(reply), Length(reply), record, pending), 0);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(record.m_number, 5);
    EXPECT_EQ(record.m_macValue, 0x123456u);
    EXPECT_EQ(record.m_ibeaconInfos[0].m_uuid[0], 0xE2);
    EXPECT_EQ(record.m_ibeaconInfos[0].m_rssi, -80);
    reply = Poll(Hex("67 43 AA"));
    // With the QEL queue empty, the handler returns 4; pending is reused from the previous call
    // rather than reset.
    EXPECT_EQ(m_codec.HandleKyvLoraQelInfo(Chars(reply), Length(reply), record, pending), 4);

    const Bytes version = Hex("91 01 00");
    std::vector<CMW4Info> records;
    std::vector<CMW4Info> acks;
    // The data frame and then the ack frame are served, leaving pending at 1 and then 0.
    for (int expectedPending : {1, 0})
    {
        reply = Poll(Hex("90 01 91"));
        ASSERT_EQ(m_codec.HandleKyvLoraMW4Info(Chars(version), Chars(reply), Length(reply), records, acks, pending), 0);
        EXPECT_EQ(pending, expectedPending);
    }
    reply = Poll(Hex("90 01 91"));
    EXPECT_EQ(m_codec.HandleKyvLoraMW4Info(Chars(version), Chars(reply), Length(reply), records, acks, pending), 5);
    // The ack frame adds to acks only, so records holds just the wearable's data record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_dataCounter, 0x010203u);
    EXPECT_EQ(records[0].m_uploadCounter, 3);
    EXPECT_EQ(records[0].m_packetChannel, 0x0B);
    ASSERT_EQ(records[0].m_mw4BeaconInfos.size(), 2u);
    EXPECT_EQ(Of(records[0].m_mw4BeaconInfos[0].m_version), Hex("77 08 07"));
    EXPECT_EQ(Of(records[0].m_mw4BeaconInfos[0].m_triggerNum), Hex("00 09"));
    EXPECT_EQ(Of(records[0].m_mw4BeaconInfos[1].m_mac), Hex("11 22 33 44 55 6B"));
    EXPECT_EQ(records[0].m_mw4BeaconInfos[1].m_rssi, -68);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(Of(acks[0].m_ackHeader), Hex("10 30 20 00 60"));
}

// Five gate frames, scan modes 1 to 5, each hold one trigger and two identical beacons. The
// module's own gate mode is 3, which shows only in the sixth, empty reply.
TEST_F(ReportModuleTest, GateScanModesEchoTheSequence)
{
    const std::array<uint8_t, 16> uuid = {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
                                          0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F};
    kyvsim::SGateBeacon maker;
    maker.mac = 0xB1B2B3B4B5B6ULL;
    maker.rssi = -64;
    maker.response = kyvsim::MakerResponse({5, 3, 0}, 100, -61, 4, 120);
    maker.advertisement = kyvsim::IBeaconAdvertisement(uuid, 10, 11, -59);
    kyvsim::SGateTrigger trigger;
    trigger.mac = 0x010203040506ULL;
    trigger.intervalUnits = 150;
    trigger.counter = 256;
    for (uint8_t mode = 1; mode <= 5; ++mode)
    {
        m_reports->Queue(EReportPoll::Gate, kyvsim::GateFrame(mode, 0, {trigger}, {maker, maker}));
    }
    m_sim->WithState([](kyvsim::SModuleState& state) { state.gateMode = 3; });

    // sequence is passed by reference, and the handler advances it when the reply echoes the
    // poll's value.
    unsigned char sequence = 7;
    LogCapture log;
    for (int mode = 1; mode <= 6; ++mode)
    {
        SCOPED_TRACE(mode);
        const unsigned char sent = sequence;
        // The poll's last byte is the byte sum of the first three. For sent = 7: 0x66 + 0x60 + 7 =
        // 0xCD.
        const unsigned char sum = static_cast<unsigned char>(0x66 + 0x60 + sent);
        const Bytes reply = Poll({0x66, 0x60, sent, sum});
        std::vector<CIbeaconInfo> beacons;
        std::vector<CTriggerLf> triggers;
        int pending = kUntouched;
        int scanMode = kUntouched;
        ASSERT_EQ(m_codec.HandleVelkV2ScanDatas(Chars(Hex("62 00 01")), {}, Chars(reply), Length(reply), sequence, beacons,
                                                triggers, pending, scanMode),
                  0);
        // The module echoed the poll's value: the counter moves on.
        EXPECT_EQ(sequence, static_cast<unsigned char>(sent + 1));
        if (mode == 6)
        {
            // Nothing queued: the empty reply with the module's scan mode.
            EXPECT_EQ(scanMode, 3);
            EXPECT_TRUE(beacons.empty());
            continue;
        }
        EXPECT_EQ(scanMode, mode);
        // After mode m is served, 5 − m frames remain; for example, the mode-1 reply reports 4.
        EXPECT_EQ(pending, 5 - mode);
        ASSERT_EQ(triggers.size(), 1u);
        // 150 interval units come back as 1500, ten per unit.
        EXPECT_EQ(triggers[0].m_broadcastInterval, 1500);
        EXPECT_EQ(triggers[0].m_triggerCounter, 256u);
        ASSERT_EQ(beacons.size(), 2u);
        EXPECT_EQ(beacons[1].m_macValue, 0xB1B2B3B4B5B6ULL);
        // The same maker beacon counts as the module's own only in scan modes 2 and 3.
        EXPECT_EQ(beacons[1].m_ownBeacon, mode == 2 || mode == 3 ? 1 : 0);
        if (mode == 3)
        {
            EXPECT_EQ(Of(beacons[1].m_uuid), Bytes(uuid.begin(), uuid.end()));
            // −59 from the advertisement, stored as the byte 0xC5.
            EXPECT_EQ(beacons[1].m_measuredPower, 0xC5);
            EXPECT_EQ(beacons[1].m_intervalMs, 2000);
        }
        if (mode == 5)
        {
            EXPECT_EQ(beacons[1].m_responseDataLength, 31);
            EXPECT_EQ(beacons[1].m_adverDataLength, 31);
            EXPECT_EQ(beacons[1].m_adverData[5], 0x4C);
        }
    }
}

// A script is loaded from text. '#' starts a comment and blank lines are skipped. "raw" keeps a
// frame exactly as written, while a plain gate frame gets the poll's echo and sum put in when
// served.
TEST_F(ReportModuleTest, ScriptTextServesFramesAndFaults)
{
    const Bytes v53 = kyvsim::TagInfoFrame(ETagForm::V53, Tag(0x01020304));
    auto hex = [](const Bytes& bytes) {
        // Each byte becomes two uppercase digits and a space, so 0xCB gives "CB ".
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (unsigned char b : bytes)
        {
            text += {digits[b >> 4], digits[b & 15], ' '};
        }
        return text;
    };
    std::istringstream script("# two polls' worth\n"
                              "tag " + hex(v53) + "\n"
                              "tag raw " + hex(BadSum(v53)) + "  # a wrong sum, as written\n"
                              "\n"
                              "gate 88 60 01 00 00 00 00 00\n");
    std::string error;
    ASSERT_TRUE(kyvsim::LoadReportScript(script, *m_reports, error)) << error;
    EXPECT_EQ(m_reports->Waiting(EReportPoll::Tag), 2u);
    EXPECT_EQ(m_reports->Waiting(EReportPoll::Gate), 1u);

    Version(Hex("41 53 00"));
    LogCapture log;
    std::vector<CZibInfo> records;
    std::vector<CZibInfo> acks;
    int pending = kUntouched;
    Bytes reply = Poll(Hex("66 65 CB"));
    EXPECT_EQ(m_codec.HandleKyvLoraZibInfoV53({}, Chars(reply), Length(reply), records, acks, pending), 0);
    EXPECT_EQ(pending, 1);
    reply = Poll(Hex("66 65 CB"));
    EXPECT_EQ(reply, BadSum(v53));
    // The wrong sum is rejected with −1 and adds no record, so records still holds only the first
    // frame.
    EXPECT_EQ(m_codec.HandleKyvLoraZibInfoV53({}, Chars(reply), Length(reply), records, acks, pending), -1);
    EXPECT_EQ(records.size(), 1u);
    // The live gate frame: echo and sum put in.
    reply = Poll(Hex("66 60 2A F0"));
    EXPECT_EQ(reply, Hex("88 60 01 2A 00 00 00 13"));
    EXPECT_EQ(m_reports->Served(EReportPoll::Gate).size(), 1u);

    std::istringstream bad("tag 88 50 00 02 DA\nbeacon 01 02\n");
    EXPECT_FALSE(kyvsim::LoadReportScript(bad, *m_reports, error));
    // An unknown keyword fails the load, and the error names the line number and its text.
    EXPECT_EQ(error, "report script line 2: beacon 01 02");
}

} // namespace
