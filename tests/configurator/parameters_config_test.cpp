/*
 * Tests the configuration store end to end. A start-up reader, either Init or one of
 * ReadKyvLoraParas, ReadSystemParas and ReadMqttParas, parses uci keys written by WriteUciStore
 * into an active and a pending parameter set. Setters, SetPending* and EditPending change the
 * pending set. Each Confirm call copies one setting to the active set and writes it through uci to
 * /etc/config/system, where a later Init finds it. Output captured by CaptureOutput is matched to
 * check exact log lines, the escaping of outside text, and that no key material is printed. The
 * version, key, connection-id and singleton tests need no uci file.
 */
#include "configurator/network_fixture.h"
#include "configurator/store_fixture.h"

#include "configurator/parameters_config.h"
#include "util/data_convert_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using kyvtest::BoardRoot;
using kyvtest::CaptureOutput;
using kyvtest::UciKeys;
using kyvtest::UciLine;
using kyvtest::WriteUciStore;
using testing::HasSubstr;
using testing::Not;

// Copies count raw bytes into a vector, so fixed arrays can be compared with EXPECT_EQ and printed
// when a check fails.
std::vector<unsigned char> Bytes(const unsigned char* data, size_t count)
{
    return std::vector<unsigned char>(data, data + count);
}

using Reader = int (CParametersConfig::*)();

// A store started from a stand-in uci holding `keys`; returns the output.
// Every uci call costs a stand-in process, so most cases run only the one
// start-up reader that covers their keys.
std::string StartStore(const BoardRoot& board, CParametersConfig& store, const UciKeys& keys,
                       Reader reader = &CParametersConfig::Init)
{
    // The uci file is written before the reader runs, so the reader sees this key set. Its log
    // lines are captured and returned for matching.
    WriteUciStore(board, keys);
    return CaptureOutput([&] { (store.*reader)(); });
}

// Member-pointer shorthands name the single start-up reader a table's keys belong to, so a case
// can run that reader instead of the full Init.
const Reader kRadioKeys = &CParametersConfig::ReadKyvLoraParas;
const Reader kSystemKeys = &CParametersConfig::ReadSystemParas;
const Reader kMqttKeys = &CParametersConfig::ReadMqttParas;

TEST(StoreStartup, MissingKeysLeaveEveryDefault)
{
    BoardRoot board;
    CParametersConfig store;
    // Empty key set with Init: every value below comes from the constructor.
    const std::string out = StartStore(board, store, {});

    EXPECT_EQ(store.GetSystemHeartBeat(), 10);
    EXPECT_EQ(store.GetSystemUpgradeFlag(), 0);
    EXPECT_EQ(store.GetServerIPInner(), "");
    EXPECT_EQ(store.GetServerPortInner(), 0u);
    EXPECT_EQ(store.GetServerPortOuter(), 0u);
    EXPECT_EQ(store.GetEthernetOr4GNet(), 1);
    EXPECT_EQ(store.Get4GSIMChoiceOrder(), 2);
    EXPECT_EQ(store.GetAESKeyRequest(), 0);
    EXPECT_EQ(store.getFrpOpen(), 0);
    EXPECT_EQ(store.getHave2640Bin(), 0);
    int value = 0;
    store.GetMqttBrokerPort(value);
    EXPECT_EQ(value, 1883);
    store.Get4GSleepTime(value);
    EXPECT_EQ(value, 2);
    store.GetNetConnectMode(value);
    // The connect mode stays −1 when the key is absent. Init reports this instead of picking 0 or
    // 1.
    EXPECT_EQ(value, -1);
    EXPECT_THAT(out, HasSubstr("SysNetConnectMode is not set: neither stack starts"));
    EXPECT_EQ(store.GetApSendProtocolVersion(), 19);
    EXPECT_EQ(store.GetSendIPPublic(), "127.0.0.1");
    EXPECT_EQ(store.GetSendPortPublic(), 10000);
    // GetPendingValue reads the pending set by field id, so this shows the pending set has its own
    // defaults as well.
    EXPECT_EQ(store.GetPendingValue(ParaField::kVelkV2RssiThreshold), -100);

    // The pending heartbeat follows the stored one even without the key.
    CaptureOutput([&] { store.ConfirmHeartFrequent(); });
    EXPECT_EQ(store.GetSystemHeartBeat(), 10);

    // The id base is drawn in 0..65534 and shown with four hex digits.
    const uint32_t base = store.GetSocketConnectIDBase();
    EXPECT_LT(base, 65535u);
    // The base is split high byte first, so BytesToHexString yields the same four digits the log
    // prints. For example, 4660 gives bytes 0x12, 0x34 and the text 1234.
    unsigned char id[2] = {static_cast<unsigned char>(base >> 8), static_cast<unsigned char>(base)};
    EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tSocketConnectIDBase = " + std::to_string(base) + "\t 0x" +
                               CDataConvertUtil::BytesToHexString(id, 2) + "\n"));
}

// One start-up case: the keys in uci and what the store must show afterwards.
struct StartupCase
{
    const char* name;
    Reader reader;
    UciKeys keys;
    // The check runs on the store after its reader has returned. A failing EXPECT inside it is
    // labelled with the case name.
    std::function<void(CParametersConfig&)> check;
};

// Wraps the out-parameter getter so a table check can compare the sleep time in one expression.
int SleepTime(CParametersConfig& store)
{
    int seconds = 0;
    store.Get4GSleepTime(seconds);
    return seconds;
}

// Each case on a fresh board and store; one table per start-up reader.
void RunStartupCases(const std::vector<StartupCase>& cases)
{
    // Each case gets a new board and store, so nothing persisted or left pending by an earlier
    // case reaches the next one.
    for (const StartupCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        BoardRoot board;
        CParametersConfig store;
        StartStore(board, store, c.keys, c.reader);
        c.check(store);
    }
}

