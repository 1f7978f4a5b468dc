// Module start-up: by the master's version reply and the stored
// send-protocol version, which reads reach the modules, what version result,
// work mode and send-protocol version are kept, and what Init answers; a
// silent module, a dead slave, a failing read and the restart log's bound.
#include "module_api_fixture.h"

#include "bootloader/module_rom_boot.h"
#include "kyv_lora/datas_buffer.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kyvtest {
namespace {

constexpr int kUnchanged = 3; // the work mode stored before each case

// The value is written and then confirmed, so the module under test reads it as the stored setting
// when it starts.
void SetSendProtocolVersion(int version)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->SetApSendProtocolVersion(static_cast<signed char>(version));
    store->ConfirmApSendProtocolVersion();
}

int SendProtocolVersion()
{
    // The version is read back as unsigned char, so any value above 127 comes back as 128 to 255
    // and not as a negative number.
    return static_cast<unsigned char>(CParametersConfig::GetInstance()->GetApSendProtocolVersion());
}

using kyvsim::RequestCodes;

// The fixture stores work mode kUnchanged before every case, so a start-up that sets no work mode
// can be seen by that value staying in place.
class ModuleInitTest : public ModuleApiTest
{
protected:
    void SetUp() override
    {
        ModuleApiTest::SetUp();
        Store()->SetKyvLoraWorkMode(kUnchanged);
        Store()->ConfirmKyvLoraWorkMode();
    }
    // Sets the form selector and the bytes with which a simulator answers the version request.
    void Version(kyvsim::CModuleSim& sim, int form, const Bytes& version)
    {
        sim.WithState([&](kyvsim::SModuleState& s) {
            s.versionForm = form;
            s.version = version;
        });
    }
    // Init is passed a fixed six-byte MAC, so every case starts the module the same way.
    int Init()
    {
        char mac[6] = {0x02, 0x4B, 0x59, 0x56, 0x00, 0x02};
        return m_api->Init(mac);
    }
};

// The classic read-out from the LoRa number on, the tag read-outs' tails.
const std::string kClassic = "4747 4D4D 4F4F 6363 5959 5D5D 5F5F 6100 6101 6102 6747 6748";
// The tag read-out is the classic read-out with one read in front and five reads after it; kDevice
// is a longer list that begins with the same two reads as kTag53.
const std::string kTag53 = "6666 " + kClassic + " 5757 7575 7777 6969 6656";
const std::string kDevice = "6666 4747 8989 4D4D 4F4F 6363 5959 5D5D 5F5F 6100 6101 6102 6747 6748 5757 7575 7777 6969 "
                            "6656 7B7B 7979 8D8D 8B8B 8F8F 9393 9595 9797 9999";

// Each row gives the stored send-protocol version and the master's version reply, and then the
// expected Init result, work mode, version result, request codes and send-protocol version
// afterwards.
struct SVersionCase
{
    const char* name;
    int sendProtocol;
    int form;
    Bytes version;
    int result;
    int workMode;
    int versionResult;
    std::string codes; // after the version request
    int sendProtocolAfter;
};

void PrintTo(const SVersionCase& c, std::ostream* out)
{
    *out << c.name;
}

class VersionDecision : public ModuleInitTest, public ::testing::WithParamInterface<SVersionCase>
{
};

TEST_P(VersionDecision, ChoosesReadsWorkModeAndVersions)
{
    const SVersionCase c = GetParam();
    SetSendProtocolVersion(c.sendProtocol);
    Version(*m_master, c.form, c.version);

    EXPECT_EQ(Init(), c.result);
    // The version request 6746 always comes first; the codes of the row follow it only when the
    // row lists any.
    EXPECT_EQ(RequestCodes(m_master->Requests()), "6746" + (c.codes.empty() ? "" : " " + c.codes));
    EXPECT_EQ(Active().m_workMode, c.workMode);
    EXPECT_EQ(Active().m_getKyvVersionResult, c.versionResult);
    EXPECT_EQ(SendProtocolVersion(), c.sendProtocolAfter);
    // A start-up that ends at send-protocol 21 must also leave that value in the UCI text.
    if (c.sendProtocolAfter == 21)
    {
        // The new form is persisted for the next start.
        EXPECT_NE(Uci().find("ApSendProtocolVersion '21'"), std::string::npos) << Uci();
    }
}

