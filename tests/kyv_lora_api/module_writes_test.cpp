// Parameter writes: the exact bytes each write puts on the line, the
// module it goes to, and the answer rule that accepts or refuses it.
#include "module_api_fixture.h"

#include <functional>
#include <ostream>

namespace kyvtest {
namespace {

// Each case pairs one write call, which takes the raw module selector, with the frame it must put
// on the line; the test below runs every case once with selector 0 and once with selector 2.
struct SWriteCase
{
    // Also becomes the instantiated test's name, so each case needs a distinct name made only of
    // letters and digits.
    const char* name;
    // Must return 0 when the simulated module accepts, which the default simulator answer does for
    // every case here.
    std::function<int(CKyvLoraApi&, unsigned char module)> write;
    // The hand-written frames show the checksum: the low byte of the sum of all earlier bytes,
    // e.g. 0x88 + 0x90 = 0x118 gives 0x18.
    Bytes wire; // what the module receives (no leading FF)
};

// 23 bytes: WriteBeaconWhiteList sends all of them, while the flag-slot write sends only the first
// 22, which drops the trailing 0x01.
const unsigned char kEntry[23] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B,
                                  0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x01};

// Code 0x64, the 23 entry bytes, then the flag byte, with the checksum appended by Summed: 25
// bytes before the sum.
Bytes WhitelistWire(uint8_t flag)
{
    Bytes wire{0x64};
    wire.insert(wire.end(), kEntry, kEntry + 23);
    wire.push_back(flag);
    return Summed(wire);
}

// Built once and shared by the test body and both lambdas of the instantiation; the index range
// depends on it being the same vector each call.
const std::vector<SWriteCase>& WriteCases()
{
    // Static so that the capture-less lambdas below can name them and they outlive this call;
    // their bytes appear verbatim in the expected frames.
    static const unsigned char active[2] = {0x00, 0x05};
    static const unsigned char sleep[2] = {0x02, 0x58};
    static const unsigned char trailing[2] = {0x00, 0x03};
    static const unsigned char offset[2] = {0x01, 0x90};
    static const unsigned char interval[3] = {0x01, 0x02, 0x03};
    // The NodeParasC frame traces the argument order: 2, 5, active (00 05), sleep (02 58), the 0
    // argument, then trailing (00 03); its bytes sum to 0xC9.
    static const std::vector<SWriteCase> cases = {
        {"LoraNumber", [](CKyvLoraApi& a, unsigned char m) { return a.WriteLoraNumber(0x12, m); }, {0x46, 0x12, 0x58}},
        // The sum wraps.
        {"LoraNumberHigh", [](CKyvLoraApi& a, unsigned char m) { return a.WriteLoraNumberHigh(0x90, m); }, {0x88, 0x90, 0x18}},
        {"Frequency1", [](CKyvLoraApi& a, unsigned char m) { return a.WriteCenterFrequency1(0x61, m); }, Summed({0x4E, 0x61})},
        {"Frequency2", [](CKyvLoraApi& a, unsigned char m) { return a.WriteCenterFrequency2(0x65, m); }, Summed({0x62, 0x65})},
        {"SpreadingFactor", [](CKyvLoraApi& a, unsigned char m) { return a.WriteSpreadingfactor(9, m); }, Summed({0x4C, 9})},
        {"CommunicationMode", [](CKyvLoraApi& a, unsigned char m) { return a.WriteCommunicationMode(2, m); }, Summed({0x58, 2})},
        {"NodeParasC",
         [](CKyvLoraApi& a, unsigned char m) { return a.WriteNodeparas(2, 5, active, sleep, 0, trailing, m); },
         {0x60, 0x02, 0x05, 0x00, 0x05, 0x02, 0x58, 0x00, 0x00, 0x03, 0xC9}},
        {"BeaconFreq", [](CKyvLoraApi& a, unsigned char m) { return a.WriteBeaconFreq(0x6E, m); }, Summed({0x8C, 0x6E})},
        {"BeaconInterval", [](CKyvLoraApi& a, unsigned char m) { return a.WriteBeaconInterval(0x28, m); }, Summed({0x8A, 0x28})},
        {"BeaconTimeOffset", [](CKyvLoraApi& a, unsigned char m) { return a.WriteBeaconTimeoffset(offset, m); },
         Summed({0x8E, 0x01, 0x90})},
        {"RxDelay", [](CKyvLoraApi& a, unsigned char m) { return a.WriteRXdelay(5, m); }, Summed({0x96, 5})},
        {"UuidVersion", [](CKyvLoraApi& a, unsigned char m) { return a.WriteUUIDVersion(2, m); }, Summed({0x98, 2})},
        {"WhiteList", [](CKyvLoraApi& a, unsigned char m) { return a.WriteBeaconWhiteList(kEntry, m, 0); }, WhitelistWire(0)},
        {"LCNetWorkMode", [](CKyvLoraApi& a, unsigned char m) { return a.WriteLCNetWorkMode(1, m); }, Summed({0x9C, 1})},
        {"MinRptInterval", [](CKyvLoraApi& a, unsigned char m) { return a.WriteMinRptInterval(interval, m); },
         {0x9E, 0x01, 0x02, 0x03, 0xA4}},
        {"DirectBroadcastPwr", [](CKyvLoraApi& a, unsigned char m) { return a.WriteDirectBroadcastPwr(7, m); }, Summed({0xA0, 7})},
        {"SLchannelSwitchThreshold", [](CKyvLoraApi& a, unsigned char m) { return a.WriteSLchannelSwitchThreshold(0xA6, m); },
         Summed({0xA2, 0xA6})},
        {"DirectedFrequency", [](CKyvLoraApi& a, unsigned char m) { return a.WriteDirectedFrequency(0x5C, 0x69, m); },
         Summed({0x56, 0x5C, 0x69})},
        {"CellNumberHigh", [](CKyvLoraApi& a, unsigned char m) { return a.WriteCellNumberHigh(0x12, m); }, Summed({0x5C, 0x12})},
        {"CellNumberLow", [](CKyvLoraApi& a, unsigned char m) { return a.WriteCellNumberLow(0x34, m); }, Summed({0x5E, 0x34})},
        {"DeviceSupport", [](CKyvLoraApi& a, unsigned char m) { return a.WriteDeviceSupportFunction(5, 1, 4, 0, m); },
         Summed({0x86, 5, 1, 4, 0})},
        {"Save", [](CKyvLoraApi& a, unsigned char m) { return a.WriteSave(m); }, {0xFF, 0xFF}},
    };
    // The Save case expects FF FF exactly, with no checksum byte added.
    return cases;
}

class ModuleWrites : public ModuleApiTest, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(ModuleWrites, SendsTheRegisterFrameToTheChosenModuleAndTakesItsAnswer)
{
    const SWriteCase& c = WriteCases()[GetParam()];
    for (unsigned char module : {0, 2})
    {
        SCOPED_TRACE(module);
        // Any nonzero selector is routed to the slave, so 2 checks that more than the value 1
        // selects it.
        const unsigned char m = module != 0 ? 1 : 0;
        // Counted before the write so that the check below sees exactly one new request.
        const size_t before = Sim(m).Requests().size();
        EXPECT_EQ(c.write(*m_api, module), 0);
        ASSERT_EQ(Sim(m).Requests().size(), before + 1);
        // The slave's link follows a 9C write with two zero bytes.
        Bytes wire = c.wire;
        if (m == 1 && wire[0] == 0x9C)
        {
            // A wire value of {0x9C, 0x01, sum} becomes {0x9C, 0x01, sum, 0, 0} on the slave.
            wire.insert(wire.end(), {0, 0});
        }
        EXPECT_EQ(LastRequest(m), wire);
        // sumOk is the simulator's own check of the checksum, separate from the byte-for-byte
        // comparison above.
        EXPECT_TRUE(Sim(m).Requests().back().sumOk);
    }
    // The other module saw nothing of it.
    EXPECT_EQ(m_master->Requests().size(), 1u);
    // After both passes each module holds exactly one request, so selector 0 reached only the
    // master and 2 only the slave.
    EXPECT_EQ(m_slave->Requests().size(), 1u);
}

// The parameter is an index into WriteCases(), so adding a case to the table adds a test with no
// other change.
INSTANTIATE_TEST_SUITE_P(EveryWrite, ModuleWrites, ::testing::Range<size_t>(0, WriteCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return WriteCases()[info.param].name; });

TEST_F(ModuleApiTest, FlagWriteSlotKeepsTheFirst22EntryBytesAndGoesToTheMaster)
{
    // The frame is 0x64, the slot byte 3, 22 entry bytes, then flag 0, summed; the slave must stay
    // untouched.
    EXPECT_EQ(m_api->WriteBeaconWhiteListFOM1(3, kEntry, 0), 0);
    Bytes wire{0x64, 3};
    wire.insert(wire.end(), kEntry, kEntry + 22);
    wire.push_back(0);
    EXPECT_EQ(LastRequest(0), Summed(wire));
    EXPECT_TRUE(m_slave->Requests().empty());
}

// Each write's own rule on the answers its link lets through: 0x55 first,
// or both bytes equal.
struct SAnswerCase
{
    const char* name;
    uint8_t code;
    Bytes answer;
    // The expected return: 0 when the write takes the answer, -1 when it refuses it or gets none.
    int result;
};

// Lets the test framework print a failing parameter by its name instead of its raw bytes.
void PrintTo(const SAnswerCase& c, std::ostream* out)
{
    *out << c.name;
}

class WriteAnswers : public ModuleApiTest, public ::testing::WithParamInterface<SAnswerCase>
{
};

TEST_P(WriteAnswers, AcceptsOrRefusesByTheRegistersRule)
{
    const SAnswerCase& c = GetParam();
    // The answer is queued under the register code, so only the write sending that code gets it.
    m_master->WithState([&c](kyvsim::SModuleState& s) { s.writeAnswers[c.code].push_back(c.answer); });
    // An empty answer is the silent case; NoWaits is called only for it.
    if (c.answer.empty())
    {
        NoWaits();
    }
    int result = 0;
    // The switch covers codes 0x86, 0x9C and 0x4E; any other code, here 0xFF, is treated as Save.
    switch (c.code)
    {
    case 0x86:
        result = m_api->WriteDeviceSupportFunction(1, 0, 2, 0, 0);
        break;
    case 0x9C:
        result = m_api->WriteLCNetWorkMode(1, 0);
        break;
    case 0x4E:
        result = m_api->WriteCenterFrequency1(0x61, 0);
        break;
    default:
        result = m_api->WriteSave(0);
        break;
    }
    EXPECT_EQ(result, c.result);
}

// Frequency5656 is an equal pair but not 0x55, so it is refused; Save5500 passes on its leading
// 0x55 alone; a lone 0x55 or silence fails.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteAnswers,
    ::testing::Values(SAnswerCase{"SupportEqualPair", 0x86, {0x77, 0x77}, 0}, SAnswerCase{"SupportUnequal", 0x86, {0x77, 0x78}, -1},
                      // The LC link takes any equal pair; the write wants 0x55.
                      SAnswerCase{"LcEqualPairNot55", 0x9C, {0x77, 0x77}, -1}, SAnswerCase{"Lc55", 0x9C, {0x55, 0x55}, 0},
                      SAnswerCase{"Frequency5656", 0x4E, {0x56, 0x56}, -1}, SAnswerCase{"Save5500", 0xFF, {0x55, 0x00}, 0},
                      SAnswerCase{"SaveOneByte", 0xFF, {0x55}, -1}, SAnswerCase{"SaveSilent", 0xFF, {}, -1}),
    [](const ::testing::TestParamInfo<SAnswerCase>& info) { return info.param.name; });

TEST_F(ModuleApiTest, WriteOnAClosedLinkFailsAtOnce)
{
    // With the slave's link closed, WriteSave(1) returns -1 and no request is ever recorded on the
    // slave.
    m_api->closeSlaveSerial();
    EXPECT_EQ(m_api->WriteSave(1), -1);
    EXPECT_TRUE(m_slave->Requests().empty());
}

} // namespace
} // namespace kyvtest
