// The classic and new request dispatcher and its setting and command
// requests: requests built by the classic peer's codec, replies read back
// by it, records taken from the module queues, settings from the store.
#include "configurator/classic_frames.h"
#include "configurator/config_protocol_fixture.h"
#include "data_container/asynchronous_send_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using kyvtest::Bytes;
using kyvtest::CaptureOutput;
using kyvtest::kGatewayMac;
using kyvtest::TakeRecords;
using kyvtest::UciLine;
using testing::HasSubstr;
using testing::Not;
namespace classic = kyvsim::classic;

// Tests CConfigProtocol::Unpackage with requests built by the classic peer's codec. The form
// follows the send protocol: classic below 19 and new from 19, with replies of 20 and 26 bytes,
// while gate modules (family 0x62) always get classic 20-byte replies. Dispatch captures the
// result, the kind, the reply bytes and the printed output. TakeRecords(false) returns the master
// queue's records, which are compared frame by frame, and settings are checked both in the store
// and in /etc/config/system. SetUp selects family 0x45, version 0x52 and send protocol 18, so the
// classic form is the default.
const Bytes kMac(kGatewayMac, kGatewayMac + 6);

// Fills the payload with zeros up to the length a sub-code expects; for example Padded({0x05}, 8)
// gives 05 followed by seven zeros.
Bytes Padded(Bytes bytes, size_t size)
{
    bytes.resize(size, 0);
    return bytes;
}

class ClassicDispatchTest : public kyvtest::ConfigProtocolTest
{
protected:
    void SetUp() override
    {
        ConfigProtocolTest::SetUp();
        UseModule(0x45, 0x52);
        UseSendProtocol(18);
    }

    // The module family byte (hardware version byte 1) and module version
    // (software version byte 2), as the module API's start-up records them.
    void UseModule(unsigned char family, unsigned char version)
    {
        // InitVersion is called after storing the version, as at start-up, so the protocol uses
        // the new family for the following requests.
        CaptureOutput([&] {
            CParametersConfig::GetInstance()->SetSoftWareVersion(family, version, 0x05);
            m_protocol->InitVersion();
        });
    }

    classic::Form Form() const
    {
        // Send protocol 18 selects the classic form and 19 or more the new form, which matches the
        // 20- and 26-byte reply lengths in the tables.
        return CConfigProtocol::SendProtocolVersion() >= 19 ? classic::Form::New : classic::Form::Classic;
    }

    Bytes Request(unsigned char code, unsigned char subCode, const Bytes& payload)
    {
        // The request carries the current version byte and the gateway MAC, so it passes the head
        // check unless a test breaks it on purpose.
        return classic::MakeRequest(Form(), static_cast<uint8_t>(CConfigProtocol::SendProtocolVersion()), kMac, code,
                                    subCode, payload);
    }

    // Dispatches and keeps the result, kind, reply and output.
    int Dispatch(const Bytes& request)
    {
        char out[1024] = {};
        int outlen = 0;
        // The kind is reset so that a request which sets no kind reads 0.
        m_kind = 0;
        int result = 0;
        m_output = CaptureOutput([&] {
            result = m_protocol->Unpackage(reinterpret_cast<const char*>(request.data()),
                                           static_cast<int>(request.size()), m_kind, out, outlen);
        });
        // An outlen of zero or less gives an empty reply, which is how the "no reply" cases are
        // told apart.
        m_reply = outlen > 0 ? Bytes(out, out + outlen) : Bytes();
        return result;
    }

    // The reply as the peer reads it.
    classic::Frame Reply() const
    {
        classic::Frame frame;
        std::string error;
        // A failed decode marks the test as failed and prints the codec's error, but a default
        // frame is still returned.
        EXPECT_TRUE(classic::Decode(m_reply, frame, error)) << error;
        return frame;
    }

