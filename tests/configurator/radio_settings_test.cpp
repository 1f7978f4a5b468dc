/*
 * Checks how the configuration store moves each radio and network setting from its pending set to
 * its active one. A table of set and confirm pairs drives one shared store. Each set may touch
 * only the pending fields it owns, and each confirm must copy them to the active set and print
 * exactly its line. Only three confirms may run uci commands, and a second store reads their
 * values back. Further tests cover getters of the pending or active set, the master number high
 * copied into the status flags, the one-shot run-message record, the beacon white lists, the send
 * destinations and the configurator servers.
 */
#include "configurator/store_fixture.h"

#include "configurator/parameters_config.h"
#include "start_app/status_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using kyvtest::BoardRoot;
using kyvtest::CaptureOutput;
using kyvtest::UciLine;
using testing::ElementsAre;
using testing::Eq;
using testing::HasSubstr;
using testing::Matcher;
using testing::MatchesRegex;

using Store = CParametersConfig;
using Set = CParameterKyvLora;
// The values and image bytes one operation pair owns, in one list.
using Fields = std::vector<long long>;

// Matches exactly one tab-separated info line under the capitalised Configurator tag, newline
// included, so an extra or missing line fails the case.
Matcher<std::string> Info(const std::string& text)
{
    return Eq("<INFO>\t<Configurator>\t" + text + "\n");
}

// Same as Info but with the lowercase tag that two of the slave confirms print.
Matcher<std::string> InfoLower(const std::string& text)
{
    return Eq("<INFO>\t<configurator>\t" + text + "\n");
}

// A Logger Info line of the store's source file naming `function`.
Matcher<std::string> Logged(const std::string& function, const std::string& message)
{
    // Timestamp and source line are matched by pattern. Function and message enter the regex as
    // they are, so they must hold no regex metacharacters, and nothing separates the function tag
    // from the message.
    return MatchesRegex("<[-0-9 :]+><Info><parameters_config\\.cpp><[0-9]+><" + function + ">" + message + "\n");
}

// Widens each byte to long long so an image sits in the same list as the values and compares with
// them entry by entry.
Fields Image(const unsigned char* bytes, size_t count)
{
    return Fields(bytes, bytes + count);
}

