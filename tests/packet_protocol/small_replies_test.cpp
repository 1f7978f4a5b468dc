// The codec object and its small replies: MAC, module versions, numbers,
// node parameters, the RSSI decoders.
#include "packet_fixture.h"

#include <cstring>

using namespace packettest;

namespace {

// Init copies the six MAC bytes and builds their upper-case hex text. A second Init replaces both.
TEST(PacketCodec, InitKeepsTheMacAndItsText)
{
    CPacketProtocolKyvLora codec;
    const Bytes first = Hex("00 1A 2B 3C 4D 5E");
    EXPECT_EQ(codec.Init(Chars(first)), 0);
    EXPECT_EQ(Bytes(codec.Mac(), codec.Mac() + 6), first);
    EXPECT_EQ(codec.MacText(), "001A2B3C4D5E");
    const Bytes second = Hex("A0 B1 C2 D3 E4 F5");
    EXPECT_EQ(codec.Init(Chars(second)), 0);
    EXPECT_EQ(codec.MacText(), "A0B1C2D3E4F5");
}

struct SVersionCase
{
    const char* reply;
    bool newForm;
    int result;
    const char* version; // what is written, "" for nothing
    const char* log;     // a piece of the console output, "" for none
};

TEST(PacketCodec, VersionRepliesGoldenTable)
{
    // Old form: 89 53, three version bytes, then the 8-bit sum of all bytes before it
    // (89+53+41+53+02 = 0x172, kept as 72). The new form takes five or six version bytes (8 or 9
    // bytes in all) and pads a five-byte version with 00. The header bytes are logged
    // sign-extended, so 88 prints as ffffff88.
    const SVersionCase cases[] = {
        {"89 53 41 53 02 72", false, 0, "41 53 02", ""},
        // Check byte: the 8-bit sum, nothing else.
        {"89 53 41 53 02 73", false, -1, "", ""},
        {"89 53 41 53 02 00", false, -1, "", ""},
        {"88 53 41 53 02 71", false, -1, "", "HandleKyvLoraVersion length false or header false! len = 6, header1 = ffffff88, header2 = 53"},
        {"89 53 41 53 02 72 00", false, -1, "", "HandleKyvLoraVersion length false or header false! len = 7"},
        {"89 53 11 22 33 44 55 DB", true, 0, "11 22 33 44 55 00", ""},
        {"89 53 45 31 15 01 01 02 6B", true, 0, "45 31 15 01 01 02", ""},
        {"89 53 45 31 15 01 01 02 6C", true, -1, "", ""},
        {"89 53 11 22 33 44 55 DC", true, -1, "", ""},
        {"89 53 11 22 33 44 55", true, -1, "", "HandleKyvLoraVersionNew length false or header false! len = 7"},
        {"89 54 11 22 33 44 55 DC", true, -1, "", "HandleKyvLoraVersionNew length false or header false! len = 8, header1 = ffffff89, header2 = 54"},
    };
    CPacketProtocolKyvLora codec;
    for (const SVersionCase& c : cases)
    {
        SCOPED_TRACE(c.reply);
        const Bytes reply = Hex(c.reply);
        char version[6];
        // The buffer is filled with 0x7E so a failed reply can be seen to leave every byte alone.
        std::memset(version, 0x7E, sizeof(version));
        LogCapture log;
        const int result = c.newForm ? codec.HandleKyvLoraVersionNew(Chars(reply), Length(reply), version)
                                     : codec.HandleKyvLoraVersion(Chars(reply), Length(reply), version);
        EXPECT_EQ(result, c.result);
        const Bytes expected = Hex(c.version);
        // The test compares as many bytes as expected, or all six when nothing should be written.
        const Bytes written(version, version + (expected.empty() ? 6 : expected.size()));
        EXPECT_EQ(written, expected.empty() ? Bytes(6, 0x7E) : expected);
        if (*c.log != '\0')
        {
            EXPECT_TRUE(log.Has(c.log)) << log.Text();
        }
        else
        {
            // A wrong check byte fails silently. Only length or header failures log.
            EXPECT_EQ(log.Text(), "");
        }
    }
}

TEST(PacketCodec, NumberReplyIsTheSignedValueOfAnEqualPair)
{
    // A reply is two equal bytes, the first read as a signed char: 80 gives -128 and FF gives -1.
    // Any other length, or an unequal pair, returns -1 and leaves number at 77.
    const struct
    {
        const char* reply;
        int result;
        int number;
    } cases[] = {
        {"80 80", 0, -128}, {"05 05", 0, 5}, {"00 00", 0, 0}, {"FF FF", 0, -1},
        // The check byte is the sum of the byte before it: equality.
        {"05 06", -1, 77}, {"00 01", -1, 77}, {"05 05 05", -1, 77}, {"05", -1, 77},
    };
    CPacketProtocolKyvLora codec;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reply);
        const Bytes reply = Hex(c.reply);
        int number = 77;
        LogCapture log;
        EXPECT_EQ(codec.HandleKyvLoraNumber(Chars(reply), Length(reply), number), c.result);
        EXPECT_EQ(number, c.number);
        // Only a wrong length logs; an unequal pair of the right length fails without a line.
        EXPECT_EQ(log.Has("HandleKyvLoraNumber length false or header false!"), reply.size() != 2);
    }
}