TEST(StoreStartup, SystemKeyConversions)
{
    // The heartbeat is kept as a signed byte. 300 is 0x12C, whose low byte 0x2C is 44. 200 is
    // 0xC8, which read as signed is 200 − 256 = −56. Text that is not a number gives port 0.
    RunStartupCases({
        {"heartbeat 5, also pending", kSystemKeys, {{"SysHeartBeat", "5"}},
         [](CParametersConfig& s) {
             // Confirming first shows that 5 also reached the pending heartbeat, since the confirm
             // copies pending over active and the value stays 5.
             CaptureOutput([&] { s.ConfirmHeartFrequent(); });
             EXPECT_EQ(s.GetSystemHeartBeat(), 5);
         }},
        {"heartbeat keeps its low 8 bits", kSystemKeys, {{"SysHeartBeat", "300"}},
         [](CParametersConfig& s) { EXPECT_EQ(s.GetSystemHeartBeat(), 44); }},
        {"heartbeat as a signed byte", kSystemKeys, {{"SysHeartBeat", "200"}},
         [](CParametersConfig& s) { EXPECT_EQ(s.GetSystemHeartBeat(), -56); }},
        {"upgrade 1", kSystemKeys, {{"SysUpgrade", "1"}}, [](CParametersConfig& s) { EXPECT_EQ(s.GetSystemUpgradeFlag(), 1); }},
        {"upgrade 5", kSystemKeys, {{"SysUpgrade", "5"}}, [](CParametersConfig& s) { EXPECT_EQ(s.GetSystemUpgradeFlag(), 5); }},
        {"non-numeric port is 0", kSystemKeys, {{"SysServerPortInner", "abc"}},
         [](CParametersConfig& s) { EXPECT_EQ(s.GetServerPortInner(), 0u); }},
        {"server addresses and ports", kSystemKeys, {{"SysServerIPInner", "10.0.0.5"}, {"SysServerPortInner", "27000"}, {"SysServerIPOuter", "192.168.3.200"},
          {"SysServerPortOuter", "8081"}},
         [](CParametersConfig& s) {
             EXPECT_EQ(s.GetServerIPInner(), "10.0.0.5");
             // The array getters give the address as four bytes in the order of the dotted text.
             EXPECT_EQ(s.GetServerIPInnerArray(), (std::array<unsigned char, 4>{10, 0, 0, 5}));
             EXPECT_EQ(s.GetServerPortInner(), 27000u);
             EXPECT_EQ(s.GetServerIPOuter(), "192.168.3.200");
             EXPECT_EQ(s.GetServerIPOuterArray(), (std::array<unsigned char, 4>{192, 168, 3, 200}));
             EXPECT_EQ(s.GetServerPortOuter(), 8081u);
         }},
        {"restart, frp and radio image settings", kSystemKeys,
         {{"RestKyvTimes", "17"}, {"SysRestart", "3"}, {"SysOpenFrp", "1"}, {"SysHave2640", "1"}},
         [](CParametersConfig& s) {
             EXPECT_EQ(s.GetRestKyvTimes(), 17);
             EXPECT_EQ(s.GetSystemRestartFlag(), 3);
             EXPECT_EQ(s.getFrpOpen(), 1);
             EXPECT_EQ(s.getHave2640Bin(), 1);
         }},
    });
}

TEST(StoreStartup, MqttKeyConversions)
{
    // Sleep times of 600 or more become the default 2 and 599 is kept, so the limit lies between
    // 599 and 600.
    RunStartupCases({
        {"4G sleep 599 is kept", kMqttKeys, {{"Sys4GSleepTime", "599"}},
         [](CParametersConfig& s) { EXPECT_EQ(SleepTime(s), 599); }},
        {"4G sleep 600 reads as 2", kMqttKeys, {{"Sys4GSleepTime", "600"}},
         [](CParametersConfig& s) { EXPECT_EQ(SleepTime(s), 2); }},
        {"4G sleep 700 reads as 2", kMqttKeys, {{"Sys4GSleepTime", "700"}},
         [](CParametersConfig& s) { EXPECT_EQ(SleepTime(s), 2); }},
        {"MQTT stack settings", kMqttKeys, {{"SysMqttBrokerIP", "broker.example"}, {"SysMqttBrokerPort", "8883"}, {"SysNetConnectMode", "1"}},
         [](CParametersConfig& s) {
             std::string broker;
             int port = 0;
             // Mode starts at −1 and broker empty, so reading 1 and the broker text proves the
             // getters wrote them.
             int mode = -1;
             s.GetMqttBrokerIP(broker);
             s.GetMqttBrokerPort(port);
             s.GetNetConnectMode(mode);
             EXPECT_EQ(broker, "broker.example");
             EXPECT_EQ(port, 8883);
             EXPECT_EQ(mode, 1);
         }},
    });
}

TEST(StoreStartup, RadioKeyConversions)
{
    // The active set keeps each value at full int width, while its byte image keeps only the low
    // bits. 400 is 0x190, whose one-byte image 0x90 = 144 reads back as signed −112. Port 70000 is
    // 0x11170, whose 16-bit image 0x1170 is stored as 0x11, 0x70, high byte first.
    RunStartupCases({
        {"send-protocol version 21", kRadioKeys, {{"ApSendProtocolVersion", "21"}},
         [](CParametersConfig& s) {
             EXPECT_EQ(s.GetApSendProtocolVersion(), 21);
             EXPECT_EQ(s.GetPendingValue(ParaField::kApSendProtocolVersion), 21);
         }},
        {"send-protocol version image is one byte", kRadioKeys, {{"ApSendProtocolVersion", "400"}},
         [](CParametersConfig& s) {
             // GetActiveValue returns the full-width value, not the image.
             EXPECT_EQ(s.GetActiveValue(ParaField::kApSendProtocolVersion), 400);
             EXPECT_EQ(s.GetApSendProtocolVersion(), -112); // image 0x90
         }},
        {"public port above 16 bits", kRadioKeys, {{"KyvLoraPbSendport", "70000"}},
         [](CParametersConfig& s) {
             EXPECT_EQ(s.GetSendPortPublic(), 70000);
             // ReadActive runs the lambda on the active set and returns whatever it returns.
             const auto image = s.ReadActive([](const CParameterKyvLora& p) { return Bytes(p.m_sendPortPublicRaw, 2); });
             EXPECT_EQ(image, (std::vector<unsigned char>{0x11, 0x70}));
         }},
        {"public address text and its 256-byte image", kRadioKeys, {{"KyvLoraPbSendip", "10.1.2.3"}},
         [](CParametersConfig& s) {
             // Both sets are checked, showing that start-up fills the pending and active sets
             // alike.
             for (const bool pending : {false, true})
             {
                 const auto read = [](const CParameterKyvLora& p) { return p; };
                 const CParameterKyvLora set = pending ? s.ReadPending(read) : s.ReadActive(read);
                 EXPECT_EQ(set.m_sendIpPublic, "10.1.2.3");
                 // The V2 image holds the text followed by a zero byte, and comparing nine bytes
                 // includes that terminator.
                 EXPECT_EQ(std::string(reinterpret_cast<const char*>(set.m_sendIpPublicV2Raw), 9),
                           std::string("10.1.2.3\0", 9));
                 // From this key, start-up fills only the text and the V2 image. The four-byte
                 // address image stays zero.
                 EXPECT_EQ(Bytes(set.m_sendIpPublicRaw, 4), std::vector<unsigned char>(4, 0));
             }
         }},
        {"scan-data destination and work mode", kRadioKeys, {{"KyvLoraPbZibSnifferSendip", "10.7.7.7"}, {"KyvLoraPbZibSnifferSendport", "9000"},
          {"KyvLoraPbZibSnifferSendfrequent", "30"}, {"KyvLoraPbZibSnifferSocketType", "1"},
          {"KyvLoraPbWorkmode", "3"}, {"KyvLoraPbSendfrequent", "60"}, {"KyvLoraPbSocketType", "1"}},
         [](CParametersConfig& s) {
             // The returned set is the active one, copied into p for the byte checks below.
             const CParameterKyvLora p = s.GetKyvLoraParameters();
             EXPECT_EQ(s.GetSendIPPublicZibSniffer(), "10.7.7.7");
             EXPECT_EQ(s.GetSendPortPublicZibSniffer(), 9000);
             // 9000 is 0x2328, stored high byte first.
             EXPECT_EQ(Bytes(p.m_sendPortZibSnifferRaw, 2), (std::vector<unsigned char>{0x23, 0x28}));
             EXPECT_EQ(p.m_sendFrequentZibSniffer, 30);
             EXPECT_EQ(p.m_sendSocketTypeZibSnifferRaw, 1);
             EXPECT_EQ(p.m_workMode, 3);
             EXPECT_EQ(p.m_workModeRaw, 3);
             // 60 is 0x003C in the two-byte image.
             EXPECT_EQ(Bytes(p.m_sendFrequentPublicRaw, 2), (std::vector<unsigned char>{0x00, 0x3C}));
             EXPECT_EQ(p.m_sendSocketTypePublic, 1);
         }},
        {"gate device and radio close settings", kRadioKeys, {{"VelkV2Scanmode", "2"}, {"VelkV2RssiThreshold", "-80"}, {"AlarmLedControl", "3"}, {"Close2640Mode", "3"},
          {"AutoOrNormalMode", "1"}},
         [](CParametersConfig& s) {
             EXPECT_EQ(s.GetActiveValue(ParaField::kVelkV2Scanmode), 2);
             EXPECT_EQ(s.GetActiveValue(ParaField::kVelkV2RssiThreshold), -80);
             EXPECT_EQ(s.GetActiveValue(ParaField::kAlarmLedControl), 3);
             EXPECT_EQ(s.GetConfigOpenOrClose2640Mode(), 3);
             EXPECT_EQ(s.GetAutoOrNormalMode(), 1);
         }},
        {"network settings", kRadioKeys, {{"EthernetOr4GNet", "2"}, {"SIMChoseOrder", "255"}, {"AESEncryptEnableValue", "2"}},
         [](CParametersConfig& s) {
             EXPECT_EQ(s.GetEthernetOr4GNet(), 2);
             // 255 held as a signed byte reads back as −1.
             EXPECT_EQ(s.Get4GSIMChoiceOrder(), -1);
             EXPECT_EQ(s.GetAESKeyRequest(), 2);
         }},
    });
}