// As one worked row, protocol_31 starts from stored version 19 with a nine-byte reply: Init
// returns 0, the work mode becomes 1, kTag53 plus 7B7B 7979 is read, and the stored version
// becomes 21.
INSTANTIATE_TEST_SUITE_P(
    Rows, VersionDecision,
    ::testing::Values(
        SVersionCase{"second_family_40_40", 18, 6, {0x40, 0x40, 0x07}, 0, 2, 0, "4747", 18},
        SVersionCase{"old_40_50_00_reads_nothing", 18, 6, {0x40, 0x50, 0x00}, 0, kUnchanged, 0, "", 18},
        SVersionCase{"old_40_50_01_unknown", 18, 6, {0x40, 0x50, 0x01}, -1, kUnchanged, 1, "", 18},
        SVersionCase{"uuid_list_40_51_00", 18, 6, {0x40, 0x51, 0x00}, 0, 1, 0, "6654", 18},
        SVersionCase{"classic_40_52", 18, 6, {0x40, 0x52, 0x09}, 0, 1, 0, "6654 " + kClassic, 18},
        SVersionCase{"tag53_with_status_41_53_05", 18, 6, {0x41, 0x53, 0x05}, 0, 1, 0, kTag53 + " 7B7B 7979", 18},
        SVersionCase{"tag53_42_53_04", 18, 6, {0x42, 0x53, 0x04}, 0, 1, 0, kTag53, 18},
        SVersionCase{"tag53_43_53_is_unknown", 18, 6, {0x43, 0x53, 0x05}, -1, kUnchanged, 1, "", 18},
        SVersionCase{"aoa_A3", 18, 6, {0xA3, 0x53, 0x03}, 0, 1, 0, kTag53 + " 9999", 18},
        SVersionCase{"gate_60", 18, 6, {0x60, 0x01, 0x00}, 0, 3, 0, "6662", 18},
        SVersionCase{"gate_62_led", 18, 6, {0x62, 0x01, 0x00}, 0, 3, 0, "6662 666A", 18},
        SVersionCase{"wearable_91_01", 18, 6, {0x91, 0x01, 0x00}, 0, 4, 0,
                     "6733 4747 4F4F 6363 5959 5F5F 5757 4D4D 7D00 7D01 7D02 6747 6748", 18},
        SVersionCase{"wearable_99_unknown", 18, 6, {0x99, 0x01, 0x00}, -1, kUnchanged, 1, "", 18},
        SVersionCase{"wearable_91_00_unknown", 18, 6, {0x91, 0x00, 0x00}, -1, kUnchanged, 1, "", 18},
        SVersionCase{"new_form_below_19_fails", 18, 9, {0x41, 0x00, 0x53, 0x06, 0, 0}, -1, kUnchanged, 2, "", 18},
        SVersionCase{"short_reply_from_19_is_old", 19, 6, {0x41, 0x53, 0x05}, 0, 1, 0, kTag53 + " 7B7B 7979", 19},
        SVersionCase{"protocol_31", 19, 9, {0x41, 0x00, 0x53, 0x06, 0, 0}, 0, 1, 0, kTag53 + " 7B7B 7979", 21},
        SVersionCase{"protocol_31_not_a_tag_module", 20, 9, {0x51, 0x00, 0x53, 0x06, 0, 0}, 0, kUnchanged, 0, "", 21},
        SVersionCase{"protocol_15_eight_bytes", 19, 8, {0x45, 0x31, 0x15, 0x01, 0x01}, 0, 1, 0,
                     kDevice + " 9D9D 9F9F A1A1 A3A3 67A0", 21},
        SVersionCase{"protocol_15_before_lc", 21, 9, {0x44, 0x31, 0x15, 0x01, 0x00, 0x02}, 0, 1, 0, kDevice + " 67A0", 21},
        SVersionCase{"protocol_15_bit7_no_reads", 21, 9, {0x45, 0x31, 0x15, 0x81, 0x00, 0x02}, 0, kUnchanged, 0, "", 21},
        SVersionCase{"new_form_unknown", 21, 9, {0x45, 0x31, 0x16, 0x01, 0x00, 0x02}, 0, kUnchanged, 1, "", 21}),
    [](const ::testing::TestParamInfo<SVersionCase>& info) { return std::string(info.param.name); });

