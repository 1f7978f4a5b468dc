// The configurator codec's judgement of the master's replies to the frames
// the gateway sent: confirmed writes go pending, a confirmed save makes
// them active, the switch, scan-mode and LED replies pass on their sums.
#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "kept_state.h"
#include "support/board_root.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kyvtest {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame with the 8-bit sum of all its bytes appended.
Bytes Summed(Bytes bytes)
{
    // The sum wraps at 256 and includes every byte, a leading 0xFF too. For example {0x88, 0x6C,
    // 0x01, 0x00} gives 0x88 + 0x6C + 0x01 = 0xF5, which is appended as a fifth byte.
    uint8_t sum = 0;
    for (uint8_t b : bytes)
    {
        sum = static_cast<uint8_t>(sum + b);
    }
    bytes.push_back(sum);
    return bytes;
}

// Members are built in declaration order (board root, then the snapshot of the store's radio sets,
// then the codec) and destroyed in reverse. So the codec is gone before the kept state puts the
// sets back and deletes the module API object.
class ModuleAckTest : public ::testing::Test
{
protected:
    // Note the argument order: the reply's length comes before the request's. The cases below
    // expect 0 when the codec accepts the reply and -1 when it refuses it.
    int Ack(const Bytes& request, const Bytes& reply)
    {
        return m_codec.HandleKyvLoraAck1(reinterpret_cast<const char*>(request.data()),
                                         reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()),
                                         static_cast<int>(request.size()));
    }
    // These cases treat a two-byte 55 55 reply as the module's confirmation of a write or save. 55
    // 00 is used as the refusal.
    int Confirmed(const Bytes& request) { return Ack(request, {0x55, 0x55}); }

    // Each call copies a set out of the store. Pending copies it through ReadPending's callback,
    // so the result is a snapshot and not a live view.
    static CParameterKyvLora Active() { return CParametersConfig::GetInstance()->GetKyvLoraParameters(); }
    static CParameterKyvLora Pending()
    {
        return CParametersConfig::GetInstance()->ReadPending([](const CParameterKyvLora& set) { return set; });
    }

    BoardRoot m_board;
    // Holds copies of the active and pending sets taken before the codec exists, so whatever the
    // case confirms is undone when it ends.
    KeptModuleApiState m_kept;
    CConfigProtocol m_codec;
};

TEST_F(ModuleAckTest, ConfirmedWritesGoPendingAndTheConfirmedSaveMakesThemActive)
{
    // A copy, so later checks compare against the values from before any write.
    const CParameterKyvLora before = Active();
    // The last byte of each request is the sum of the bytes after the leading FF, for example 0x46
    // + 0x07 = 0x4D. The value byte 7 shows up later as m_loraNumber.
    EXPECT_EQ(Confirmed({0xFF, 0x46, 0x07, 0x4D}), 0);
    // With 0x01 in the third byte, the value bytes 0x00 0x0A land in m_nodeParasB as
    // m_activeModeFre 10. The table below shows that 0x03 in that byte stores nothing.
    EXPECT_EQ(Confirmed({0xFF, 0x60, 0x01, 0x06, 0x00, 0x0A, 0x01, 0x2C, 0x01, 0x00, 0x04, 0x9B}), 0);
    EXPECT_EQ(Confirmed({0xFF, 0x74, 0x00, 0x05, 0x79}), 0);
    // The value bytes 0x00 0x01 0xF4 are the 0x0001F4 later read back as m_minRptInterval.
    EXPECT_EQ(Confirmed({0xFF, 0x9E, 0x00, 0x01, 0xF4, 0x93}), 0);
    EXPECT_EQ(Confirmed({0xFF, 0x8A, 0x28, 0xB2}), 0);
    // All four writes wait in the pending set.
    EXPECT_EQ(Pending().m_loraNumber, 7);
    EXPECT_EQ(Pending().m_nodeParasB.m_activeModeFre, 10);
    EXPECT_EQ(Pending().m_gpsActiveInterval, 5);
    EXPECT_EQ(Pending().m_beaconInterval, 0x28);
    // The active set still holds the old values until a save is confirmed.
    EXPECT_EQ(Active().m_loraNumber, before.m_loraNumber);
    EXPECT_EQ(Active().m_nodeParasB.m_activeModeFre, before.m_nodeParasB.m_activeModeFre);

    // A save the module refuses confirms nothing.
    EXPECT_EQ(Ack({0xFF, 0xFF, 0xFF}, {0x55, 0x00}), -1);
    // The refused save leaves the active set as it was.
    EXPECT_EQ(Active().m_loraNumber, before.m_loraNumber);

    // FF FF FF is the save. With a 55 55 reply it moves the pending values into the active set.
    EXPECT_EQ(Confirmed({0xFF, 0xFF, 0xFF}), 0);
    EXPECT_EQ(Active().m_loraNumber, 7);
    EXPECT_EQ(Active().m_nodeParasB.m_activeModeFre, 10);
    EXPECT_EQ(Active().m_gpsActiveInterval, 5);
    EXPECT_EQ(Active().m_beaconInterval, 0x28);
    // The low-power settings are confirmed only on modules that have them.
    EXPECT_EQ(Pending().m_minRptInterval, 0x0001F4);
    EXPECT_EQ(Active().m_minRptInterval, before.m_minRptInterval);
}

