// The console tool end to end: the real program on a pseudo terminal, typed
// at as an engineer types, with a simulated module behind the board's serial
// port and a recording "./kill_all.sh" in its working directory.
#include "console_driver.h"
#include "module/module_sim.h"
#include "module/serialcfg_handlers.h"
#include "support/board_root.h"
#include "util/data_convert_util.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kyvtest {
namespace {

using kyvsim::Bytes;

// Each box edge is a newline, '|', 111 fill characters and '|'; kBar fills with '*' and kEmpty
// with spaces, and kSaved ends on a bar and a newline.
const std::string kBar = "\n|" + std::string(111, '*') + "|";
const std::string kEmpty = "\n|" + std::string(111, ' ') + "|";
const std::string kMenuPrompt = "|  请输入功能编号：";
const std::string kContinue = "|  是否需要继续配置其他参数？配置（y）/退出（n）：";
const std::string kSaved = "|  保存配置成功!" + kBar + "\n";

// The menu as the engineers know it, byte for byte.
const std::string kMenu = kBar + kEmpty +
                          "\n|                                        请选择需要配置的功能编号                                               |" +
                          kEmpty +
                          "\n|  （1）. 配置基站编号        （2）. 配置覆盖模式         （3）. 配置中心频点1       （4）. 配置中心频点2       |"
                          "\n|  （5）. 配置导向广播频点    （6）. 配置小区编号高位     （7）. 配置小区编号低位    （8）. 配置GPS功能开/关    |"
                          "\n|  （9）. 配置GPS运动上报间隔 （10）.配置GPS休眠上报间隔  （11）.配置基站状态        （12）.配置节点参数        |"
                          "\n|  （13）.配置Beacon白名单    （14）.配置基站自检间隔     （15）.配置激活/网络覆盖/无线通信开关                 |"
                          "\n|  （16）.配置基站注销功能    （17）.保存配置并退出       （18）.配置发送功率等级    （19）.配置设备支持功能    |"
                          "\n|  （20）.配置基站编号高位    （21）.配置同步广播间隔     （22）.配置同步广播频点    （23）.配置同步广播偏移量  |"
                          "\n|  （24）.配置PingSlot间隔    （25）.配置基站功耗模式     （26）.配置基站功率自适应  （27）.配置RxDelay         |"
                          "\n|   (28) .配置白名单版本号    （29）.通道CW测试            (30) .配置导向广播功率    （31）.配置大覆盖上报间隔  |"
                          "\n|   (32) .配置通道切换阈值                                                                                      |" +
                          kEmpty + kBar + "\n" + kMenuPrompt;

// Every refused menu number, whether too small or not a number at all, gets this box, which the
// tests always expect to be followed directly by kMenu.
const std::string kOutOfRange =
    "\n|                                你输入的功能编号不在 1 -- 35 之内，请重新输入！                                |" + kBar + "\n";

// Sixteen bytes 0x01 to 0x10, which the tool shows as the hex text
// "0102030405060708090A0B0C0D0E0F10".
const Bytes kUuid{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

// Takes `a` by value and appends `b` to it, so `Bytes{0x64} + record` builds a request prefix
// without changing either operand.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The digest is hashed over the raw bytes of `text`, with no terminator, and then hex-encoded
    // for the board's system config file.
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return CDataConvertUtil::BytesToHexString(digest, SHA256_DIGEST_LENGTH);
}

// Each test gets its own BoardRoot. The order of the four members matters: they are destroyed in
// reverse, so the console driver (which kills the tool) goes first, and the simulator it talks to
// and the board root go last.
class ConsoleSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The script appends the single line "kill_all.sh" under $KYV_BOARD_ROOT, which is the
        // line KillScriptRan looks for among m_board.Calls().
        m_board.WriteFile("/work/kill_all.sh",
                          "#!/bin/sh\nprintf 'kill_all.sh\\n' >> \"$KYV_BOARD_ROOT/board_calls.log\"\n");
        // Without the execute bits, the tool could not run the script as ./kill_all.sh from /work.
        chmod(m_board.Path("/work/kill_all.sh").c_str(), 0755);
    }

    void AddModule(const std::string& port)
    {
        // The simulator sits on the board-root path of `port`. m_tool holds it by reference, so
        // m_sim must outlive m_tool, which the member order ensures.
        m_sim = std::make_unique<kyvsim::CModuleSim>(m_board.Path(port));
        ASSERT_TRUE(m_sim->Ok());
        m_tool = std::make_unique<kyvsim::CSerialCfgModule>(*m_sim);
    }

    void Start()
    {
        // The module exchanges wait three times as long as on the board.
        m_console = std::make_unique<ConsoleDriver>(KYV_SERIALCFG_BIN, m_board.Path("/work"),
                                                    std::vector<std::string>{"KYV_SERIALCFG_WAIT_SCALE=3"});
        // Each test sets the module's state before calling Start, because the tool reads the
        // module as soon as a channel is chosen.
        ASSERT_TRUE(m_console->Started());
    }

    // Waits for the prompt, then types the answer.
    void Answer(const std::string& prompt, const std::string& keys)
    {
        // On a match, the mark moves past `prompt`, so the next wait only searches later output.
        // On failure, the ASSERT returns before typing, and SinceMark shows what came instead.
        ASSERT_TRUE(m_console->WaitFor(prompt)) << "no \"" << prompt << "\" after:\n" << m_console->SinceMark();
        m_console->Type(keys);
    }

    void Expect(const std::string& text)
    {
        // A failed wait leaves the mark where it was and costs up to kPatienceMs (20 s), and the
        // test goes on from the same point.
        EXPECT_TRUE(m_console->WaitFor(text)) << "no \"" << text << "\" after:\n" << m_console->SinceMark();
    }

    // The write and save requests the module received, in order.
    std::vector<Bytes> Writes() const
    {
        std::vector<Bytes> writes;
        for (const kyvsim::SRequestRecord& record : m_sim->Requests())
        {
            const std::string& h = record.handler;
            // rfind(..., 0) == 0 is a prefix test for "write ". The two named commands and the
            // whitelist and CW handlers are matched exactly, so read requests from the start-up
            // table never count.
            if (h.rfind("write ", 0) == 0 || h == kyvsim::CSerialCfgModule::kWhitelistWrite ||
                h == kyvsim::CSerialCfgModule::kCwTest || h == kyvsim::CModuleSim::CommandName(0x6747) ||
                h == kyvsim::CModuleSim::CommandName(0x6748))
            {
                writes.push_back(record.bytes);
            }
        }
        return writes;
    }

    bool KillScriptRan() const
    {
        const auto calls = m_board.Calls();
        // The whole log line must be exactly "kill_all.sh".
        return std::find(calls.begin(), calls.end(), "kill_all.sh") != calls.end();
    }

    BoardRoot m_board;
    std::unique_ptr<kyvsim::CModuleSim> m_sim;
    std::unique_ptr<kyvsim::CSerialCfgModule> m_tool;
    std::unique_ptr<ConsoleDriver> m_console;
};

