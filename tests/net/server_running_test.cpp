// The running message and its acknowledgement, which carries the server time
// to the clocks and to each radio module whose run message went out.
#include "net/server_fixture.h"

#include "kyv_lora/firmware/fool_proof_tool.h"
#include "support/board_root.h"
#include "util/sync_timer.h"

using kyvsim::Bytes;
using kyvtest::ServerProtocolTest;

namespace {

// A run message frame of `size` bytes: 88 6D, length byte, data, sum.
Bytes RunFrame(size_t size, unsigned char status)
{
    // Byte 2 holds the whole frame size cut to one byte, so a 64-byte frame carries 64 there.
    Bytes frame(size);
    frame[0] = 0x88;
    frame[1] = 0x6D;
    frame[2] = static_cast<unsigned char>(size);
    // Bytes 3 up to the second-last hold their own index (byte 10 holds 10), so a test can rebuild
    // the expected frame data by slicing the frame. The loop never writes the last byte.
    for (size_t i = 3; i + 1 < size; ++i)
    {
        frame[i] = static_cast<unsigned char>(i);
    }
    // Only frames of 52 bytes or more reach index 51. Byte 20 is the module's on/off flag, which
    // packageRunningMessage confirms into the store. Byte 51 is the status that the running
    // message keeps until the acknowledgement, read back through GetRunMesegeInfo.
    if (size > 51)
    {
        frame[20] = 5;
        frame[51] = status;
    }
    return frame;
}

// Drains one of the two queues that the running acknowledgement fills: the master queue when
// `master` is true, otherwise the through queue used for the slave. Each record must be type 64
// with exactly one frame for its module. The frame is copied out and the record deleted, so the
// caller owns nothing, and an empty queue gives an empty vector.
std::vector<Bytes> TakeTimeRecords(bool master)
{
    std::vector<Bytes> records;
    CControlParas* paras = nullptr;
    CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
    // The getters return 0 while a record was taken, so the loop ends at the first nonzero result.
    while ((master ? queue->GetFrontRecvKyvLora(paras) : queue->GetFrontRecvKyvLoraThrough(paras)) == 0)
    {
        EXPECT_EQ(paras->m_type, 64);
        const std::vector<CControlParas::Frame>& frames = master ? paras->m_masterFrames : paras->m_slaveFrames;
        EXPECT_EQ(frames.size(), 1u);
        if (!frames.empty())
        {
            records.push_back(frames[0]);
        }
        delete paras;
    }
    return records;
}

} // namespace