Fields Join(Fields head, const Fields& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Lists the five values, the two one-byte images, then the three two-byte images byte by byte:
// thirteen entries in a fixed order, compared against the same picker applied to Node's output.
Fields NodeFields(const CNodeParas& n)
{
    return Join({n.m_maxIbeaconNum, n.m_activeModeFre, n.m_sleepModeFre, n.m_alarmFlag, n.m_led,
                 n.m_maxIbeaconNumRaw, n.m_alarmFlagRaw},
                Join(Image(n.m_activeModeFreRaw, 2), Join(Image(n.m_sleepModeFreRaw, 2), Image(n.m_ledRaw, 2))));
}

// Five values, then the five one-byte images in the same field order: ten entries.
Fields WearableFields(const CMW4NodeParas& w)
{
    return {w.m_alarmFlag, w.m_sendPeriod, w.m_beaconFilter, w.m_ledAction, w.m_beaconMaxNum,
            w.m_alarmFlagRaw, w.m_sendPeriodRaw, w.m_beaconFilterRaw, w.m_ledActionRaw, w.m_beaconMaxNumRaw};
}

// Node parameters numbered from `first`; images follow the values.
CNodeParas Node(int first)
{
    // Node(10) gives values 10 to 14. Each image holds the matching value's low byte, in byte 1
    // for the two-byte images. Byte 0 of the active-mode and led images keeps what CNodeParas
    // starts with, while the sleep image's byte 0 is set to 0.
    CNodeParas n;
    n.m_maxIbeaconNum = first;
    n.m_activeModeFre = first + 1;
    n.m_sleepModeFre = first + 2;
    n.m_alarmFlag = first + 3;
    n.m_led = first + 4;
    n.m_maxIbeaconNumRaw = static_cast<unsigned char>(first);
    n.m_activeModeFreRaw[1] = static_cast<unsigned char>(first + 1);
    n.m_sleepModeFreRaw[0] = 0;
    n.m_sleepModeFreRaw[1] = static_cast<unsigned char>(first + 2);
    n.m_alarmFlagRaw = static_cast<unsigned char>(first + 3);
    n.m_ledRaw[1] = static_cast<unsigned char>(first + 4);
    return n;
}

CMW4NodeParas Wearable(int first)
{
    CMW4NodeParas w;
    // The parallel pointer arrays pair each value with its image, so the loop gives field i the
    // number first + i in both; Wearable(11) fills 11 to 15.
    int* values[] = {&w.m_alarmFlag, &w.m_sendPeriod, &w.m_beaconFilter, &w.m_ledAction, &w.m_beaconMaxNum};
    unsigned char* images[] = {&w.m_alarmFlagRaw, &w.m_sendPeriodRaw, &w.m_beaconFilterRaw, &w.m_ledActionRaw,
                               &w.m_beaconMaxNumRaw};
    for (int i = 0; i < 5; ++i)
    {
        *values[i] = first + i;
        *images[i] = static_cast<unsigned char>(first + i);
    }
    return w;
}

std::string NodeLine(const std::string& label, int first)
{
    // Rebuilds the confirm's node text from the same numbering as Node, e.g. NodeLine(label, 10)
    // ends in " ,led: 14"; the label carries the text up to the first number.
    return label + std::to_string(first) + " ,active mode fre: " + std::to_string(first + 1) +
           " ,sleep mode fre: " + std::to_string(first + 2) + " ,alarm flag: " + std::to_string(first + 3) +
           " ,led: " + std::to_string(first + 4);
}

std::string WearableLine(const std::string& label, int first)
{
    // Same scheme for the wearable line: first to first + 4 in the order Wearable fills the
    // fields.
    return label + std::to_string(first) + " ,Send Period: " + std::to_string(first + 1) + " ,Beacon Filter: " +
           std::to_string(first + 2) + " ,Led Action: " + std::to_string(first + 3) + " ,Beacon Max Num: " +
           std::to_string(first + 4);
}

signed char S(int byte)
{
    // Turns a byte above 0x7F into the negative value a signed char holds, e.g. S(0xA0) is -96, so
    // a case can feed a high byte and expect the negative value back.
    return static_cast<signed char>(byte);
}

// One Set/Confirm pair: the call of each, the fields it owns, what they hold
// once set, and the confirm's whole output.
struct PairCase
{
    // Passed to SCOPED_TRACE so a failing check names its pair.
    const char* name;
    std::function<void(Store&)> set;
    std::function<void(Store&)> confirm;
    // Picks the pair's fields out of a set; the same picker reads the defaults, the pending set
    // and the active set, so the three lists line up entry for entry.
    std::function<Fields(const Set&)> fields;
    // What the picker must return from pending after the set and from active after the confirm; it
    // must differ from the defaults or the test stops.
    Fields expected;
    // Matched against the confirm's whole captured output; Eq("") marks confirms that print
    // nothing.
    Matcher<std::string> output;
};

// Wraps a store call in a captureless lambda, so its arguments must be literals, globals such as
// kOffset or calls on them. It is variadic so that calls with several arguments pass through
// whole.
#define CALL(...) [](Store& s) { s.__VA_ARGS__; }
// Builds Fields from a comma list of expressions over the set p, each converted to long long.
#define READ(...) [](const Set& p) { return Fields{__VA_ARGS__}; }
// For a picker whose expression already yields Fields, such as NodeFields or Image.
#define READ_LIST(expr) [](const Set& p) { return expr; }

// Multi-byte images are read high byte first: {0x01, 0x90} is 1 * 256 + 144 = 400 and {0x80, 0x00}
// is 32768, the values the cases below expect beside their bytes.
const unsigned char kOffset[2] = {0x01, 0x90};
const unsigned char kOffsetSlave[2] = {0x80, 0x00};
const unsigned char kActive[2] = {0x01, 0x90};
// By the same rule {0x00, 0x1E} is 30, {0xFF, 0xFE} is 65534 and {0x0E, 0x10} is 14 * 256 + 16 =
// 3600.
const unsigned char kActiveSlave[2] = {0x00, 0x1E};
const unsigned char kSleep[2] = {0xFF, 0xFE};
const unsigned char kSleepSlave[2] = {0x0E, 0x10};
// {0x00, 0x3C} is 60 and {0x0B, 0x40} is 11 * 256 + 64 = 2880.
const unsigned char kSelfCheck[2] = {0x00, 0x3C};
const unsigned char kSelfCheckSlave[2] = {0x0B, 0x40};
// Three bytes, high first: all 0xFF is 16777215 and {0x00, 0x0E, 0x10} is 3600; their confirms
// print the bytes as six hex digits instead of the number.
const unsigned char kMinRpt[3] = {0xFF, 0xFF, 0xFF};
const unsigned char kMinRptSlave[3] = {0x00, 0x0E, 0x10};
// {0x00, 0x78} is 120, the period the VelkV2Scanmode2Fre case expects.
const unsigned char kScanPeriod[2] = {0x00, 0x78};

// Every pair the store offers, in the order the main test runs them on one store, each with a
// value away from the default. For Frequency1, S(0xA0) yields the value -96 and the image 0xA0.
// Where both entries read negative, as for OnOffFlag, the image holds the same signed byte.
std::vector<PairCase> AllPairs()
{
    // Pairs whose calls take a module pass it last to both set and confirm. The beacon frequency
    // pair uses 2 for the slave where the others use 1, and it still reaches the slave fields.
    return {
        // Separate master and slave operations.
        {"KyvLoraNumber", CALL(SetKyvLoraNumber(0xA0)), CALL(ConfirmKyvLoraNumber()),
         READ(p.m_loraNumber, p.m_loraNumberRaw), {160, 0xA0}, Info("ConfirmKyvLoraNumber: 160")},
        {"KyvLoraNumberSlave", CALL(SetKyvLoraNumberSlave(5)), CALL(ConfirmKyvLoraNumberSlave()),
         READ(p.m_loraNumberSlave, p.m_loraNumberSlaveRaw), {5, 5}, Info("Confirm Slave KyvLoraNumber: 5")},
        {"KyvLoraSpreadingFactor", CALL(SetKyvLoraSpreadingFactor(12)), CALL(ConfirmKyvLoraSpreadingFactor()),
         READ(p.m_spreadingFactor, p.m_spreadingFactorRaw), {12, 12}, Info("ConfirmKyvLoraSpreadingFactor: 12")},
        {"KyvLoraSpreadingFactorSlave", CALL(SetKyvLoraSpreadingFactorSlave(9)),
         CALL(ConfirmKyvLoraSpreadingFactorSlave()), READ(p.m_spreadingFactorSlave, p.m_spreadingFactorSlaveRaw),
         {9, 9}, Info("Confirm Slave KyvLoraSpreadingFactor: 9")},
        {"KyvLoraFrequency1", CALL(SetKyvLoraFrequency1(S(0xA0))), CALL(ConfirmKyvLoraFrequency1()),
         READ(p.m_frequency1, p.m_frequency1Raw), {-96, 0xA0}, Info("ConfirmKyvLoraFrequency1: -96")},
        {"KyvLoraFrequency1Slave", CALL(SetKyvLoraFrequency1Slave(0x70)), CALL(ConfirmKyvLoraFrequency1Slave()),
         READ(p.m_frequency1Slave, p.m_frequency1SlaveRaw), {112, 0x70}, Info("Confirm Slave KyvLoraFrequency1: 112")},
        {"KyvLoraFrequency2", CALL(SetKyvLoraFrequency2(0x62)), CALL(ConfirmKyvLoraFrequency2()),
         READ(p.m_frequency2, p.m_frequency2Raw), {98, 0x62}, Info("ConfirmKyvLoraFrequency2: 98")},
        {"KyvLoraFrequency2Slave", CALL(SetKyvLoraFrequency2Slave(S(0x9C))), CALL(ConfirmKyvLoraFrequency2Slave()),
         READ(p.m_frequency2Slave, p.m_frequency2SlaveRaw), {-100, 0x9C},
         Info("Confirm Slave KyvLoraFrequency2: -100")},
        {"KyvLoraCommunicationMode", CALL(SetKyvLoraCommunicationMode(0x81)), CALL(ConfirmKyvLoraCommunicationMode()),
         READ(p.m_communicationMode, p.m_communicationModeRaw), {129, 0x81}, Info("ConfirmKyvLoraCommunication: 129")},
        {"KyvLoraCommunicationModeSlave", CALL(SetKyvLoraCommunicationModeSlave(2)),
         CALL(ConfirmKyvLoraCommunicationModeSlave()), READ(p.m_communicationModeSlave, p.m_communicationModeSlaveRaw),
         {2, 2}, Info("Confirm Slave KyvLoraCommunication: 2")},
        {"KyvLoraCellNumHigh", CALL(SetKyvLoraCellNumHigh(0x12)), CALL(ConfirmKyvLoraCellNumHigh()),
         READ(p.m_cellNumHigh, p.m_cellNumHighRaw), {18, 0x12}, Info("ConfirmKyvLoraCellNumHigh: 18")},
        {"KyvLoraCellNumHighSlave", CALL(SetKyvLoraCellNumHighSlave(0xF0)), CALL(ConfirmKyvLoraCellNumHighSlave()),
         READ(p.m_cellNumHighSlave, p.m_cellNumHighSlaveRaw), {240, 0xF0}, Info("Confirm Slave KyvLoraCellNumHigh: 240")},
        {"KyvLoraCellNumLow", CALL(SetKyvLoraCellNumLow(0x34)), CALL(ConfirmKyvLoraCellNumLow()),
         READ(p.m_cellNumLow, p.m_cellNumLowRaw), {52, 0x34}, Info("ConfirmKyvLoraCellNumLow: 52")},
        {"KyvLoraCellNumLowSlave", CALL(SetKyvLoraCellNumLowSlave(0x56)), CALL(ConfirmKyvLoraCellNumLowSlave()),
         READ(p.m_cellNumLowSlave, p.m_cellNumLowSlaveRaw), {86, 0x56}, Info("Confirm Slave KyvLoraCellNumLow: 86")},
        {"KyvLoraNodeParasA", CALL(SetKyvLoraNodeParasA(Node(10))), CALL(ConfirmKyvLoraNodeParasA()),
         READ_LIST(NodeFields(p.m_nodeParasA)), NodeFields(Node(10)),
         Info(NodeLine("ConfirmKyvLoraCellNumLow Class A, max ibeacon num: ", 10))},
        {"KyvLoraNodeParasASlave", CALL(SetKyvLoraNodeParasASlave(Node(20))), CALL(ConfirmKyvLoraNodeParasASlave()),
         READ_LIST(NodeFields(p.m_nodeParasASlave)), NodeFields(Node(20)),
         Info(NodeLine("Confirm Slave KyvLoraCellNumLow Class A, max ibeacon num: ", 20))},
        {"KyvLoraNodeParasB", CALL(SetKyvLoraNodeParasB(Node(30))), CALL(ConfirmKyvLoraNodeParasB()),
         READ_LIST(NodeFields(p.m_nodeParasB)), NodeFields(Node(30)),
         Info(NodeLine("ConfirmKyvLoraCellNumLow Class B, max ibeacon num: ", 30))},
        {"KyvLoraNodeParasBSlave", CALL(SetKyvLoraNodeParasBSlave(Node(40))), CALL(ConfirmKyvLoraNodeParasBSlave()),
         READ_LIST(NodeFields(p.m_nodeParasBSlave)), NodeFields(Node(40)),
         Info(NodeLine("Confirm Slave KyvLoraCellNumLow Class B, max ibeacon num: ", 40))},
        {"KyvLoraNodeParasC", CALL(SetKyvLoraNodeParasC(Node(50))), CALL(ConfirmKyvLoraNodeParasC()),
         READ_LIST(NodeFields(p.m_nodeParasC)), NodeFields(Node(50)),
         Info(NodeLine("ConfirmKyvLoraCellNumLow Class C, max ibeacon num: ", 50))},
        {"KyvLoraNodeParasCSlave", CALL(SetKyvLoraNodeParasCSlave(Node(60))), CALL(ConfirmKyvLoraNodeParasCSlave()),
         READ_LIST(NodeFields(p.m_nodeParasCSlave)), NodeFields(Node(60)),
         Info(NodeLine("Confirm Slave KyvLoraCellNumLow Class C, max ibeacon num: ", 60))},
        {"KyvLoraOnOffFlag", CALL(SetKyvLoraOnOffFlag(S(0xFE))), CALL(ConfirmKyvLoraOnOffFlag()),
         READ(p.m_onOffFlag, p.m_onOffFlagRaw), {-2, -2}, Info("ConfirmKyvLoraOnOffFlag: -2")},
        {"KyvLoraOnOffFlagSlave", CALL(SetKyvLoraOnOffFlagSlave(1)), CALL(ConfirmKyvLoraOnOffFlagSlave()),
         READ(p.m_onOffFlagSlave, p.m_onOffFlagSlaveRaw), {1, 1}, Info("Confirm Slave KyvLoraOnOffFlag: 1")},
        {"KyvLoraOutFlag", CALL(SetKyvLoraOutFlag(S(0x85))), CALL(ConfirmKyvLoraOutFlag()),
         READ(p.m_outFlag, p.m_outFlagRaw), {-123, 0x85}, Info("ConfirmKyvLoraOutFlag: -123")},
        {"KyvLoraOutFlagSlave", CALL(SetKyvLoraOutFlagSlave(S(0x86))), CALL(ConfirmKyvLoraOutFlagSlave()),
         READ(p.m_outFlagSlave, p.m_outFlagSlaveRaw), {-122, -122}, Info("Confirm Slave KyvLoraOutFlag: -122")},
        {"KyvLoraRestZibCommandCount", CALL(SetKyvLoraRestZibCommandCount(3)),
         CALL(ConfirmKyvLoraRestZibCommandCount()), READ(p.m_restZibCommandCount, p.m_restZibCommandCountRaw),
         {3, 3}, Info("ConfirmKyvLoraRestZibCommandCount: 3")},
        {"KyvLoraRestZibCommandCountSlave", CALL(SetKyvLoraRestZibCommandCountSlave(4)),
         CALL(ConfirmKyvLoraRestZibCommandCountSlave()),
         READ(p.m_restZibCommandCountSlave, p.m_restZibCommandCountSlaveRaw), {4, 4},
         Info("ConfirmK Slave yvLoraRestZibCommandCount: 4")},
        {"KyvLoraZibCommandCount", CALL(SetKyvLoraZibCommandCount(S(0x90))), CALL(ConfirmKyvLoraZibCommandCount()),
         READ(p.m_zibCommandCount, p.m_zibCommandCountRaw), {-112, 0x90}, Info("ConfirmKyvLoraZibCommandCount: -112")},
        {"KyvLoraZibCommandCountSlave", CALL(SetKyvLoraZibCommandCountSlave(6)),
         CALL(ConfirmKyvLoraZibCommandCountSlave()), READ(p.m_zibCommandCountSlave, p.m_zibCommandCountSlaveRaw),
         {6, 6}, Info("Confirm Slave KyvLoraZibCommandCount: 6")},
        {"KyvLora2640CommandConfigState", CALL(SetKyvLora2640CommandConfigState(S(0x83))),
         CALL(ConfirmKyvLora2640CommandConfigState()), READ(p.m_2640CommandConfigState), {-125}, Eq("")},
        {"KyvLora2640CommandConfigStateSlave", CALL(SetKyvLora2640CommandConfigStateSlave(7)),
         CALL(ConfirmKyvLora2640CommandConfigStateSlave()), READ(p.m_2640CommandConfigStateSlave), {7}, Eq("")},
        {"KyvLoraDirectedFrequency", CALL(SetKyvLoraDirectedFrequency(0x50, 0xA1)),
         CALL(ConfirmKyvLoraDirectedFrequency()),
         READ(p.m_directedFrequency1, p.m_directedFrequency1Raw, p.m_directedFrequency2, p.m_directedFrequency2Raw),
         {80, 0x50, 161, 0xA1},
         Eq("<INFO>\t<Configurator>\tConfirmKyvLoraDirectedFrequency1: 80\n"
            "<INFO>\t<Configurator>\tConfirmKyvLoraDirectedFrequency2: 161\n")},
        {"KyvLoraDirectedFrequencySlave", CALL(SetKyvLoraDirectedFrequencySlave(0x51, 0x52)),
         CALL(ConfirmKyvLoraDirectedFrequencySlave()),
         READ(p.m_directedFrequency1Slave, p.m_directedFrequency1SlaveRaw, p.m_directedFrequency2Slave,
              p.m_directedFrequency2SlaveRaw),
         {81, 0x51, 82, 0x52},
         Eq("<INFO>\t<Configurator>\tConfirm Slave KyvLoraDirectedFrequency1: 81\n"
            "<INFO>\t<Configurator>\tConfirm Slave KyvLoraDirectedFrequency2: 82\n")},
        {"KyvLoraGpsOnOffFlag", CALL(SetKyvLoraGpsOnOffFlag(S(0xFE))), CALL(ConfirmKyvLoraGpsOnOffFlag()),
         READ(p.m_gpsOnOffFlag, p.m_gpsOnOffFlagRaw), {-2, 0xFE}, Info("ConfirmKyvLoraGpsOnOffFlag: 4294967294")},
        {"KyvLoraGpsOnOffFlagSlave", CALL(SetKyvLoraGpsOnOffFlagSlave(1)), CALL(ConfirmKyvLoraGpsOnOffFlagSlave()),
         READ(p.m_gpsOnOffFlagSlave, p.m_gpsOnOffFlagSlaveRaw), {1, 1}, Info("Confirm Slave KyvLoraGpsOnOffFlag: 1")},
        {"KyvLoraGpsActiveInterval", CALL(SetKyvLoraGpsActiveInterval(kActive)),
         CALL(ConfirmKyvLoraGpsActiveInterval()),
         READ(p.m_gpsActiveInterval, p.m_gpsActiveIntervalRaw[0], p.m_gpsActiveIntervalRaw[1]), {400, 0x01, 0x90},
         Info("ConfirmKyvLoraGpsActiveInterval: 400")},
        {"KyvLoraGpsActiveIntervalSlave", CALL(SetKyvLoraGpsActiveIntervalSlave(kActiveSlave)),
         CALL(ConfirmKyvLoraGpsActiveIntervalSlave()),
         READ(p.m_gpsActiveIntervalSlave, p.m_gpsActiveIntervalSlaveRaw[0], p.m_gpsActiveIntervalSlaveRaw[1]),
         {30, 0x00, 0x1E}, Info("Confirm Slave KyvLoraGpsActiveInterval: 30")},
        {"KyvLoraGpsSleepInterval", CALL(SetKyvLoraGpsSleepInterval(kSleep)), CALL(ConfirmKyvLoraGpsSleepInterval()),
         READ(p.m_gpsSleepInterval, p.m_gpsSleepIntervalRaw[0], p.m_gpsSleepIntervalRaw[1]), {65534, 0xFF, 0xFE},
         Info("ConfirmKyvLoraGpsSleepInterval: 65534")},
        {"KyvLoraGpsSleepIntervalSlave", CALL(SetKyvLoraGpsSleepIntervalSlave(kSleepSlave)),
         CALL(ConfirmKyvLoraGpsSleepIntervalSlave()),
         READ(p.m_gpsSleepIntervalSlave, p.m_gpsSleepIntervalSlaveRaw[0], p.m_gpsSleepIntervalSlaveRaw[1]),
         {3600, 0x0E, 0x10}, Info("Confirm Slave KyvLoraGpsSleepInterval: 3600")},
        {"SelfCheckInterval", CALL(SetSelfCheckInterval(kSelfCheck)), CALL(ConfirmSelfCheckInterval()),
         READ(p.m_selfCheckInterval, p.m_selfCheckIntervalRaw[0], p.m_selfCheckIntervalRaw[1]), {60, 0x00, 0x3C},
         Info("ConfirmSelfCheckInterval: 60")},
        {"SelfCheckIntervalSlave", CALL(SetSelfCheckIntervalSlave(kSelfCheckSlave)),
         CALL(ConfirmSelfCheckIntervalSlave()),
         READ(p.m_selfCheckIntervalSlave, p.m_selfCheckIntervalSlaveRaw[0], p.m_selfCheckIntervalSlaveRaw[1]),
         {2880, 0x0B, 0x40}, Info("Confirm Slave SelfCheckInterval: 2880")},
        {"BaseStationStatus", CALL(SetBaseStationStatus(1)), CALL(ConfirmBaseStationStatus()),
         READ(p.m_baseStationStatus, p.m_baseStationStatusRaw), {1, 1}, Info("ConfirmBaseStationStatus: 1")},
        {"BaseStationStatusSlave", CALL(SetBaseStationStatusSlave(S(0x80))), CALL(ConfirmBaseStationStatusSlave()),
         READ(p.m_baseStationStatusSlave, p.m_baseStationStatusSlaveRaw), {-128, 0x80},
         Info("Confirm Slave BaseStationStatus: -128")},
        {"KyvLoraBeaconUuidWhiteListNumber", CALL(SetKyvLoraBeaconUuidWhiteListNumber(2)),
         CALL(ConfirmKyvLoraBeaconUuidWhiteListNumber()),
         READ(p.m_beaconUuidWhiteListNumber, p.m_beaconUuidWhiteListNumberRaw), {2, 2},
         Logged("ConfirmKyvLoraBeaconUuidWhiteListNumber", "ConfirmKyvLoraBeaconUuidWhiteListNumber:2")},
        {"KyvLoraBeaconUuidWhiteListNumberSlave", CALL(SetKyvLoraBeaconUuidWhiteListNumberSlave(S(0xFB))),
         CALL(ConfirmKyvLoraBeaconUuidWhiteListNumberSlave()),
         READ(p.m_beaconUuidWhiteListNumberSlave, p.m_beaconUuidWhiteListNumberSlaveRaw), {-5, 0xFB},
         Info("Confirm Slave KyvLoraBeaconUuidWhiteListNumber: -5")},
        {"AoAInterval", CALL(SetAoAInterval(S(0x80))), CALL(ConfirmAoAInterval()), READ(p.m_aoaInterval), {0x80},
         Info("Confirm AoA Interval: 4294967168")},
        {"AoAIntervalSlave", CALL(SetAoAIntervalSlave('A')), CALL(ConfirmAoAIntervalSlave()),
         READ(p.m_aoaIntervalSlave), {'A'}, Info("Confirm Slave AoA Interval: A")},
        {"CommunicationProtocolVersion", CALL(SetCommunicationProtocolVersion(0x15)),
         CALL(ConfirmCommunicationProtocolVersion()), READ(p.m_communicationProtocolVersion), {0x15},
         Info("Confirm CommunicationProtocolVersion: 21")},
        {"CommunicationProtocolVersionSlave", CALL(SetCommunicationProtocolVersionSlave(S(0xF1))),
         CALL(ConfirmCommunicationProtocolVersionSlave()), READ(p.m_communicationProtocolVersionSlave), {0xF1},
         Info("Confirm slave CommunicationProtocolVersion: 4294967281")},

        // One pair for both modules, the module last.
        {"KyvLoraNumberHigh 0", CALL(SetKyvLoraNumberHigh(7, 0)), CALL(ConfirmKyvLoraNumberHigh(0)),
         READ(p.m_loraNumberHigh, p.m_loraNumberHighRaw), {7, 7}, Info("Confirm Master High KyvLoraNumber: 7")},
        {"KyvLoraNumberHigh 1", CALL(SetKyvLoraNumberHigh(0xC8, 1)), CALL(ConfirmKyvLoraNumberHigh(1)),
         READ(p.m_loraNumberHighSlave, p.m_loraNumberHighSlaveRaw), {200, 0xC8},
         Info("Confirm Slave High KyvLoraNumber: 200")},
        {"KyvLoraBeaconFreq 0", CALL(SetKyvLoraBeaconFreq(0x70, 0)), CALL(ConfirmKyvLoraBeaconFreq(0)),
         READ(p.m_beaconFreq, p.m_beaconFreqRaw), {112, 0x70}, Info("Confirm Master Beacon Frequency: 112")},
        {"KyvLoraBeaconFreq 2", CALL(SetKyvLoraBeaconFreq(S(0xF6), 2)), CALL(ConfirmKyvLoraBeaconFreq(2)),
         READ(p.m_beaconFreqSlave, p.m_beaconFreqSlaveRaw), {-10, 0xF6}, Info("Confirm Slave Beacon Frequency: -10")},
        {"KyvLoraBeaconInterval 0", CALL(SetKyvLoraBeaconInterval(0x14, 0)), CALL(ConfirmKyvLoraBeaconInterval(0)),
         READ(p.m_beaconInterval, p.m_beaconIntervalRaw), {20, 0x14}, Info("Confirm Master Beacon Interval: 20")},
        {"KyvLoraBeaconInterval 1", CALL(SetKyvLoraBeaconInterval(0x1E, 1)), CALL(ConfirmKyvLoraBeaconInterval(1)),
         READ(p.m_beaconIntervalSlave, p.m_beaconIntervalSlaveRaw), {30, 0x1E}, Info("Confirm Slave Beacon Interval: 30")},
        {"KyvLoraBeaconTimeOffset 0", CALL(SetKyvLoraBeaconTimeOffset(kOffset, 0)),
         CALL(ConfirmKyvLoraBeaconTimeOffset(0)),
         READ(p.m_beaconTimeOffset, p.m_beaconTimeOffsetRaw[0], p.m_beaconTimeOffsetRaw[1]), {400, 0x01, 0x90},
         Info("Confirm Master Beacon Time offset: 400")},
        {"KyvLoraBeaconTimeOffset 1", CALL(SetKyvLoraBeaconTimeOffset(kOffsetSlave, 1)),
         CALL(ConfirmKyvLoraBeaconTimeOffset(1)),
         READ(p.m_beaconTimeOffsetSlave, p.m_beaconTimeOffsetSlaveRaw[0], p.m_beaconTimeOffsetSlaveRaw[1]),
         {32768, 0x80, 0x00}, Info("Confirm Slave Beacon Time offset: 32768")},
        {"KyvPowerMode 0", CALL(SetKyvPowerMode(0x81, 0)), CALL(ConfirmKyvPowerMode(0)),
         READ(p.m_powerMode, p.m_powerModeRaw), {129, 0x81}, Info("Confirm Kyv Power Mode: 129")},
        {"KyvPowerMode 1", CALL(SetKyvPowerMode(3, 1)), CALL(ConfirmKyvPowerMode(1)),
         READ(p.m_powerModeSlave, p.m_powerModeSlaveRaw), {3, 3}, Info("Confirm Slave Kyv Power Mode: 3")},
        {"CommunicationPowerAdaptive 0", CALL(SetCommunicationPowerAdaptive(1, 0)),
         CALL(ConfirmCommunicationPowerAdaptive(0)), READ(p.m_powerAdaptive, p.m_powerAdaptiveRaw), {1, 1},
         Info("Confirm Communication power Adaptive mode: 1")},
        {"CommunicationPowerAdaptive 1", CALL(SetCommunicationPowerAdaptive(0xFF, 1)),
         CALL(ConfirmCommunicationPowerAdaptive(1)), READ(p.m_powerAdaptiveSlave, p.m_powerAdaptiveSlaveRaw),
         {255, 0xFF}, Info("Confirm Slave Communication power adaptive mode: 255")},
        {"KyvLoraUUIDVersion 0", CALL(SetKyvLoraUUIDVersion(2, 0)), CALL(ConfirmKyvLoraUUIDVersion(0)),
         READ(p.m_uuidVersion, p.m_uuidVersionRaw), {2, 2}, Info("Confirm UUID Version: 2")},
        {"KyvLoraUUIDVersion 1", CALL(SetKyvLoraUUIDVersion(S(0x82), 1)), CALL(ConfirmKyvLoraUUIDVersion(1)),
         READ(p.m_uuidVersionSlave, p.m_uuidVersionSlaveRaw), {-126, 0x82}, Info("Confirm Slave UUID Version: -126")},
        {"KyvLoraRxDelay 0", CALL(SetKyvLoraRxDelay(5, 0)), CALL(ConfirmKyvLoraRxDelay(0)),
         READ(p.m_rxDelay, p.m_rxDelayRaw), {5, 5}, Info("Confirm Kyv Rx Delay: 5")},
        {"KyvLoraRxDelay 1", CALL(SetKyvLoraRxDelay(9, 1)), CALL(ConfirmKyvLoraRxDelay(1)),
         READ(p.m_rxDelaySlave, p.m_rxDelaySlaveRaw), {9, 9}, Info("Confirm Slave Kyv Rx Delay: 9")},
        {"LCNetWorkMode 0", CALL(SetLCNetWorkMode(1, 0)), CALL(ConfirmLCNetWorkMode(0)),
         READ(p.m_lcNetWorkMode, p.m_lcNetWorkModeRaw), {1, 1}, Info("Confirm Master LC Net Work Mode: 1")},
        {"LCNetWorkMode 1", CALL(SetLCNetWorkMode(2, 1)), CALL(ConfirmLCNetWorkMode(1)),
         READ(p.m_lcNetWorkModeSlave, p.m_lcNetWorkModeSlaveRaw), {2, 2}, Info("Confirm Slave LC Net Work Mode: 2")},
        {"MinRptInterval 0", CALL(SetMinRptInterval(kMinRpt, 0)), CALL(ConfirmMinRptInterval(0)),
         READ(p.m_minRptInterval, p.m_minRptIntervalRaw[0], p.m_minRptIntervalRaw[1], p.m_minRptIntervalRaw[2]),
         {16777215, 0xFF, 0xFF, 0xFF}, Info("Confirm Master Min Rpt Interval: FFFFFF")},
        {"MinRptInterval 1", CALL(SetMinRptInterval(kMinRptSlave, 1)), CALL(ConfirmMinRptInterval(1)),
         READ(p.m_minRptIntervalSlave, p.m_minRptIntervalSlaveRaw[0], p.m_minRptIntervalSlaveRaw[1],
              p.m_minRptIntervalSlaveRaw[2]),
         {3600, 0x00, 0x0E, 0x10}, Info("Confirm Slave Min Rpt Interval: 000E10")},
        {"DirectBroadcastPwr 0", CALL(SetDirectBroadcastPwr(S(0x90), 0)), CALL(ConfirmDirectBroadcastPwr(0)),
         READ(p.m_directBroadcastPwr, p.m_directBroadcastPwrRaw), {-112, 0x90},
         Info("Confirm Master Direct Broadcast Power: 144")},
        {"DirectBroadcastPwr 1", CALL(SetDirectBroadcastPwr(S(0x94), 1)), CALL(ConfirmDirectBroadcastPwr(1)),
         READ(p.m_directBroadcastPwrSlave, p.m_directBroadcastPwrSlaveRaw), {-108, 0x94},
         InfoLower("Confirm Slave Direct Broadcast Power: 148")},
        {"SLchannelSwitchThreshold 0", CALL(SetSLchannelSwitchThreshold(S(0x9B), 0)),
         CALL(ConfirmSLchannelSwitchThreshold(0)), READ(p.m_slChannelSwitchThreshold, p.m_slChannelSwitchThresholdRaw),
         {-101, 0x9B}, Info("Confirm Master SLchannelSwitchThreshold: -101")},
        {"SLchannelSwitchThreshold 1", CALL(SetSLchannelSwitchThreshold(0x64, 1)),
         CALL(ConfirmSLchannelSwitchThreshold(1)),
         READ(p.m_slChannelSwitchThresholdSlave, p.m_slChannelSwitchThresholdSlaveRaw), {100, 0x64},
         InfoLower("Confirm Slave SLchannelSwitchThreshold: 100")},

        // Settings held once per set.
        {"BackupBattery", CALL(SetBackupBattery(1)), CALL(ConfirmBackupBattery()),
         READ(p.m_backupBattery, p.m_backupBatteryRaw), {1, 1}, Info("Confirm Backup Battery: 1")},
        {"KyvType", CALL(SetKyvType(0x83)), CALL(ConfirmKyvType()), READ(p.m_kyvType, p.m_kyvTypeRaw), {131, 0x83},
         Info("Confirm Kyv type: 131")},
        {"IsSupport4G", CALL(SetIsSupport4G(1)), CALL(ConfirmIsSupport4G()), READ(p.m_isSupport4G, p.m_isSupport4GRaw),
         {1, 1}, Info("Confirm Kyv1p support 4G: 1")},
        {"Kyv1pChannelNumber", CALL(SetKyv1pChannelNumber(4)), CALL(ConfirmKyv1pChannelNumber()),
         READ(p.m_kyv1pChannelNumber, p.m_kyv1pChannelNumberRaw), {4, 4}, Info("Confirm Kyv1p Channel Number: 4")},
        {"OrvaKimbleNodeParasA", CALL(SetOrvaKimbleNodeParasA(Wearable(1))), CALL(ConfirmOrvaKimbleNodeParasA()),
         READ_LIST(WearableFields(p.m_orvaKimbleNodeParasA)), WearableFields(Wearable(1)),
         Info(WearableLine("ConfirmOrvaKimble Class A, Alarm Flag: ", 1))},
        {"OrvaKimbleNodeParasB", CALL(SetOrvaKimbleNodeParasB(Wearable(11))), CALL(ConfirmOrvaKimbleNodeParasB()),
         READ_LIST(WearableFields(p.m_orvaKimbleNodeParasB)), WearableFields(Wearable(11)),
         Info(WearableLine("ConfirmOrvaKimble Class B, Alarm Flag: ", 11))},
        {"OrvaKimbleNodeParasKyv", CALL(SetOrvaKimbleNodeParasKyv(Wearable(21))),
         CALL(ConfirmOrvaKimbleNodeParasKyv()), READ_LIST(WearableFields(p.m_orvaKimbleNodeParasKyv)),
         WearableFields(Wearable(21)), Info(WearableLine("ConfirmOrvaKimble Class Kyv, Alarm Flag: ", 21))},
        {"AlarmLedControl", CALL(SetAlarmLedControl(S(0xFD))), CALL(ConfirmAlarmLedControl()),
         READ(p.m_alarmLedControl, p.m_alarmLedControlRaw), {-3, 0xFD}, Info("ConfirmAlarmLedControl: 4294967293")},
        {"ConfigOpenOrClose2640Mode", CALL(SetConfigOpenOrClose2640Mode(3)), CALL(ConfirmConfigOrClose2640Mode()),
         READ(p.m_close2640Mode, p.m_close2640ModeRaw), {3, 3}, Info("ConfirmConfigOpenOrClose2640Mode: 3")},
        {"GetKyvVersionResult", CALL(SetGetKyvVersionResult(2)), CALL(ConfirmGetKyvVersionResult()),
         READ(p.m_getKyvVersionResult, p.m_getKyvVersionResultRaw), {2, 2},
         Logged("ConfirmGetKyvVersionResult", "ConfirmGetKyvVersionResult:2")},
        {"VelkV2Scanmode", CALL(SetVelkV2Scanmode(2)), CALL(ConfirmVelkV2Scanmode()),
         READ(p.m_velkV2Scanmode, p.m_velkV2ScanmodeRaw), {2, 2}, Info("ConfirmVelkV2Scanmode: 2")},
        {"VelkV2Scanmode2", CALL(SetVelkV2Scanmode2(S(0x88))), CALL(ConfirmVelkV2Scanmode2()),
         READ(p.m_velkV2Scanmode2, p.m_velkV2Scanmode2Raw), {-120, 0x88}, Info("ConfirmVelkV2Scanmode2: -120")},
        {"VelkV2Scanmode2Fre", CALL(SetVelkV2Scanmode2Fre(kScanPeriod)), CALL(ConfirmVelkV2Scanmode2Fre()),
         READ(p.m_velkV2Scanmode2Fre, p.m_velkV2Scanmode2FreRaw[0], p.m_velkV2Scanmode2FreRaw[1]), {120, 0x00, 0x78},
         Info("ConfirmVelkV2Scanmode2Fre: 120")},
        {"VelkV2RssiThreshold", CALL(SetVelkV2RssiThreshold(S(0xB0))), CALL(ConfirmVelkV2RssiThreshold()),
         READ(p.m_velkV2RssiThreshold), {-80}, Info("ConfirmVelkV2RssiThreshold: -80")},
    };
}

// Every pair on one store: the set reaches only the pending set, the confirm
// copies exactly its setting, prints its line, and only the three persisted
// settings run uci. Each pair's fields start at the defaults and still hold
// their values at the end, so no operation writes another one's fields.
TEST(RadioSettings, EverySetConfirmPairMovesOnlyItsSettingFromPendingToActive)
{
    // board records the uci commands the stores run and serves the files they write back through
    // ReadFile.
    BoardRoot board;
    Store store;
    // A default-built set gives every field's starting value, which a new store's pending and
    // active sets must both hold.
    const Set defaults;
    const std::vector<PairCase> cases = AllPairs();
    for (const PairCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Since all pairs share one store, the fields still equal their defaults here only if no
        // earlier pair wrote them.
        const Fields initial = c.fields(defaults);
        // ASSERT stops the loop: a value equal to the default could not tell a missing write from
        // a done one.
        ASSERT_NE(c.expected, initial) << "a case must change its setting";
        EXPECT_EQ(store.ReadPending(c.fields), initial) << "written by an earlier operation";
        EXPECT_EQ(store.ReadActive(c.fields), initial) << "written by an earlier operation";

        // Sets print nothing; only the confirms log.
        const std::string setOutput = CaptureOutput([&] { c.set(store); });
        EXPECT_EQ(setOutput, "");
        EXPECT_EQ(store.ReadPending(c.fields), c.expected);
        EXPECT_EQ(store.ReadActive(c.fields), initial) << "active before the confirm";

        const std::string output = CaptureOutput([&] { c.confirm(store); });
        // The confirm copies the pending fields, so active now equals what the set wrote.
        EXPECT_EQ(store.ReadActive(c.fields), c.expected);
        EXPECT_THAT(output, c.output);
    }
    // A second pass after all pairs catches a later pair overwriting an earlier pair's fields,
    // which the first pass runs too early to see.
    for (const PairCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store.ReadPending(c.fields), c.expected) << "overwritten by a later operation";
        EXPECT_EQ(store.ReadActive(c.fields), c.expected) << "overwritten by a later operation";
    }

    const std::string prefix = "uci set system.@system[0].";
    // Exactly three persisting confirms, each a uci set followed by its own commit, in table
    // order; AlarmLedControl persists the signed value -3, not the byte 0xFD.
    EXPECT_THAT(board.Calls(), ElementsAre(prefix + "AlarmLedControl=-3", "uci commit", prefix + "Close2640Mode=3",
                                           "uci commit", prefix + "VelkV2Scanmode=2", "uci commit"));
    // The persisted texts read back as the confirmed values at the next start.
    Store restarted;
    // A fresh store reading the persisted parameters must come up with the confirmed values; its
    // log is swallowed.
    CaptureOutput([&] { restarted.ReadKyvLoraParas(); });
    EXPECT_EQ(restarted.ReadActive([](const Set& p) { return Fields{p.m_alarmLedControl, p.m_velkV2Scanmode}; }),
              (Fields{-3, 2}));
    EXPECT_EQ(restarted.GetConfigOpenOrClose2640Mode(), 3);
}