// A model 'B' module with a value in every register the table shows.
void MakeModelB(kyvsim::CSerialCfgModule& module)
{
    // The registers map an address to its reply bytes. Multi-byte values read big-endian in the
    // expected table: {0x01, 0x2C} shows as 300, {0x02, 0x58} as 600, {0x05, 0xA0} as 1440 and
    // {0x03, 0xE8} as 1000.
    module.With([](kyvsim::SSerialCfgState& tool, kyvsim::SModuleState& s) {
        s.versionForm = 6;
        // The version shows as the hex of these bytes, "425302".
        s.version = {0x42, 0x53, 0x02};
        // The frequency bytes show offset by 850 in the table: 75 shows as 925, 78 as 928, and
        // {70, 71} as 920 and 921.
        s.registers = {{0x46, {7}},          {0x4C, {9}},          {0x4E, {75}},         {0x62, {78}},
                       {0x56, {70, 71}},     {0x58, {2}},          {0x5C, {100}},        {0x5E, {200}},
                       {0x68, {1}},          {0x74, {0x01, 0x2C}}, {0x76, {0x02, 0x58}}, {0x78, {3}},
                       {0x7A, {0x05, 0xA0}}, {0x88, {9}},          {0x8A, {50}},         {0x8C, {80}},
                       {0x8E, {0x03, 0xE8}}, {0x90, {10}},         {0x92, {2}},          {0x94, {1}},
                       {0x96, {1}},          {0x98, {5}},          {0x9C, {2}},          {0x9E, {2, 8, 8}},
                       {0xA0, {20}},         {0xA2, {0xB0}},       {0x84, {3}},          {0x86, {2, 1, 4, 1}}};
        // Indexes 0 to 2 are classes A to C. The bytes are count, motion interval (2), sleep
        // interval (2), alarm flag and indicator (2). A shows as 5, 60, 300, 1 and 0002, and C's
        // 0xFFFF shows as 65535.
        s.classRegisters[{0x60, 0}] = {5, 0x00, 0x3C, 0x01, 0x2C, 1, 0x00, 0x02};
        s.classRegisters[{0x60, 1}] = {3, 0x00, 0x0A, 0x00, 0x14, 2, 0x00, 0x03};
        s.classRegisters[{0x60, 2}] = {7, 0xFF, 0xFF, 0x00, 0x01, 3, 0x00, 0x01};
        tool.workMode = 1;
        // Slot 0 is listed as Beacon entry 1. Slot 4, built with a final 0, is not listed, and is
        // refused when entry 5 is picked for deletion.
        tool.whitelist[0] = kyvsim::SSerialCfgState::Record(0, kUuid, 10001, 1, 100);
        tool.whitelist[4] = kyvsim::SSerialCfgState::Record(4, Bytes(16, 0xAA), 1, 2, 3, 0);
    });
}

