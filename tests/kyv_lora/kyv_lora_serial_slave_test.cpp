// The configurator stack's slave link against a simulated slave module.
#include "slave_link_cases.h"

namespace kyvtest {

// Runs the shared SlaveLink cases against CKyvLoraSerialSlave, named by LinkNames.
INSTANTIATE_TYPED_TEST_SUITE_P(Mode0, SlaveLink, CKyvLoraSerialSlave, LinkNames);

TEST(SlaveRequestTable, AThirdOfTheMastersPollsButForTheSlowScans)
{
    const SerialRequestTable& master = CSerialRequestTable::Master();
    const SerialRequestTable& slave = CSerialRequestTable::Slave();
    // The slave table is the master table minus exactly one row.
    EXPECT_EQ(slave.size() + 1, master.size());
    for (const SSerialRequestRow& row : slave)
    {
        const SSerialRequestRow* twin = CSerialRequestTable::Find(master, row.code);
        ASSERT_NE(twin, nullptr) << std::hex << row.code;
        // Codes 0x5553 to 0x555C except 0x5556 keep the master's poll count; the rest use a third
        // of it, with integer division.
        const bool keeps = row.code >= 0x5553 && row.code <= 0x555C && row.code != 0x5556;
        EXPECT_EQ(row.setup.pollCount, keeps ? twin->setup.pollCount : twin->setup.pollCount / 3) << std::hex << row.code;
        // Every pause and period is the master's.
        EXPECT_EQ(row.setup.pollUs, twin->setup.pollUs) << std::hex << row.code;
        // 0x67A2 is the one slave row with no pause after its write.
        EXPECT_EQ(row.setup.pauseAfterWriteUs, row.code == 0x67A2 ? 0u : twin->setup.pauseAfterWriteUs) << std::hex << row.code;
    }
    // Fixed counts pin both tables, so scaling both together still fails here.
    EXPECT_EQ(CSerialRequestTable::Find(slave, 0x5557)->setup.pollCount, 600);
    EXPECT_EQ(CSerialRequestTable::Find(slave, 0x5556)->setup.pollCount, 25);
    EXPECT_EQ(CSerialRequestTable::Find(slave, 0x9001)->setup.pollCount, 50);
    EXPECT_EQ(CSerialRequestTable::Find(slave, 0xFF47)->setup.pollCount, 5);
}

class Mode0SlaveLink : public LinkTest<CKyvLoraSerialSlave>
{
};

TEST_F(Mode0SlaveLink, ClosingSaysSoFirstAndTouchesOnlyItsOwnPort)
{
    testing::internal::CaptureStdout();
    m_link.CloseSlave();
    m_link.CloseSlave(); // nothing held: the line, and no close
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "<INFO>\t<Kyv Lora>\tSlave Serial Close...\n<INFO>\t<Kyv Lora>\tSlave Serial Close...\n");
    EXPECT_EQ(m_link.Fd(), -1);
    // Like the configurator's master link, a closed link fails at once.
    RecordWaits();
    EXPECT_EQ(Send(Request({0xFF, 0x47})), -46);
    EXPECT_TRUE(m_waits.empty());
    UsualWaits();

    testing::internal::CaptureStdout();
    // Reopening logs its start line first and runs at 115200 baud before a read succeeds again.
    ASSERT_EQ(m_link.InitSlave(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("<INFO>\t<Kyv Lora>\tInit Slave serial start..."), 0u);
    EXPECT_EQ(m_link.Baud(), 115200);
    EXPECT_EQ(Send(Request({0xFF, 0x47})), 2);
}

TEST(Mode0SlaveLinkPort, MissingDeviceLeavesTheLinkClosed)
{
    BoardRoot board;
    // A no-op sleep hook keeps the failing init from waiting; it is removed at the end.
    CBoard::SetSleepHook([](uint32_t) {});
    CKyvLoraSerialSlave link;
    testing::internal::CaptureStdout();
    // With no device under the board root, init returns -1, logs both errors and keeps no
    // descriptor.
    EXPECT_EQ(link.InitSlave(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("<ERROR>\t<Kyv Lora>\tOpen serial failed!"), std::string::npos);
    EXPECT_NE(out.find("<ERROR>\t<Kyv Lora>\tSet Parity Error!"), std::string::npos);
    EXPECT_EQ(link.Fd(), -1);
    CBoard::SetSleepHook(nullptr);
}

} // namespace kyvtest