    // One master record of that kind holding exactly these frames.
    static void ExpectRecord(int kind, const std::vector<Bytes>& frames)
    {
        // Exactly one record must be present, and its slave part must be empty because these
        // commands address only the master.
        const std::vector<kyvtest::QueuedRecord> records = TakeRecords(false);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].kind, kind);
        EXPECT_EQ(records[0].master, frames);
        EXPECT_TRUE(records[0].slave.empty());
    }

    int m_kind = 0;
    Bytes m_reply;
};

// Codes and sub-codes outside the tables, and the requests answered without
// a handler, by form.
TEST_F(ClassicDispatchTest, AnswersByCodeAndSubCode)
{
    struct Case
    {
        unsigned version;
        unsigned char code;
        unsigned char subCode;
        int result;
        int replyLength;  // 0: no reply
        unsigned char replyCode;
        int kind;
        const char* line;
    };
    // Each row gives the version, code, sub-code, result, reply length, reply code, kind and a log
    // line. For example, at version 18 the unknown code 0xB3 gives -1 with a 20-byte 0xD5 reply.
    // Code 0xB1 is only logged and gets no reply. A failed sub-code 2 still sets kind 12.
    const Case cases[] = {
        {18, 0xB1, 0, 0, 0, 0, 0, "CODE_WIFI_SNIFFER: b1"},
        {18, 0xB3, 0, -1, 20, 0xD5, 0, "Failed to unpackage header1!"},
        {18, 0xB2, 2, -1, 20, 0xD5, 12, "SUBCODE_KYV_LORA_MODE failed!"},
        {19, 0xB2, 2, -1, 26, 0xD5, 12, "SUBCODE_KYV_LORA_MODE failed!"},
        {19, 0xB2, 14, -1, 26, 0xD5, 0, "In Kyv Lora Failed to unpackage header2 KYV-Lora!"},
        {20, 0xB2, 26, -1, 26, 0xD5, 0, "header2 KYV-Lora!"},
        {18, 0xB5, 2, -1, 20, 0xD5, 0, "In Alarm Led Control Failed to unpackage header2 !"},
        {18, 0xB6, 1, -1, 20, 0xD5, 0, "In UnpackageBootloader Unknow to unpackage header2 ! 1"},
        {18, 0xB6, 0, -1, 20, 0xD5, 49, "SUBCODE_UPDATA_COMMAND failed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "v " << c.version << " code " << std::hex << int(c.code) << " sub "
                                        << int(c.subCode));
        UseSendProtocol(static_cast<unsigned char>(c.version));
        // Every case sends eight zero bytes of payload.
        EXPECT_EQ(Dispatch(Request(c.code, c.subCode, Bytes(8, 0))), c.result);
        EXPECT_EQ(static_cast<int>(m_reply.size()), c.replyLength);
        if (c.replyLength > 0)
        {
            const classic::Frame reply = Reply();
            EXPECT_EQ(reply.code, c.replyCode);
            EXPECT_EQ(reply.subCode, 0);
            EXPECT_EQ(reply.mac, kMac);
        }
        EXPECT_EQ(m_kind, c.kind);
        EXPECT_THAT(m_output, HasSubstr(c.line));
    }
}

// The head is checked before anything is read: wrong marks, lengths or MAC
// get no reply and change nothing.
TEST_F(ClassicDispatchTest, IgnoresRequestsWithAForeignOrBrokenHead)
{
    Bytes foreign = Request(0xB2, 11, Bytes(8, 5));
    // Flipping byte 7 changes the head's MAC, so the request is logged as another gateway's and
    // ignored.
    foreign[7] ^= 0xFF;
    EXPECT_EQ(Dispatch(foreign), -1);
    EXPECT_THAT(m_output, HasSubstr("not this gateway's, ignored"));
    Bytes badLength = Request(0xB2, 11, Bytes(8, 5));
    // Setting byte 11 to 9 breaks the head's length, which is enough for the request to be
    // refused.
    badLength[11] = 9;
    EXPECT_EQ(Dispatch(badLength), -1);
    Bytes tooShort = Request(0xB2, 11, {});
    // Eleven bytes are too few to hold a head.
    tooShort.resize(11);
    EXPECT_EQ(Dispatch(tooShort), -1);
    // A new-form packet while the classic form is in use.
    UseSendProtocol(18);
    // A version-19 new-form packet is refused while protocol 18 selects the classic form.
    EXPECT_EQ(Dispatch(classic::MakeRequest(classic::Form::New, 19, kMac, 0xB2, 11, Bytes(8, 5))), -1);
    EXPECT_TRUE(m_reply.empty());
    // None of the four broken requests produced a reply or a record.
    EXPECT_TRUE(TakeRecords(false).empty());
}

