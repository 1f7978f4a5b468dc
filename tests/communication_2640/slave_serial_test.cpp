// The MQTT stack's slave link: the slave cases shared with the configurator's
// slave link, and what it adds (channel rule, logs, waits of a closed port).
#include "kyv_lora/slave_link_cases.h"

#include <termios.h>

namespace kyvtest {

// Runs the shared SlaveLink typed cases against CSlaveSerial, then adds the cases that only this
// link has. The port opens only when the stored channel count is three or more, and it is then set
// to 115200 baud, 8 data bits, no parity, one stop bit and non-canonical input. A class-node write
// logs the method's own result. Closing logs a line and a second close returns -1. A send on a
// closed link records the waits of an unanswered request, returns -46 and sends nothing, and
// InitSlave reopens the link.
INSTANTIATE_TYPED_TEST_SUITE_P(Mode1, SlaveLink, CSlaveSerial, LinkNames);

namespace {

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The lambda captures the count by value, so the reader keeps reporting it after this call returns
// and until it is replaced.
void StoreChannels(signed char channels)
{
    CSerialStoreSeam::SetReader([channels](SStoredModuleVersions& stored) { stored.channelNumber = channels; });
}

class Mode1SlaveLink : public LinkTest<CSlaveSerial>
{
};

TEST_F(Mode1SlaveLink, OpensOnlyFromThreeConfiguredChannels)
{
    struct SCase
    {
        signed char channels;
        bool opens;
    };
    // A stored byte above 127 reads as negative.
    const std::vector<SCase> cases = {{2, false}, {3, true}, {8, true}, {static_cast<signed char>(0x80), false}};
    for (const SCase& c : cases)
    {
        StoreChannels(c.channels);
        CSlaveSerial link;
        // InitSlave returns 0 whether or not the port opens; only Fd() shows the difference.
        EXPECT_EQ(link.InitSlave(), 0) << int(c.channels);
        EXPECT_EQ(link.Fd() >= 0, c.opens) << int(c.channels);
        if (!c.opens)
        {
            continue;
        }
        EXPECT_EQ(link.Baud(), 115200);
        // The line settings are read back from the real descriptor rather than from the link's own
        // fields.
        struct termios line = {};
        ASSERT_EQ(tcgetattr(link.Fd(), &line), 0);
        EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B115200));
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_EQ(line.c_lflag & ICANON, 0u);
    }
}

TEST_F(Mode1SlaveLink, ClassNodeWriteLogsTheMethodsOwnResult)
{
    Bytes write{0xFF, 0x60, 0x01, 0x05, 0x00, 0x0A, 0x01, 0x2C, 0x01, 0x00, 0x03};
    write = Request(write);
    testing::internal::CaptureStdout();
    // A good write returns 2 and prints "---->111-------->2", the method's result; the
    // instruction-head line must not appear.
    EXPECT_EQ(Send(write), 2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Has(out, "---->111-------->2")) << out;
    EXPECT_FALSE(Has(out, "instruction head")) << out;

    kyvsim::SReplyFault withhold;
    withhold.withhold = true;
    m_sim->SetFault(withhold);
    testing::internal::CaptureStdout();
    // With the reply withheld, Send returns -72 while the logged method result is -1.
    EXPECT_EQ(Send(write), -72);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Has(out, "---->111-------->-1")) << out;

    // A wrong length never reaches the method: no line.
    Bytes shortWrite(write.begin(), write.end() - 1);
    testing::internal::CaptureStdout();
    // The shortened write is rejected with -73 before the method runs, so no 111 line is printed.
    EXPECT_EQ(Send(shortWrite), -73);
    EXPECT_FALSE(Has(testing::internal::GetCapturedStdout(), "---->111"));
}

TEST_F(Mode1SlaveLink, ClosedLinkWaitsLikeAnUnansweredRequestAndReopens)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_link.CloseSlave(), 0);
    EXPECT_TRUE(Has(testing::internal::GetCapturedStdout(), "Slave Serial Close..."));
    // Closing a link that is already closed returns -1.
    EXPECT_EQ(m_link.CloseSlave(), -1);

    RecordWaits();
    m_sim->ClearRequests();
    EXPECT_EQ(Send(Request({0xFF, 0x47})), -46);
    // The recorded waits match those of an unanswered request, and no request reaches the
    // simulator within the next 30.
    EXPECT_EQ(m_waits, Waits(0, 10000, 5));
    EXPECT_FALSE(m_sim->WaitForRequests(1, 30));

    StoreChannels(3);
    testing::internal::CaptureStdout();
    ASSERT_EQ(m_link.InitSlave(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Has(out, "Slave serial start...")) << out;
    EXPECT_TRUE(Has(out, "Set Parity Success!")) << out;
    UsualWaits();
    // After InitSlave logs the start and parity lines, the same request is answered again with
    // length 2.
    EXPECT_EQ(Send(Request({0xFF, 0x47})), 2);
}

} // namespace

} // namespace kyvtest
