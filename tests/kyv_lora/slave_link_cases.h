#ifndef KYV_TESTS_KYV_LORA_SLAVE_LINK_CASES_H
#define KYV_TESTS_KYV_LORA_SLAVE_LINK_CASES_H

// What sets both slave links (configurator stack and MQTT stack) apart from
// the master links, against a simulated slave module on ttyS2: one typed
// suite, instantiated by one test file of each test program. Include it from
// one file only.
#include "kyv_lora/serial_request_table.h"
#include "module_link_fixture.h"

#include <functional>

namespace kyvtest {

template <typename Link>
class SlaveLink : public LinkTest<Link>
{
protected:
    // The stored new-form software version the link copies before each request.
    void StoreSoftwareVersion(const Bytes& version)
    {
        CSerialStoreSeam::SetReader([version](SStoredModuleVersions& stored) {
            std::copy(version.begin(), version.end(), stored.softwareNew);
            // The master links' second AoA condition, which the slave ignores.
            stored.hardware[1] = 0xA5;
        });
    }
    Bytes LinkVersionNew() const { return Bytes(this->m_link.ModuleVersionNew(), this->m_link.ModuleVersionNew() + 6); }
    Bytes LinkVersion() const { return Bytes(this->m_link.ModuleVersion(), this->m_link.ModuleVersion() + 3); }
};

TYPED_TEST_SUITE_P(SlaveLink);

TYPED_TEST_P(SlaveLink, UnansweredRequestsGiveUpAfterTheSlavesPolls)
{
    struct SCase
    {
        Bytes request;
        int failure;
        std::vector<uint32_t> waits; // master link: three times the polls
    };
    const std::vector<SCase> cases = {
        {Request({0xFF, 0x47}), -46, Waits(0, 10000, 5)},
        {Request({0xFF, 0x9F}), -136, Waits(0, 10000, 5)},
        {Request({0x66, 0x64}), -86, Waits(0, 10000, 5)},
        {Request({0x66, 0x63}), -30, Waits(6500, 500, 50)},
        {Request({0x66, 0x75}), -124, Waits(6500, 500, 50)},
        {Request({0x66, 0x6D}), -122, Waits(0, 10000, 10)},
        {Request({0x55, 0x56}), -3, Waits(10000, 1000, 25)},
        // The slow scans keep the master's count.
        {Bytes{0x55, 0x53}, -15, Waits(10000, 10000, 100)},
    };
    kyvsim::SReplyFault withhold;
    withhold.withhold = true;
    this->m_sim->SetFault(withhold, -1);
    this->RecordWaits();
    size_t sent = 0;
    for (const SCase& c : cases)
    {
        this->m_waits.clear();
        EXPECT_EQ(this->Send(c.request), c.failure) << std::hex << int(c.request[1]);
        EXPECT_EQ(this->m_waits, c.waits) << std::hex << int(c.request[1]);
        // The waits took no time: let the module catch up.
        ASSERT_TRUE(this->m_sim->WaitForRequests(++sent, 1000));
        EXPECT_EQ(this->LastSeen().bytes.front(), c.request[c.request[0] == 0xFF ? 1 : 0]);
    }
}

TYPED_TEST_P(SlaveLink, VersionRepliesOfSixOrNineBytesOnly)
{
    const Bytes stored{0x15, 0x00, 0x53, 0x05, 0x00, 0x00};
    this->StoreSoftwareVersion(stored);
    this->m_sim->WithState([](kyvsim::SModuleState& s) {
        s.versionForm = 9;
        s.version = {0xA1, 0x15, 0x53, 0x07, 0x01, 0x02};
    });
    ASSERT_EQ(this->Send({0x67, 0x46, 0xAD}), 9);
    EXPECT_EQ(this->LinkVersionNew(), (Bytes{0xA1, 0x15, 0x53, 0x07, 0x01, 0x02}));
    EXPECT_EQ(this->LinkVersion(), (Bytes{0xA1, 0x53, 0x07}));
    // The next request takes the stored version again; the short one stays.
    EXPECT_EQ(this->Send({0x67}), CSerialRequestTable::kTooShort);
    EXPECT_EQ(this->LinkVersionNew(), stored);
    EXPECT_EQ(this->LinkVersion(), (Bytes{0xA1, 0x53, 0x07}));

    // A UWB module's 8 bytes are no reply here, and change nothing.
    this->m_sim->WithState([](kyvsim::SModuleState& s) { s.versionForm = 8; });
    EXPECT_EQ(this->Send({0x67, 0x46, 0xAD}), -24);
    EXPECT_EQ(this->LinkVersion(), (Bytes{0xA1, 0x53, 0x07}));

    this->m_sim->WithState([](kyvsim::SModuleState& s) {
        s.versionForm = 6;
        s.version = {0x41, 0x53, 0x05};
    });
    EXPECT_EQ(this->Send({0x67, 0x46, 0xAD}), 6);
    EXPECT_EQ(this->LinkVersion(), (Bytes{0x41, 0x53, 0x05}));
}

TYPED_TEST_P(SlaveLink, RegistersSeventyFourToSeventySevenFollowTheStoredVersionOnly)
{
    // The module's own version says AoA (byte 4 = 1); only the stored one counts.
    this->m_sim->WithState([](kyvsim::SModuleState& s) {
        s.versionForm = 9;
        s.version = {0x41, 0x15, 0x53, 0x05, 0x01, 0x00};
    });
    ASSERT_EQ(this->Send({0x67, 0x46, 0xAD}), 9);
    const std::vector<std::pair<uint8_t, bool>> cases = {{0x00, false}, {0x01, true}, {0x7F, true}, {0x80, false}};
    for (const auto& [byte4, aoa] : cases)
    {
        // Byte 3 at 3 with hardware A5 would make a master link take AoA.
        this->StoreSoftwareVersion({0x15, 0x00, 0x53, 0x03, byte4, 0x00});
        EXPECT_GT(this->Send(Request({0xFF, 0x74, 0x00, 0x3C})), 0);
        EXPECT_STREQ(this->m_link.LastMethod(), aoa ? "SerialWriteAoAInterval" : "SerialWriteGpsActiveInterval") << int(byte4);
        EXPECT_GT(this->Send(Request({0xFF, 0x75})), 0);
        EXPECT_STREQ(this->m_link.LastMethod(), aoa ? "SerialReadAoAInterval" : "SerialReadGpsActiveInterval") << int(byte4);
    }
}

TYPED_TEST_P(SlaveLink, GpsTagPollHasNoShortFrameForNewerModules)
{
    // A master link takes a 5-byte frame from a module at A0 or above.
    this->m_sim->WithState([](kyvsim::SModuleState& s) { s.version = {0xA1, 0x15, 0x07}; });
    ASSERT_EQ(this->Send({0x67, 0x46, 0xAD}), 6);
    testing::internal::CaptureStdout();
    EXPECT_EQ(this->Send(Request({0x66, 0x65})), -90);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("current_frame_length ERROR in ZIBv3!"), std::string::npos);