TEST_F(ModuleInitTest, AoaModulesReadGpsIntervalsBelowVersion3)
{
    // 75 75 and 77 77 are the same requests; what is kept tells them apart.
    const struct
    {
        uint8_t v2;
        bool aoa;
    } cases[] = {{0x02, false}, {0x90, false}, {0x03, true}};
    // The two interval registers hold 0x002A (42) and 0x012C; only the first shows up in the
    // checks below.
    m_master->WithState([](kyvsim::SModuleState& s) {
        s.registers[0x74] = {0x00, 0x2A};
        s.registers[0x76] = {0x01, 0x2C};
    });
    SetSendProtocolVersion(18);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.v2);
        // Before each case the GPS interval is reset to 5 and the AoA interval to 0, so each case
        // starts from the same state.
        Store()->SetKyvLoraGpsActiveInterval(Bytes{0x00, 0x05}.data());
        Store()->ConfirmKyvLoraGpsActiveInterval();
        Store()->SetAoAInterval(0);
        Store()->ConfirmAoAInterval();
        Version(*m_master, 6, {0xA3, 0x53, c.v2});
        ASSERT_EQ(Init(), 0);
        // With a third version byte of 0x02 or 0x90, the 42 read from the module goes into the GPS
        // interval; with 0x03, the GPS interval keeps 5 and the same 42 (0x2A) lands in the AoA
        // interval.
        EXPECT_EQ(Active().m_gpsActiveInterval, c.aoa ? 5 : 42);
        EXPECT_EQ(Active().m_aoaInterval, c.aoa ? 0x2A : 0);
    }
}

TEST_F(ModuleInitTest, SilentModuleRunsBothRestartScriptsThreeTimes)
{
    // The restart scripts for both the master and the slave are installed, and the call log is
    // then cleared, so that only calls made during Init are counted.
    kyvsim::CModuleRomBoot::InstallScripts(m_board.Root(), false);
    kyvsim::CModuleRomBoot::InstallScripts(m_board.Root(), true);
    m_board.ClearCalls();
    // A version that is not the default is stored first, so a reset to the defaults can be seen
    // afterwards.
    Store()->SetSoftWareVersionNew(Bytes{0x45, 0x31, 0x15, 0x01, 0x01, 0x02}.data());
    Silence(*m_master, 3);

    EXPECT_EQ(Init(), -1);
    // Three silent version requests mean one request per restart round, and each round runs the
    // master script and then the slave script.
    EXPECT_EQ(m_master->Requests().size(), 3u);
    std::vector<std::string> runs;
    for (const std::string& call : m_board.Calls())
    {
        if (call.find("reboot2640") != std::string::npos)
        {
            runs.push_back(call);
        }
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"reboot2640.sh", "reboot2640_slave.sh", "reboot2640.sh",
                                              "reboot2640_slave.sh", "reboot2640.sh", "reboot2640_slave.sh"}));
    // A version result of 2 marks a module that stayed silent, and the work mode is left
    // unchanged.
    EXPECT_EQ(Active().m_getKyvVersionResult, 2);
    EXPECT_EQ(Active().m_workMode, kUnchanged);
    // The versions are back at their defaults.
    unsigned char version[6] = {};
    // Instead of hard-coding the default version bytes, the test reads them by resetting the store
    // after taking the value Init left behind.
    unsigned char expected[6] = {};
    Store()->GetSoftWareVersionNew(version);
    Store()->SetVersionToDefault();
    Store()->GetSoftWareVersionNew(expected);
    EXPECT_EQ(Bytes(version, version + 6), Bytes(expected, expected + 6));
}

TEST_F(ModuleInitTest, Protocol15WithADeadSlaveAnswers171)
{
    SetSendProtocolVersion(21);
    Version(*m_master, 9, {0x45, 0x31, 0x15, 0x01, 0x00, 0x02});
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.channelNumber = 4; });
    // The slave holds back every reply, so its reads go unanswered.
    kyvsim::SReplyFault silent;
    silent.withhold = true;
    m_slave->SetFault(silent, -1);

    // The master is read to its end, and the dead slave turns the result into 171 without setting
    // a work mode.
    EXPECT_EQ(Init(), 171);
    // The master was read to its end; the slave's white list, unanswered,
    // goes on and its LoRa number fails.
    EXPECT_EQ(RequestCodes(m_master->Requests()), "6746 " + kDevice + " 9D9D 9F9F A1A1 A3A3 67A0");
    EXPECT_EQ(RequestCodes(m_slave->Requests()), "6666 4747");
    EXPECT_EQ(Active().m_workMode, kUnchanged);

    // A slave that answers is read out the same way.
    m_slave->SetFault(kyvsim::SReplyFault(), 0);
    m_slave->ClearRequests();
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(RequestCodes(m_slave->Requests()), kDevice + " 9D9D 9F9F A1A1 A3A3 67A0");
    EXPECT_EQ(Active().m_workMode, 1);
}

