// The framed request dispatcher: direction and version checks, the replies
// of the codes it carries out itself, what responses change, and that only a
// built reply consumes a sequence number.
#include "configurator/config_protocol_fixture.h"
#include "configurator/configurator_api.h"
#include "configurator/configurator_frames.h"

#include "util/sync_timer.h"

#include <gtest/gtest.h>

namespace kyvtest {
namespace {

using namespace kyvsim::framed;

// Extends the protocol fixture with helpers that build a server frame, push it through
// UnpackageThrough and decode the reply. Each test then checks the reply bytes, the captured log
// and the store.
class FramedDispatchTest : public ConfigProtocolTest
{
protected:
    // A plain server frame (code at 19) with that direction and version.
    static Bytes Frame(uint8_t code, uint8_t direction, const Bytes& payload = {}, uint8_t version = 1)
    {
        kyvsim::Packet packet = MakeRequest(code, payload, 0, 7);
        // Direction 0 makes the frame a request and 1 a response. The refused cases below send
        // each code in the direction it does not accept.
        packet.kind = direction;
        packet.version = version;
        return kyvsim::Codec().Encode(packet);
    }

    struct Outcome
    {
        Bytes reply;
        std::string output;
    };
    // The socket key defaults to 1, which is why the expected log lines read socket_key = 1. The
    // reply buffer starts zeroed and the length starts at 0, so a frame that is not answered gives
    // an empty reply. UnpackageThrough must return 0 even for refused frames.
    Outcome Dispatch(const Bytes& frame, char key = 1)
    {
        Outcome outcome;
        char reply[CConfigProtocol::kReplyCapacity] = {};
        int length = 0;
        // UnpackageThrough takes a writable buffer, so it gets a copy and the caller's frame stays
        // as built.
        Bytes copy = frame;
        outcome.output = CaptureOutput([&] {
            EXPECT_EQ(m_protocol->UnpackageThrough(reinterpret_cast<char*>(copy.data()), static_cast<int>(copy.size()),
                                                   reply, length, key),
                      0);
        });
        outcome.reply.assign(reply, reply + length);
        return outcome;
    }