// Log lines differ by key. The port line shows the text read from uci, and the absent send address
// shows empty text. AlarmLedControl "abc" and the absent RSSI threshold show the converted member:
// 0 and the default −100. The heartbeat line uses the tag spelled <Info>.
TEST(StoreStartup, LogLinesShowTheTextReadOrTheMember)
{
    BoardRoot board;
    CParametersConfig store;
    const std::string out = StartStore(board, store,
                                       {{"KyvLoraPbSendport", "70000"},
                                        {"SysHeartBeat", "5"},
                                        {"AlarmLedControl", "abc"},
                                        {"Sys4GSleepTime", "700"},
                                        {"SysNetConnectMode", "7"}});
    EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tKyvLoraPbSendport: 70000\n"));
    EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tKyvLoraPbSendip: \n"));
    EXPECT_THAT(out, HasSubstr("<Info>\t<Configurator>\tSysHeartBeat: 5\n"));
    EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tAlarmLedControl: 0\n"));
    EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tVelkV2RssiThreshold: -100\n"));
    // The length 3 is that of the text "700", logged before the sleep time is replaced by the
    // default.
    EXPECT_THAT(out, HasSubstr("<ReadMqttParas>Sys4GSleepTime length = 3\n"));
    EXPECT_THAT(out, HasSubstr("Sys4GSleepTime =700 "));
    // Any mode other than 0 or 1 is reported by value.
    EXPECT_THAT(out, HasSubstr("SysNetConnectMode 7 is neither 0 nor 1"));
}

TEST(StoreStartup, OverlongUciValuesStayWithinTheirBuffers)
{
    BoardRoot board;
    CParametersConfig store;
    const std::string longText(2000, 'a');
    StartStore(board, store, {{"KyvLoraPbSendip", longText}, {"KyvLoraPbZibSnifferSendip", longText}}, kRadioKeys);
    // The text member stops at 1024 of the 2000 characters read.
    EXPECT_EQ(store.GetSendIPPublic(), std::string(1024, 'a'));
    const CParameterKyvLora set = store.GetKyvLoraParameters();
    // Each 256-byte image is filled completely with the text, so copies stop at the buffer size.
    EXPECT_EQ(Bytes(set.m_sendIpZibSnifferRaw, 256), std::vector<unsigned char>(256, 'a'));
    EXPECT_EQ(Bytes(set.m_sendIpPublicV2Raw, 256), std::vector<unsigned char>(256, 'a'));
}

TEST(StoreStartup, ASecondStartClearsTheTailOfALongerAddressImage)
{
    BoardRoot board;
    CParametersConfig store;
    StartStore(board, store, {{"KyvLoraPbSendip", "192.168.100.200"}}, kRadioKeys);
    // The second start reads a shorter address into the same store.
    StartStore(board, store, {{"KyvLoraPbSendip", "10.1.2.3"}}, kRadioKeys);
    const CParameterKyvLora set = store.GetKyvLoraParameters();
    // Reading up to the first zero byte gives only the second text, so nothing of the first,
    // longer text shows through.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(set.m_sendIpPublicV2Raw)), "10.1.2.3");
}

TEST(StoreStartup, DeviceMacComesFromEth02)
{
    KYV_REQUIRE_SANDBOX();
    BoardRoot board;
    CParametersConfig store;
    const std::string out = StartStore(board, store, {});
    unsigned char mac[6] = {};
    // GetDeviceMac fills six bytes. GetDeviceMacText and the log show the same bytes as twelve
    // uppercase hex digits with no separators.
    store.GetDeviceMac(mac);
    EXPECT_EQ(Bytes(mac, 6), (std::vector<unsigned char>{0x02, 0x4B, 0x59, 0x56, 0x00, 0x02}));
    EXPECT_EQ(store.GetDeviceMacText(), "024B59560002");
    EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tThe device mac is: 024B59560002\n"));
}

// ------------------------------------------------------------ persistence

TEST(StorePersistence, SetThenConfirmReachesTheUciFileAndTheNextStart)
{
    BoardRoot board;
    {
        CParametersConfig store;
        const unsigned char port[2] = {0x69, 0x78};
        // SetPendingImage writes the two-byte image into the pending set. 0x69, 0x78 is 0x6978 =
        // 27000.
        store.SetPendingImage(ParaField::kSendPortPublic, port);
        EXPECT_EQ(store.GetSendPortPublic(), 10000) << "active before the confirm";
        // 0x90 as a signed char is −112.
        store.SetApSendProtocolVersion(static_cast<signed char>(0x90));
        store.SetHeartFrequent(30);
        const std::string out = CaptureOutput([&] {
            store.ConfirmKyvLoraSendPortPublic();
            store.ConfirmApSendProtocolVersion();
            store.ConfirmHeartFrequent();
        });
        EXPECT_EQ(store.GetSendPortPublic(), 27000);
        EXPECT_EQ(store.GetApSendProtocolVersion(), -112);
        // The log prints the signed byte widened to 32 bits, so −112 appears as 0xFFFFFF90.
        EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tConfirmApSendProtocolVersion: 0xFFFFFF90\n"));
        EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tConfirmHeartFrequent: 30\n"));
    }
    const std::string file = board.ReadFile("/etc/config/system");
    EXPECT_THAT(file, HasSubstr(UciLine("KyvLoraPbSendport", "27000")));
    // uci stores the signed byte as the decimal −112.
    EXPECT_THAT(file, HasSubstr(UciLine("ApSendProtocolVersion", "-112")));
    EXPECT_THAT(file, HasSubstr(UciLine("SysHeartBeat", "30")));

    CParametersConfig restarted;
    // A fresh store with Init reads the persisted values back. The pending port image also comes
    // back as 0x69, 0x78, so start-up fills the pending set too.
    CaptureOutput([&] { restarted.Init(); });
    EXPECT_EQ(restarted.GetSendPortPublic(), 27000);
    EXPECT_EQ(restarted.GetApSendProtocolVersion(), -112);
    EXPECT_EQ(restarted.GetSystemHeartBeat(), 30);
    const auto image = restarted.ReadPending([](const CParameterKyvLora& p) { return Bytes(p.m_sendPortPublicRaw, 2); });
    EXPECT_EQ(image, (std::vector<unsigned char>{0x69, 0x78}));
}