TEST(RadioSettings, MasterNumberHighReachesTheStatusFlagsAtOnce)
{
    BoardRoot board;
    Store store;
    // GetInstance hands out one shared instance, so what this test writes stays visible to later
    // tests; the reset to 0 at the end undoes it.
    StatusManager* status = StatusManager::GetInstance();
    // A master set writes the number high into the status flags straight away, without a confirm.
    store.SetKyvLoraNumberHigh(7, 0);
    EXPECT_EQ(status->getNumberHigh(), 7) << "before any confirm";
    store.SetKyvLoraNumberHigh(9, 1);
    EXPECT_EQ(status->getNumberHigh(), 7) << "the slave's number high is not the gateway's";
    store.SetKyvLoraNumberHigh(0xC8, 0);
    // 0xC8 is 200; held as a signed byte it reads 200 - 256 = -56.
    EXPECT_EQ(status->getNumberHigh(), -56) << "the byte as it is";
    status->setNumberHigh(0);
}

TEST(RadioSettings, GettersReadThePendingOrTheActiveSet)
{
    BoardRoot board;
    Store store;
    // Both modules get the same offset, so the reading for module 7 below is 400 whichever set it
    // reads.
    store.SetKyvLoraBeaconTimeOffset(kOffset, 0);
    store.SetKyvLoraBeaconTimeOffset(kOffset, 1);
    store.SetKyvLoraBeaconInterval(0x14, 1);
    const unsigned char period[2] = {0x00, 0x3C};
    store.SetKyvLoraSendFrequentPublic(period);
    store.SetKyv1pChannelNumber(0x84);
    // Pending readers report the value at once.
    EXPECT_EQ(store.GetKyvLoraBeaconTimeOffset(0), 400);
    EXPECT_EQ(store.GetKyvLoraBeaconTimeOffset(7), 400);
    // The master interval was never set, so 50 comes from the default, while module 1's pending
    // 0x14 reads 20 at once.
    EXPECT_EQ(store.GetKyvLoraBeaconInterval(0), 50);
    EXPECT_EQ(store.GetKyvLoraBeaconInterval(1), 20);
    // {0x00, 0x3C} read high byte first is 60.
    EXPECT_EQ(store.getKyvLoraSendFrequentPublic(), 60);
    // 0x84 is 132; as a signed byte it reads 132 - 256 = -124.
    EXPECT_EQ(store.GetKyv1pChannelNumber(), -124);

    // Active readers wait for the confirm.
    store.SetKyvLoraRxDelay(5, 0);
    store.SetKyvLoraRxDelay(6, 1);
    store.SetIsSupport4G(1);
    store.SetKyvLoraRestZibCommandCount(S(0x81));
    store.SetKyvLora2640CommandConfigState(3);
    // These getters report the active defaults until a confirm: rx delay 1 for both modules, 4G
    // support 0 and command state 0.
    EXPECT_EQ(store.GetKyvLoraRxDelay(0), 1);
    EXPECT_EQ(store.GetKyvLoraRxDelay(1), 1);
    EXPECT_EQ(store.GetIsSupport4G(), 0);
    EXPECT_EQ(store.GetKyvLoraRestZibCommandCount(), -1) << "the default 255 as a signed byte";
    EXPECT_EQ(store.GetKyvLora2640CommandConfigState(), 0);
    CaptureOutput([&] {
        store.ConfirmKyvLoraRxDelay(0);
        store.ConfirmKyvLoraRxDelay(1);
        store.ConfirmIsSupport4G();
        store.ConfirmKyvLoraRestZibCommandCount();
        store.ConfirmKyvLora2640CommandConfigState();
    });
    EXPECT_EQ(store.GetKyvLoraRxDelay(0), 5);
    EXPECT_EQ(store.GetKyvLoraRxDelay(1), 6);
    EXPECT_EQ(store.GetIsSupport4G(), 1);
    // After the confirm the written 0x81, 129, reads as the signed -127.
    EXPECT_EQ(store.GetKyvLoraRestZibCommandCount(), -127);
    EXPECT_EQ(store.GetKyvLora2640CommandConfigState(), 3);

    // The slave's command state is a byte of its own.
    store.SetKyvLora2640CommandConfigStateSlave(9);
    store.ConfirmKyvLora2640CommandConfigStateSlave();
    EXPECT_EQ(store.GetKyvLora2640CommandConfigState(), 3);
}