// One row of requests whose confirmation must not write node parameters A or the lora number. The
// name labels the generated test, and result is the codec's expected return.
struct SNothingStored
{
    const char* name;
    Bytes request;
    int result;
    bool falseHeader; // the "false header" line is logged
};

// gtest prints a row through this in failure messages; only the name is printed, not the byte
// vector.
void PrintTo(const SNothingStored& c, std::ostream* out)
{
    *out << c.name;
}

// Deriving from ModuleAckTest gives every row its own board root, kept state and codec.
class ModuleAckNothingStored : public ModuleAckTest, public ::testing::WithParamInterface<SNothingStored>
{
};

TEST_P(ModuleAckNothingStored, LeavesThePendingSet)
{
    // The pending lora number is cast to one byte before the call. The last check compares against
    // it.
    const Bytes pendingBefore = Bytes{static_cast<uint8_t>(Pending().m_loraNumber)};
    // Stdout is captured so the codec's log line can be searched. The capture is closed by
    // GetCapturedStdout before any other capture starts.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Confirmed(GetParam().request), GetParam().result);
    const std::string out = testing::internal::GetCapturedStdout();
    // The log line must appear exactly when the row says so. The full output is printed on a
    // mismatch.
    EXPECT_EQ(out.find("HandleKyvLoraAck1 set paras false header!") != std::string::npos, GetParam().falseHeader) << out;
    const CParameterKyvLora pending = Pending();
    // A default CNodeParas gives the untouched frequency. No row may change node parameters A.
    EXPECT_EQ(pending.m_nodeParasA.m_activeModeFre, CNodeParas().m_activeModeFre);
    EXPECT_EQ(pending.m_loraNumber, pendingBefore[0]);
}

// Each row's name becomes its test name, so names must be unique identifiers. Rows returning 0
// without the log line are accepted but store nothing. The unknown register and the non-FF header
// return -1 and log the false-header line. The short node-parameter write returns -1 without it.
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleAckNothingStored,
    ::testing::Values(SNothingStored{"WhiteListEntry", {0xFF, 0x64, 0x01, 0x65}, 0, false},
                      SNothingStored{"TxPower", {0xFF, 0x84, 0x01, 0x85}, 0, false},
                      SNothingStored{"PingSlot", {0xFF, 0x90, 0x01, 0x91}, 0, false},
                      SNothingStored{"NodeParasClass3", {0xFF, 0x60, 0x03, 0x06, 0x00, 0x0A, 0x01, 0x2C, 0x01, 0x00, 0x04, 0x9D}, 0, false},
                      SNothingStored{"UnknownRegister", {0xFF, 0x48, 0x01, 0x49}, -1, true},
                      // A 55 55 answer to a frame that is no register write.
                      SNothingStored{"NotARegisterFrame", {0x66, 0x46, 0x07, 0xB3}, -1, true},
                      // A write too short for its register's value.
                      SNothingStored{"ShortNodeParas", {0xFF, 0x60, 0x00, 0x06}, -1, false}),
    [](const ::testing::TestParamInfo<SNothingStored>& info) { return info.param.name; });

// length is passed on its own as the reply's length, so it can differ from reply.size(). 2 cuts a
// three-byte reply short, and the LinkFailure row passes a negative value.
struct SReplyCase
{
    const char* name;
    Bytes request;
    Bytes reply;
    int length; // the link's result
    int result;
};

void PrintTo(const SReplyCase& c, std::ostream* out)
{
    *out << c.name;
}

class ModuleAckReplies : public ModuleAckTest, public ::testing::WithParamInterface<SReplyCase>
{
};