TEST(PacketCodec, NodeParametersFillTheRecordOnlyWhenWholeAndSummed)
{
    CPacketProtocolKyvLora codec;
    CNodeParas paras;
    // Max beacon count, then two big-endian pairs (00 05 = 5, 02 58 = 600), the alarm byte, the
    // LED pair (00 03 = 3), and the 8-bit sum 05+05+02+58+03 = 0x67.
    const Bytes good = Hex("05 00 05 02 58 00 00 03 67");
    ASSERT_EQ(codec.HandleKyvLoraNodeParas(Chars(good), Length(good), paras), 0);
    EXPECT_EQ(paras.m_maxIbeaconNum, 5);
    EXPECT_EQ(paras.m_activeModeFre, 5);
    EXPECT_EQ(paras.m_sleepModeFre, 600);
    EXPECT_EQ(paras.m_alarmFlag, 0);
    EXPECT_EQ(paras.m_led, 3);
    EXPECT_EQ(Bytes({paras.m_maxIbeaconNumRaw, paras.m_activeModeFreRaw[0], paras.m_activeModeFreRaw[1],
                     paras.m_sleepModeFreRaw[0], paras.m_sleepModeFreRaw[1], paras.m_alarmFlagRaw, paras.m_ledRaw[0],
                     paras.m_ledRaw[1]}),
              Hex("05 00 05 02 58 00 00 03"));

    CNodeParas signedFields;
    // One-byte fields are signed (FF gives -1), while two-byte fields are not (FF FE gives
    // 0xFFFE). The sum FF+12+34+FF+FE+FF+01+00 = 0x442 keeps 42.
    const Bytes alarm = Hex("FF 12 34 FF FE FF 01 00 42");
    ASSERT_EQ(codec.HandleKyvLoraNodeParas(Chars(alarm), Length(alarm), signedFields), 0);
    EXPECT_EQ(signedFields.m_maxIbeaconNum, -1);
    EXPECT_EQ(signedFields.m_activeModeFre, 0x1234);
    EXPECT_EQ(signedFields.m_sleepModeFre, 0xFFFE);
    EXPECT_EQ(signedFields.m_alarmFlag, -1);
    EXPECT_EQ(signedFields.m_led, 0x0100);

    CNodeParas untouched;
    untouched.m_led = 9;
    const Bytes badSum = Hex("05 00 05 02 58 00 00 03 68");
    {
        LogCapture log;
        EXPECT_EQ(codec.HandleKyvLoraNodeParas(Chars(badSum), Length(badSum), untouched), -1);
        EXPECT_EQ(log.Text(), "<ERROR>\t<Kyv Lora>\tHandleKyvLoraNodeParas checksum false!");
    }
    const Bytes shortReply = Hex("05 00 05 02 58 00 00 03");
    {
        LogCapture log;
        EXPECT_EQ(codec.HandleKyvLoraNodeParas(Chars(shortReply), Length(shortReply), untouched), -1);
        EXPECT_TRUE(log.Has("HandleKyvLoraNodeParas length false! len = 8\n"));
    }
    // Neither failure writes any field: m_led keeps the 9 set above, and m_maxIbeaconNum keeps its
    // constructed 5.
    EXPECT_EQ(untouched.m_led, 9);
    EXPECT_EQ(untouched.m_maxIbeaconNum, 5);
}

TEST(PacketCodec, RssiDecodersAndTheCallerlessHelpers)
{
    // DecodeRssi gives 2 × code − 92, so 20 gives −52 and 31 gives −30. DecodeRssiV2 gives code −
    // 93, so 0 gives −93 and 63 gives −30.
    EXPECT_EQ(CPacketProtocolKyvLora::DecodeRssi(0), -92);
    EXPECT_EQ(CPacketProtocolKyvLora::DecodeRssi(20), -52);
    EXPECT_EQ(CPacketProtocolKyvLora::DecodeRssi(31), -30);
    EXPECT_EQ(CPacketProtocolKyvLora::DecodeRssiV2(0), -93);
    EXPECT_EQ(CPacketProtocolKyvLora::DecodeRssiV2(63), -30);
    // Signed bytes: codes beyond the field wrap as the module's byte does.
    EXPECT_EQ(CPacketProtocolKyvLora::DecodeRssiV2(0x100 + 10), -83);
    // 2 × 200 − 92 = 308 does not fit a signed byte and comes back as 308 − 256 = 52.
    EXPECT_EQ(CPacketProtocolKyvLora::DecodeRssi(200), static_cast<signed char>(static_cast<unsigned char>(308)));

    EXPECT_EQ(CPacketProtocolKyvLora::DecodeBattery(0x2F), 23);
    EXPECT_EQ(CPacketProtocolKyvLora::DecodeBattery(0x31), 36);

    CPacketProtocolKyvLora codec;
    int out = 5;
    const Bytes reply = Hex("88 55 01 DE");
    LogCapture log;
    // Both the three-byte and the four-byte reply fail and leave out at 5. Only the three-byte
    // call logs the length error; the two calls log one line each.
    EXPECT_EQ(codec.HandleKyvLoraZibControl(Chars(reply), 3, out), -1);
    EXPECT_EQ(codec.HandleKyvLoraZibControl(Chars(reply), 4, out), -1);
    EXPECT_EQ(out, 5);
    EXPECT_TRUE(log.Has("HandleKyvLoraZibControl length false! len = 3\n"));
    EXPECT_EQ(log.Count("HandleKyvLoraZibControl"), 2u);
}

} // namespace