TEST(RadioSettings, RunMessageRecordIsHandedOutOnceThenEmpty)
{
    // The record holds a master pair and a slave pair, each a module byte and a value byte; 255
    // marks an empty byte.
    Store store;
    unsigned char got[4] = {};
    store.GetRunMesegeInfo(&got[0], &got[1], &got[2], &got[3]);
    EXPECT_THAT(got, ElementsAre(255, 255, 255, 255)) << "a new store";

    // Both calls return 0. Module 0 fills the master pair and module 3 the slave pair, which then
    // reports its module as 1.
    EXPECT_EQ(store.SetRunMesegeInfo(0, 0x11), 0);
    EXPECT_EQ(store.SetRunMesegeInfo(3, 0x22), 0);
    store.GetRunMesegeInfo(&got[0], &got[1], &got[2], &got[3]);
    EXPECT_THAT(got, ElementsAre(0, 0x11, 1, 0x22));
    // A read hands the record out and empties it, so the second read finds all four bytes back at
    // 255.
    store.GetRunMesegeInfo(&got[0], &got[1], &got[2], &got[3]);
    EXPECT_THAT(got, ElementsAre(255, 255, 255, 255));

    // Module 1 also fills the slave pair, as module 3 did.
    store.SetRunMesegeInfo(1, 0x33);
    store.GetRunMesegeInfo(&got[0], &got[1], &got[2], &got[3]);
    EXPECT_THAT(got, ElementsAre(255, 255, 1, 0x33)) << "a slave record leaves the master's bytes empty";
}

