// The modem's AT dialogue: the line classifier and final-result test on their
// own, then whole dialogues against the simulated modem.
#include "configurator/network_fixture.h"

#include "configurator/modem_at.h"
#include "configurator/parameters_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using kyvsim::SModemReply;
using kyvtest::CaptureOutput;
using kyvtest::NetBoard;
using testing::HasSubstr;

// ------------------------------------------------------------ classifier

TEST(ModemLines, RecognisedLinesAndTheirValues)
{
    using K = SModemLine;
    // Each row gives the modem type, the command that was sent, one received line, and what the
    // classifier should make of it. The rows show that the type gates some commands: kDialMode is
    // recognised only for type 1, kDataCall and kIccidCat4 only for type 4, and kIccidCat1 under
    // type 1. The line ending matters too: "OK\r\n" counts for kEchoOff but not for kCardReady.
    struct Case
    {
        int type;
        const char* command;
        const char* line;
        SModemLine::Kind kind; // kUnknown: not recognised
        int value;             // csq, operator code or net mode
        // Expected RSSI, checked only on kSignal rows; the rows follow -113 + 2 * csq, so csq 31
        // gives -51, 0 gives -113 and 99 gives 85.
        int rssi;
        // Expected stored ICCID, checked with the operator code in value only on kIccid rows; rows
        // starting 898603 or 898611 get code 3 and lose their last character.
        const char* iccid;
    } cases[] = {
        {4, ModemCommand::kCardReady, "OK\n", K::kCardReady, 0, 0, ""},
        {1, ModemCommand::kCardReady, "+CPIN: READY\n", K::kUnknown, 0, 0, ""},
        {4, ModemCommand::kCardReady, "OK\r\n", K::kUnknown, 0, 0, ""},
        {4, ModemCommand::kSignal, "+CSQ: 31,99\n", K::kSignal, 31, -51, ""},
        {1, ModemCommand::kSignal, "+CSQ: 99,99\n", K::kSignal, 99, 85, ""},
        {4, ModemCommand::kSignal, "+CSQ: 9,99\n", K::kSignal, 9, -95, ""},
        {4, ModemCommand::kSignal, "+CSQ: 0,0\n", K::kSignal, 0, -113, ""},
        {4, ModemCommand::kSignal, "+CSQ: 7", K::kSignal, 7, -99, ""},
        {4, ModemCommand::kSignal, "+CSQ\n", K::kUnknown, 0, 0, ""},
        {4, ModemCommand::kSignal, "+CSQ: ,99\n", K::kUnknown, 0, 0, ""},
        {4, ModemCommand::kIccidCat4, "+ICCID: 89860012345678901234\n", K::kIccid, 1, 0, "89860012345678901234"},
        {4, ModemCommand::kIccidCat4, "+ICCID: 89860112345678901234\n", K::kIccid, 2, 0, "89860112345678901234"},
        // Telecom: one character shorter than the ICCID on the line.
        {4, ModemCommand::kIccidCat4, "+ICCID: 89860312345678901234\n", K::kIccid, 3, 0, "8986031234567890123"},
        {4, ModemCommand::kIccidCat4, "+ICCID: 89861112345678901234\n", K::kIccid, 3, 0, "8986111234567890123"},
        {4, ModemCommand::kIccidCat4, "+ICCID: 89869912345678901234\n", K::kIccid, 0xFF, 0, "89869912345678901234"},
        {1, ModemCommand::kIccidCat1, "+ICCID: 89860712345678901234\n", K::kIccid, 1, 0, "89860712345678901234"},
        {1, ModemCommand::kIccidCat4, "+ICCID: 89860712345678901234\n", K::kUnknown, 0, 0, ""},
        // Longer than the field: its first 32 characters; shorter: what is there.
        {4, ModemCommand::kIccidCat4, "+ICCID: 8986001234567890123456789012345678901234\n", K::kIccid, 1, 0,
         "89860012345678901234567890123456"},
        {4, ModemCommand::kIccidCat4, "+ICCID: 12\n", K::kIccid, 0xFF, 0, "12"},
        {4, ModemCommand::kIccidCat4, "+ICCID: 898603\n", K::kIccid, 3, 0, "89860"},
        {4, ModemCommand::kIccidCat4, "+ICCID\n", K::kIccid, 0xFF, 0, ""},
        {4, ModemCommand::kNetMode, "+CNSMOD: 0,8\n", K::kNetMode, 8, 0, ""},
        {1, ModemCommand::kNetMode, "+CNSMOD: 0,10\n", K::kNetMode, 10, 0, ""},
        {1, ModemCommand::kNetMode, "+CNSMOD: 0\n", K::kUnknown, 0, 0, ""},
        {1, ModemCommand::kEchoOff, "OK\r\n", K::kEchoOff, 0, 0, ""},
        {4, ModemCommand::kEchoOff, "OK\n", K::kEchoOff, 0, 0, ""},
        {4, ModemCommand::kEchoOff, "OK \n", K::kUnknown, 0, 0, ""},
        {1, ModemCommand::kDialMode, "OK\n", K::kDialMode, 0, 0, ""},
        {4, ModemCommand::kDialMode, "OK\n", K::kUnknown, 0, 0, ""},
        {1, ModemCommand::kAttached, "+CGATT: 1\n", K::kAttached, 0, 0, ""},
        {1, ModemCommand::kAttached, "+CGATT: 0\n", K::kUnknown, 0, 0, ""},
        {4, ModemCommand::kDataCall, "OK\n", K::kDataCall, 0, 0, ""},
        {1, ModemCommand::kDataCall, "OK\n", K::kUnknown, 0, 0, ""},
        {4, "AT\r\n", "OK\n", K::kUnknown, 0, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.command) + " <- " + c.line);
        SModemLine line;
        // ClassifyLine reports whether the line answers the command and fills line only as far as
        // the expectations below read it.
        const bool recognised = CModemAt::ClassifyLine(c.type, c.command, c.line, line);
        EXPECT_EQ(recognised, c.kind != K::kUnknown);
        // For unrecognised rows the contents of line are not compared at all.
        if (!recognised)
        {
            continue;
        }
        EXPECT_EQ(line.kind, c.kind);
        // Only the fields that belong to the expected kind are compared, since the other fields of
        // SModemLine are not set for that kind.
        if (c.kind == K::kSignal)
        {
            EXPECT_EQ(line.csq, c.value);
            EXPECT_EQ(line.rssi, c.rssi);
        }
        if (c.kind == K::kIccid)
        {
            EXPECT_EQ(line.operatorCode, c.value);
            EXPECT_EQ(line.iccid, c.iccid);
        }
        if (c.kind == K::kNetMode)
        {
            EXPECT_EQ(static_cast<int>(line.netMode), c.value);
        }
    }
}

