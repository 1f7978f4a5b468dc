// The mode-1 router between the two module links.
#include "serial_router_fixture.h"
#include "support/store_source.h"


namespace kyvtest {

namespace {

using kyvsim::SModuleState;

// Checks the router that passes each request to either the master or the slave module link, using
// two simulated modules. Send(false, …) addresses the master and Send(true, …) the slave, and each
// returns the reply length or a negative code. The tests show that each module answers only its
// own requests and that the two links keep separate request tables and wire formats. They also
// check that below three stored channels the slave link exists only after SlaveSerialInit, and
// that its port opens only from three channels. Closing and reopening around a download must not
// leak descriptors, and when no module is present the calls return -24 and -1.
TEST_F(SerialRouterTest, EachModuleGetsOnlyItsOwnRequests)
{
    MakeRouter(3);
    m_master->WithState([](SModuleState& s) { s.registers[0x46] = {0x11}; });
    m_slave->WithState([](SModuleState& s) { s.registers[0x46] = {0x22}; });
    // Both modules hold different values in register 0x46, so the 0x11 against 0x22 in the first
    // two reply bytes shows which module answered the 0xFF 0x47 request.
    EXPECT_EQ(Send(false, Request({0xFF, 0x47})), 2);
    EXPECT_EQ(Bytes(m_reply.begin(), m_reply.begin() + 2), (Bytes{0x11, 0x11}));
    EXPECT_EQ(Send(true, Request({0xFF, 0x47})), 2);
    EXPECT_EQ(Bytes(m_reply.begin(), m_reply.begin() + 2), (Bytes{0x22, 0x22}));

    // Each link keeps its own wire: 0xFF9C carries two zero bytes to the slave.
    EXPECT_EQ(Send(false, Request({0xFF, 0x9C, 0x02})), 2);
    EXPECT_EQ(Send(true, Request({0xFF, 0x9C, 0x02})), 2);
    // ...and the UWB poll exists only on the master.
    EXPECT_EQ(Send(false, Request({0x99, 0x75})), 5);
    // The slave link's table has no 0x99 0x75 entry, so the router refuses it with kUnknownCode
    // and nothing is sent.
    EXPECT_EQ(Send(true, Request({0x99, 0x75})), CSerialRequestTable::kUnknownCode);

    const auto master = m_master->Requests();
    const auto slave = m_slave->Requests();
    // The master saw three requests: 0xFF47, 0xFF9C and 0x9975. The slave saw only two, because
    // 0x9975 was refused before it went out.
    ASSERT_EQ(master.size(), 3u);
    ASSERT_EQ(slave.size(), 2u);
    EXPECT_EQ(master[1].bytes, (Bytes{0x9C, 0x02, 0x9E}));
    // Index 1 is the 0xFF9C request. On the master it goes out as 9C 02 9E, where 9E is 9C + 02,
    // and the slave's copy carries the two extra zero bytes.
    EXPECT_EQ(slave[1].bytes, (Bytes{0x9C, 0x02, 0x9E, 0x00, 0x00}));
    EXPECT_EQ(m_router->MasterLink()->Fd() >= 0, true);
    EXPECT_EQ(m_router->SlaveLink()->Fd() >= 0, true);
}

TEST_F(SerialRouterTest, BelowThreeChannelsTheSlaveLinkComesOnlyWhenAskedFor)
{
    MakeRouter(2);
    EXPECT_EQ(Send(false, Request({0xFF, 0x47})), 2);
    EXPECT_EQ(m_router->SlaveLink(), nullptr);
    // With two channels no slave link object exists, so both sending and closing report kNoLink.
    EXPECT_EQ(Send(true, Request({0xFF, 0x47})), CSerialCall::kNoLink);
    EXPECT_EQ(m_router->closeSlaveSerial(), CSerialCall::kNoLink);

    // The link is made whatever the count; the port opens from 3 channels.
    EXPECT_EQ(m_router->SlaveSerialInit(), 0);
    ASSERT_NE(m_router->SlaveLink(), nullptr);
    // The link object now exists, but its descriptor stays -1 because the port opens only from
    // three channels. A send therefore fails with -46, the same code a closed master gives.
    EXPECT_EQ(m_router->SlaveLink()->Fd(), -1);
    EXPECT_EQ(Send(true, Request({0xFF, 0x47})), -46);
    EXPECT_EQ(m_router->closeSlaveSerial(), 0);

    // Once the stored count reads 4, calling SlaveSerialInit again keeps the same link object and
    // this time opens its port.
    StoreChannels(4);
    CSlaveSerial* const link = m_router->SlaveLink();
    EXPECT_EQ(m_router->SlaveSerialInit(), 0);
    EXPECT_EQ(m_router->SlaveLink(), link);
    EXPECT_EQ(Send(true, Request({0xFF, 0x47})), 2);
    EXPECT_EQ(m_slave->Requests().size(), 1u);
}

TEST_F(SerialRouterTest, ClosingAndReopeningAroundADownload)
{
    MakeRouter(3);
    EXPECT_EQ(m_router->closeMsaterSerial(), 0);
    // Closing what is closed already still answers 0.
    EXPECT_EQ(m_router->closeMsaterSerial(), 0);
    // A closed master answers -46 and the request never reaches the module.
    EXPECT_EQ(Send(false, Request({0xFF, 0x47})), -46);
    EXPECT_TRUE(m_master->Requests().empty());

    // After a slave download: close both, then open both.
    EXPECT_EQ(m_router->closeMsaterSerial(), 0);
    EXPECT_EQ(m_router->closeSlaveSerial(), 0);
    // The count is taken with both ports closed, so the two inits must add exactly two
    // descriptors.
    const int before = OpenDescriptors();
    EXPECT_EQ(m_router->MasterSerialInit(), 0);
    EXPECT_EQ(m_router->SlaveSerialInit(), 0);
    EXPECT_EQ(OpenDescriptors(), before + 2);
    // Reopening open ports replaces their descriptors without leaking.
    EXPECT_EQ(m_router->MasterSerialInit(), 0);
    EXPECT_EQ(m_router->SlaveSerialInit(), 0);
    EXPECT_EQ(OpenDescriptors(), before + 2);
    EXPECT_EQ(Send(false, Request({0xFF, 0x47})), 2);
    EXPECT_EQ(Send(true, Request({0xFF, 0x47})), 2);
}

// No fixture is used here: the store reader reports three channels, but no module answers.
// Constructing the router still creates both links with descriptor -1, the control calls return
// -24 and the inits return -1.
TEST(SerialRouterPorts, MissingModulesAreOnlyLogged)
{
    BoardRoot board;
    // The sleep and wait hooks are replaced by no-ops so the failed exchanges do not hold up the
    // test.
    CBoard::SetSleepHook([](uint32_t) {});
    CSerialExchange::SetWaitHook([](uint32_t) {});
    CSerialStoreSeam::SetReader([](SStoredModuleVersions& stored) { stored.channelNumber = 3; });
    {
        CSerialCall router;
        ASSERT_NE(router.MasterLink(), nullptr);
        ASSERT_NE(router.SlaveLink(), nullptr);
        EXPECT_EQ(router.MasterLink()->Fd(), -1);
        EXPECT_EQ(router.SlaveLink()->Fd(), -1);
        char reply[kSerialReplyBufferSize];
        const char version[] = {0x67, 0x46, static_cast<char>(0xAD)};
        EXPECT_EQ(router.masterSerialControl(version, 3, reply), -24);
        EXPECT_EQ(router.slaveSerialControl(version, 3, reply), -24);
        EXPECT_EQ(router.MasterSerialInit(), -1);
        EXPECT_EQ(router.SlaveSerialInit(), -1);
    }
    // The store source and both hooks are put back so that later tests see the defaults.
    PutBackStoreSource();
    CSerialExchange::SetWaitHook(nullptr);
    CBoard::SetSleepHook(nullptr);
}

} // namespace

} // namespace kyvtest