    this->m_sim->WithState([](kyvsim::SModuleState& s) {
        s.version = {0x41, 0x53, 0x01};
        s.tagReports = {1};
    });
    ASSERT_EQ(this->Send({0x67, 0x46, 0xAD}), 6);
    EXPECT_EQ(this->Send(Request({0x66, 0x65})), 72);
}

TYPED_TEST_P(SlaveLink, RadioOnResetsTheSlaveModuleOnItsLines)
{
    std::vector<std::string> linesAtSleeps;
    const BoardRoot& board = this->m_board;
    CBoard::SetSleepHook([&](uint32_t ms) {
        linesAtSleeps.push_back(std::to_string(ms) + ":" + board.ReadFile("/sys/class/gpio/gpio1/value").substr(0, 1) +
                                board.ReadFile("/sys/class/gpio/gpio2/value").substr(0, 1));
    });
    EXPECT_EQ(this->Send(Request({0x67, 0x47, 0x04})), 3);
    // Without the reply's header nothing moves either.
    this->m_sim->ScriptReply({0x89, 0x55, 0x00});
    EXPECT_EQ(this->Send(Request({0x67, 0x47, 0x05})), -36);
    EXPECT_TRUE(linesAtSleeps.empty());

    EXPECT_EQ(this->Send(Request({0x67, 0x47, 0x05})), 3);
    // gpio1 high, gpio2 high for 100 ms, low for 200 ms, then high again.
    EXPECT_EQ(linesAtSleeps, (std::vector<std::string>{"100:11", "200:10"}));
    EXPECT_EQ(board.ReadFile("/sys/class/gpio/gpio2/value").substr(0, 1), "1");
    // The master module's lines stay as they were.
    EXPECT_EQ(board.ReadFile("/sys/class/gpio/gpio4/value").substr(0, 1), "0");
}