// is_final_result returns 1 only for an exact final result line ending in a newline, so "OK"
// without one, "ERROR 2\n" and a bare "+" give 0. Every final except OK is also printed.
TEST(ModemLines, FinalResultLines)
{
    struct Case
    {
        const char* line;
        int final;
        bool printed;
    } cases[] = {
        {"OK\n", 1, false},         {"ERROR\n", 1, true},          {"BUSY\n", 1, true},
        {"NO ANSWER\n", 1, true},   {"NO CARRIER\n", 1, true},     {"NO DIALTONE\n", 1, true},
        {"+CME ERROR: 10\n", 1, true}, {"+CMS ERROR: 500\n", 1, true}, {"OK", 0, false},
        {"ERROR 2\n", 0, false},    {"\n", 0, false},              {"+CSQ: 1,1\n", 0, false},
        {"", 0, false},             {"+", 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        // Starting at -1 makes a call that never assigns final fail the comparison.
        int final = -1;
        const std::string out = CaptureOutput([&] { final = CParametersConfig::is_final_result(c.line); });
        EXPECT_EQ(final, c.final);
        // A printed final comes out as newline, the line with its own newline, then another
        // newline, so "ERROR\n" prints "\nERROR\n\n".
        EXPECT_EQ(out, c.printed ? "\n" + std::string(c.line) + "\n" : "");
    }
}

// ------------------------------------------------------------ dialogues

struct ModemLink
{
    // The interface name follows the type (wwan0 for 4, usb0 otherwise), and the constructor
    // expects getSIMType to report that type. Restart comes last so that net.sleeps holds only
    // what the next dialogue records.
    explicit ModemLink(int type) : modem(net.Modem(type))
    {
        net.Interface(type == 4 ? "wwan0" : "usb0", "10.64.3.4");
        CaptureOutput([&] { EXPECT_EQ(store.getSIMType(), type); });
        net.Restart();
    }
    // Declaration order matters: net must come before modem because modem's initialiser calls
    // net.Modem. All three are built before the constructor body adds the interface, so store
    // reads the SIM type at call time and not at construction.
    NetBoard net;
    // Owns the simulated modem; with reverse destruction it goes before net and after store.
    std::unique_ptr<kyvsim::CModemSim> modem;
    CParametersConfig store;
};

// One dialogue per answer kind; the modem frames its lines as modems do and
// the port turns their CR into line ends, as a board port does.
TEST(ModemDialogue, EachAnswerKind)
{
    using Check = std::function<void(CParametersConfig&)>;
    // One scripted dialogue. It holds the card slot the answer is stored under and the expected
    // return: 1 when the last line is recognised, -2 when it is not, -1 on silence. It also holds
    // how many times the command reaches the modem, a substring of the output, and an optional
    // check of the stored values.
    struct Case
    {
        const char* name;
        int type;
        const char* command;
        unsigned char card;
        SModemReply reply;
        int result;
        size_t sends;
        const char* text;
        Check check;
    } cases[] = {
        {"card ready", 4, ModemCommand::kCardReady, 1, SModemReply::Lines({"+CPIN: READY", "OK"}), 1, 1,
         "\nCard 1 CPIN flag 1\n\n",
         [](CParametersConfig& s) {
             // Only the slot passed to Read4GInfoFromSIM is written; slot 2 keeps 0.
             EXPECT_EQ(s.Get4GInfoCardOnOffFlag(1), 1);
             EXPECT_EQ(s.Get4GInfoCardOnOffFlag(2), 0);
         }},
        // The values are kept, but the last line (OK) is not the one recognised.
        {"signal", 1, ModemCommand::kSignal, 2, SModemReply::Lines({"+CSQ: 31,99", "OK"}), -2, 1,
         "\nCard 2 CSQ Value = 31, RSSI = -51\n\n",
         [](CParametersConfig& s) {
             EXPECT_EQ(s.Get4GInfoRSSI(2), -51);
             // 127 is what an unwritten RSSI slot reads in these tests.
             EXPECT_EQ(s.Get4GInfoRSSI(1), 127);
         }},
        {"one-digit signal", 4, ModemCommand::kSignal, 1, SModemReply::Lines({"+CSQ: 9,99", "OK"}), -2, 1,
         "\nCard 1 CSQ Value = 9, RSSI = -95\n\n",
         [](CParametersConfig& s) { EXPECT_EQ(s.Get4GInfoRSSI(1), -95); }},
        {"telecom iccid", 4, ModemCommand::kIccidCat4, 2, SModemReply::Lines({"+ICCID: 89860312345678901234", "OK"}),
         -2, 1, "Card 2 China Telecom Operator, ICCID length = 19, 8986031234567890123\n\n",
         [](CParametersConfig& s) {
             // 32 bytes matches the longest ICCID the classifier keeps.
             char iccid[32] = {};
             char op = 0;
             // The return value is the stored ICCID length, here 19 after the Telecom trim.
             ASSERT_EQ(s.Get4GInfoICCID(2, iccid, &op), 19);
             EXPECT_EQ(std::string(iccid, 19), "8986031234567890123");
             EXPECT_EQ(op, 3);
         }},
        {"unknown operator", 1, ModemCommand::kIccidCat1, 1, SModemReply::Lines({"+ICCID: 89869912345678901234", "OK"}),
         -2, 1, "\nCard 1 Uknow Operator 99, maybe test card or Inactive, ICCID length = 20, 89869912345678901234\n\n",
         [](CParametersConfig& s) {
             char iccid[32] = {};
             char op = 0;
             EXPECT_EQ(s.Get4GInfoICCID(1, iccid, &op), 20);
             // Cast because plain char may be signed, so 0xFF would otherwise compare as -1.
             EXPECT_EQ(static_cast<unsigned char>(op), 0xFF);
         }},
        {"net mode", 4, ModemCommand::kNetMode, 1, SModemReply::Lines({"+CNSMOD: 0,8", "OK"}), -2, 1,
         "\nCard 1 CNSMOD =  8\n\n", [](CParametersConfig& s) { EXPECT_EQ(s.GetCNSMODValue(1), 8); }},
        {"echo off", 1, ModemCommand::kEchoOff, 1, SModemReply::Lines({"OK"}), 1, 1, "\nClose 4G echo success !!\n",
         nullptr},
        {"rndis", 1, ModemCommand::kDialMode, 1, SModemReply::Lines({"OK"}), 1, 1, "\nSet RNDIS OK !!!\n", nullptr},
        {"attached", 1, ModemCommand::kAttached, 1, SModemReply::Lines({"+CGATT: 1", "OK"}), -2, 1, "", nullptr},
        {"data call", 4, ModemCommand::kDataCall, 2, SModemReply::Lines({"OK"}), 1, 1,
         "\nCard 2 QCRMCALL flag 1\n\n", nullptr},
        // Not recognised: five sends, the card untouched.
        {"sim error", 4, ModemCommand::kCardReady, 1, SModemReply::Lines({"ERROR"}), -2, 5, "\nERROR\n\n",
         [](CParametersConfig& s) { EXPECT_EQ(s.Get4GInfoCardOnOffFlag(1), 0); }},
        {"cme error", 1, ModemCommand::kSignal, 1, SModemReply::Lines({"+CME ERROR: 10"}), -2, 5,
         "\n+CME ERROR: 10\n\n", [](CParametersConfig& s) { EXPECT_EQ(s.Get4GInfoRSSI(1), 127); }},
        {"silent", 4, ModemCommand::kSignal, 1, SModemReply::Silence(), -1, 1,
         "\n<ERROR>\t<Configurator>\tGet command Return Failed!", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh link per case keeps sleeps, recorded commands and card values from leaking
        // between cases.
        ModemLink link(c.type);
        // The simulator keys replies by the command as it reaches the modem: the text up to the
        // first CR, with its first backslash removed, as "AT+CSQ" and "AT+CPIN?" are keyed in the
        // tests below.
        std::string wire = c.command;
        wire = wire.substr(0, wire.find('\r'));
        if (wire.find('\\') != std::string::npos)
        {
            wire.erase(wire.find('\\'), 1);
        }
        link.modem->SetReply(wire, c.reply);
        int result = 0;
        const std::string out =
            CaptureOutput([&] { result = link.store.Read4GInfoFromSIM(c.command, c.card); });
        EXPECT_EQ(result, c.result);
        // The modem saw exactly c.sends copies of the command: one when something was recognised
        // or nothing came back, five when every answer was unrecognised.
        EXPECT_EQ(link.modem->Commands(), std::vector<std::string>(c.sends, wire));
        // Type 1 modems are driven through /dev/ttyUSB1, all others through /dev/ttyUSB3.
        const std::string port = c.type == 1 ? "/dev/ttyUSB1" : "/dev/ttyUSB3";
        EXPECT_THAT(out, HasSubstr("\n<INFO>\t<Configurator>\tPut Command to " + port + " : " + c.command));
        EXPECT_THAT(out, HasSubstr(c.text));
        if (c.check)
        {
            c.check(link.store);
        }
    }
}

TEST(ModemDialogue, WaitsOfAnUnansweredCommand)
{
    ModemLink link(4);
    // An ERROR answer is never recognised, so the command is retried until its five sends are
    // spent.
    link.modem->SetReply("AT+CPIN?", SModemReply::Lines({"ERROR"}));
    CaptureOutput([&] { EXPECT_EQ(link.store.Read4GInfoFromSIM(ModemCommand::kCardReady, 1), -2); });
    // 10 ms after opening; 100 ms after each write and between attempts.
    EXPECT_EQ(link.net.sleeps, (std::vector<uint32_t>{10, 100, 100, 100, 100, 100, 100, 100, 100, 100}));

    // Clears the recorded sleeps so the second dialogue's waits are compared on their own.
    link.net.Restart();
    link.modem->SetReply("AT$QCRMCALL=1,1", SModemReply::Lines({"OK"}));
    CaptureOutput([&] { EXPECT_EQ(link.store.Read4GInfoFromSIM(ModemCommand::kDataCall, 1), 1); });
    // A recognised reply gives one 500 ms wait after the 10 ms open pause, not the 100 ms steps of
    // the retries.
    EXPECT_EQ(link.net.sleeps, (std::vector<uint32_t>{10, 500}));
}

TEST(ModemDialogue, ALineArrivingInPiecesIsReadWhole)
{
    ModemLink link(4);
    SModemReply reply = SModemReply::Lines({"+CSQ: 25,99", "OK"});
    reply.splitAt = 6; // "\r\n+CSQ" ... ": 25,99\r\n..."
    // The second piece arrives 100 ms after the first, so a reader that classified each chunk on
    // its own would see "\r\n+CSQ" and retry.
    reply.gapMs = 100;
    link.modem->SetReply("AT+CSQ", reply);
    CaptureOutput([&] { EXPECT_EQ(link.store.Read4GInfoFromSIM(ModemCommand::kSignal, 1), -2); });
    // -113 + 2 * 25 = -63, so the rejoined line's csq reached the store.
    EXPECT_EQ(link.store.Get4GInfoRSSI(1), -63);
    // One send proves the split line was recognised on the first attempt.
    EXPECT_EQ(link.modem->Commands().size(), 1u);
}

// A modem that never ends its reply: the line count bounds the call.
TEST(ModemDialogue, AChattyModemIsCutOffByTheLineCount)
{
    ModemLink link(1);
    SModemReply reply;
    // 150 unrecognised lines with no final result, more than the reader will take in one attempt.
    for (int i = 0; i < 150; ++i)
    {
        reply.raw += "noise\r\n";
    }
    link.modem->SetReply("AT+CSQ", reply);
    CaptureOutput([&] { EXPECT_EQ(link.store.Read4GInfoFromSIM(ModemCommand::kSignal, 1), -2); });
    // The last attempt reads an earlier line, maybe before the modem has read its command.
    EXPECT_TRUE(link.modem->WaitForCommands(5, 2000));
    // Five sends show each attempt gave up on the line count and the retries ran out as for an
    // ERROR answer.
    EXPECT_EQ(link.modem->Commands().size(), 5u);
}

TEST(ModemDialogue, MissingPortOrModem)
{
    {
        // The interface exists but no modem is made, so opening /dev/ttyUSB3 fails.
        NetBoard net;
        CParametersConfig store;
        net.Interface("wwan0", "10.64.3.4");
        const std::string out = CaptureOutput([&] { EXPECT_EQ(store.Read4GInfoFromSIM(ModemCommand::kSignal, 1), -1); });
        EXPECT_THAT(out, HasSubstr("\n<ERROR>\t<Configurator>\tOpen 4G Modem /dev/ttyUSB3 Failed!"));
        // The failure comes before the 10 ms post-open sleep, so nothing is recorded.
        EXPECT_TRUE(net.sleeps.empty());
    }
    {
        // With no interface at all, Read4GInfoFromSIM returns 0 and never writes a command.
        NetBoard net;
        CParametersConfig store;
        const std::string out = CaptureOutput([&] { EXPECT_EQ(store.Read4GInfoFromSIM(ModemCommand::kSignal, 1), 0); });
        EXPECT_THAT(out, testing::Not(HasSubstr("Put Command")));
    }
}

} // namespace