// One send-destination confirm: what the pending set gets, the confirm, and
// the key and text it must persist.
struct DestinationCase
{
    const char* key;
    std::function<void(CParametersConfig&)> set;
    // The confirm under test must copy its own setting from pending to active and write persisted
    // under key.
    void (CParametersConfig::*confirm)();
    std::string persisted;
    // Runs on the active set after the confirm, to check what it copied and, for the two address
    // confirms, what it did not copy.
    std::function<void(const CParameterKyvLora&)> active;
};

TEST(StorePersistence, SendDestinationConfirmsCopyAndPersistOneSetting)
{
    const unsigned char ip[4] = {10, 20, 30, 40};
    // 0x01, 0x2C is 0x012C = 300, the value each two-byte confirm must persist.
    const unsigned char two[2] = {0x01, 0x2C};
    // Byte settings persist as signed decimal: 0xF4 = 244 − 256 = −12. Two-byte images persist as
    // big-endian numbers.
    const std::vector<DestinationCase> cases = {
        {"KyvLoraPbSendip",
         [&](CParametersConfig& s) {
             s.EditPending([&](CParameterKyvLora& p) {
                 std::memcpy(p.m_sendIpPublicRaw, ip, 4);
                 p.m_sendIpPublic = "10.20.30.40";
             });
         },
         &CParametersConfig::ConfirmKyvLoraSendIpPublic, "10.20.30.40",
         [&](const CParameterKyvLora& p) {
             EXPECT_EQ(Bytes(p.m_sendIpPublicRaw, 4), Bytes(ip, 4));
             EXPECT_EQ(p.m_sendIpPublicV2Raw[0], 0) << "the V2 image is not part of this confirm";
         }},
        {"KyvLoraPbSendip",
         [](CParametersConfig& s) {
             s.EditPending([](CParameterKyvLora& p) {
                 p.m_sendIpPublic = "gw.example";
                 std::memcpy(p.m_sendIpPublicV2Raw, "gw.example", 10);
             });
         },
         &CParametersConfig::ConfirmKyvLoraSendIpPublicV2, "gw.example",
         [](const CParameterKyvLora& p) {
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.m_sendIpPublicV2Raw)), "gw.example");
             // Likewise, the V2 confirm leaves the four-byte address image at zero.
             EXPECT_EQ(p.m_sendIpPublicRaw[0], 0);
         }},
        {"KyvLoraPbSendfrequent", [&](CParametersConfig& s) { s.SetPendingImage(ParaField::kSendFrequentPublic, two); },
         &CParametersConfig::ConfirmKyvLoraSendFrequentPublic, "300",
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_sendFrequentPublicRaw[1], 0x2C); }},
        {"KyvLoraPbSocketType", [](CParametersConfig& s) { s.SetPendingByte(ParaField::kSendSocketTypePublic, 1, true); },
         &CParametersConfig::ConfirmKyvLoraSendSocketTypePublic, "1",
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_sendSocketTypePublicRaw, 1); }},
        {"KyvLoraPbWorkmode", [](CParametersConfig& s) { s.SetPendingByte(ParaField::kWorkMode, 0xF4, true); },
         &CParametersConfig::ConfirmKyvLoraWorkMode, "-12",
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_workModeRaw, 0xF4); }},
        {"KyvLoraPbZibSnifferSendip",
         [](CParametersConfig& s) {
             s.EditPending([](CParameterKyvLora& p) {
                 p.m_sendIpZibSniffer = "10.0.0.9";
                 std::memcpy(p.m_sendIpZibSnifferRaw, "10.0.0.9", 8);
             });
         },
         &CParametersConfig::ConfirmKyvLoraSendIpZibSniffer, "10.0.0.9",
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_sendIpZibSnifferRaw[7], '9'); }},
        {"KyvLoraPbZibSnifferSendport", [&](CParametersConfig& s) { s.SetPendingImage(ParaField::kSendPortZibSniffer, two); },
         &CParametersConfig::ConfirmKyvLoraSendPortZibSniffer, "300",
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_sendPortZibSniffer, 300); }},
        {"KyvLoraPbZibSnifferSendfrequent",
         [&](CParametersConfig& s) { s.SetPendingImage(ParaField::kSendFrequentZibSniffer, two); },
         &CParametersConfig::ConfirmKyvLoraSendFrequentZibSniffer, "300",
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_sendFrequentZibSnifferRaw[0], 0x01); }},
        {"KyvLoraPbZibSnifferSocketType",
         [](CParametersConfig& s) { s.SetPendingByte(ParaField::kSendSocketTypeZibSniffer, 1, true); },
         &CParametersConfig::ConfirmKyvLoraSendSocketTypeZibSniffer, "1",
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_sendSocketTypeZibSniffer, 1); }},
        {"KyvLoraPrSendip",
         [&](CParametersConfig& s) {
             s.EditPending([&](CParameterKyvLora& p) {
                 std::memcpy(p.m_sendIpPrivateRaw, ip, 4);
                 p.m_sendIpPrivate = "10.20.30.40";
             });
         },
         &CParametersConfig::ConfirmKyvLoraSendIpPrivate, "10.20.30.40",
         [&](const CParameterKyvLora& p) { EXPECT_EQ(Bytes(p.m_sendIpPrivateRaw, 4), Bytes(ip, 4)); }},
        {"KyvLoraPrSendport", [&](CParametersConfig& s) { s.SetPendingImage(ParaField::kSendPortPrivate, two); },
         &CParametersConfig::ConfirmKyvLoraSendPortPrivate, "300",
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_sendPortPrivateRaw[1], 0x2C); }},
        {"KyvLoraPrSendfrequent", [&](CParametersConfig& s) { s.SetPendingImage(ParaField::kSendFrequentPrivate, two); },
         &CParametersConfig::ConfirmKyvLoraSendFrequentPrivate, "300",
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_sendFrequentPrivate, 300); }},
        {"KyvLoraPrSocketType", [](CParametersConfig& s) { s.SetPendingByte(ParaField::kSendSocketTypePrivate, 1, true); },
         &CParametersConfig::ConfirmKyvLoraSendSocketTypePrivate, "1",
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_sendSocketTypePrivateRaw, 1); }},
    };
    for (const DestinationCase& c : cases)
    {
        SCOPED_TRACE(c.key);
        BoardRoot board;
        CParametersConfig store;
        // Only the pending set is edited, so the active values checked afterwards can come only
        // from the confirm.
        c.set(store);
        const std::string out = CaptureOutput([&] { (store.*c.confirm)(); });
        EXPECT_EQ(out, "") << "send-destination confirms print nothing";
        c.active(store.GetKyvLoraParameters());
        // Each confirm writes its setting under its own key in the uci file.
        EXPECT_THAT(board.ReadFile("/etc/config/system"), HasSubstr(UciLine(c.key, c.persisted)));
    }
}