// The three-argument call leaves the request length to the function's default argument.
TEST_P(ModuleAckReplies, PassOnlyOnTheirSumAndStatus)
{
    const SReplyCase& c = GetParam();
    EXPECT_EQ(m_codec.HandleKyvLoraAck1(reinterpret_cast<const char*>(c.request.data()),
                                        reinterpret_cast<const char*>(c.reply.data()), c.length),
              c.result);
}

// Reply sums cover all their bytes: 0x89 + 0x54 = 0xDD, so 0xDC fails, and 0x89 + 0x55 = 0xDE.
// ScanModeRefused has a correct sum (0x88 + 0x62 + 0x00 = 0xEA) yet fails on its status byte.
// Unknown also sums correctly (0x12 + 0x34 = 0x46) and fails on its header.
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleAckReplies,
    ::testing::Values(SReplyCase{"OnOffGood", {0x67, 0x47, 0x00, 0xAE}, {0x89, 0x54, 0xDD}, 3, 0},
                      SReplyCase{"OnOffBadSum", {0x67, 0x47, 0x00, 0xAE}, {0x89, 0x54, 0xDC}, 3, -1},
                      SReplyCase{"OutGood", {0x67, 0x48, 0x00, 0xAF}, {0x89, 0x55, 0xDE}, 3, 0},
                      SReplyCase{"OutBadSum", {0x67, 0x48, 0x00, 0xAF}, {0x89, 0x55, 0xDF}, 3, -1},
                      SReplyCase{"OutShort", {0x67, 0x48, 0x00, 0xAF}, {0x89, 0x55, 0xDE}, 2, -1},
                      SReplyCase{"ScanModeTaken", {0x66, 0x62, 0x03, 0xCB}, {0x88, 0x62, 0x01, 0xEB}, 4, 0},
                      SReplyCase{"ScanModeRefused", {0x66, 0x62, 0x03, 0xCB}, {0x88, 0x62, 0x00, 0xEA}, 4, -1},
                      SReplyCase{"LinkFailure", {0x67, 0x47, 0x00, 0xAE}, {0x89, 0x54, 0xDD}, -36, -1},
                      SReplyCase{"Unknown", {0x67, 0x47, 0x00, 0xAE}, {0x12, 0x34, 0x46}, 3, -1}),
    [](const ::testing::TestParamInfo<SReplyCase>& info) { return info.param.name; });

TEST_F(ModuleAckTest, LedReplyStoresTheRequestedSettingOnItsSum)
{
    // The right sum is 0x88 + 0x5B = 0xE3. 0xE4 is refused and the LED setting stays 0.
    EXPECT_EQ(Ack({0x66, 0x6B, 0x01, 0xD2}, {0x88, 0x5B, 0xE4}), -1);
    EXPECT_EQ(Active().m_alarmLedControl, 0);
    // With the right sum, the request's value byte 0x01 becomes m_alarmLedControl.
    EXPECT_EQ(Ack({0x66, 0x6B, 0x01, 0xD2}, {0x88, 0x5B, 0xE3}), 0);
    EXPECT_EQ(Active().m_alarmLedControl, 1);
}

// Module kinds come from the codec's copy of the versions.
void StoreModuleVersion(CConfigProtocol& codec, Bytes version)
{
    // Pads to the six bytes the store takes; {0x95, 0x01, 0x15, 0x01} becomes 95 01 15 01 00 00.
    // InitVersion then refreshes the codec's copy, which must follow the store write.
    version.resize(6, 0);
    CParametersConfig::GetInstance()->SetSoftWareVersionNew(version.data());
    codec.InitVersion();
}

TEST_F(ModuleAckTest, WearableSaveConfirmsItsShorterListOnly)
{
    StoreModuleVersion(m_codec, {0x95, 0x01, 0x15, 0x01});
    // Both values are confirmed, but only 0x22 reaches the active set after the save.
    EXPECT_EQ(Confirmed({0xFF, 0x5E, 0x22, 0x80}), 0);
    EXPECT_EQ(Confirmed({0xFF, 0x5C, 0x11, 0x6D}), 0);
    // The value byte 0x0A here becomes m_orvaKimbleNodeParasB.m_sendPeriod 10 once saved.
    EXPECT_EQ(Confirmed({0xFF, 0x7C, 0x01, 0x01, 0x0A, 0x00, 0x02, 0x05, 0x8F}), 0);
    EXPECT_EQ(Confirmed({0xFF, 0xFF, 0xFF}), 0);
    EXPECT_EQ(Active().m_cellNumLow, 0x22);
    EXPECT_EQ(Active().m_orvaKimbleNodeParasB.m_sendPeriod, 10);
    // The cell number high byte is left pending on wearable modules.
    EXPECT_EQ(Pending().m_cellNumHigh, 0x11);
    EXPECT_EQ(Active().m_cellNumHigh, CParameterKyvLora().m_cellNumHigh);
}