// A model 'E' module in large-coverage mode 2 with spreading factor 7 ("4S")
// and work mode 3, its version in the given reply form.
void MakeModelE(kyvsim::CSerialCfgModule& module, int versionForm, const Bytes& version)
{
    module.With([&](kyvsim::SSerialCfgState& tool, kyvsim::SModuleState& s) {
        s.versionForm = versionForm;
        s.version = version;
        s.registers[0x9C] = {2};
        // With these two registers the table shows coverage "4S" and large-coverage mode 2; work
        // mode 3 shows as 网络覆盖模式.
        s.registers[0x4C] = {7};
        tool.workMode = 3;
    });
}

TEST_F(ConsoleSession, ThreeWrongPasswordsEndTheToolBeforeThePortIsTouched)
{
    AddModule("/dev/ttyS1");
    Start();
    // The password prompt must appear before anything is typed; the 21 keys are then typed without
    // waiting on a prompt.
    Expect("\n|                                     请输入20个字符以内的密码                                                  |" +
           kEmpty + kBar + "\n");
    // 21 keys: the 21st ends the entry; then the right word in the wrong case;
    // then nothing.
    m_console->Type("abcdefghijklmnopqrstu");
    // Each failure line counts the attempts left. Entries end with "\r" here, while menu answers
    // end with "\n".
    Answer("|                                    第1次密码输入错误，你还有2次机会！                                         |\n",
           "Plovtu\r");
    Answer("|                                    第2次密码输入错误，你还有1次机会！                                         |\n", "\r");
    Expect("|                                    第3次密码输入错误，你还有0次机会！                                         |\n"
           "|                               密码错误，您没有配置权限！！！请联系技术人员！！！                              |" +
           kBar + "\n");
    // Three failures still end the tool with status 0.
    EXPECT_EQ(m_console->Wait(), 0);
    const std::string screen = m_console->Screen();
    // No typed password character may appear anywhere on the screen.
    EXPECT_EQ(screen.find("abcdef"), std::string::npos) << "the password was echoed";
    EXPECT_EQ(screen.find("Plovtu"), std::string::npos) << "the password was echoed";
    EXPECT_FALSE(KillScriptRan());
    // The serial port sees no request at all before login succeeds.
    EXPECT_TRUE(m_sim->Requests().empty());
}