    // The reply as the server reads it.
    static Reply ReadReply(const Bytes& reply)
    {
        // Any decode failure is reported with its error text, and the default Reply is returned.
        Reply out;
        std::string error;
        EXPECT_TRUE(DecodeReply(Decode(reply), out, error)) << error;
        return out;
    }
};

TEST_F(FramedDispatchTest, RefusedFramesAnswerNothingAndDrawNoNumber)
{
    struct Case
    {
        const char* name;
        Bytes frame;
        std::string line;
    };
    // The whole frame is kept so the cut case can take its first 21 bytes. With the code at offset
    // 19, that cut ends before the direction and version it needs.
    const Bytes whole = Frame(0x67, 0);
    // Each case pairs a frame with the one log line it must produce and no reply. The unknown
    // codes are logged as signed chars, so 0xF1 shows as -15.
    const Case cases[] = {
        {"heartbeat response as a request", Frame(0x03, 0),
         " <ERROR>\t<Configurator>\tIn Heart Beat GET Respond Error = 0\tsocket_key = 1\n"},
        {"request as a response", Frame(0x67, 1, {0xF0}),
         " <ERROR>\t<Configurator>\tIn Config AP AES Request Value GET Request Error = 1\tsocket_key = 1\n"},
        {"version 2", Frame(0x67, 0, {0xF0}, 2), "\tUknow prot_version = 2\n"},
        {"version 0x80", Frame(0x65, 0, {}, 0x80), "\tUknow prot_version = 128\n"},
        {"version 2, info first",
         Frame(0x64, 0, {}, 2),
         "<INFO>\t<Configurator>\t In Config Net Work Mode GET Request = 0\tsocket_key = 1\tUknow prot_version = 2\n"},
        {"code 0x50", Frame(0x50, 0), "<INFO>\t<Configurator>\t Uknow Code = 80\tsocket_key = 1\n"},
        {"code 0x68", Frame(0x68, 0), "<INFO>\t<Configurator>\t Uknow Code = 104\tsocket_key = 1\n"},
        {"code 0x71", Frame(0x71, 0), "<INFO>\t<Configurator>\t Uknow Code = 113\tsocket_key = 1\n"},
        {"code 0xF1", Frame(0xF1, 0), "<INFO>\t<Configurator>\t Uknow Code = -15\tsocket_key = 1\n"},
        {"cut before the version", Bytes(whole.begin(), whole.begin() + 21),
         "<ERROR>\t<Configurator>\tFramed frame of 21 bytes holds no code, direction and version\tsocket_key = 1\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Dispatch(c.frame);
        EXPECT_TRUE(outcome.reply.empty());
        EXPECT_EQ(outcome.output, c.line);
    }
    // None of the refused frames changed the stored AES request value. That includes the AES
    // request sent as a response with byte 0xF0.
    EXPECT_EQ(CParametersConfig::GetInstance()->GetAESKeyRequest(), 0);
    // Nothing above drew a number: the first reply carries 1, the next 2.
    const Outcome first = Dispatch(Frame(0x67, 0, {0x00}, 0));
    const Outcome second = Dispatch(Frame(0x67, 0, {0x00}, 1));
    // Versions 0 and 1 are both accepted, unlike 2 and 0x80 above. The two replies carry 1 and 2
    // because no refused frame drew a number.
    EXPECT_EQ(Decode(first.reply).sequence, 1u);
    EXPECT_EQ(Decode(second.reply).sequence, 2u);
}

// A server's address text with a line end and a forged log line in it is
// refused in one line that shows the text escaped.
TEST_F(FramedDispatchTest, ForgedAddressTextStaysInItsRefusalLine)
{
    const std::string forged = "x\n<INFO>\t<Configurator>\tFAKE-INJECTED-LINE key=00112233";
    // The payload is a one-byte length, then the text, then four more bytes.
    Bytes payload{static_cast<uint8_t>(forged.size())};
    payload.insert(payload.end(), forged.begin(), forged.end());
    payload.insert(payload.end(), {0x27, 0x1A, 0x00, 0x0A});
    const std::string before = m_board.ReadFile("/etc/config/system");

    const Outcome outcome = Dispatch(Frame(0x52, 0, payload));

    // The refusal still answers, with result 0x00 0x00. The system store file stays byte for byte
    // as it was.
    EXPECT_EQ(ReadReply(outcome.reply).result, (Bytes{0x00, 0x00}));
    EXPECT_EQ(m_board.ReadFile("/etc/config/system"), before);
    const std::string refusal = "<ERROR>\t<Configurator>\tSend destination: "
                                "\"x\\n<INFO>\\t<Configurator>\\tFAKE-INJECTED-LINE key=00112233\" is no server "
                                "address, nothing stored\n";
    // The refusal must begin its own line. It must show the text's line end and tabs as backslash
    // escapes, not as real ones.
    EXPECT_NE(outcome.output.find("\n" + refusal), std::string::npos) << outcome.output;
    size_t lines = 0;
    // Counts every occurrence of FAKE in the output. Exactly one means the forged text shows up
    // only inside the escaped refusal, never as a log line of its own.
    for (size_t at = outcome.output.find("FAKE"); at != std::string::npos; at = outcome.output.find("FAKE", at + 1))
    {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << outcome.output;
}

TEST_F(FramedDispatchTest, AesValueSwitchesTheStateOfItsOwnReply)
{
    const Outcome on = Dispatch(Frame(0x67, 0, {0xF0}));
    // The whole reply is pinned, including sequence 1 in bytes 9 to 16. Byte 2 is the state this
    // test switches: 0x02 after value 0xF0.
    EXPECT_EQ(on.reply, (Bytes{0x19, 0x18, 0x02, 0, 0, 0, 0, 0x49, 0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0x80, 0x00, 0x67,
                               0x01, 0x01}));
    EXPECT_EQ(on.output, "<INFO>\t<Configurator>\t In Config AP AES Request Value GET Request = 0\tsocket_key = "
                         "1\tprot_version = 1\n<INFO>\t<Configurator>\tSetAESEncryptEnableValue: 2\n");
    EXPECT_NE(m_board.ReadFile("/etc/config/system").find(UciLine("AESEncryptEnableValue", "2")), std::string::npos);
    const Outcome off = Dispatch(Frame(0x67, 0, {0x00}));
    // Value 0x00 clears byte 2 of the reply and leaves the stored AES request at 0.
    EXPECT_EQ(off.reply[2], 0);
    EXPECT_EQ(CParametersConfig::GetInstance()->GetAESKeyRequest(), 0);
    // A request without its byte changes nothing and is not answered.
    EXPECT_TRUE(Dispatch(Frame(0x67, 0)).reply.empty());
}

TEST_F(FramedDispatchTest, SelectProtocolStoresModeWithFinalReply)
{
    struct Case
    {
        Bytes payload;
        int mode; // -1: untouched
    };
    // Payload 0 and 1 are stored as that mode and answered. Payload 2 and an empty payload leave
    // the mode untouched and get no reply.
    const Case cases[] = {{{0x00}, 0}, {{0x01}, 1}, {{0x02}, -1}, {{}, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        // Value 7 marks the mode before each case, so an untouched mode reads back as 7. The
        // captured output of the setter is dropped.
        CaptureOutput([] { CParametersConfig::GetInstance()->SetNetConnectMode(7); });
        const Outcome outcome = Dispatch(Frame(0x70, 0, c.payload));
        int mode = 0;
        CParametersConfig::GetInstance()->GetNetConnectMode(mode);
        EXPECT_EQ(mode, c.mode < 0 ? 7 : c.mode);
        if (c.mode < 0)
        {
            EXPECT_TRUE(outcome.reply.empty());
            continue;
        }
        const Reply reply = ReadReply(outcome.reply);
        EXPECT_EQ(reply.code, 0x70);
        EXPECT_EQ(reply.direction, 2);
        // 0x01 0x00 is the same result the 4G success case gets below. The refusals get 0x00 0x00.
        EXPECT_EQ(reply.result, (Bytes{0x01, 0x00}));
    }
}

TEST_F(FramedDispatchTest, RebootRepliesThenRunsReboot)
{
    const Outcome outcome = Dispatch(Frame(0x65, 0));
    // The plain reply to the reboot request is 24 bytes long. Its last five bytes start with the
    // code 0x65.
    ASSERT_EQ(outcome.reply.size(), 24u);
    EXPECT_EQ(Bytes(outcome.reply.end() - 5, outcome.reply.end()), (Bytes{0x65, 0x01, 0x01, 0x01, 0x00}));
    EXPECT_NE(outcome.output.find("<INFO>\t<Configurator>\tReboot AP Success!\n"), std::string::npos);
    // The only board call recorded for the request is reboot.
    EXPECT_EQ(m_board.Calls(), std::vector<std::string>{"reboot"});
}

TEST_F(FramedDispatchTest, NetWorkModeWithout4GFails)
{
    const Outcome outcome = Dispatch(Frame(0x64, 0, {0x01, 0x02}));
    EXPECT_EQ(ReadReply(outcome.reply).result, (Bytes{0x00, 0x00}));
    EXPECT_NE(outcome.output.find("\nHandle Net Work Mode Not support 4G so Config Failed\n\tHandle Net Work Mode "
                                  "Length Error, ret = -1\n"),
              std::string::npos);
    // With 4G the request is carried out.
    CParametersConfig::GetInstance()->EditActive([](CParameterKyvLora& set) {
        // Both 4G fields of the active set are raised before the same payload is sent again.
        set.m_isSupport4G = 1;
        set.m_isSupport4GRaw = 1;
    });
    const Outcome with4G = Dispatch(Frame(0x64, 0, {0x01, 0x02}));
    EXPECT_EQ(ReadReply(with4G.reply).result, (Bytes{0x01, 0x00}));
    EXPECT_NE(with4G.output.find("<INFO>\t<Configurator>\tConfig Net Work Mode Success!"), std::string::npos);
}

TEST_F(FramedDispatchTest, RepliesOfTheMacFormCarryTheMac)
{
    UseSoftwareVersion(kMacFormVersion);
    // InitVersion makes the protocol object read the new version; without it the reply would keep
    // the plain form.
    m_protocol->InitVersion();
    const Outcome outcome = Dispatch(Frame(0x65, 0));
    // The plain AES reply above has 0x80 at byte 17 and its code at byte 19. In the MAC form byte
    // 17 is 0xA0, eight bytes sit at 19 to 26 and the code moves to 27. So the reboot reply grows
    // from 24 to 32 bytes.
    ASSERT_EQ(outcome.reply.size(), 32u);
    EXPECT_EQ(outcome.reply[17], 0xA0);
    EXPECT_EQ(Bytes(outcome.reply.begin() + 19, outcome.reply.begin() + 27),
              (Bytes{0x02, 0x4B, 0x59, 0x56, 0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(outcome.reply[27], 0x65);
}

TEST_F(FramedDispatchTest, ResponsesSetKeysAndAliveFlagsOnlyWhenWhole)
{
    const kyvsim::Key key = kyvsim::KeyFromText("Slot two key 002");
    Bytes payload(3, 0);
    payload.insert(payload.end(), key.begin(), key.end());
    // The payload is three zero bytes and then the 16-byte key, sent as a response on socket key
    // 2. It stores the key in slot 2 and is not answered.
    const Outcome stored = Dispatch(Frame(0x02, 1, payload), 2);
    EXPECT_TRUE(stored.reply.empty());
    unsigned char held[16];
    CParametersConfig::GetInstance()->GetAESKey(held, 2);
    EXPECT_EQ(Bytes(held, held + 16), Bytes(key.begin(), key.end()));
    // The key must not appear in the log as hex.
    EXPECT_EQ(stored.output.find(kyvsim::Hex(key.data(), key.size())), std::string::npos);
    // One byte short: no key.
    payload.pop_back();
    // Dropping the last byte and changing the new last one leaves a 15-byte key. If the short key
    // were stored, the check would no longer match the slot.
    payload.back() = 0x55;
    Dispatch(Frame(0x02, 1, payload), 2);
    CParametersConfig::GetInstance()->GetAESKey(held, 2);
    EXPECT_EQ(Bytes(held, held + 16), Bytes(key.begin(), key.end()));

    CConfiguratorApi* service = CConfiguratorApi::GetInstance();
    service->m_inner_heart_alive = 0;
    service->m_data_heart_alive = 0;
    // A heartbeat response on socket key 2 raises only m_inner_heart_alive.
    EXPECT_TRUE(Dispatch(Frame(0x03, 1), 2).reply.empty());
    EXPECT_EQ(service->m_inner_heart_alive, 1);
    EXPECT_EQ(service->m_data_heart_alive, 0);
    // Socket key 4 does not raise m_data_heart_alive with this empty payload either.
    Dispatch(Frame(0x03, 1), 4);
    EXPECT_EQ(service->m_data_heart_alive, 0);
}

TEST_F(FramedDispatchTest, RunMessageResponsePassesTheTime)
{
    // The expected record carries these six time bytes at offsets 2 to 7.
    const Bytes time = {0x00, 0x00, 0x01, 0x8C, 0x2A, 0x3B};
    const Bytes record = {0x67, 0xA3, 0x00, 0x00, 0x01, 0x8C, 0x2A, 0x3B, 0xFC};
    CParametersConfig* config = CParametersConfig::GetInstance();
    CConfiguratorApi* service = CConfiguratorApi::GetInstance();

    // Neither module's run message went out: only the alive flag.
    service->m_outer_run_message_alive = 0;
    // With no run message marked as sent, the response only raises the alive flag and queues no
    // record.
    Dispatch(Frame(0x04, 1, time));
    EXPECT_EQ(service->m_outer_run_message_alive, 1);
    EXPECT_TRUE(TakeRecords(false).empty());

    // The master's: a time record, and the clocks the first time.
    config->SetRunMesegeInfo(0, 5);
    // Marking the master's run message makes the next response queue one record of kind 64 for the
    // master.
    Dispatch(Frame(0x04, 1, time));
    std::vector<QueuedRecord> master = TakeRecords(false);
    ASSERT_EQ(master.size(), 1u);
    EXPECT_EQ(master[0].kind, 64);
    EXPECT_EQ(master[0].master, std::vector<Bytes>{record});
    // The stamp is the value of the six time bytes. The clock must land at or after it and less
    // than 60000 past it.
    const uint64_t stamp = 0x00018C2A3Bull;
    EXPECT_GE(CSyncTimer::GetInstance()->GetCurrentTimeStamp(), stamp);
    EXPECT_LT(CSyncTimer::GetInstance()->GetCurrentTimeStamp(), stamp + 60000);
    // Later ones leave the clocks alone; the slave gets its record too, when
    // it is served.
    CSyncTimer::GetInstance()->SetTimeStamp(5);
    // The clock is set to 5 first, so a clock still below the stamp after this response shows the
    // time was not applied again.
    ServeSlave(true);
    config->SetRunMesegeInfo(0, 5);
    config->SetRunMesegeInfo(1, 5);
    Dispatch(Frame(0x04, 1, time));
    EXPECT_LT(CSyncTimer::GetInstance()->GetCurrentTimeStamp(), stamp);
    EXPECT_EQ(TakeRecords(false).size(), 1u);
    std::vector<QueuedRecord> slave = TakeRecords(true);
    ASSERT_EQ(slave.size(), 1u);
    EXPECT_EQ(slave[0].slave, std::vector<Bytes>{record});
    ServeSlave(false);
    config->SetRunMesegeInfo(0, 5);
    config->SetRunMesegeInfo(1, 5);
    // With the slave not served, the master's record is still queued. The slave's record is
    // dropped with a warning.
    const std::string refused = Dispatch(Frame(0x04, 1, time)).output;
    EXPECT_EQ(TakeRecords(false).size(), 1u);
    EXPECT_TRUE(TakeRecords(true).empty());
    EXPECT_NE(refused.find("<WARN>\t<Configurator>\tSlave module not served: record of kind 64 dropped\n"),
              std::string::npos);
    // A response cut before its time: no record, markers kept.
    config->SetRunMesegeInfo(0, 5);
    // A response one byte short of its time queues no record. The master marker then reads 0.
    Dispatch(Frame(0x04, 1, Bytes(time.begin(), time.end() - 1)));
    EXPECT_TRUE(TakeRecords(false).empty());
    unsigned char marker = 0;
    unsigned char value = 0;
    unsigned char slaveMarker = 0;
    unsigned char slaveValue = 0;
    config->GetRunMesegeInfo(&marker, &value, &slaveMarker, &slaveValue);
    EXPECT_EQ(marker, 0);
}

// The receive path decrypts every frame but a full-size boot-loader response.
TEST_F(FramedDispatchTest, FullSizeBootloaderResponseStaysEncrypted)
{
    CConfiguratorApi* service = CConfiguratorApi::GetInstance();
    for (size_t size : {size_t(1024), size_t(1023)})
    {
        SCOPED_TRACE(size);
        // Frame adds 22 bytes around the payload, so the two frames are 1024 and 1023 bytes long.
        Bytes frame = Frame(0x05, 1, Bytes(size - 22, 0x5A));
        // Byte 2 is the state byte, as in the AES replies, and 2 marks the frame as encrypted.
        frame[2] = 2; // encrypted, as far as the state byte says
        std::vector<unsigned char> reply;
        const std::string output = CaptureOutput([&] { EXPECT_FALSE(service->PrepareReply(1, frame, reply)); });
        // Only the 1024-byte frame skips decryption; at 1023 bytes the frame is decrypted.
        // PrepareReply returns false for both.
        const bool untouched = size == 1024;
        EXPECT_EQ(output.find("In Receive After Bootloader datas with no need for decrypt") != std::string::npos,
                  untouched);
        EXPECT_EQ(output.find("In Receive After Decrypt len = ") != std::string::npos, !untouched);
    }
}

} // namespace
} // namespace kyvtest