TYPED_TEST_P(SlaveLink, MacCommandPollsWithoutPauseOrText)
{
    // The first read right after the write finds nothing yet: a master link
    // would say so.
    testing::internal::CaptureStdout();
    EXPECT_EQ(this->Send(Request({0x67, 0xA2, 0x04})), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Read No bytes"), std::string::npos);
    EXPECT_EQ(this->LastSeen().bytes, Request({0x67, 0xA2, 0x04}));
}

TYPED_TEST_P(SlaveLink, SplitRepliesPassTheSameTestsAsWholeOnes)
{
    // The sum of a value read covers the whole reply, however it arrives.
    this->m_sim->WithState([](kyvsim::SModuleState& s) {
        s.registers[0x9E] = {0x00, 0x01, 0x2C};
        s.registers[0x8C] = {0x07};
    });
    struct SCase
    {
        Bytes request;
        std::vector<size_t> split;
        Bytes reply;
    };
    const std::vector<SCase> cases = {
        {Request({0xFF, 0x9F}), {}, {0x00, 0x01, 0x2C, 0x2D}},
        {Request({0xFF, 0x9F}), {2}, {0x00, 0x01, 0x2C, 0x2D}},
        {Request({0xFF, 0x9F}), {1, 1, 1}, {0x00, 0x01, 0x2C, 0x2D}},
        {Request({0xFF, 0x8D}), {1}, {0x07, 0x07}},
    };
    for (const SCase& c : cases)
    {
        this->PaceNextReply(c.split);
        const int result = this->Send(c.request);
        this->EndPacing();
        EXPECT_EQ(result, static_cast<int>(c.reply.size())) << std::hex << int(c.request[1]) << " in " << c.split.size() + 1;
        EXPECT_EQ(this->Reply(result), c.reply) << std::hex << int(c.request[1]);
    }
    // A wrong sum fails split or whole.
    kyvsim::SReplyFault corrupt;
    corrupt.corruptIndex = 3;
    corrupt.split = {2};
    this->m_sim->SetFault(corrupt);
    EXPECT_EQ(this->Send(Request({0xFF, 0x9F})), -136);
}

TYPED_TEST_P(SlaveLink, ShortTimeRecordGoesOutAsFourteenBytes)
{
    // What the caller did not give is sent as zeros, never read past it.
    const Bytes request = Request({0x67, 0xA5, 0x01, 0x02});
    EXPECT_EQ(this->Send(request), 3);
    Bytes expected = request;
    expected.resize(14, 0x00);
    EXPECT_EQ(this->LastSeen().bytes, expected);
}

REGISTER_TYPED_TEST_SUITE_P(SlaveLink, SplitRepliesPassTheSameTestsAsWholeOnes, ShortTimeRecordGoesOutAsFourteenBytes, UnansweredRequestsGiveUpAfterTheSlavesPolls, VersionRepliesOfSixOrNineBytesOnly,
                            RegistersSeventyFourToSeventySevenFollowTheStoredVersionOnly,
                            GpsTagPollHasNoShortFrameForNewerModules, RadioOnResetsTheSlaveModuleOnItsLines,
                            MacCommandPollsWithoutPauseOrText);

} // namespace kyvtest

#endif