TEST_F(ModuleAckTest, AoAModulesKeepTheIntervalRegisterAsTheAoAInterval)
{
    StoreModuleVersion(m_codec, {0x45, 0x45, 0x15, 0x01, 0x02});
    // The interval write from the first case. On this module kind the save puts its 5 into
    // m_aoaInterval and leaves m_gpsActiveInterval at its default.
    EXPECT_EQ(Confirmed({0xFF, 0x74, 0x00, 0x05, 0x79}), 0);
    EXPECT_EQ(Confirmed({0xFF, 0x9E, 0x00, 0x01, 0xF4, 0x93}), 0);
    EXPECT_EQ(Confirmed({0xFF, 0xFF, 0xFF}), 0);
    EXPECT_EQ(Active().m_aoaInterval, 5);
    EXPECT_EQ(Active().m_gpsActiveInterval, CParameterKyvLora().m_gpsActiveInterval);
    // A module with the low-power settings has them confirmed too.
    EXPECT_EQ(Active().m_minRptInterval, 0x0001F4);
}

// The status reply: the frame the servers get, by module and packet form.
class StatusForwarding : public ModuleAckTest
{
protected:
    // Byte 2 holds the total length. Positions 3 to total-2 get 0xA0 ^ i so each is distinct, and
    // the all-byte sum comes last. For total 26 there are 22 filler bytes: 3 + 22 + 1 = 26.
    static Bytes StatusReply(size_t total)
    {
        Bytes reply{0x88, 0x6D, static_cast<uint8_t>(total)};
        for (size_t i = 3; i + 1 < total; ++i)
        {
            reply.push_back(static_cast<uint8_t>(0xA0 ^ i));
        }
        uint8_t sum = 0;
        for (uint8_t b : reply)
        {
            sum = static_cast<uint8_t>(sum + b);
        }
        reply.push_back(sum);
        return reply;
    }
    // The frames queued for the servers since the last call.
    static std::vector<Bytes> Sent()
    {
        // GetFrontSend hands over a new[] buffer and its length, and the loop ends on a negative
        // length. Each buffer is copied, then freed with delete[].
        std::vector<Bytes> frames;
        char* frame = nullptr;
        for (int length; (length = CAsynchronousSendQueue::GetInstance()->GetFrontSend(frame)) >= 0;)
        {
            frames.emplace_back(frame, frame + length);
            delete[] frame;
        }
        return frames;
    }
    // The version is set and then confirmed, the same pair the downlink cases use for the channel
    // count.
    static void SetSendProtocolVersion(int version)
    {
        CParametersConfig::GetInstance()->SetApSendProtocolVersion(static_cast<signed char>(version));
        CParametersConfig::GetInstance()->ConfirmApSendProtocolVersion();
    }
};