TEST_F(ServerProtocolTest, RunningMessageCarriesTheFrameAndTheGatewayState)
{
    NetProtocol15_1_43::RunningNetState state;
    state.netInUse = 1;
    // Two-byte values show which byte lands where among the master's overwritten positions below:
    // 0x0102 becomes 0x01 then 0x02, while 0x0A0B contributes only 0x0B.
    state.resetCount = 0x0102;
    state.restartFlag = 0x0A0B;
    state.flashSize = 2;
    struct Case
    {
        const char* name;
        bool support4G;
        DeviceType module;
        size_t frameSize;
    } cases[] = {{"master 64", false, kDeviceMaster, 64}, {"slave 64", false, kDeviceSlave, 64},
                 {"master 4G", true, kDeviceMaster, 80},  {"master short", false, kDeviceMaster, 58}};
    // The 80-byte frame goes with the 4G case. The 58-byte frame is too short for the master's
    // overwritten positions, so its data must come back untouched.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        state.support4G = c.support4G;
        state.simPresent = 1;
        state.operatorCode = 3;
        state.rssi = 0x55;
        state.networkMode = 8;
        state.iccid = std::string(40, '8'); // only 32 go out
        const Bytes frame = RunFrame(c.frameSize, 0x42);
        ASSERT_EQ(m_protocol->BuildRunningMessage(state, reinterpret_cast<const char*>(frame.data()),
                                                  static_cast<int>(frame.size()), c.module),
                  0);
        // DecodeOnly reports the queue code the packet went under. Running messages go out as code
        // 4 on queue 4 with flags 0x60.
        unsigned char queueCode = 0;
        const kyvsim::Packet packet = DecodeOnly(&queueCode);
        EXPECT_EQ(queueCode, 4);
        EXPECT_EQ(packet.code, 4);
        EXPECT_EQ(packet.flags, 0x60);
        kyvsim::RunningMessage message;
        std::string error;
        ASSERT_TRUE(kyvsim::DecodeRunningMessage(packet.payload, message, error)) << error;
        EXPECT_EQ(message.netInUse, 1);
        EXPECT_EQ(message.support4G, c.support4G ? 1 : 0);
        // The SIM and signal fields are compared only in the 4G case.
        if (c.support4G)
        {
            EXPECT_EQ(message.simPresent, 1);
            EXPECT_EQ(message.operatorCode, 3);
            EXPECT_EQ(message.rssi, 0x55);
            EXPECT_EQ(message.networkMode, 8);
            EXPECT_EQ(message.iccid, std::string(32, '8'));
        }
        EXPECT_EQ(message.marker, 1);
        EXPECT_EQ(message.module, c.module == kDeviceMaster ? 0 : 1);
        // The recorded frame length is the frame size less two, so a 64-byte frame reports 62. The
        // data compared below drops the three leading bytes and the last one, which leaves 60
        // bytes for that frame.
        EXPECT_EQ(message.frameLength, c.frameSize - 2);
        Bytes expected(frame.begin() + 3, frame.end() - 1);
        // For the master, the gateway writes its own state into data positions 55, 56, 57 and 59:
        // the reset count's high and low bytes, the restart flag's low byte and the flash size.
        // The bounds check leaves the 58-byte frame, with its 54 data bytes, unchanged, and the
        // slave's data passes as framed.
        if (c.module == kDeviceMaster)
        {
            const std::pair<size_t, unsigned char> own[] = {{55, 0x01}, {56, 0x02}, {57, 0x0B}, {59, 2}};
            for (const auto& value : own)
            {
                if (value.first < expected.size())
                {
                    expected[value.first] = value.second;
                }
            }
        }
        EXPECT_EQ(message.frameData, expected);
        // The status byte waits for the acknowledgement.
        unsigned char marks[4];
        // GetRunMesegeInfo fills two pairs, the master's first and the slave's second. Each pair
        // holds the module code (0 master, 1 slave) and the status from frame byte 51, here 0x42.
        CParametersConfig::GetInstance()->GetRunMesegeInfo(&marks[0], &marks[1], &marks[2], &marks[3]);
        EXPECT_EQ(marks[c.module == kDeviceMaster ? 0 : 2], c.module == kDeviceMaster ? 0 : 1);
        EXPECT_EQ(marks[c.module == kDeviceMaster ? 1 : 3], 0x42);
    }
    // Each case builds one running message, so the shared running-and-error counter reads 4.
    EXPECT_EQ(m_protocol->sequence(NetProtocol15_1_43::kSeqRunningAndError), 4u);
}

TEST_F(ServerProtocolTest, RunningMessageRefusesFramesTooShortToRead)
{
    NetProtocol15_1_43::RunningNetState state;
    // A 51-byte frame ends at index 50, so the status byte at 51 is absent and the build fails
    // with -1. A null frame with a plausible length fails the same way, and neither queues
    // anything.
    const Bytes frame = RunFrame(51, 1);
    EXPECT_EQ(m_protocol->BuildRunningMessage(state, reinterpret_cast<const char*>(frame.data()), 51, kDeviceMaster),
              -1);
    EXPECT_EQ(m_protocol->BuildRunningMessage(state, nullptr, 64, kDeviceMaster), -1);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ServerProtocolTest, RunningAckPassesTheTimeToEachModuleAndSetsTheClockOnce)
{
    KYV_REQUIRE_SANDBOX(); // sets the system clock
    // The six time bytes, read big-endian, equal serverTime.
    const Bytes time = {0x01, 0x8C, 0x4E, 0x5F, 0x6A, 0x7B};
    const uint64_t serverTime = 0x018C4E5F6A7BULL;
    // Each served module receives this same record: two fixed lead bytes, the six time bytes
    // unchanged and one closing byte.
    const Bytes record = {0x67, 0xA3, 0x01, 0x8C, 0x4E, 0x5F, 0x6A, 0x7B, 0x29};

    // Nothing pending: nothing queued, no clock.
    EXPECT_EQ(Receive(kyvsim::MakeServerPacket(4, 1, time, 0)), 0);
    EXPECT_TRUE(TakeTimeRecords(true).empty());
    EXPECT_EQ(NetProtocol15_1_43::timeFlag(), 0);

    // A slave run message alone never sets a clock.
    CParametersConfig::GetInstance()->SetRunMesegeInfo(1, 0);
    EXPECT_EQ(Receive(kyvsim::MakeServerPacket(4, 1, time, 0)), 0);
    EXPECT_EQ(TakeTimeRecords(false), std::vector<Bytes>{record});
    EXPECT_TRUE(TakeTimeRecords(true).empty());
    EXPECT_EQ(NetProtocol15_1_43::timeFlag(), 0);

    // Master and slave: one record each, and the clocks follow the server.
    CParametersConfig::GetInstance()->SetRunMesegeInfo(0, 0);
    CParametersConfig::GetInstance()->SetRunMesegeInfo(1, 0);
    // With both modules marked, each queue gets one record and timeFlag goes to 1.
    EXPECT_EQ(Receive(kyvsim::MakeServerPacket(4, 1, time, 0)), 0);
    EXPECT_EQ(TakeTimeRecords(true), std::vector<Bytes>{record});
    EXPECT_EQ(TakeTimeRecords(false), std::vector<Bytes>{record});
    EXPECT_EQ(NetProtocol15_1_43::timeFlag(), 1);
    // The clock keeps running after it is set, so the check allows up to a minute past serverTime.
    const uint64_t synced = CSyncTimer::GetInstance()->GetCurrentTimeStamp();
    EXPECT_GE(synced, serverTime);
    EXPECT_LT(synced, serverTime + 60000);

    // The record was consumed; a later time reaches the module, not the clocks.
    EXPECT_EQ(Receive(kyvsim::MakeServerPacket(4, 1, time, 0)), 0);
    EXPECT_TRUE(TakeTimeRecords(true).empty());
    CParametersConfig::GetInstance()->SetRunMesegeInfo(0, 0);
    const Bytes later = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The later time is far ahead of serverTime. A clock still below serverTime plus a minute
    // therefore shows the clock was not set again once timeFlag is 1, even though the marked
    // master still gets its record.
    EXPECT_EQ(Receive(kyvsim::MakeServerPacket(4, 1, later, 0)), 0);
    EXPECT_EQ(TakeTimeRecords(true).size(), 1u);
    EXPECT_LT(CSyncTimer::GetInstance()->GetCurrentTimeStamp(), serverTime + 60000);
}

