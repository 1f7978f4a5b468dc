/*
 * Drives one protocol engine over the master and slave modules. Jobs and serial read codes are
 * dispatched to the per-parameter read for the chosen module. ModuleSequence lists those reads as
 * steps, adding network-flag and role setup at initialisation, and RunSequence runs them.
 * initProtocol reads the master, reads the slave when enough channels are configured, sets the
 * work mode and queries the 4G modem. The read-all and save paths reuse the sequences, and the
 * saves then confirm the pending parameter set. The values land in the CParametersConfig
 * singleton.
 */
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"

#include "communication_2640/interface/CSerialCall.h"
#include "communication_2640/protocol/module_exchange.h"
#include "communication_2640/protocol/module_reads.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_codes.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_log.h"
#include "configurator/parameters_config.h"
#include "util/console.h"
#include "util/step_sequence.h"

#include <cstdio>
#include <string>

namespace param = protocol2640_15_43::param;
using param::ReadCode;
using protocol2640_15_43::ChannelNumber;

namespace {

// The 4G modem's query at initialisation, by modem type.
const char* const kCat1Commands[] = {"ate0\r\n", "at+dialmode=0\r\n", "AT+CPIN?\r\n", "AT+CSQ\r\n", "AT+CICCID\r\n", "AT+CNSMOD?\r\n"};
// Same start as the Cat1 list, but without the dial-mode command and with AT+ICCID in place of
// AT+CICCID.
const char* const kCat4Commands[] = {"ate0\r\n", "AT+CPIN?\r\n", "AT+CSQ\r\n", "AT+ICCID\r\n", "AT+CNSMOD?\r\n"};
// getSIMType must return one of these for a command list to be chosen; any other type sends no
// command.
constexpr int kCat1Modem = 1;
constexpr int kCat4Modem = 4;
// SIM index passed to each modem query.
constexpr unsigned char kFirstSim = 1;

} // namespace

Protocol2640_15_43::Protocol2640_15_43()
{
    // The policy is set up first because AnswerDroppedRecords is given m_recordPolicy.
    SetUpRecordPolicy();
    record_delivery::AnswerDroppedRecords(m_recordPolicy);
}

// The white-list entries the store holds are its own copies.
Protocol2640_15_43::~Protocol2640_15_43() {}

int Protocol2640_15_43::rebootMaster2640()
{
    return CModuleExchange::RebootMaster();
}

int Protocol2640_15_43::rebootSlave2640()
{
    return CModuleExchange::RebootSlave();
}

// ---- job dispatch -------------------------------------------------------------

int Protocol2640_15_43::read2640Data(SX1278Type job, DeviceType device)
{
    // Unknown jobs do nothing and answer 0.
    switch (job)
    {
    case JOB_TERMINAL_REPORTS:
        return getTerminalDataReports();
    case JOB_CONFIGURATION:
        return config2640();
    case JOB_RUN_MESSAGE:
        return getRunMessage();
    case JOB_INSTRUCTION_LIST:
        // Any device other than the master takes the slave list.
        return device == kDeviceMaster ? readMasterInstructionList() : readSlaveInstructionList();
    default:
        return 0;
    }
}