TEST_F(ConsoleSession, ModelBReadOutMenuWritesAndRefreshedTable)
{
    AddModule("/dev/ttyS1");
    MakeModelB(*m_tool);
    Start();
    // Ctrl-H drops what was typed; the whole word again logs in.
    Answer("请输入20个字符以内的密码", "plxx\x08plovtu\r");
    // The channel prompt refuses "x" with its own line and asks again; "m" picks the master side.
    Answer("|  请选择需要配置的设备通道（主路m，从路：s）（如果是只有一路的原来的老基站，请选择主路m ！！）：", "x\n");
    Answer("|  输入的设备通道错误，请重新输入！\n", "m\n");
    Expect("|  选择的是主路设备\n");
    // By the time the master-side line shows, the kill script has already run.
    EXPECT_TRUE(KillScriptRan());

    const std::string table =
        kBar + kEmpty + "\n|                                      主路设备 基站/网关版本号：425302" + kEmpty +
        "\n|基站当前参数如下：                                                                                             |" +
        kEmpty +
        "\n|(1). 基站编号：-------------------------->   7"
        "\n|(2). 覆盖范围：-------------------------->   M"
        "\n|(3). 中心频点1：------------------------->   925"
        "\n|(4). 中心频点2：------------------------->   928"
        "\n|(5). 导向广播频点1：--------------------->   920"
        "\n|(6). 导向广播频点2：--------------------->   921"
        "\n|(7). 小区编号高位：---------------------->   100"
        "\n|(8). 小区编号低位：---------------------->   200"
        "\n|(9). GPS开/关: -------------------------->   1 (开)"
        "\n|(10).GPS运动定位间隔：------------------->   300"
        "\n|(11).GPS休眠定位间隔：------------------->   600"
        "\n|(12).基站配置状态：---------------------->   3"
        "\n|(13).基站自检间隔：---------------------->   1440"
        "\n|(14).基站工作模式：---------------------->   激活模式"
        "\n|(15).基站编号高位：---------------------->   9"
        "\n|(16).基站同步广播间隔：------------------>   50"
        "\n|(17).基站同步广播频点：------------------>   80"
        "\n|(18).基站同步广播偏移量：---------------->   1000"
        "\n|(19).基站功耗模式：---------------------->   基站低功耗模式"
        "\n|(20).基站回复终端功率自适应标志位：------>   1 (开)"
        "\n|(21).基站RxDelay：----------------------->   1"
        "\n|(22).基站PublicPingSlot：---------------->   10"
        "\n|(23).基站发送功率等级：------------------>   发送功率等级 P3（30dbm）"
        "\n|(24).基站支持功能：---------------------->   KYV2P，支持备用电源，支持主路设备和从路设备，支持4G功能"
        "\n|(25).基站白名单版本号：------------------>   5"
        "\n|(26).大覆盖基站最小上报间隔：------------>   020808"
        "\n|(27).大覆盖基站导向广播功率：------------>   20"
        "\n|(27).大覆盖网络覆盖模式：---------------->   0"
        "\n|(27).大覆盖扩频因子：-------------------->   9"
        "\n|(28).大覆盖通道切换阈值：---------------->   -80"
        "\n|(29).A类节点参数-> 最大上报数量：5 运动上报间隔：60  休眠上报间隔：300  报警标志位：1 (打开一键报警功能)  指示灯功能：0002 (打开电量指示灯功能)"
        "\n|(30).B类节点参数-> 最大上报数量：3 运动上报间隔：10  休眠上报间隔：20  报警标志位：2 (打开防拆报警功能)  指示灯功能：0003 (打开通信，电量指示灯功能)"
        "\n|(31).C类节点参数-> 最大上报数量：7 运动上报间隔：65535  休眠上报间隔：1  报警标志位：3 (打开一键报警，和防拆报警功能)  指示灯功能：0001 (打开通信指示灯功能)"
        "\n|(32).Beacon编号：1 UUID:0102030405060708090A0B0C0D0E0F10   Major:10001   MinorStart:1   MinorEnd:100" +
        kEmpty + kBar + "\n";
    // The whole start-up table must show in one piece. Rows (27) repeat, and row (26) is the hex
    // of register 0x9E's bytes {2, 8, 8}.
    Expect(table);
    Expect(kMenu);
    // Clearing here leaves only the menu's own requests for Writes to compare.
    m_sim->ClearRequests();

    // Out of range: the box, then the menu again without the question.
    m_console->Type("0\n");
    Expect(kOutOfRange + kMenu);
    m_console->Type("abc\n");
    Expect(kOutOfRange + kMenu);
    // The board file gpio5/value must read "1" at this point.
    EXPECT_EQ(m_board.ReadFile("/sys/class/gpio/gpio5/value"), "1");

    // Class parameters, on a line with trailing letters.
    m_console->Type("12abc\n");
    Answer("|  输入组类(A  B  C)：", "B\n");
    Answer("|  输入最大上报数量(范围：1-7)：", "3\n");
    Answer("|  输入运动上报间隔（1-65535）：", "60\n");
    Answer("|  输入休眠上报间隔（1-65535）：", "300\n");
    Answer("|  报警标志位功能-->关闭报警：0，打开一键报警：1，打开防拆报警：2，两者都打开：3\n|  输入报警标志位：", "2\n");
    Answer("|  指示灯功能-->关闭指示灯功能：0，打开通信指示灯：1，打开电量不足指示灯：2，两者都打开：3\n|  输入指示灯功能：", "1\n");
    // The echoed hex is class 01, count 03, 003C = 60, 012C = 300, flag 02 and indicator 0001.
    // These are the first request's bytes, and its last byte, 0xD0, is their 8-bit sum.
    Expect("|  配置B类节点参数：0103003C012C020001 成功！\n" + kSaved);
    // An answer other than y or n prints the error box and asks the question again.
    Answer(kContinue, "x\n");
    Expect(kBar + "\n|  输入错误，请输入 y 或者 n .                                                                                  |\n");
    Answer(kContinue, "y\n");

    // White list: add entry 2, then delete entry 1 (entry 5 is not in use).
    Answer(kMenuPrompt, "13\n");
    Answer("|  选择操作白名单功能（添加/修改：1，删除：0）:", "1\n");
    Answer("|  输入UUID编号（范围：1-10）：", "2\n");
    // 31 hex digits is one short, and the next answer has the non-hex 'g'; both bring the same
    // error.
    Answer("|  输入UUID（16个Bytes）：", "00112233445566778899aabbccddeef\n");
    const std::string uuidWrong = "|  输入UUID错误,可能长度不够16 Byte,请检查并重新输入！\n|  输入UUID（16个Bytes）：";
    Answer(uuidWrong, "00112233445566778899aabbccddeefg\n");
    Answer(uuidWrong, "00112233445566778899aabbccddeeff\n");
    Answer("|  输入Major（范围：0-65535）:", "7\n");
    Answer("|  输入Minor_Start（范围：0-65535）:", "1\n");
    Answer("|  输入Minor_End（范围：0-65535）:", "9\n");
    // The entry reads number_UUID_Major_MinorStart_MinorEnd_flag. The lower-case input is shown in
    // upper case, and an add ends in 1.
    Expect("|  配置白名单：2_00112233445566778899AABBCCDDEEFF_7_1_9_1 成功！\n");
    Answer("|  是否需要继续配置白名单？是（y）/否（n）:", "y\n");
    // Answering y after a whitelist write saves first, then asks for the operation again.
    Expect(kSaved);
    Answer("|  选择操作白名单功能（添加/修改：1，删除：0）:", "0\n");
    Answer("|  输入UUID编号（范围：1-10）：", "5\n");
    Answer("|  输入UUID编号超出了范围或者该编号的Beacon白名单已经删除了, 请重新输入！\n|  输入UUID编号（范围：1-10）：", "1\n");
    // A delete echoes the removed entry's own values, ending in flag 0.
    Expect("|  删除白名单：1_0102030405060708090A0B0C0D0E0F10_10001_1_100_0 成功！ \n");
    Answer("|  是否需要继续配置白名单？是（y）/否（n）:", "n\n");
    Expect(kSaved);
    Answer(kContinue, "y\n");

    // Threshold: 1 is refused, -90 goes out as A6.
    Answer(kMenuPrompt, "32\n");
    Answer("|  输入通道切换阈值(范围：-128～0)：", "1\n");
    Answer("|  输入的通道切换阈值超出了范围，请重新输入！\n|  输入通道切换阈值(范围：-128～0)：", "-90\n");
    // -90 as a signed byte is 0xA6. The request {0xA2, 0xA6, 0x48} ends in 0xA2 + 0xA6 = 0x148,
    // truncated to 0x48.
    Expect("|  配置通道切换阈值：-90 成功！\n" + kSaved);
    Answer(kContinue, "y\n");

    // The CW test is never followed by a save.
    Answer(kMenuPrompt, "29\n");
    Answer("|  输入需要测试CW的通道号(1/2)：", "2\n");
    Expect("|  开启通道：2 CW  测试成功！\n");
    // No kSaved follows the CW line; n then leaves the menu.
    Answer(kContinue, "n\n");

    // Leaving with n: the module's values now, and no save request.
    Expect("\n|(28).大覆盖通道切换阈值：---------------->   -90");
    Expect("\n|(30).B类节点参数-> 最大上报数量：3 运动上报间隔：60  休眠上报间隔：300  报警标志位：2 (打开防拆报警功能)  指示灯功能：0001 (打开通信指示灯功能)");
    // The Beacon row number is 31 plus the entry number, so entry 2 is (33). std::string(kEmpty,
    // 1) drops kEmpty's leading "\n".
    Expect("\n|(33).Beacon编号：2 UUID:00112233445566778899AABBCCDDEEFF   Major:7   MinorStart:1   MinorEnd:9" + kEmpty + kBar +
           "\n" + std::string(kEmpty, 1) + kEmpty +
           "\n|  退出成功！！！                                                                                               |" +
           kBar + "\n");
    EXPECT_EQ(m_console->Wait(), 0);
    // From the last table heading onward, the deleted entry 1 (row 32) must not appear.
    EXPECT_EQ(m_console->Screen().find("(32).Beacon编号", m_console->Screen().rfind("基站当前参数如下")), std::string::npos);

    const Bytes save{0xFF, 0xFF};
    Bytes added{0x64, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x07, 0x00, 0x01, 0x00, 0x09, 0x01};
    added.push_back(kyvsim::Sum8(added, added.size()));
    // A final 0 in Record marks the delete, matching the "_0" at the end of the echoed line.
    Bytes deleted = Bytes{0x64} + kyvsim::SSerialCfgState::Record(0, kUuid, 10001, 1, 100, 0);
    deleted.push_back(kyvsim::Sum8(deleted, deleted.size()));
    // Every write is followed by a save, except the CW test at the end; leaving with n adds no
    // save.
    const std::vector<Bytes> expected = {
        {0x60, 0x01, 0x03, 0x00, 0x3C, 0x01, 0x2C, 0x02, 0x00, 0x01, 0xD0}, save, added, save, deleted, save,
        {0xA2, 0xA6, 0x48}, save, {0x67, 0xD2, 0x39}};
    EXPECT_EQ(Writes(), expected);
}