TEST_F(ServerProtocolTest, RunningMessageTakesTheGatewayStateFromTheStore)
{
    kyvtest::BoardRoot board;
    // The simulated kernel log reports a 32768-Kbyte flash, which the running message turns into
    // kFlash32MB at data position 59.
    board.WriteFile("/sim/dmesg", "[    0.61] m25p80 spi0.0: w25q256 (32768 Kbytes)\n");
    CParametersConfig* config = CParametersConfig::GetInstance();
    const Bytes frame = RunFrame(64, 0x42);
    ASSERT_EQ(m_protocol->packageRunningMessage(reinterpret_cast<const char*>(frame.data()),
                                                static_cast<int>(frame.size()), kDeviceMaster),
              0);
    const kyvsim::Packet packet = DecodeOnly(nullptr);
    kyvsim::RunningMessage message;
    std::string error;
    ASSERT_TRUE(kyvsim::DecodeRunningMessage(packet.payload, message, error)) << error;
    EXPECT_EQ(message.netInUse, config->GetUsingNetMode());
    EXPECT_EQ(message.support4G, config->GetIsSupport4G() == 1 ? 1 : 0);
    // Positions 55 and 56 carry the stored reset count, high byte first.
    const int resetCount = config->GetRestKyvTimes();
    EXPECT_EQ(message.frameData[55], static_cast<unsigned char>(resetCount >> 8));
    EXPECT_EQ(message.frameData[56], static_cast<unsigned char>(resetCount));
    EXPECT_EQ(message.frameData[59], FoolProofTool::kFlash32MB);
    // The module's on/off flag (frame byte 20) is confirmed into the store.
    EXPECT_EQ(config->ReadActive([](const CParameterKyvLora& set) { return set.m_onOffFlag; }), 5);
    // The flash size is read from the kernel log as the last board call of the build.
    EXPECT_EQ(board.Calls().back(), "dmesg");
}

TEST(FlashSize, KernelLogDecidesTheCode)
{
    kyvtest::BoardRoot board;
    // An 8192- or 32768-Kbyte size maps to its own code. A log listing 8192 then 32768 gives the 8
    // MB code, and any other size or an empty log gives kFlashUnknown.
    const std::pair<const char*, int> cases[] = {
        {"spi0.0: w25q64 (8192 Kbytes)\n", FoolProofTool::kFlash8MB},
        {"spi0.0: w25q256 (32768 Kbytes)\n", FoolProofTool::kFlash32MB},
        {"spi0.0: (8192 Kbytes)\nspi0.1: (32768 Kbytes)\n", FoolProofTool::kFlash8MB},
        {"spi0.0: (16384 Kbytes)\n", FoolProofTool::kFlashUnknown},
        {"", FoolProofTool::kFlashUnknown},
    };
    for (const auto& c : cases)
    {
        board.WriteFile("/sim/dmesg", c.first);
        EXPECT_EQ(FoolProofTool::GetInstance()->getFlashSize(), c.second) << c.first;
    }
}