std::string Repeat(const std::string& text, int count)
{
    // A count of zero or less returns an empty string.
    std::string repeated;
    for (int i = 0; i < count; ++i)
    {
        repeated += text;
    }
    return repeated;
}

std::shared_ptr<const CBeaconUuidEntry> Entry(unsigned char fill)
{
    // Every byte of the entry gets fill; the log checks expect 23 hex pairs per entry. The pointer
    // is to const, so an entry cannot change once handed to the store.
    auto entry = std::make_shared<CBeaconUuidEntry>();
    entry->fill(fill);
    return entry;
}

TEST(RadioSettings, WhiteListConfirmSharesTheEntriesAndLogsOneLineEach)
{
    Store store;
    // The list is written with key 12 first; the master log below prints 3 first, in key order.
    const CBeaconUuidWhiteList list = {{12, Entry(0xAB)}, {3, Entry(0x01)}};
    store.SetKyvLoraBeaconUuidWhiteList(list);
    store.SetKyvLoraBeaconUuidWhiteListSlave({{5, Entry(0xC0)}});
    // The sets reach only pending, so the active master list is still empty.
    EXPECT_TRUE(store.ReadActive([](const Set& p) { return p.m_beaconUuidWhiteList.empty(); }));

    const std::string master = CaptureOutput([&] { store.ConfirmKyvLoraBeaconUuidWhiteList(); });
    // shared_ptr equality compares pointers, so this holds only if the active list carries the
    // very entry objects that were handed in.
    EXPECT_EQ(store.ReadActive([](const Set& p) { return p.m_beaconUuidWhiteList; }), list)
        << "the same entries, shared";
    // Logger lines print the key, no space, then the entry's bytes as uppercase hex, one line per
    // entry.
    EXPECT_THAT(master, MatchesRegex("<[-0-9 :]+><Info><parameters_config\\.cpp><[0-9]+>"
                                     "<ConfirmKyvLoraBeaconUuidWhiteList>ConfirmKyvLoraBeacon:3(01){23}\n"
                                     "<[-0-9 :]+><Info><parameters_config\\.cpp><[0-9]+>"
                                     "<ConfirmKyvLoraBeaconUuidWhiteList>ConfirmKyvLoraBeacon:12(AB){23}\n"));

    const std::string slave = CaptureOutput([&] { store.ConfirmKyvLoraBeaconUuidWhiteListSlave(); });
    // The slave line uses the Info format instead: key, two spaces, then the hex bytes.
    EXPECT_EQ(slave, "<INFO>\t<Configurator>\tConfirm Slave KyvLoraBeacon: 5  " + Repeat("C0", 23) + "\n");

    // An empty pending map empties the active one without a line.
    store.SetKyvLoraBeaconUuidWhiteList({});
    EXPECT_EQ(CaptureOutput([&] { store.ConfirmKyvLoraBeaconUuidWhiteList(); }), "");
    EXPECT_TRUE(store.ReadActive([](const Set& p) { return p.m_beaconUuidWhiteList.empty(); }));
}