// The menu functions with their own flows, and when each is followed by a
// save request.
TEST_F(ConsoleSession, ModelBMenuFunctionsAndTheirSaveRules)
{
    AddModule("/dev/ttyS1");
    MakeModelB(*m_tool);
    // Refusing register 0x78 makes the status write fail, which shows as "ret = -114" below.
    m_sim->WithState([](kyvsim::SModuleState& s) { s.refusedWrites.insert(0x78); });
    Start();
    Answer("请输入20个字符以内的密码", "plovtu\r");
    Answer("请选择主路m ！！）：", "m\n");
    // Typing nothing just waits for the menu prompt, so "3" can be typed next without another
    // wait.
    Answer(kMenuPrompt, "");
    m_sim->ClearRequests();

    // Central frequencies in the 920-929 band, never equal to each other.
    m_console->Type("3\n");
    const std::string central1Wrong = "|  输入的中心频点1超出了范围，或者和中心频点2相等，请重新输入！\n";
    Answer("|  输入中心频点1（范围：920-929）：", "919\n");
    Answer(central1Wrong + "|  输入中心频点1（范围：920-929）：", "930\n");
    Answer(central1Wrong + "|  输入中心频点1（范围：920-929）：", "925\n");
    Expect("|  配置中心频点1：925 成功！\n" + kSaved);
    Answer(kContinue, "y\n");
    Answer(kMenuPrompt, "4\n");
    // 925 is now central frequency 1, so it is refused for frequency 2 even though it lies in the
    // band.
    Answer("|  输入中心频点2（范围：920-929）：", "925\n");
    Answer("|  输入的中心频点2超出了范围，或者和中心频点1相等，请重新输入！\n|  输入中心频点2（范围：920-929）：", "928\n");
    Expect("|  配置中心频点2：928 成功！\n" + kSaved);
    Answer(kContinue, "y\n");

    // Directed frequencies: a second equal to the first asks only the second again.
    Answer(kMenuPrompt, "5\n");
    Answer("|  输入导向广播频点1(范围：919-929)：", "918\n");
    Answer("|  输入的导向广播1超出了范围，请重新输入！ \n|  输入导向广播频点1(范围：919-929)：", "919\n");
    // Only the second directed frequency is asked again; the 919 given for the first one stands.
    Answer("|  输入导向广播频点2(范围：919-929)：", "919\n");
    Answer("|  输入的导向广播2超出了范围或者和导向广播频点1相等，请重新输入！\n|  输入导向广播频点2(范围：919-929)：", "929\n");
    Expect("|  配置导向广播频点1：919  导向广播频点2： 929 成功！\n" + kSaved);
    Answer(kContinue, "y\n");

    // Communication mode 2: the GPS interval is asked.
    Answer(kMenuPrompt, "9\n");
    Answer("|  输入GPS运动上报间隔（范围：0-65535 单位/s）：", "0\n");
    Expect("|  配置GPS运动上报间隔：0 成功！\n" + kSaved);
    Answer(kContinue, "y\n");

    // The status write fails, and the save follows all the same.
    Answer(kMenuPrompt, "11\n");
    Answer("|  输入配置基站状态(范围：0-3)：", "2\n");
    // A failed write is still followed by kSaved, and by a save request {0xFF, 0xFF}.
    Expect("|  配置基站状态：2 失败!ret = -114\n" + kSaved);
    Answer(kContinue, "y\n");

    // Flags: the write's own line, the function's line, no save.
    Answer(kMenuPrompt, "15\n");
    Answer("|  输入功能编号(范围：0-5)：", "6\n");
    Answer("|  输入的功能编号超出了范围，请重新输入！\n"
           "|  说明：   0：关闭激活入网模式   1：开启激活入网模式;\n"
           "|           2：关闭网络覆盖模式   3：开启网络覆盖模式;\n"
           "|           4：关闭无线通信功能   5：开启无线通信功能;\n"
           "|  输入功能编号(范围：0-5)：",
           "1\n");
    // The flags write prints its own success box and goes straight to the question, with no
    // kSaved; the request is {0x67, 0x47, 0x01}.
    Expect("|  配置成功!" + kBar + "\n|  开启激活入网模式成功！\n" + kContinue);
    m_console->Type("y\n");
    Answer(kMenuPrompt, "16\n");
    Answer("|  说明：  0：关闭注销出网功能    1：开启注销出网功能\n|  输入功能编号：", "0\n");
    Expect("|  配置成功!" + kBar + "\n|  关闭注销出网功能成功！\n" + kContinue);
    m_console->Type("y\n");

    // Minimum report intervals: SF11 below 8 is asked again without a word.
    Answer(kMenuPrompt, "31\n");
    Answer("|  输入SF7的最小上报间隔(范围：2-255)：", "2\n");
    Answer("|  输入SF10的最小上报间隔(范围:8-255)", "8\n");
    // 7 is below 8, so the same prompt comes back with no error line. The result shows as the hex
    // "020808".
    Answer("|  输入SF11的最小上报间隔(范围:8-255)", "7\n");
    Answer("|  输入SF11的最小上报间隔(范围:8-255)", "8\n");
    Expect("|  配置最小上报间隔：020808 成功！\n" + kSaved);
    Answer(kContinue, "y\n");

    // Another answer to the white-list question asks it again; the write is
    // saved once it is answered.
    Answer(kMenuPrompt, "13\n");
    Answer("（添加/修改：1，删除：0）:", "1\n");
    Answer("|  输入UUID编号（范围：1-10）：", "11\n");
    // 11 is refused with the range message, while entry 5 in the earlier test also got the
    // "already deleted" text.
    Answer("|  输入UUID编号超出了范围, 请重新输入！\n|  输入UUID编号（范围：1-10）：", "10\n");
    Answer("|  输入UUID（16个Bytes）：", "0102030405060708090A0B0C0D0E0F10\n");
    Answer("|  输入Major（范围：0-65535）:", "65536\n");
    Answer("|  输入Major超出了范围,请重新输入！\n|  输入Major（范围：0-65535）:", "65535\n");
    Answer("|  输入Minor_Start（范围：0-65535）:", "0\n");
    Answer("|  输入Minor_End（范围：0-65535）:", "1\n");
    // Entry 10 is slot 9 in the expected Record; the upper-case UUID equals kUuid.
    Expect("|  配置白名单：10_0102030405060708090A0B0C0D0E0F10_65535_0_1_1 成功！\n");
    Answer("|  是否需要继续配置白名单？是（y）/否（n）:", "x\n");
    Answer("|  输入有误，请重新输入！\n|  是否需要继续配置白名单？是（y）/否（n）:", "n\n");
    // Once the whitelist question is answered n, the save and the continue question follow at
    // once.
    Expect(kSaved + kContinue);
    m_console->Type("y\n");

    Answer(kMenuPrompt, "17\n");
    // Item 17 saves and ends the tool with no table; its save is the final {0xFF, 0xFF}, right
    // after the whitelist one.
    Expect(kSaved);
    EXPECT_EQ(m_console->Wait(), 0);

    const Bytes save{0xFF, 0xFF};
    Bytes entry = Bytes{0x64} + kyvsim::SSerialCfgState::Record(9, kUuid, 65535, 0, 1);
    entry.push_back(kyvsim::Sum8(entry, entry.size()));
    // Each single-value write ends in an 8-bit sum: {0x4E, 0x4B} gives 0x99, where 0x4B = 75 is
    // 925 - 850.
    const std::vector<Bytes> expected = {{0x4E, 0x4B, 0x99}, save, {0x62, 0x4E, 0xB0}, save, {0x56, 0x45, 0x4F, 0xEA}, save,
                                         {0x74, 0x00, 0x00, 0x74}, save, {0x78, 0x02, 0x7A}, save,
                                         {0x67, 0x47, 0x01, 0xAF}, {0x67, 0x48, 0x00, 0xAF},
                                         {0x9E, 0x02, 0x08, 0x08, 0xB0}, save, entry, save, save};
    EXPECT_EQ(Writes(), expected);
}