TEST_F(ModuleInitTest, FailingReadEndsStartUpWithItsResult)
{
    SetSendProtocolVersion(18);
    Version(*m_master, 6, {0x41, 0x53, 0x05});
    // The buffer capacity is set to 7 beforehand, so it can be seen whether start-up replaces it.
    m_api->getCDatasBuffer()->Init(7);
    // The class B node parameters come back with a wrong sum.
    m_master->AddHandler(kyvsim::SHandler{"node B bad sum",
                                          {0x61, 0x01},
                                          [](const Bytes&) { return size_t{3}; },
                                          [](kyvsim::SModuleState&, const Bytes&) {
                                              return Bytes{5, 0, 5, 2, 0x58, 0, 0, 3, 0x00};
                                          }});
    EXPECT_EQ(Init(), -1);
    // Nothing after the failing read, no work mode, no new capacity.
    const std::string codes = RequestCodes(m_master->Requests());
    // The last nine characters of the code string are the final two requests, so the failing 6101
    // read is the last one sent.
    EXPECT_EQ(codes.substr(codes.size() - 9), "6100 6101") << codes;
    EXPECT_EQ(Active().m_workMode, kUnchanged);
    CDatasBuffer* buffer = m_api->getCDatasBuffer();
    // Ten pushes leave 8 entries, which is the hold that Init(7) set and not the 301 a finished
    // start-up gives, so the tail of start-up never ran.
    for (int i = 0; i < 10; ++i)
    {
        buffer->PushQelInfo(CQelInfo());
    }
    std::vector<CQelInfo> held;
    buffer->GetQelInfos(held);
    EXPECT_EQ(held.size(), 8u);
}

TEST_F(ModuleInitTest, RestartLogIsEmptiedOnlyAboveItsBound)
{
    const std::string log = "/home/zelmor_kyv/reboot_times.txt";
    // The log is written at exactly 512000 bytes and at one byte more; only the larger file is
    // emptied by Init.
    for (const size_t size : {size_t{512000}, size_t{512001}})
    {
        SCOPED_TRACE(size);
        m_board.WriteFile(log, std::string(size, 'x'));
        Silence(*m_master, 3);
        Init();
        EXPECT_EQ(m_board.ReadFile(log).size(), size == 512000 ? size : 0u);
    }
    // Only the low 48 bits are written, as twelve hex digits with a newline, so 0x0123456789ABCDEF
    // becomes 456789ABCDEF followed by a newline, and the length read back is 13.
    m_api->RebootlogLengthWrite(0x0123456789ABCDEFULL);
    EXPECT_EQ(m_board.ReadFile(log), "456789ABCDEF\n");
    EXPECT_EQ(m_api->RebootlogLengthGet(), 13);
}

TEST_F(ModuleInitTest, TailSetsTheBufferCapacityAndClosesAnUnusedSlave)
{
    SetSendProtocolVersion(18);
    Version(*m_master, 6, {0x40, 0x51, 0x00});
    ASSERT_EQ(Init(), 0);
    // Work mode 1 with two channels: the slave port is closed again.
    EXPECT_LT(m_api->SlaveLink()->Fd(), 0);
    EXPECT_GE(m_api->MasterLink()->Fd(), 0);
    CDatasBuffer* buffer = m_api->getCDatasBuffer();
    // 310 pushes leave 301 entries, which is the capacity that the tail of start-up sets.
    for (int i = 0; i < 310; ++i)
    {
        buffer->PushQelInfo(CQelInfo());
    }
    std::vector<CQelInfo> held;
    buffer->GetQelInfos(held);
    EXPECT_EQ(held.size(), 301u);
    // A second start-up reopens both links.
    ASSERT_EQ(Init(), 0);
    EXPECT_GE(m_api->MasterLink()->Fd(), 0);
}

} // namespace
} // namespace kyvtest