TEST_F(ClassicDispatchTest, RadioRequestNeedsAKnownModuleAndGoesToTheGateDispatcherOnGates)
{
    // Family 0x00 is not a known module, so the request is refused with no reply and a version
    // error in the log.
    UseModule(0x00, 0x52);
    EXPECT_EQ(Dispatch(Request(0xB2, 11, Bytes(8, 5))), -1);
    EXPECT_TRUE(m_reply.empty());
    EXPECT_THAT(m_output, HasSubstr("<Error>\t<Configurator>\tVersion false, can not unpackage frame!"));

    // Family 0x62 is passed to the gate dispatcher, which logs its own header2 failure for
    // sub-code 11.
    UseModule(0x62, 0x52);
    EXPECT_EQ(Dispatch(Request(0xB2, 11, Bytes(8, 5))), -1);
    EXPECT_THAT(m_output, HasSubstr("In Kyv Lora Velkv2 Failed to unpackage header2 KYV-Lora!"));
    // Gates always take classic acknowledgements.
    UseSendProtocol(20);
    // At protocol 20 other families would get a 26-byte reply, but the gate's acknowledgement is
    // 20 bytes.
    EXPECT_EQ(Dispatch(Request(0xB2, 9, Bytes(8, 5))), -1);
    EXPECT_EQ(m_reply.size(), 20u);
}

// Finish link: acknowledged whatever the comparison says; in auto mode the
// lower of the versions the two servers announced is adopted and persisted.
TEST_F(ClassicDispatchTest, FinishLinkAdoptsTheLowerAnnouncedVersion)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    // With the heartbeat marker at 1, the announced 20 goes to the outer slot. The inner slot
    // still holds 18, and the lower of the two, 18, stays in use.
    CaptureOutput([&] { store->SetOuterOrInnerHeart(1); });
    Bytes announce(8, 0);
    announce[6] = 20; // byte 18 of the classic packet
    EXPECT_EQ(Dispatch(Request(0xB4, 0, announce)), 0);
    EXPECT_EQ(m_kind, 31);
    EXPECT_EQ(Reply().code, 0xD4);
    EXPECT_EQ(Reply().subCode, 0);
    EXPECT_THAT(m_output, HasSubstr("OuterHeartApSendProtocolVersion: 14"));
    // The inner slot still holds 18 from the first use.
    EXPECT_EQ(CConfigProtocol::SendProtocolVersion(), 18u);
    // The marker drops back to 0 once it has been used, which is why the third finish link is
    // logged as not following a heartbeat.
    EXPECT_EQ(store->GetOuterOrInnerHeart(), 0);

    // With marker 2 the announced 19 fills the other slot. The lower of 20 and 19 is then adopted
    // and persisted.
    CaptureOutput([&] { store->SetOuterOrInnerHeart(2); });
    announce[6] = 19;
    Dispatch(Request(0xB4, 0, announce));
    EXPECT_EQ(CConfigProtocol::SendProtocolVersion(), 19u);
    EXPECT_THAT(m_board.ReadFile("/etc/config/system"), HasSubstr(UciLine("ApSendProtocolVersion", "19")));

    // Not after a heartbeat: nothing stored, still acknowledged.
    Dispatch(Request(0xB4, 0, Bytes(6, 0)));
    EXPECT_THAT(m_output, HasSubstr("Is Not Heart Beat Code Finish Message!!!"));
    EXPECT_EQ(Reply().code, 0xD4);
}