TEST(StorePersistence, ServerSettings)
{
    BoardRoot board;
    CParametersConfig store;
    const std::string out = CaptureOutput([&] {
        store.SetServerIPInner("10.1.1.9");
        store.SetServerPortInner(27000);
        // The outer address and port were never set, so these confirms copy and persist the
        // constructor's pending values.
        store.ConfirmKyvLoraSendIpOuter();
        store.ConfirmKyvLoraSendPortOuter();
        store.ConfirmKyvLoraSendPortInner();
        store.SetSystemUpgradeFlag(2);
    });
    EXPECT_EQ(store.GetServerIPInner(), "10.1.1.9");
    EXPECT_EQ(store.GetServerIPInnerArray(), (std::array<unsigned char, 4>{10, 1, 1, 9}));
    // The pending server values are the constructor's until a set operation runs.
    EXPECT_EQ(store.GetServerIPOuter(), "127.0.0.1");
    EXPECT_EQ(store.GetServerIPOuterArray(), (std::array<unsigned char, 4>{0, 0, 0, 0}));
    EXPECT_EQ(store.GetServerPortOuter(), 0u);
    // SetServerPortInner does not reach the active port. The later inner-port confirm copies the
    // pending 0 over it.
    EXPECT_EQ(store.GetServerPortInner(), 0u);
    // The flag found at start stays; the next start finds the written value.
    EXPECT_EQ(store.GetSystemUpgradeFlag(), 0);
    EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tConfirmKyvLoraSendIpOuter: 127.0.0.1\n"));
    EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tConfirmKyvLoraSendPortOuter: 0\n"));
    const std::string file = board.ReadFile("/etc/config/system");
    EXPECT_THAT(file, HasSubstr(UciLine("SysServerIPInner", "10.1.1.9")));
    EXPECT_THAT(file, HasSubstr(UciLine("SysServerIPOuter", "127.0.0.1")));
    EXPECT_THAT(file, HasSubstr(UciLine("SysServerPortOuter", "0")));
    EXPECT_THAT(file, HasSubstr(UciLine("SysUpgrade", "2")));
    // The inner port confirmed last wins over SetServerPortInner's value.
    EXPECT_THAT(file, HasSubstr(UciLine("SysServerPortInner", "0")));
}

TEST(StorePersistence, OutsideTextIsStoredLiterallyAndRunsNothing)
{
    BoardRoot board;
    const std::vector<std::string> values = {
        "1.2.3.4;reboot",
        "$(touch " + board.Root() + "/pwned)",
        "`reboot` it's | reboot && reboot",
        "a b\tc",
    };
    for (const std::string& value : values)
    {
        SCOPED_TRACE(value);
        // ClearCalls empties the recorded calls, so CallArgs lists only the commands run for this
        // value.
        board.ClearCalls();
        CParametersConfig store;
        CaptureOutput([&] { store.SetServerIPInner(value); });
        // A second store reading the uci file shows the value made the round trip unchanged.
        CParametersConfig restarted;
        CaptureOutput([&] { restarted.ReadSystemParas(); });
        EXPECT_EQ(restarted.GetServerIPInner(), value);
        for (const auto& call : board.CallArgs())
        {
            // The first argument of every recorded call names uci as the program run.
            EXPECT_EQ(call.at(0), "uci") << "only uci runs";
        }
    }
    // The $(touch …) value would have created this file if it had been run as a command.
    EXPECT_FALSE(board.Exists("/pwned"));
    // The uci file holds the value in single quotes, with its space and tab kept as they were.
    EXPECT_THAT(board.ReadFile("/etc/config/system"),
                HasSubstr("\toption SysServerIPInner 'a b\tc'\n"));
}