int Protocol2640_15_43::read2640SerialData(DeviceType device, ZibType code)
{
    // Only the two modules are served; any other device reads nothing and answers 0.
    if (device != kDeviceMaster && device != kDeviceSlave)
    {
        return 0;
    }
    const bool slave = device == kDeviceSlave;
    // Taken once per request. On an AoA module, the GPS active-interval code reads the AoA
    // interval and the GPS sleep-interval code reads the protocol version.
    const bool aoa = AoaForm();
    // Codes 71 to 119 answer the read's result; from 121 on the master
    // answers 0 whatever the read gave.
    int result = 0;
    // Starts true; each case whose master result must reach the caller clears it. For example, a
    // master beacon-frequency read that fails with -1 still answers 0, while the same read on the
    // slave answers -1.
    bool masterAnswersZero = true;
    switch (static_cast<int>(code))
    {
    case ReadCode(param::kLoraNumber):
        result = slave ? readSlaveLora2640Number() : readMasterLora2640Number();
        masterAnswersZero = false;
        break;
    case ReadCode(param::kSpreadingFactor):
        result = slave ? readSlaveSpreadingFactore() : readMasterSpreadingFactor();
        masterAnswersZero = false;
        break;
    case ReadCode(param::kFrequency1):
        result = slave ? readSlaveCenterFrequency1() : readMasterCenterFrequency1();
        masterAnswersZero = false;
        break;
    case ReadCode(param::kDirectedFrequency):
        result = slave ? readSlaveDirectedFrequency() : readMasterDirectedFrequency();
        masterAnswersZero = false;
        break;
    case ReadCode(param::kCommunicationMode):
        result = slave ? readSlaveCommunicationMode() : readMasterCommunicationMode();
        masterAnswersZero = false;
        break;
    case ReadCode(param::kCellNumberHigh):
        result = slave ? readSlaveCellNumberHigh() : readMasterCellNumberHigh();
        masterAnswersZero = false;
        break;
    case ReadCode(param::kCellNumberLow):
        result = slave ? readSlaveCellNumberLow() : readMasterCellNumberLow();
        masterAnswersZero = false;
        break;
    case ReadCode(param::kNodeParas):
        // All three classes are read; the answer is class C's.
        if (slave)
        {
            readSlaveNodeParasA();
            readSlaveNodeParasB();
            result = readSlaveNodeParasC();
        }
        else
        {
            readMasterNodeParasA();
            readMasterNodeParasB();
            result = readMasterNodeParasC();
        }
        masterAnswersZero = false;
        break;
    case ReadCode(param::kBeaconWhiteList):
        result = slave ? readSlaveBeaconWhitelist() : readMasterBeaconWhitelist();
        masterAnswersZero = false;
        break;
    case ReadCode(param::kGpsOnOffFlag):
        result = slave ? readSlaveGpsOnOffFlag() : readMasterGpsOnOffFlag();
        masterAnswersZero = false;
        break;
    case ReadCode(param::kGpsActiveInterval):
        if (aoa)
        {
            result = slave ? readSlaveAoAInterval() : readMasterAoAInterval();
        }
        else
        {
            result = slave ? readSlaveGpsActiveInterval() : readMasterGpsActiveInterval();
        }
        masterAnswersZero = false;
        break;
    case ReadCode(param::kGpsSleepInterval):
        if (aoa)
        {
            result = slave ? readSlaveCommunicationProtocolVersion() : readMasterCommunicationProtocolVersion();
        }
        else
        {
            result = slave ? readSlaveGpsSleepInterval() : readMasterGpsSleepInterval();
        }
        masterAnswersZero = false;
        break;
    // From here on masterAnswersZero stays true.
    case ReadCode(param::kBaseStationStatus):
        result = slave ? readSlaveBaseStationStatus() : readMasterBaseStationStatus();
        break;
    case ReadCode(param::kSelfCheckInterval):
        result = slave ? readSlaveSelfCheckInterval() : readMasterSelfCheckInterval();
        break;
    case ReadCode(param::kLoraNumberHigh):
        result = slave ? readSlaveLora2640NumberHigh() : readMasterLora2640NumberHigh();
        break;
    case ReadCode(param::kBeaconInterval):
        // Reads that take a device argument pick the master or slave themselves.
        result = readBeaconInterval(device);
        break;
    case ReadCode(param::kBeaconFreq):
        result = readBeaconFreq(device);
        break;
    case ReadCode(param::kPowerMode):
        result = readKyvPowerMode(device);
        break;
    case ReadCode(param::kAdaptivePowerMode):
        result = readKyvAdaptivePowerMode(device);
        break;
    case ReadCode(param::kRxDelay):
        result = readKyvRxDelay(device);
        break;
    case ReadCode(param::kUuidVersion):
        result = readKyvUUIDVersion(device);
        break;
    case ReadCode(param::kLcNetWorkMode):
        result = readLCNetWorkMode(device);
        break;
    case ReadCode(param::kMinRptInterval):
        result = readMinRptInterval(device);
        break;
    // Read-all answers 0 whatever the sequence gave.
    case ZIB_READ_ALL:
        if (slave)
        {
            readAllSlave();
        }
        else
        {
            readAllMsater();
        }
        return 0;
    default:
        return 0;
    }
    // Slave reads always answer their own result.
    return !slave && masterAnswersZero ? 0 : result;
}

int Protocol2640_15_43::write2640Data(DeviceType device, ZibType code)
{
    // Only the write-back code does anything; any other code answers 0.
    if (code != ZIB_WRITE_BACK)
    {
        return 0;
    }
    // Any device other than the master takes the slave write-back.
    return device == kDeviceMaster ? afterMasterBootloaderWriteParameters() : afterSlaveBootloaderWriteParameters();
}