TEST(RadioSettings, LoggerConfirmsShowNoNumberForZeroOrBelow)
{
    Store store;
    // Zero and S(0xFF), which is -1, both make the Logger confirms print their label with no
    // number.
    store.SetGetKyvVersionResult(0);
    store.SetKyvLoraBeaconUuidWhiteListNumber(S(0xFF));
    const std::string out = CaptureOutput([&] {
        store.ConfirmGetKyvVersionResult();
        store.ConfirmKyvLoraBeaconUuidWhiteListNumber();
    });
    EXPECT_THAT(out, MatchesRegex("<[-0-9 :]+><Info><parameters_config\\.cpp><[0-9]+>"
                                  "<ConfirmGetKyvVersionResult>ConfirmGetKyvVersionResult:\n"
                                  "<[-0-9 :]+><Info><parameters_config\\.cpp><[0-9]+>"
                                  "<ConfirmKyvLoraBeaconUuidWhiteListNumber>ConfirmKyvLoraBeaconUuidWhiteListNumber:\n"));
    // The value still reaches active even though its log line shows no number.
    EXPECT_EQ(store.ReadActive([](const Set& p) { return p.m_beaconUuidWhiteListNumber; }), -1);
}


// The set side of the send destinations writes only the pending set; the
// confirms that persist these settings are the store's own.
TEST(RadioSettings, SendDestinationSettersFillThePendingSet)
{
    BoardRoot board;
    Store store;
    // Four address bytes; afterwards the pending text reads them as dotted decimal, 10.1.2.254.
    const unsigned char address[4] = {10, 1, 2, 254};
    // {0x01, 0x2C} read high byte first is 256 + 44 = 300, the value every port and period case
    // expects.
    const unsigned char two[2] = {0x01, 0x2C};
    unsigned char field[256] = {};
    // The buffer holds the text and then NULs, so the text setter cuts the text at the first NUL.
    std::memcpy(field, "scan.example", 12);
    struct Case
    {
        const char* name;
        std::function<void(Store&)> set;
        std::function<Fields(const Set&)> fields;
        Fields expected;
    };
    // Some cases check only one image byte. Each case checks that its set writes pending, leaves
    // active alone and prints nothing.
    const std::vector<Case> cases = {
        {"public address", [&](Store& s) { s.SetKyvLoraSendIpPublic(address); },
         READ_LIST(Image(p.m_sendIpPublicRaw, 4)), {10, 1, 2, 254}},
        {"private address", [&](Store& s) { s.SetKyvLoraSendIpPrivate(address); },
         READ_LIST(Image(p.m_sendIpPrivateRaw, 4)), {10, 1, 2, 254}},
        {"public port", [&](Store& s) { s.SetKyvLoraSendPortPublic(two); },
         READ(p.m_sendPortPublic, p.m_sendPortPublicRaw[0], p.m_sendPortPublicRaw[1]), {300, 0x01, 0x2C}},
        {"scan-data port", [&](Store& s) { s.SetKyvLoraSendPortZibSniffer(two); },
         READ(p.m_sendPortZibSniffer, p.m_sendPortZibSnifferRaw[1]), {300, 0x2C}},
        {"private port", [&](Store& s) { s.SetKyvLoraSendPortPrivate(two); },
         READ(p.m_sendPortPrivate, p.m_sendPortPrivateRaw[1]), {300, 0x2C}},
        {"public period", [&](Store& s) { s.SetKyvLoraSendFrequentPublic(two); },
         READ(p.m_sendFrequentPublic, p.m_sendFrequentPublicRaw[0]), {300, 0x01}},
        {"scan-data period", [&](Store& s) { s.SetKyvLoraSendFrequentZibSniffer(two); },
         READ(p.m_sendFrequentZibSniffer, p.m_sendFrequentZibSnifferRaw[0]), {300, 0x01}},
        {"private period", [&](Store& s) { s.SetKyvLoraSendFrequentPrivate(two); },
         READ(p.m_sendFrequentPrivate, p.m_sendFrequentPrivateRaw[0]), {300, 0x01}},
        {"public socket type", CALL(SetKyvLoraSendSocketTypePublic(1)),
         READ(p.m_sendSocketTypePublic, p.m_sendSocketTypePublicRaw), {1, 1}},
        {"scan-data socket type", CALL(SetKyvLoraSendSocketTypeZibSniffer(S(0xFF))),
         READ(p.m_sendSocketTypeZibSniffer, p.m_sendSocketTypeZibSnifferRaw), {-1, 0xFF}},
        {"private socket type", CALL(SetKyvLoraSendSocketTypePrivate(1)),
         READ(p.m_sendSocketTypePrivate, p.m_sendSocketTypePrivateRaw), {1, 1}},
        {"work mode", CALL(SetKyvLoraWorkMode(4)), READ(p.m_workMode, p.m_workModeRaw), {4, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Active is sampled right before each set instead of taken from the defaults; the check is
        // only that the set leaves it unchanged.
        const Fields before = store.ReadActive(c.fields);
        EXPECT_EQ(CaptureOutput([&] { c.set(store); }), "");
        EXPECT_EQ(store.ReadPending(c.fields), c.expected);
        EXPECT_EQ(store.ReadActive(c.fields), before);
    }
    // The address setters also store the four bytes as dotted text in the pending set.
    EXPECT_EQ(store.ReadPending([](const Set& p) { return p.m_sendIpPublic + " " + p.m_sendIpPrivate; }),
              "10.1.2.254 10.1.2.254");

    // Text fields: the image takes all 256 bytes, the text ends at the first
    // NUL or with the field.
    EXPECT_EQ(CaptureOutput([&] { store.SetKyvLoraSendIpZibSniffer(field); }),
              "<INFO>\t SetKyvLoraSendIpZibSniffer = scan.example\n");
    // With no NUL anywhere, the text runs to the end of the 256-byte field.
    std::memset(field, 'x', sizeof(field));
    store.SetKyvLoraSendIpPublicV2(field);
    const auto texts = store.ReadPending([](const Set& p) {
        return std::vector<std::string>{p.m_sendIpZibSniffer, p.m_sendIpPublic,
                                        std::string(reinterpret_cast<const char*>(p.m_sendIpPublicV2Raw), 256)};
    });
    // SetKyvLoraSendIpPublicV2 also rewrote m_sendIpPublic, replacing the dotted text the address
    // setter stored earlier.
    EXPECT_THAT(texts, ElementsAre("scan.example", std::string(256, 'x'), std::string(256, 'x')));
    // The default active scan-data address holds until its confirm.
    EXPECT_EQ(store.GetSendIPPublicZibSniffer(), "127.0.0.1") << "active before the confirm";

    // Configurator servers: pending here, active and persisted by their confirms.
    const unsigned char port[2] = {0x69, 0x78};
    // Only the address setters log; the port setters print nothing.
    const std::string out = CaptureOutput([&] {
        store.SetKyvLoraSendIpOuter("10.9.8.7");
        store.SetKyvLoraSendIpInner("inner.example");
        store.SetKyvLoraSendPortOuter(port);
        store.SetKyvLoraSendPortInner(two);
    });
    EXPECT_EQ(out, "<INFO>\t SetKyvLoraSendIpOuter = 10.9.8.7\n<INFO>\t SetKyvLoraSendIpInner = inner.example\n");
    // Active server values stay empty and zero until the confirms.
    EXPECT_EQ(store.GetServerIPOuter(), "");
    EXPECT_EQ(store.GetServerPortOuter(), 0u);
    CaptureOutput([&] {
        store.ConfirmKyvLoraSendIpOuter();
        store.ConfirmKyvLoraSendIpInner();
        store.ConfirmKyvLoraSendPortOuter();
        store.ConfirmKyvLoraSendPortInner();
    });
    EXPECT_EQ(store.GetServerIPOuter(), "10.9.8.7");
    EXPECT_EQ(store.GetServerIPInner(), "inner.example");
    // {0x69, 0x78} is 105 * 256 + 120 = 27000; the inner port took {0x01, 0x2C}, which is 300.
    EXPECT_EQ(store.GetServerPortOuter(), 27000u);
    EXPECT_EQ(store.GetServerPortInner(), 300u);
    // The outer port's confirm also writes the port to the system config file as a uci option
    // line.
    EXPECT_THAT(board.ReadFile("/etc/config/system"), HasSubstr(UciLine("SysServerPortOuter", "27000")));
}

} // namespace