// Outside text in the store's own lines: a server's address and byte, a
// value read back from uci, an interface address read from the board. A uci
// value or a pipeline's output is one line already, so those carry a
// carriage return, which a terminal shows as a new line.
TEST(StorePersistence, OutsideTextInItsLinesIsEscaped)
{
    // A line head that text is forged to carry. The checks below require it never to appear at the
    // start of a line.
    const std::string forgedHead = "<ERROR>\t<Forged>";
    const struct
    {
        const char* name;
        std::string text;
        std::function<void(kyvtest::NetBoard&, CParametersConfig&, const std::string&)> run;
        std::vector<std::string> shown;
    } cases[] = {
        {"server address, set and confirmed", "x\n" + forgedHead + "\tline",
         [](kyvtest::NetBoard&, CParametersConfig& store, const std::string& text) {
             store.SetKyvLoraSendIpOuter(text.c_str());
             store.ConfirmKyvLoraSendIpOuter();
         },
         {"<INFO>\t SetKyvLoraSendIpOuter = x\\n<ERROR>\\t<Forged>\\tline\n",
          "<INFO>\t<Configurator>\tConfirmKyvLoraSendIpOuter: x\\n<ERROR>\\t<Forged>\\tline\n"}},
        {"server byte shown as a character", "\n",
         [](kyvtest::NetBoard&, CParametersConfig& store, const std::string& text) {
             // The byte 0x0A is given as the server's AoA interval and must be logged as the two
             // characters \n.
             store.SetAoAIntervalSlave(static_cast<signed char>(text[0]));
             store.ConfirmAoAIntervalSlave();
         },
         {"<INFO>\t<Configurator>\tConfirm Slave AoA Interval: \\n\n"}},
        {"broker read back from uci", "x\r" + forgedHead,
         [](kyvtest::NetBoard& net, CParametersConfig& store, const std::string& text) {
             // The broker text with a carriage return is written into the uci file, then read back
             // by the MQTT reader.
             WriteUciStore(net.board, {{"SysMqttBrokerIP", text}});
             store.ReadMqttParas();
         },
         {"><ReadMqttParas>SysMqttBrokerIP = x\\r<ERROR>\\t<Forged>\n"}},
        {"interface address read from the board", "1.2.3.4\r<ERROR>",
         [](kyvtest::NetBoard& net, CParametersConfig& store, const std::string& text) {
             // The board reports this text as the interface's address, carriage return included.
             net.Interface("eth0.2", text);
             unsigned char address[4] = {};
             std::string read;
             store.InitLanIp(address, read);
         },
         {"<INFO>\t<Configurator>\tLan ip is: 1.2.3.4\\r<ERROR>\n"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        kyvtest::NetBoard net;
        CParametersConfig store;
        const std::string out = CaptureOutput([&] { c.run(net, store, c.text); });
        for (const std::string& line : c.shown)
        {
            EXPECT_THAT(out, HasSubstr(line));
        }
        // No raw carriage return, no forged head after a newline and no empty line may reach the
        // output.
        EXPECT_EQ(out.find('\r'), std::string::npos) << out;
        EXPECT_EQ(out.find("\n" + forgedHead), std::string::npos) << out;
        EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
    }
}

TEST(StorePersistence, NetworkAndMqttSettingsReachTheNextStart)
{
    BoardRoot board;
    {
        CParametersConfig store;
        const std::string out = CaptureOutput([&] {
            // Policy 3 is above 2, so it is stored as 1. SIM order −1 is logged as the byte FF.
            store.ConfirmEthernetOr4GNet(3, -1);
            store.ConfirmRestKyvTimes(16);
            EXPECT_EQ(store.SetSystemRestartFlag(2), 0);
            store.SetAESKeyRequest(2);
            store.SetMqttBrokerIP("10.9.9.9;reboot");
            store.SetMqttBrokerPort(8883);
            store.SetNetConnectMode(1);
        });
        // A policy above 2 is stored as Ethernet only.
        EXPECT_EQ(store.GetEthernetOr4GNet(), 1);
        EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tEthernetOr4GNet:  1, Sim Chose: FF\n"));
        EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tSetAESEncryptEnableValue: 2\n"));
        CParametersConfig other;
        // 0x85 passed as a signed char is −123, which is not above 2, so it is kept. The getter
        // and uci show it as the unsigned 133.
        CaptureOutput([&] { other.ConfirmEthernetOr4GNet(static_cast<signed char>(0x85), 0); });
        EXPECT_EQ(other.GetEthernetOr4GNet(), 0x85);
    }
    EXPECT_THAT(board.ReadFile("/etc/config/system"), HasSubstr(UciLine("EthernetOr4GNet", "133")));
    // An empty uci file again, so the next start sees only what writer persists.
    WriteUciStore(board, {});
    CParametersConfig writer;
    CaptureOutput([&] {
        writer.ConfirmEthernetOr4GNet(2, -1);
        writer.ConfirmRestKyvTimes(16);
        writer.SetSystemRestartFlag(2);
        writer.SetAESKeyRequest(2);
        writer.SetMqttBrokerIP("10.9.9.9;reboot");
        writer.SetMqttBrokerPort(8883);
        writer.SetNetConnectMode(1);
    });
    CParametersConfig restarted;
    CaptureOutput([&] { restarted.Init(); });
    std::string broker;
    int port = 0;
    int mode = 0;
    restarted.GetMqttBrokerIP(broker);
    restarted.GetMqttBrokerPort(port);
    restarted.GetNetConnectMode(mode);
    // The broker text containing a semicolon comes back literally after the restart.
    EXPECT_EQ(broker, "10.9.9.9;reboot");
    EXPECT_EQ(port, 8883);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(restarted.GetEthernetOr4GNet(), 2);
    // The SIM order −1 survives the restart as a signed value.
    EXPECT_EQ(restarted.Get4GSIMChoiceOrder(), -1);
    EXPECT_EQ(restarted.GetRestKyvTimes(), 16);
    EXPECT_EQ(restarted.GetSystemRestartFlag(), 2);
    EXPECT_EQ(restarted.GetAESKeyRequest(), 2);
}

// ------------------------------------------------------------ versions

struct VersionCase
{
    const char* name;
    std::function<void(CParametersConfig&)> apply;
    std::vector<unsigned char> hardware;
    std::vector<unsigned char> software;
};

TEST(StoreVersions, SettersFillBothForms)
{
    const unsigned char fresh[6] = {0x45, 0x02, 0x53, 0x07, 0x0A, 0x0B};
    // Each expected hardware vector is the 2 classic bytes followed by the 3 new-form bytes, and
    // each software vector is 4 classic bytes followed by 6 new ones. The first argument of
    // SetSoftWareVersion picks which bytes it writes.
    const std::vector<VersionCase> cases = {
        {"default", [](CParametersConfig&) {}, {0x99, 0x99, 0x99, 0x99, 0x99},
         {0x15, 0x99, 0x15, 0x99, 0x15, 0x99, 0x15, 0x99, 0x99, 0x99}},
        {"classic 0x4_", [](CParametersConfig& s) { s.SetSoftWareVersion(0x41, 0x53, 0x05); },
         {0x15, 0x41, 0x15, 0x41, 0x00}, {0x15, 0x00, 0x53, 0x05, 0x15, 0x00, 0x53, 0x05, 0x00, 0x00}},
        {"classic other family keeps the product bytes", [](CParametersConfig& s) { s.SetSoftWareVersion(0x20, 1, 2); },
         {0x99, 0x20, 0x99, 0x20, 0x00}, {0x15, 0x99, 0x01, 0x02, 0x15, 0x99, 0x01, 0x02, 0x00, 0x00}},
        {"classic 0x6_", [](CParametersConfig& s) { s.SetSoftWareVersion(0x61, 3, 4); },
         {0x03, 0x61, 0x99, 0x61, 0x00}, {0x04, 0x04, 0x03, 0x04, 0x15, 0x99, 0x03, 0x04, 0x00, 0x00}},
        {"classic 0xA_", [](CParametersConfig& s) { s.SetSoftWareVersion(0xA2, 3, 4); },
         {0x11, 0xA2, 0x99, 0xA2, 0x00}, {0x03, 0x05, 0x03, 0x04, 0x15, 0x99, 0x03, 0x04, 0x00, 0x00}},
        {"new form keeps the first two software bytes",
         [&](CParametersConfig& s) { s.SetSoftWareVersionNew(fresh); },
         {0x15, 0x45, 0x15, 0x45, 0x02}, {0x15, 0x99, 0x53, 0x07, 0x15, 0x00, 0x53, 0x07, 0x0A, 0x0B}},
        {"back to default", [](CParametersConfig& s) {
             s.SetSoftWareVersion(0x41, 0x53, 0x05);
             s.SetVersionToDefault();
         },
         {0x99, 0x99, 0x99, 0x99, 0x99}, {0x15, 0x99, 0x15, 0x99, 0x15, 0x99, 0x15, 0x99, 0x99, 0x99}},
    };
    // Each case runs on a fresh store, so no case inherits another's versions.
    for (const VersionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CParametersConfig store;
        c.apply(store);
        // The buffers match each getter's width: 2, 3, 4 and 6 bytes.
        unsigned char hw[2], hwNew[3], sw[4], swNew[6];
        store.GetHardwareVersion(hw);
        store.GetHardwareVersionNew(hwNew);
        store.GetSoftWareVersion(sw);
        store.GetSoftWareVersionNew(swNew);
        std::vector<unsigned char> hardware = Bytes(hw, 2);
        hardware.insert(hardware.end(), hwNew, hwNew + 3);
        std::vector<unsigned char> software = Bytes(sw, 4);
        software.insert(software.end(), swNew, swNew + 6);
        EXPECT_EQ(hardware, c.hardware);
        EXPECT_EQ(software, c.software);
    }
    CParametersConfig store;
    // The first new-form software byte defaults to 0x15, which is 21.
    EXPECT_EQ(store.GetSoftWareVersion_1_New(), 21);
    const unsigned char low[3] = {0x53, 0x05, 0x0C};
    const std::string out = CaptureOutput([&] { store.SetApSendThroughVersionLow(low); });
    unsigned char back[3] = {};
    store.GetApSendThroughVersionLow(back);
    EXPECT_EQ(Bytes(back, 3), Bytes(low, 3));
    // The log shows the three stored bytes as six hex digits.
    EXPECT_THAT(out, HasSubstr("<SetApSendThroughVersionLow>tSetApSendVersionThroughLow: 53050C\n"));
}

// ------------------------------------------------------------ keys

std::array<unsigned char, 16> Key(const char* text)
{
    std::array<unsigned char, 16> key{};
    // Copies exactly 16 bytes, so the text must have at least 16 characters.
    std::memcpy(key.data(), text, 16);
    return key;
}

std::array<unsigned char, 16> SlotKey(CParametersConfig& store, unsigned char slot)
{
    std::array<unsigned char, 16> key{};
    store.GetAESKey(key.data(), slot);
    return key;
}

TEST(StoreKeys, SlotsIdsAndDescriptors)
{
    CParametersConfig store;
    const auto builtIn = Key("Tarn Vole Quip42");
    // On a fresh store every slot, including the unknown 255, returns the built-in key.
    for (unsigned char slot : {0, 1, 2, 3, 4, 255})
    {
        EXPECT_EQ(SlotKey(store, slot), builtIn) << int(slot);
    }
    unsigned char iv[16];
    store.GetAESIv(iv);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(iv), 16), "Plum Orchid Nav8");

    struct Slot
    {
        unsigned char slot;
        const char* name;
    };
    // Each SetAESKey advances the base by one before logging it. The line-945 check of 5 after
    // five calls shows an unstarted store begins at 0.
    uint32_t base = store.GetSocketConnectIDBase();
    for (const Slot& s : {Slot{1, "Outer"}, Slot{2, "Inner"}, Slot{3, "Datas"}, Slot{4, "other"}})
    {
        const auto key = Key(s.name == std::string("other") ? "0123456789abcdef" : "fedcba9876543210");
        const std::string out = CaptureOutput([&] { store.SetAESKey(key.data(), s.slot); });
        ++base;
        EXPECT_EQ(SlotKey(store, s.slot), key);
        // The log pads the id to four hex digits. Comparing with "0x000" plus the decimal works
        // here only because the base stays below 10, where both spellings agree.
        EXPECT_EQ(out, "<INFO>\t<Configurator>\tSet " + std::string(s.name) + " AES Key: slot " +
                           std::to_string(s.slot) + ", 16 bytes\tID = 0x000" + std::to_string(base) + "\n");
    }
    EXPECT_EQ(store.GetSocketConnectID(1), 1u);
    EXPECT_EQ(store.GetSocketConnectID(2), 2u);
    // Slot 4 takes the data connection's id; its own id is the base.
    EXPECT_EQ(store.GetSocketConnectID(3), 4u);
    EXPECT_EQ(store.GetSocketConnectID(4), 4u);
    // Any slot outside 1 to 3 gets the current base, 4 after four sets.
    EXPECT_EQ(store.GetSocketConnectID(9), 4u);
    EXPECT_EQ(SlotKey(store, 7), builtIn);

    // An unknown slot changes no key, still advances the id base.
    const auto slot1 = SlotKey(store, 1);
    const std::string out = CaptureOutput([&] { store.SetAESKey(Key("xxxxxxxxxxxxxxxx").data(), 5); });
    // An unknown slot is logged with its raw byte, 0x05, after the equals sign.
    EXPECT_EQ(out, "<ERROR>\t<Configurator>\tSet Datas AES Key: Uknow socket_key = \x05\n");
    EXPECT_EQ(SlotKey(store, 1), slot1);
    // Five SetAESKey calls starting from 0 give a base of 5.
    EXPECT_EQ(store.GetSocketConnectIDBase(), 5u);

    // No keyed connection stands: every slot reports a closed descriptor.
    for (unsigned char slot : {0, 1, 2, 3, 4})
    {
        // With no connection open, every slot's descriptor reads −1.
        EXPECT_EQ(store.GetSocketFd(slot), -1) << int(slot);
    }
}