// ---- sequences ----------------------------------------------------------------

std::vector<Protocol2640_15_43::Step> Protocol2640_15_43::ModuleSequence(bool slave, bool initialisation)
{
    // Captured by the shared reads at the end, so they address the same module as the
    // module-specific reads.
    const DeviceType device = slave ? kDeviceSlave : kDeviceMaster;
    std::vector<Step> steps;
    // Each step captures this, so the list must be run while the engine exists.
    auto add = [&steps](Step step) { steps.push_back(std::move(step)); };
    if (slave)
    {
        // The module-specific reads come first, in a fixed order that begins with the white list.
        add([this] { return readSlaveBeaconWhitelist(); });
        add([this] { return readSlaveLora2640Number(); });
        add([this] { return readSlaveLora2640NumberHigh(); });
        add([this] { return readSlaveSpreadingFactore(); });
        add([this] { return readSlaveCenterFrequency1(); });
        add([this] { return readSlaveCenterFrequency2(); });
        add([this] { return readSlaveCommunicationMode(); });
        add([this] { return readSlaveCellNumberHigh(); });
        add([this] { return readSlaveCellNumberLow(); });
        add([this] { return readSlaveNodeParasA(); });
        add([this] { return readSlaveNodeParasB(); });
        add([this] { return readSlaveNodeParasC(); });
        if (initialisation)
        {
            // Only at initialisation is the in-net flag cleared and the logout flag set, after the
            // node parameters and before the directed frequency.
            add([this] { return setSlaveInNetOnOffFlag(0); });
            add([this] { return setSlaveLogoutNetFlag(); });
        }
        add([this] { return readSlaveDirectedFrequency(); });
        // Decided when the list is built, not when the step runs.
        if (AoaForm())
        {
            add([this] { return readSlaveAoAInterval(); });
            add([this] { return readSlaveCommunicationProtocolVersion(); });
        }
        else
        {
            add([this] { return readSlaveGpsActiveInterval(); });
            add([this] { return readSlaveGpsSleepInterval(); });
        }
        add([this] { return readSlaveGpsOnOffFlag(); });
        add([this] { return readSlaveInstructionList(); });
        add([this] { return readSlaveSelfCheckInterval(); });
        add([this] { return readSlaveBaseStationStatus(); });
    }
    else
    {
        add([this] { return readMasterBeaconWhitelist(); });
        add([this] { return readMasterLora2640Number(); });
        add([this] { return readMasterLora2640NumberHigh(); });
        add([this] { return readMasterSpreadingFactor(); });
        add([this] { return readMasterCenterFrequency1(); });
        add([this] { return readMasterCenterFrequency2(); });
        add([this] { return readMasterCommunicationMode(); });
        add([this] { return readMasterCellNumberHigh(); });
        add([this] { return readMasterCellNumberLow(); });
        add([this] { return readMasterNodeParasA(); });
        add([this] { return readMasterNodeParasB(); });
        add([this] { return readMasterNodeParasC(); });
        if (initialisation)
        {
            add([this] { return setMasterInNetOnOffFlag(0); });
            add([this] { return setMasterLogoutNetFlag(); });
        }
        add([this] { return readMasterDirectedFrequency(); });
        if (AoaForm())
        {
            add([this] { return readMasterAoAInterval(); });
            add([this] { return readMasterCommunicationProtocolVersion(); });
        }
        else
        {
            add([this] { return readMasterGpsActiveInterval(); });
            add([this] { return readMasterGpsSleepInterval(); });
        }
        add([this] { return readMasterGpsOnOffFlag(); });
        add([this] { return readMasterInstructionList(); });
        add([this] { return readMasterSelfCheckInterval(); });
        add([this] { return readMasterBaseStationStatus(); });
    }
    // The reads that take a device argument run for both modules, after the module-specific ones.
    add([this, device] { return readBeaconFreq(device); });
    add([this, device] { return readBeaconInterval(device); });
    add([this, device] { return readBeaconTimeOffset(device); });
    add([this, device] { return readKyvPowerMode(device); });
    add([this, device] { return readKyvAdaptivePowerMode(device); });
    add([this, device] { return readKyvRxDelay(device); });
    add([this, device] { return readKyvUUIDVersion(device); });
    if (initialisation)
    {
        // The role is set after all the reads, and only at initialisation.
        add([this, device] { return set2640DeviceRole(device); });
    }
    return steps;
}