TEST_F(ClassicDispatchTest, StatusOfAFamilyWithoutALayoutIsAnsweredWithNothing)
{
    // Family 0x20 has no status layout, so the status sub-code returns 0 with kind 11 but sends no
    // reply.
    UseModule(0x20, 0x52);
    EXPECT_EQ(Dispatch(Request(0xB2, 1, Bytes(8, 0))), 0);
    EXPECT_TRUE(m_reply.empty());
    EXPECT_EQ(m_kind, 11);
    EXPECT_THAT(m_output, HasSubstr("not V53 and V52 and Orvakimble.Software_version = "));
    EXPECT_THAT(m_output, HasSubstr("SUBCODE_KYV_LORA_STATUS: no report for this module family, nothing answered"));
    EXPECT_THAT(m_output, Not(HasSubstr("SUBCODE_KYV_LORA_STATUS success")));
}

TEST_F(ClassicDispatchTest, AlarmLedRecordAndStatus)
{
    // A three-byte payload is too short for alarm LED control: the result is -1 with a 0xD5 reply,
    // and nothing is queued.
    Bytes request = Request(0xB5, 0, Bytes(3, 0));
    EXPECT_EQ(Dispatch(request), -1);
    EXPECT_EQ(Reply().code, 0xD5);
    EXPECT_TRUE(TakeRecords(false).empty());

    // With four bytes holding value 1, one master frame 66 6B 01 D2 is queued under kind 47 and
    // acknowledged with 0xD4.
    EXPECT_EQ(Dispatch(Request(0xB5, 0, {0x01, 0, 0, 0})), 0);
    EXPECT_EQ(Reply().code, 0xD4);
    EXPECT_EQ(m_kind, 47);
    ExpectRecord(47, {{0x66, 0x6B, 0x01, 0xD2}});

    CaptureOutput([] {
        CParametersConfig::GetInstance()->SetAlarmLedControl(3);
        CParametersConfig::GetInstance()->ConfirmAlarmLedControl();
    });
    // Status sub-code 1 answers 0xD7 with the stored value 3 as a four-byte payload.
    EXPECT_EQ(Dispatch(Request(0xB5, 1, {})), 0);
    EXPECT_EQ(m_kind, 48);
    const classic::Frame status = Reply();
    EXPECT_EQ(status.code, 0xD7);
    EXPECT_EQ(status.payload, Bytes({0x03, 0, 0, 0}));
}