TEST(StoreKeys, IdBasePastSixteenBitsIsRedrawn)
{
    CParametersConfig store;
    const auto key = Key("0000000000000000");
    CaptureOutput([&] {
        // Calls SetAESKey until the base reaches 65535, capturing the log lines of each call.
        while (store.GetSocketConnectIDBase() < 65535)
        {
            store.SetAESKey(key.data(), 1);
        }
    });
    const std::string out = CaptureOutput([&] { store.SetAESKey(key.data(), 2); });
    // One more call takes the base to 65536, which slot 2 gets as its id.
    EXPECT_EQ(store.GetSocketConnectIDBase(), 65536u);
    EXPECT_EQ(store.GetSocketConnectID(2), 65536u);
    // The log shows only the low 16 bits of 65536, which are 0x0000.
    EXPECT_THAT(out, HasSubstr("ID = 0x0000\n"));
    CaptureOutput([&] { store.SetAESKey(key.data(), 2); });
    // A base above 65535 is replaced on the next call by a value below 65535.
    EXPECT_LT(store.GetSocketConnectIDBase(), 65535u);
}

TEST(StoreKeys, ConfirmedKeyAndId)
{
    CParametersConfig store;
    unsigned char key[24];
    for (int i = 0; i < 24; ++i)
    {
        key[i] = static_cast<unsigned char>(0xA0 + i);
    }
    const unsigned char id[2] = {0x12, 0x34};
    // SetKey stores the 24-byte key and the 2-byte id in the pending set only.
    store.SetKey(key, id);
    // The buffer starts non-zero, so reading zeros proves GetKey wrote the empty active key.
    unsigned char active[24] = {1};
    store.GetKey(active);
    EXPECT_EQ(Bytes(active, 24), std::vector<unsigned char>(24, 0)) << "pending until confirmed";
    EXPECT_EQ(store.GetKeyId(), 0u);
    const std::string out = CaptureOutput([&] { store.ConfirmKey(); });
    EXPECT_EQ(out, "");
    store.GetKey(active);
    EXPECT_EQ(Bytes(active, 24), Bytes(key, 24));
    // The id bytes are read high first: 0x12, 0x34 gives 0x1234.
    EXPECT_EQ(store.GetKeyId(), 0x1234u);
    EXPECT_EQ(store.GetKeyIdChar(), (std::array<unsigned char, 2>{0x12, 0x34}));
}