int Protocol2640_15_43::RunSequence(const std::vector<Step>& steps)
{
    // The result is passed on unchanged; initProtocol and readAllMsater treat any nonzero value as
    // failure.
    return RunStepSequence(steps);
}

int Protocol2640_15_43::initProtocol()
{
    CConsoleOut::Line(
        "\n|****************************** 15_1_43  Master Device Info Init Start********************************|");
    // A failed master sequence returns before the slave, work-mode and 4G stages.
    int result = RunSequence(ModuleSequence(false, true));
    if (result != 0)
    {
        return result;
    }
    CConsoleOut::Line("|****************************** Master Device Info Init Success *************************|");
    const int channels = ChannelNumber();
    ENGINE_LOG_INFO("initProtocol", "ChannelNumber===%d", channels);
    // The slave serial link is opened before its sequence. With fewer channels, the slave is
    // neither opened nor read.
    if (channels >= protocol2640_15_43::kSlaveChannels)
    {
        CSerialCall::GetInstance()->SlaveSerialInit();
        CConsoleOut::Line("\n|****************************** Slave Device Info Init **********************************|");
        result = RunSequence(ModuleSequence(true, true));
        if (result != 0)
        {
            return result;
        }
        CConsoleOut::Line("|******************************Slave Device Info Init Success**************************|\n");
    }

    CParametersConfig* store = CParametersConfig::GetInstance();
    // Work mode 1 is set and confirmed only after the module sequences succeed.
    store->SetKyvLoraWorkMode(1);
    store->ConfirmKyvLoraWorkMode();

    // Read as signed; only a value of exactly 1 starts the modem queries.
    const int support4G = static_cast<signed char>(store->GetIsSupport4G());
    if (support4G == 1)
    {
        const int simType = store->getSIMType();
        const char* const* commands = nullptr;
        // Stays 0 for an unknown SIM type, so no command is sent and the answer remains the
        // sequences' 0.
        size_t count = 0;
        if (simType == kCat1Modem)
        {
            commands = kCat1Commands;
            count = sizeof(kCat1Commands) / sizeof(kCat1Commands[0]);
        }
        else if (store->getSIMType() == kCat4Modem)
        {
            commands = kCat4Commands;
            count = sizeof(kCat4Commands) / sizeof(kCat4Commands[0]);
        }
        // Every command is sent; the last one's result is the answer.
        for (size_t i = 0; i < count; ++i)
        {
            // Each command's result replaces the previous one.
            result = store->Read4GInfoFromSIM(commands[i], kFirstSim);
        }
    }
    else
    {
        // Without 4G the answer is the sequences' result, which is 0 at this point.
        ENGINE_LOG_ERROR("initProtocol", "Kyv Not Support 4G %d", support4G);
    }
    CConsoleOut::Line("\n|****************************** 15_1_43  Device Info Init End********************************|");
    return result;
}

int Protocol2640_15_43::readAllMsater()
{
    // The success banner is printed only when the sequence answers 0; otherwise that result is
    // returned.
    const int result = RunSequence(ModuleSequence(false, false));
    if (result != 0)
    {
        return result;
    }
    CConsoleOut::Line("|****************************** Master Device Info Init Success *************************|");
    return 0;
}

int Protocol2640_15_43::readAllSlave()
{
    const int channels = ChannelNumber();
    ENGINE_LOG_INFO("readAllSlave", "ChannelNumber===%d", channels);
    // With fewer channels than a slave needs, the slave is not read and the answer is 0.
    if (channels < protocol2640_15_43::kSlaveChannels)
    {
        return 0;
    }
    CConsoleOut::Line("\n|****************************** Slave Device Info Init **********************************|");
    return RunSequence(ModuleSequence(true, false));
}

void Protocol2640_15_43::ConfirmAll(bool slave)
{
    // LC network mode, minimum report interval, direct broadcast power and
    // the SL channel threshold stay pending across a save.
    module_reads::ConfirmAll(slave, AoaForm(), false);
}

int Protocol2640_15_43::saveMasterParameters()
{
    // A failed read-back does not stop the confirmation: the values the
    // server's frames wrote then become active.
    readAllMsater();
    ConfirmAll(false);
    // The save answers 0 whatever the read-back gave.
    return 0;
}

int Protocol2640_15_43::saveSlaveParameters()
{
    // When too few channels are configured readAllSlave reads nothing, but the confirmation below
    // still runs.
    readAllSlave();
    ConfirmAll(true);
    return 0;
}
