// The configurator codec's judgement of the master's replies to the frames
// the gateway sent: confirmed writes go pending, a confirmed save makes
// them active, the switch, scan-mode and LED replies pass on their sums.
#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "support/board_root.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kyvtest {
namespace {

using Bytes = std::vector<uint8_t>;

class ModuleAckTest : public ::testing::Test
{
protected:
    int Ack(const Bytes& request, const Bytes& reply)
    {
        return m_codec.HandleKyvLoraAck1(reinterpret_cast<const char*>(request.data()),
                                         reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()),
                                         static_cast<int>(request.size()));
    }
    int Confirmed(const Bytes& request) { return Ack(request, {0x55, 0x55}); }

    static CParameterKyvLora Active() { return CParametersConfig::GetInstance()->GetKyvLoraParameters(); }
    static CParameterKyvLora Pending()
    {
        return CParametersConfig::GetInstance()->ReadPending([](const CParameterKyvLora& set) { return set; });
    }

    BoardRoot m_board;
    CConfigProtocol m_codec;
};

TEST_F(ModuleAckTest, ConfirmedWritesGoPendingAndTheConfirmedSaveMakesThemActive)
{
    const CParameterKyvLora before = Active();
    EXPECT_EQ(Confirmed({0xFF, 0x46, 0x07, 0x4D}), 0);
    EXPECT_EQ(Confirmed({0xFF, 0x60, 0x01, 0x06, 0x00, 0x0A, 0x01, 0x2C, 0x01, 0x00, 0x04, 0x9B}), 0);
    EXPECT_EQ(Confirmed({0xFF, 0x74, 0x00, 0x05, 0x79}), 0);
    EXPECT_EQ(Confirmed({0xFF, 0x9E, 0x00, 0x01, 0xF4, 0x93}), 0);
    EXPECT_EQ(Confirmed({0xFF, 0x8A, 0x28, 0xB2}), 0);
    EXPECT_EQ(Pending().m_loraNumber, 7);
    EXPECT_EQ(Pending().m_nodeParasB.m_activeModeFre, 10);
    EXPECT_EQ(Pending().m_gpsActiveInterval, 5);
    EXPECT_EQ(Pending().m_beaconInterval, 0x28);
    EXPECT_EQ(Active().m_loraNumber, before.m_loraNumber);
    EXPECT_EQ(Active().m_nodeParasB.m_activeModeFre, before.m_nodeParasB.m_activeModeFre);

    // A save the module refuses confirms nothing.
    EXPECT_EQ(Ack({0xFF, 0xFF, 0xFF}, {0x55, 0x00}), -1);
    EXPECT_EQ(Active().m_loraNumber, before.m_loraNumber);

    EXPECT_EQ(Confirmed({0xFF, 0xFF, 0xFF}), 0);
    EXPECT_EQ(Active().m_loraNumber, 7);
    EXPECT_EQ(Active().m_nodeParasB.m_activeModeFre, 10);
    EXPECT_EQ(Active().m_gpsActiveInterval, 5);
    EXPECT_EQ(Active().m_beaconInterval, 0x28);
    // The low-power settings are confirmed only on modules that have them.
    EXPECT_EQ(Pending().m_minRptInterval, 0x0001F4);
    EXPECT_EQ(Active().m_minRptInterval, before.m_minRptInterval);
}

struct SNothingStored
{
    const char* name;
    Bytes request;
    int result;
    bool falseHeader; // the "false header" line is logged
};

void PrintTo(const SNothingStored& c, std::ostream* out)
{
    *out << c.name;
}

class ModuleAckNothingStored : public ModuleAckTest, public ::testing::WithParamInterface<SNothingStored>
{
};

TEST_P(ModuleAckNothingStored, LeavesThePendingSet)
{
    const Bytes pendingBefore = Bytes{static_cast<uint8_t>(Pending().m_loraNumber)};
    testing::internal::CaptureStdout();
    EXPECT_EQ(Confirmed(GetParam().request), GetParam().result);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("HandleKyvLoraAck1 set paras false header!") != std::string::npos, GetParam().falseHeader) << out;
    const CParameterKyvLora pending = Pending();
    EXPECT_EQ(pending.m_nodeParasA.m_activeModeFre, CNodeParas().m_activeModeFre);
    EXPECT_EQ(pending.m_loraNumber, pendingBefore[0]);
}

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

TEST_P(ModuleAckReplies, PassOnlyOnTheirSumAndStatus)
{
    const SReplyCase& c = GetParam();
    EXPECT_EQ(m_codec.HandleKyvLoraAck1(reinterpret_cast<const char*>(c.request.data()),
                                        reinterpret_cast<const char*>(c.reply.data()), c.length),
              c.result);
}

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
    EXPECT_EQ(Ack({0x66, 0x6B, 0x01, 0xD2}, {0x88, 0x5B, 0xE4}), -1);
    EXPECT_EQ(Active().m_alarmLedControl, 0);
    EXPECT_EQ(Ack({0x66, 0x6B, 0x01, 0xD2}, {0x88, 0x5B, 0xE3}), 0);
    EXPECT_EQ(Active().m_alarmLedControl, 1);
}

} // namespace
} // namespace kyvtest