TEST(StoreKeys, KeyAndVectorDefaultsAreSettingsAndNoKeyIsLogged)
{
    BoardRoot board;
    const auto fleetKey = Key("Fleet-Key-000042");
    const auto fleetIv = Key("Fleet-IV-0000099");
    const std::string fleetKeyHex = CDataConvertUtil::BytesToHexString(fleetKey.data(), 16);
    const std::string fleetIvHex = CDataConvertUtil::BytesToHexString(fleetIv.data(), 16);
    CParametersConfig store;
    const auto slotKey = Key("Slot-Key-0000007");
    unsigned char sessionKey[24];
    std::memset(sessionKey, 0x5C, sizeof(sessionKey));
    const unsigned char id[2] = {0, 1};
    // Key and vector are given as 32 hex digits each, which Init turns into 16 bytes.
    std::string out = StartStore(board, store, {{"SysAesDefaultKey", fleetKeyHex}, {"SysAesIV", fleetIvHex}});
    out += CaptureOutput([&] {
        store.SetAESKey(slotKey.data(), 2);
        store.SetKey(sessionKey, id);
        store.ConfirmKey();
    });
    for (unsigned char slot : {1, 3, 4, 200})
    {
        // Slots with no key of their own, including 200, now use the uci default key instead of
        // the built-in one.
        EXPECT_EQ(SlotKey(store, slot), fleetKey) << int(slot);
    }
    EXPECT_EQ(SlotKey(store, 2), slotKey);
    unsigned char iv[16];
    store.GetAESIv(iv);
    EXPECT_EQ(Bytes(iv, 16), Bytes(fleetIv.data(), 16));

    // The log reports only that the key is set and its byte count.
    EXPECT_THAT(out, HasSubstr("SysAesDefaultKey: set (16 bytes)"));
    // Raw and hex forms of every key and vector used, including the first 16 hex digits of the
    // session key, plus the built-in texts.
    const std::vector<std::string> secrets = {
        std::string(fleetKey.begin(), fleetKey.end()), fleetKeyHex,
        std::string(fleetIv.begin(), fleetIv.end()), fleetIvHex,
        std::string(slotKey.begin(), slotKey.end()), CDataConvertUtil::BytesToHexString(slotKey.data(), 16),
        CDataConvertUtil::BytesToHexString(sessionKey, 24).substr(0, 16), "Tarn Vole Quip42", "Plum Orchid Nav8"};
    for (const std::string& secret : secrets)
    {
        EXPECT_THAT(out, Not(HasSubstr(secret)));
        std::string lower = secret;
        // Lower-case forms are checked too, since hex may be printed in either case.
        for (char& c : lower)
        {
            c = static_cast<char>(tolower(c));
        }
        EXPECT_THAT(out, Not(HasSubstr(lower)));
    }
}

TEST(StoreKeys, MalformedKeySettingKeepsTheBuiltInValue)
{
    BoardRoot board;
    CParametersConfig store;
    // 32 characters long, but the last one is not a hex digit, so the whole setting is rejected.
    const std::string bad = "0123456789ABCDEF0123456789ABCDEZ";
    const std::string out = StartStore(board, store, {{"SysAesDefaultKey", bad}, {"SysAesIV", "00"}}, kSystemKeys);
    EXPECT_EQ(SlotKey(store, 1), Key("Tarn Vole Quip42"));
    unsigned char iv[16];
    store.GetAESIv(iv);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(iv), 16), "Plum Orchid Nav8");
    EXPECT_THAT(out, HasSubstr("SysAesDefaultKey ignored: not 32 hexadecimal digits (length 32)"));
    // A wrong length is rejected the same way, and the log shows the length but never the text.
    EXPECT_THAT(out, HasSubstr("SysAesIV ignored: not 32 hexadecimal digits (length 2)"));
    EXPECT_THAT(out, Not(HasSubstr(bad)));
}

// ------------------------------------------------------------ the rest

TEST(StoreGetters, ActiveSetReadsAndFrpProcessTest)
{
    BoardRoot board;
    CParametersConfig store;
    // EditActive changes the active set directly, with no confirm.
    store.EditActive([](CParameterKyvLora& p) {
        p.m_cellNumHighRaw = 0x85;
        p.m_onOffFlagRaw = 0x1FE;
        p.m_close2640ModeRaw = 3;
    });
    // The getters read the raw fields as signed bytes. 0x85 gives −123, and for 0x1FE only the low
    // byte 0xFE counts, giving −2.
    EXPECT_EQ(store.GetCellNumberHigh(), -123);
    EXPECT_EQ(store.GetOnOffFlag(), -2);
    EXPECT_EQ(store.GetConfigOpenOrClose2640Mode(), 3);

    std::string out;
    // The flag starts at −1, so reading 0 shows the getter wrote it.
    int running = -1;
    out = CaptureOutput([&] { running = store.GetFrpOpenFlag(); });
    EXPECT_EQ(running, 0);
    EXPECT_EQ(out, "<INFO>\t<Configurator>\tFrp thread does not exists\n");
    // With a process list holding an frpc line, the same call reports 1.
    board.WriteFile("/sim/ps", "  PID USER       VSZ STAT COMMAND\n  812 root      4420 S    ./frpc -c ./frpc.ini\n");
    out = CaptureOutput([&] { running = store.GetFrpOpenFlag(); });
    EXPECT_EQ(running, 1);
    EXPECT_EQ(out, "<INFO>\t<Configurator>\tFrp thread already exists\n");
}

TEST(StoreGetters, GetInstanceIsOneStore)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    ASSERT_NE(store, nullptr);
    // A second call returns the same pointer, so every caller shares one store.
    EXPECT_EQ(CParametersConfig::GetInstance(), store);
}

} // namespace

#include "data_container/queue.h"
#include "kyv_lora/serial_store_seam.h"
#include "util/aes.h"

namespace {

// The process-wide store is where AES keys, the vector and the module
// versions of the serial links come from.
TEST(StoreAsSource, AesAndSerialLinksReadTheStore)
{
    kyvtest::BoardRoot board;
    CParametersConfig* store = CParametersConfig::GetInstance();
    // The frame holds header bytes, then the plain text placed at kHeaderLen.
    unsigned char frame[64] = {0x00, 0x01, 0x01};
    const char plain[] = "report";
    memcpy(frame + CAES::kHeaderLen, plain, sizeof(plain));
    int total = CAES::kHeaderLen + static_cast<int>(sizeof(plain));
    unsigned char key[16];
    store->GetAESKey(key, 255);
    unsigned char byHand[64];
    memcpy(byHand, frame, sizeof(frame));
    int byHandTotal = total;
    // EncryptFrame with the key taken from slot 255 gives the expected bytes.
    ASSERT_EQ(CAES::EncryptFrame(reinterpret_cast<char*>(byHand), &byHandTotal, sizeof(byHand), key), CAES::kDone);
    CAES aes;
    // Encrypting with the default slot fetches its key from the process-wide store. Matching
    // length and bytes show it is the same key as slot 255.
    ASSERT_EQ(aes.AES_CBC_encrypt_Datas(reinterpret_cast<char*>(frame), &total, sizeof(frame), CAES::kDefaultKeySlot),
              CAES::kDone);
    EXPECT_EQ(total, byHandTotal);
    EXPECT_EQ(0, memcmp(frame, byHand, static_cast<size_t>(total)));

    // The versions the serial links read must equal what the store's own getters return.
    const SStoredModuleVersions versions = CSerialStoreSeam::Read();
    unsigned char hardware[2];
    store->GetHardwareVersion(hardware);
    EXPECT_EQ(versions.hardware[0], hardware[0]);
    EXPECT_EQ(versions.apSendProtocolVersion, store->GetApSendProtocolVersion());

    CQueue* queue = CQueue::GetInstance();
    // The queue is also one instance per process.
    EXPECT_EQ(queue, CQueue::GetInstance());
}

} // namespace