// Module and device command records of the radio request's sub-codes
// (payload after the classic head, 12 bytes).
TEST_F(ClassicDispatchTest, CommandRecords)
{
    struct Case
    {
        const char* name;
        unsigned char subCode;
        Bytes payload;
        int kind;
        std::vector<Bytes> frames;
    };
    // Each row maps a payload to the master frames queued. "visual alarm, no devices" has a count
    // of 0 and queues a record with no frames. "base station status" and "self-check interval" add
    // a second frame FF FF FF. In the pass-through case, each 10-byte entry becomes an 11-byte
    // frame: the 66 70 prefix is added and the entry's count byte 0x02 is dropped.
    const Case cases[] = {
        {"gateway number", 8, Padded({0x05}, 8), 0, {{0x67, 0x44, 0x05, 0xB0}}},
        {"on/off flag", 11, Padded({0x05}, 8), 41, {{0x67, 0x47, 0x05, 0xB3}}},
        {"out flag", 12, Padded({0x01}, 8), 42, {{0x67, 0x48, 0x01, 0xB0}}},
        {"cancel all", 19, Padded({0xFF}, 5), 30, {{0x66, 0x6C, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xCC}}},
        {"audible alarm", 19, {0x68, 0x01, 0x0A, 0x01, 0xAA, 0xBB, 1, 2, 3, 4, 0x05}, 27,
         {{0x66, 0x6C, 0x01, 0x02, 0x03, 0x04, 0x03, 0x00, 0x0A, 0x05, 0xEE}}},
        {"visual alarm, no devices", 19, Padded({0x68, 0x02, 0x0A, 0x00}, 15), 27, {}},
        {"cancel download", 19, {0x69, 0x01, 0, 0, 0, 1, 2, 3, 4, 0x07}, 46,
         {{0x66, 0x6C, 0x01, 0x02, 0x03, 0x04, 0x02, 0x00, 0x00, 0x07, 0xE5}}},
        {"release alarm", 15, Padded({0, 0, 1, 2, 3, 4, 0x09}, 8), 28, {{0x66, 0x55, 1, 2, 3, 4, 0x09, 0xCE}}},
        {"cancel release alarm", 16, Padded({0, 0, 1, 2, 3, 4, 0x09}, 8), 29, {{0x66, 0xA5, 1, 2, 3, 4, 0x09, 0x1E}}},
        {"base station status", 22, Padded({0x01}, 4), 54, {{0xFF, 0x78, 0x01, 0x79}, {0xFF, 0xFF, 0xFF}}},
        {"self-check interval", 23, Padded({0x05, 0xA0}, 4), 55,
         {{0xFF, 0x7A, 0x05, 0xA0, 0x1F}, {0xFF, 0xFF, 0xFF}}},
        // Two pass-through commands of 2 data bytes: code 66 70, count 2.
        {"pass-through", 20,
         {0x66, 0x70, 0x02, 1, 2, 3, 4, 0x09, 0x02, 0xD1, 0xD2, 0xE1, 0xE2, 5, 6, 7, 8, 0x0A, 0x02, 0xD3, 0xD4, 0xE3,
          0xE4},
         52,
         {{0x66, 0x70, 1, 2, 3, 4, 0x09, 0xD1, 0xD2, 0xE1, 0xE2}, {0x66, 0x70, 5, 6, 7, 8, 0x0A, 0xD3, 0xD4, 0xE3, 0xE4}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every accepted command returns 0 and is acknowledged with 0xD4, sub-code 0.
        EXPECT_EQ(Dispatch(Request(0xB2, c.subCode, c.payload)), 0) << m_output;
        EXPECT_EQ(Reply().code, 0xD4);
        EXPECT_EQ(Reply().subCode, 0);
        ExpectRecord(c.kind, c.frames);
    }
}

// Requests that name more than they hold, or a selector nobody knows, are
// refused with nothing queued.
TEST_F(ClassicDispatchTest, RefusesCommandsThatDoNotHoldWhatTheyName)
{
    struct Case
    {
        const char* name;
        unsigned char subCode;
        Bytes payload;
    };
    // "alarm type 3" uses a type other than the accepted 1 and 2. The two "past the end" rows
    // announce two entries but hold one. The on/off flag has seven bytes where eight are needed.
    const Case cases[] = {
        {"alarm type 3", 19, {0x68, 0x03, 0x0A, 0x00, 0, 0, 0, 0}},
        {"unknown selector", 19, {0x10, 0x01, 0x0A, 0x00, 0, 0, 0, 0}},
        {"alarm entries past the end", 19, {0x68, 0x01, 0x0A, 0x02, 0, 0, 1, 2, 3, 4, 5}},
        {"pass-through past the end", 20, {0x66, 0x70, 0x02, 1, 2, 3, 4, 0x09, 0x02, 0xD1, 0xD2, 0xE1, 0xE2}},
        {"on/off flag too short", 11, {0x05, 0, 0, 0, 0, 0, 0}},
        {"device list of the wrong length", 5, {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each request is refused with -1 and a 0xD5 reply, and nothing is queued.
        EXPECT_EQ(Dispatch(Request(0xB2, c.subCode, c.payload)), -1);
        EXPECT_EQ(Reply().code, 0xD5);
        EXPECT_TRUE(TakeRecords(false).empty());
    }
}

// Device numbers: one record per device, each with the queue set's frame
// counter, which advances per frame.
TEST_F(ClassicDispatchTest, DeviceNumbersCarryTheFrameCounter)
{
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    // The shared counter is stepped until it reads 7, whatever earlier tests left in it, so the
    // expected frames have fixed values.
    while (queues->GetCounter() != 7)
    {
        queues->PlusCounter();
    }
    Bytes payload(20, 0);
    // Two devices are announced, at bytes 5–6 (C1 23) and 11–12 (00 10). They come out as frames
    // carrying 01 23 with counter 07 and 00 10 with counter 08, after which the counter reads 9.
    payload[0] = 2;
    payload[5] = 0xC1;
    payload[6] = 0x23;
    payload[11] = 0x00;
    payload[12] = 0x10;
    EXPECT_EQ(Dispatch(Request(0xB2, 5, payload)), 0);
    const std::vector<kyvtest::QueuedRecord> records = TakeRecords(false);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].master, std::vector<Bytes>({{0x66, 0x44, 0x01, 0x23, 0x07, 0xD5}}));
    EXPECT_EQ(records[1].master, std::vector<Bytes>({{0x66, 0x44, 0x00, 0x10, 0x08, 0xC2}}));
    EXPECT_EQ(queues->GetCounter(), 9);
    EXPECT_THAT(m_output, HasSubstr("Push back receive KYV-Lora datas, num=1: 6644001008C2"));
}

// Destinations and gateway settings go to the store and persist; a text
// that is no server address is refused.
TEST_F(ClassicDispatchTest, SettingsReachTheStore)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    EXPECT_EQ(Dispatch(Request(0xB2, 3, {10, 0, 0, 5, 0x69, 0x78, 0x00, 0x1E, 0x01, 0, 0, 0, 0, 0, 0, 0})), 0);
    EXPECT_THAT(m_output, HasSubstr("SUBCODE_KYV_LORA_PARA Unpackage success"));
    CParameterKyvLora set = store->GetKyvLoraParameters();
    EXPECT_EQ(set.m_sendIpPublic, "10.0.0.5");
    EXPECT_EQ(set.m_sendPortPublic, 27000);
    EXPECT_EQ(set.m_sendSocketTypePublic, 1);
    EXPECT_THAT(m_board.ReadFile("/etc/config/system"), HasSubstr(UciLine("KyvLoraPbSendport", "27000")));

    // The host text is length-prefixed: 7, then "scan.ex", followed by the port 0x2710, which is
    // 10000.
    const Bytes host = {'s', 'c', 'a', 'n', '.', 'e', 'x'};
    Bytes scan = {static_cast<unsigned char>(host.size())};
    scan.insert(scan.end(), host.begin(), host.end());
    scan.insert(scan.end(), {0x27, 0x10, 0x00, 0x05, 0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(Dispatch(Request(0xB2, 9, scan)), 0);
    EXPECT_THAT(m_output, HasSubstr("SUBCODE_KYV_LORA_LORA_PARA_ZIB_SNIFFER unpackage success"));
    EXPECT_EQ(store->GetKyvLoraParameters().m_sendIpZibSniffer, "scan.ex");
    EXPECT_EQ(store->GetKyvLoraParameters().m_sendPortZibSniffer, 10000);
    EXPECT_THAT(m_board.ReadFile("/etc/config/system"), HasSubstr(UciLine("KyvLoraPbZibSnifferSendip", "scan.ex")));

    Bytes evil = scan;
    // Index 3 of the payload turns "scan.ex" into "sc;n.ex". Sub-code 6 refuses it, and the public
    // address never takes a semicolon.
    evil[3] = ';';
    EXPECT_EQ(Dispatch(Request(0xB2, 6, evil)), -1);
    EXPECT_EQ(Reply().code, 0xD5);
    EXPECT_THAT(store->GetKyvLoraParameters().m_sendIpPublic, Not(HasSubstr(";")));
    // A text longer than the packet.
    Bytes longText = scan;
    // A prefix of 0x40, that is 64, announces more text than the packet holds, so the request is
    // refused.
    longText[0] = 0x40;
    EXPECT_EQ(Dispatch(Request(0xB2, 9, longText)), -1);

    // Sub-code 24 stores close mode 2 and writes it to the system config as Close2640Mode.
    EXPECT_EQ(Dispatch(Request(0xB2, 24, {0x02, 0, 0, 0})), 0);
    EXPECT_EQ(store->GetConfigOpenOrClose2640Mode(), 2);
    EXPECT_THAT(m_board.ReadFile("/etc/config/system"), HasSubstr(UciLine("Close2640Mode", "2")));
}

TEST_F(ClassicDispatchTest, AutoOrNormalModeSetsTheVersionOnlyInNormalMode)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    Bytes payload(13, 0);
    payload[6] = 0;  // byte 18: mode
    payload[7] = 20; // byte 19: version
    // Mode 0 at byte 18 leaves the version at 18. With mode 1, the 20 at byte 19 is adopted and
    // persisted.
    EXPECT_EQ(Dispatch(Request(0xB2, 25, payload)), 0);
    EXPECT_EQ(CConfigProtocol::SendProtocolVersion(), 18u);
    payload[6] = 1;
    EXPECT_EQ(Dispatch(Request(0xB2, 25, payload)), 0);
    EXPECT_EQ(store->GetAutoOrNormalMode(), 1);
    EXPECT_EQ(CConfigProtocol::SendProtocolVersion(), 20u);
    EXPECT_THAT(m_board.ReadFile("/etc/config/system"), HasSubstr(UciLine("ApSendProtocolVersion", "20")));
    // Mode 0 is restored so that later tests start from the stored default.
    CaptureOutput([&] {
        store->SetAutoOrNormalMode(0);
        store->ConfirmAutoOrNormalMode();
    });
}

// The new form moves the payload to byte 18; the gate's fields stand where
// its own form puts them.
TEST_F(ClassicDispatchTest, NewFormAndGateOffsets)
{
    UseSendProtocol(19);
    // In the new form the same on/off command gets a 26-byte reply and queues the same frame as in
    // the classic form.
    EXPECT_EQ(Dispatch(Request(0xB2, 11, Padded({0x05}, 8))), 0);
    EXPECT_EQ(m_reply.size(), 26u);
    EXPECT_EQ(Reply().subCode, 0);
    ExpectRecord(41, {{0x67, 0x47, 0x05, 0xB3}});

    UseModule(0x62, 0x52);
    const Bytes host = {'g', '.', 'e', 'x'};
    Bytes gate = {static_cast<unsigned char>(host.size())};
    gate.insert(gate.end(), host.begin(), host.end());
    // port, period, RSSI, scan-2 period, scan mode, skipped, socket, scan mode 2
    gate.insert(gate.end(), {0x27, 0x11, 0x00, 0x0A, 0xB0, 0x00, 0x3C, 0x03, 0x00, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0});
    // The gate's host "g.ex" is four bytes long and is followed by port 0x2711, which is 10001.
    // The request queues 66 62 03 CB under kind 44 and stores scan mode 2 as 2.
    EXPECT_EQ(Dispatch(Request(0xB2, 7, gate)), 0);
    EXPECT_EQ(m_reply.size(), 20u); // classic for gates
    ExpectRecord(44, {{0x66, 0x62, 0x03, 0xCB}});
    const CParameterKyvLora set = CParametersConfig::GetInstance()->GetKyvLoraParameters();
    EXPECT_EQ(set.m_sendIpPublic, "g.ex");
    EXPECT_EQ(set.m_sendPortPublic, 10001);
    EXPECT_EQ(set.m_velkV2Scanmode2, 2);
}

} // namespace