TEST_F(StatusForwarding, AWrongSumSendsNothing)
{
    StoreModuleVersion(m_codec, {0x41, 0x53, 0x15, 0x01});
    Bytes reply = StatusReply(64);
    // Flipping the sum's low bit makes it wrong by one.
    reply.back() ^= 1;
    // The request's sum is 0x66 + 0x6D = 0xD3.
    EXPECT_EQ(Ack({0x66, 0x6D, 0xD3}, reply), -1);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(StatusForwarding, ShortStatusModulesSendTheClassicFrameWhateverTheVersion)
{
    // Init gives the codec this MAC. The expected frame carries it in bytes 2 to 7.
    const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    m_codec.Init(mac);
    SetSendProtocolVersion(21);
    StoreModuleVersion(m_codec, {0x31, 0x53, 0x15, 0x01});
    const Bytes reply = StatusReply(26);
    ASSERT_EQ(Ack({0x66, 0x6D, 0xD3}, reply), 0);
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The expected frame is the fixed head with the MAC, then reply bytes 2 to 24 (the length byte
    // and the 22 filler bytes, without header and sum), then one zero byte.
    Bytes expected{0x49, 0x26, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0xDA, 0x00, 0x00, 0x18};
    expected.insert(expected.end(), reply.begin() + 2, reply.begin() + 25);
    expected.push_back(0x00);
    EXPECT_EQ(sent[0], expected);
}

TEST_F(StatusForwarding, FramedRunMessageCarriesTheRecordAndTheGatewaysCounts)
{
    SetSendProtocolVersion(21);
    // Software version 5.1: the plain framed form (the MAC form needs 21.1).
    StoreModuleVersion(m_codec, {0x41, 0x53, 0x05, 0x01});
    // The flag 3 must show in the record in place of the module's own byte.
    CParametersConfig::GetInstance()->SetSystemRestartFlag(3);
    const Bytes reply = StatusReply(64);
    ASSERT_EQ(Ack({0x66, 0x6D, 0xD3}, reply), 0);
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& frame = sent[0];
    // Plain form, no 4G: 19 head, code 04 00 01, net and 00, 01 00 L-2, record.
    ASSERT_EQ(frame.size(), 23u + reply.size());
    EXPECT_EQ(frame[0], 0x19);
    EXPECT_EQ(Bytes(frame.begin() + 19, frame.begin() + 22), (Bytes{0x04, 0x00, 0x01}));
    EXPECT_EQ(Bytes(frame.begin() + 24, frame.begin() + 27), (Bytes{0x01, 0x00, 62}));
    // The record is reply bytes 3 to 62, with the two header bytes, the length byte and the sum
    // dropped: 64 − 4 = 60.
    const Bytes record(frame.begin() + 27, frame.end());
    ASSERT_EQ(record.size(), reply.size() - 4);
    EXPECT_EQ(record[0], reply[3]);
    EXPECT_EQ(record[57], 3); // the restart flag replaces the module's byte
    EXPECT_EQ(record[58], reply[61]);
    // The on/off flag is read from reply byte 20, which is record byte 17.
    EXPECT_EQ(Active().m_onOffFlag, static_cast<int8_t>(reply[20]));
}

// The slave's replies: its own store values and kind tests, its run message
// on the pass-through queue, and the cancelled download of both modules.
TEST_F(ModuleAckTest, SlaveRepliesConfirmTheSlavesValues)
{
    // The same argument order as Ack, sent to the slave's handler.
    auto slave = [this](const Bytes& request, const Bytes& reply) {
        return m_codec.HandleKyvLoraAck1Through(reinterpret_cast<const char*>(request.data()),
                                                reinterpret_cast<const char*>(reply.data()),
                                                static_cast<int>(reply.size()), static_cast<int>(request.size()));
    };
    // Hardware 0x95 is wearable for the master only: the slave takes its full list.
    StoreModuleVersion(m_codec, {0x95, 0x01, 0x15, 0x01});
    const CParameterKyvLora before = Active();
    // Slave writes land in the slave's fields of the pending set and leave both m_loraNumber
    // fields alone.
    EXPECT_EQ(slave({0xFF, 0x46, 0x07, 0x4D}, {0x55, 0x55}), 0);
    EXPECT_EQ(slave({0xFF, 0x5C, 0x11, 0x6D}, {0x55, 0x55}), 0);
    EXPECT_EQ(Pending().m_loraNumberSlave, 7);
    EXPECT_EQ(Active().m_loraNumberSlave, before.m_loraNumberSlave);
    EXPECT_EQ(Active().m_loraNumber, before.m_loraNumber);
    // The slave's save moves its own values to active. The master's pending lora number is still
    // the old one.
    EXPECT_EQ(slave({0xFF, 0xFF, 0xFF}, {0x55, 0x55}), 0);
    EXPECT_EQ(Active().m_loraNumberSlave, 7);
    EXPECT_EQ(Active().m_cellNumHighSlave, 0x11);
    EXPECT_EQ(Pending().m_loraNumber, before.m_loraNumber);
    testing::internal::CaptureStdout();
    EXPECT_EQ(slave({0xFF, 0x48, 0x01, 0x49}, {0x55, 0x55}), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Slave HandleKyvLoraAck1 set paras false header!"),
              std::string::npos);
}

TEST_F(ModuleAckTest, CancelledDownloadAcknowledgesOrWaitsForTheTag)
{
    // 66 6C with the identifier at 2-5, the command at 6 and the value at 9.
    const Bytes request = Summed({0x66, 0x6C, 0x11, 0x22, 0x33, 0x44, 0x02, 0x00, 0x00, 0x07, 0x00, 0x00});
    // sent is how many frames the servers' queue must hold after the call, and line is a log line
    // that must appear.
    struct Case
    {
        const char* name;
        bool slave;
        Bytes reply;
        int result;
        size_t sent;
        const char* line;
    };
    // The unsummed slave reply ends in 0x00 where Summed would put 0xF6, so its checksum fails.
    // Status 0x03 waits for the tag and queues nothing. 0x01 and 0x02 each queue one
    // acknowledgement.
    const Case cases[] = {
        {"handled by the module", false, Summed({0x88, 0x6C, 0x01, 0x00}), 0, 1,
         "<DEBUG>\t<Configurator>\tHandleKyvLoraAck Cancel Download Command Success......"},
        {"passed on to the tag", false, Summed({0x88, 0x6C, 0x03, 0x00}), 0, 0,
         "<DEBUG>\t<Configurator>\tThis Command To ZIB\xEF\xBC\x8CWait ZIB Ack......"},
        {"slave, bad sum", true, {0x88, 0x6C, 0x02, 0x00, 0x00}, -1, 0,
         "<DEBUG>\t<Configurator>\tSlave HandleKyvLoraAck Cancel Download Command Checksum error......"},
        {"slave, handled", true, Summed({0x88, 0x6C, 0x02, 0x00}), 0, 1,
         "<DEBUG>\t<Configurator>\tSlave HandleKyvLoraAck Cancel Download Command Success......"},
    };
    // The queue starts empty so each row counts only its own frames.
    CAsynchronousSendQueue::GetInstance()->Clear();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const char* q = reinterpret_cast<const char*>(request.data());
        const char* r = reinterpret_cast<const char*>(c.reply.data());
        const int n = static_cast<int>(c.reply.size());
        const int m = static_cast<int>(request.size());
        // Slave rows go to the pass-through handler, the others to the master's.
        EXPECT_EQ(c.slave ? m_codec.HandleKyvLoraAck1Through(q, r, n, m) : m_codec.HandleKyvLoraAck1(q, r, n, m), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        size_t sent = 0;
        char* frame = nullptr;
        // Every queued frame is taken, freed and checked, and sent counts them.
        for (int length; (length = CAsynchronousSendQueue::GetInstance()->GetFrontSend(frame)) >= 0; ++sent)
        {
            // The identifier 00 00 and request bytes 2-5, then the value.
            const Bytes ack(frame, frame + length);
            delete[] frame;
            ASSERT_GE(ack.size(), 19u);
            // A 20-byte frame carries the identifier at offset 12, others at 18. The seven bytes
            // are 00 00, request bytes 2 to 5, and the value 0x07 from request byte 9.
            const size_t at = ack.size() == 20 ? 12 : 18;
            EXPECT_EQ(Bytes(ack.begin() + static_cast<long>(at), ack.begin() + static_cast<long>(at) + 7),
                      (Bytes{0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x07}));
        }
        EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(StatusForwarding, SlaveRunMessageGoesOnThePassThroughQueue)
{
    SetSendProtocolVersion(21);
    StoreModuleVersion(m_codec, {0x41, 0x53, 0x05, 0x01});
    CAsynchronousSendQueue::GetInstance()->Clear();
    const Bytes reply = StatusReply(64);
    // The temporary request vector lives until the end of the full expression, so its data pointer
    // stays valid for the call.
    ASSERT_EQ(m_codec.HandleKyvLoraAck1Through(reinterpret_cast<const char*>(Bytes{0x66, 0x6D, 0xD3}.data()),
                                               reinterpret_cast<const char*>(reply.data()),
                                               static_cast<int>(reply.size()), 3),
              0);
    // A slave run message goes on neither the servers' queue nor anywhere Sent reads.
    EXPECT_TRUE(Sent().empty());
    char* frame = nullptr;
    const int length = CAsynchronousSendQueue::GetInstance()->GetFrontSendThrough(frame);
    ASSERT_EQ(length, static_cast<int>(23 + reply.size()));
    const Bytes message(frame, frame + length);
    delete[] frame;
    // Module byte 1; the record as the module sent it, no gateway counts.
    EXPECT_EQ(Bytes(message.begin() + 24, message.begin() + 27), (Bytes{0x01, 0x01, 62}));
    // Unlike the master's record, this one is reply bytes 3 to 62 unchanged, with no restart-flag
    // byte put in.
    EXPECT_EQ(Bytes(message.begin() + 27, message.end()), Bytes(reply.begin() + 3, reply.end() - 1));
    EXPECT_EQ(Active().m_onOffFlagSlave, static_cast<int8_t>(reply[20]));
}

} // namespace
} // namespace kyvtest