TEST_F(ConsoleSession, ModelELargeCoverageOnTheSlaveWithItsOwnPassword)
{
    // A configured SHA-256 hex replaces the built-in word: the first attempt fails ("次机会！"), and
    // the word whose hash was written succeeds.
    m_board.WriteFile("/etc/config/system", "\nconfig system\n\toption hostname 'OpenWrt'\n\toption SysSerialCfgPasswordSha256 '" +
                                                Sha256Hex("Secret42") + "'\n");
    // The tool frames its requests alike on both ports.
    AddModule("/dev/ttyS2");
    // Version form 9 carries six version bytes, shown as "455302010203".
    MakeModelE(*m_tool, 9, {0x45, 0x53, 0x02, 0x01, 0x02, 0x03});
    Start();
    Answer("请输入20个字符以内的密码", "plovtu\r");
    Answer("次机会！", "Secret42\r");
    Answer("（如果是只有一路的原来的老基站，请选择主路m ！！）：", "s\n");
    Expect("|  选择的是从路设备 \n");
    Expect("\n|                                      从路设备 基站/网关版本号：455302010203");
    Expect("\n|(2). 覆盖范围：-------------------------->   4S");
    Expect("\n|(14).基站工作模式：---------------------->   网络覆盖模式");
    Expect("\n|(27).大覆盖网络覆盖模式：---------------->   2");
    m_sim->ClearRequests();

    Answer(kMenuPrompt, "2\n");
    Answer("|  输入覆盖范围（S  M  L）：", "XS\n");
    // "XS" is refused in the echoed line. "L" is sent as two writes, to 0x9C and 0x4C, followed by
    // one save.
    Answer("|  配置覆盖范围：XS 超出了范围，请重新输入！\n|  输入覆盖范围（S  M  L）：", "L\n");
    Expect("|  配置覆盖范围：L 成功！\n" + kSaved);
    Answer(kContinue, "y\n");
    Answer(kMenuPrompt, "17\n");
    Expect(kSaved);
    EXPECT_EQ(m_console->Wait(), 0);
    // Leaving through 17 prints no table after the last match.
    EXPECT_EQ(m_console->SinceMark().find("基站当前参数如下"), std::string::npos);
    const std::vector<Bytes> expected = {{0x9C, 0x01, 0x9D}, {0x4C, 0x0B, 0x57}, {0xFF, 0xFF}, {0xFF, 0xFF}};
    EXPECT_EQ(Writes(), expected);
}

// A model 'E' module that answers its version in the six-byte form
// (89 53 v0 v1 v2 s): its three version bytes are shown and its model rules
// hold (coverage read FF 9D 9D, work mode at byte 20, the large-coverage
// prompt).
TEST_F(ConsoleSession, ModelEWithTheSixByteVersionReply)
{
    AddModule("/dev/ttyS2");
    MakeModelE(*m_tool, 6, {0x45, 0x01, 0x02});
    Start();
    Answer("请输入20个字符以内的密码", "plovtu\r");
    Answer("（如果是只有一路的原来的老基站，请选择主路m ！！）：", "s\n");
    Expect("\n|                                      从路设备 基站/网关版本号：450102");
    Expect("\n|(2). 覆盖范围：-------------------------->   4S");
    Expect("\n|(14).基站工作模式：---------------------->   网络覆盖模式");
    const std::vector<kyvsim::SRequestRecord> requests = m_sim->Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].bytes, (Bytes{0x67, 0x46, 0xAD}));
    // The reply's last byte is the low byte of the sum of the others: 0x89 + 0x53 + 0x45 + 0x01 +
    // 0x02 = 0x124, giving 0x24.
    EXPECT_EQ(requests[0].reply, (Bytes{0x89, 0x53, 0x45, 0x01, 0x02, 0x24}));
    EXPECT_EQ(requests[1].bytes, (Bytes{0x9D, 0x9D}));
    EXPECT_EQ(requests[2].bytes, (Bytes{0x4D, 0x4D}));

    Answer(kMenuPrompt, "2\n");
    // Ctrl-D (\x04) at a prompt ends input, and the tool exits with status 0.
    Answer("|  输入覆盖范围（S  M  L）：", "\x04");
    EXPECT_EQ(m_console->Wait(), 0);
}

TEST_F(ConsoleSession, EndOfInputMidMenuEndsTheToolWithoutASave)
{
    AddModule("/dev/ttyS1");
    MakeModelB(*m_tool);
    Start();
    Answer("请输入20个字符以内的密码", "plovtu\r");
    Answer("请选择主路m ！！）：", "m\n");
    Answer(kMenuPrompt, "33\n");
    // 33 to 35 do nothing and go straight to the question.
    Answer(kContinue, "y\n");
    Answer(kMenuPrompt, "1\n");
    // Ctrl-D at a number prompt ends the tool with status 0.
    Answer("|  输入基站编号(范围：1-255)：", "\x04");
    const auto typed = std::chrono::steady_clock::now();
    EXPECT_EQ(m_console->Wait(), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed);
    // The exit must come within 1000 ms of the Ctrl-D.
    EXPECT_LT(took.count(), 1000);
    EXPECT_TRUE(Writes().empty());
}

} // namespace
} // namespace kyvtest
