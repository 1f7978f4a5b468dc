/*
 * Drives two radio modules, master and slave, for engine 15.45: it routes jobs and single
 * parameter codes to per-module read methods, runs a start-up read sequence on the master and
 * then, when the channel count allows, on the slave, and queries the 4G modem. Server records go
 * to record_delivery through m_recordPolicy, whose callbacks the constructor fills in. Those
 * callbacks capture this and call back into the engine's save, white-list, AoA and role methods.
 */
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45.h"

#include "communication_2640/interface/CSerialCall.h"
#include "communication_2640/protocol/module_codes.h"
#include "communication_2640/protocol/module_exchange.h"
#include "communication_2640/protocol/module_reads.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45_log.h"
#include "communication_2640/protocol/record_delivery.h"
#include "configurator/parameters_config.h"
#include "util/console.h"
#include "util/step_sequence.h"

#include <cstdio>
#include <string>

using engine_log::ChannelNumber;
using module_param::ReadCode;
using protocol2640_15_45::kSource;
namespace param = module_param;

namespace {

// The 4G modem's query at start-up, by the hardware version's byte 2.
const char* const kLongModemCommands[] = {"ate0\r\n", "at+dialmode=0\r\n", "AT+CPIN?\r\n", "AT+CSQ\r\n", "AT+CICCID\r\n", "AT+CNSMOD?\r\n"};
// Unlike the long list, this one sends no dial-mode command and asks AT+ICCID instead of
// AT+CICCID: five commands against six.
const char* const kShortModemCommands[] = {"ate0\r\n", "AT+CPIN?\r\n", "AT+CSQ\r\n", "AT+ICCID\r\n", "AT+CNSMOD?\r\n"};
// Byte 2 of the hardware version, read as signed char, picks the list. For example, 3 selects the
// six long commands and 2 the five short ones; a byte of 0x80 or above reads as negative and so
// also takes the short list.
constexpr int kLongModemListFrom = 3;
// The SIM number passed with every modem command.
constexpr unsigned char kFirstSim = 1;

} // namespace

Protocol2640_15_45::Protocol2640_15_45()
{
    // Filled before any record_delivery call, because each of them reads the policy's fields and
    // callbacks.
    m_recordPolicy.source = kSource;
    // The pending set as the server's frames left it becomes active;
    // nothing is read back first.
    m_recordPolicy.save = [this](bool slave) {
        // Returns 0 whatever happened, since ConfirmAll reports no result.
        ConfirmAll(slave);
        return 0;
    };
    m_recordPolicy.readSlaveWhitelist = [this] { return readSlaveBeaconWhitelist(); };
    // AoaForm is evaluated at each call, so it follows the software version as it stands then.
    m_recordPolicy.aoa = [this] { return AoaForm(); };
    // Record acknowledgements say module 0 for both modules, the answered
    // tag command says which module answered, and a slave wireless record
    // is judged by the white list read afterwards alone.
    m_recordPolicy.recordAckModule = false;
    m_recordPolicy.tagAckModule = true;
    m_recordPolicy.slaveWirelessNeedsFrames = false;
    // A download's end is neither reported nor followed by a restart.
    m_recordPolicy.downloadReported = false;
    // The bool maps to a device type: true becomes kDeviceSlave and false kDeviceMaster.
    m_recordPolicy.setRole = [this](bool slave) { return set2640DeviceRole(slave ? kDeviceSlave : kDeviceMaster); };
    // Called only after every field and callback is set, so it sees the complete policy.
    record_delivery::AnswerDroppedRecords(m_recordPolicy);
}

// The white-list entries the store holds are its own copies.
Protocol2640_15_45::~Protocol2640_15_45() {}

int Protocol2640_15_45::rebootMaster2640()
{
    // Both reboots delegate to CModuleExchange statics and use no state of this object.
    return CModuleExchange::RebootMaster();
}

int Protocol2640_15_45::rebootSlave2640()
{
    return CModuleExchange::RebootSlave();
}

// ---- dispatch -------------------------------------------------------------------

int Protocol2640_15_45::read2640Data(SX1278Type job, DeviceType device)
{
    // Unknown jobs return 0. The device matters only for the instruction list.
    switch (job)
    {
    case JOB_TERMINAL_REPORTS:
        return getTerminalDataReports();
    case JOB_CONFIGURATION:
        return config2640();
    case JOB_RUN_MESSAGE:
        return getRunMessage();
    case JOB_INSTRUCTION_LIST:
        // Any device other than kDeviceMaster reads the slave's list.
        return device == kDeviceMaster ? readMasterInstructionList() : readSlaveInstructionList();
    default:
        return 0;
    }
}

int Protocol2640_15_45::read2640SerialData(DeviceType device, ZibType code)
{
    // Other device values return 0 without reading anything, unlike setInNetOnOffFlag, which
    // answers -1.
    if (device != kDeviceMaster && device != kDeviceSlave)
    {
        return 0;
    }
    const bool slave = device == kDeviceSlave;
    // Taken once, so both AoA-dependent cases below see the same form.
    const bool aoa = AoaForm();
    // Every code answers the read's result, for either module.
    switch (static_cast<int>(code))
    {
    case ReadCode(param::kLoraNumber):
        return slave ? readSlaveLora2640Number() : readMasterLora2640Number();
    case ReadCode(param::kSpreadingFactor):
        return slave ? readSlaveSpreadingFactore() : readMasterSpreadingFactor();
    case ReadCode(param::kFrequency1):
        return slave ? readSlaveCenterFrequency1() : readMasterCenterFrequency1();
    case ReadCode(param::kDirectedFrequency):
        return slave ? readSlaveDirectedFrequency() : readMasterDirectedFrequency();
    case ReadCode(param::kCommunicationMode):
        return slave ? readSlaveCommunicationMode() : readMasterCommunicationMode();
    case ReadCode(param::kCellNumberHigh):
        return slave ? readSlaveCellNumberHigh() : readMasterCellNumberHigh();
    case ReadCode(param::kCellNumberLow):
        return slave ? readSlaveCellNumberLow() : readMasterCellNumberLow();
    case ReadCode(param::kNodeParas):
        // All three classes are read; the answer is class C's.
        if (slave)
        {
            readSlaveNodeParasA();
            readSlaveNodeParasB();
            return readSlaveNodeParasC();
        }
        readMasterNodeParasA();
        readMasterNodeParasB();
        return readMasterNodeParasC();
    case ReadCode(param::kBeaconWhiteList):
        return slave ? readSlaveBeaconWhitelist() : readMasterBeaconWhitelist();
    case ReadCode(param::kGpsOnOffFlag):
        return slave ? readSlaveGpsOnOffFlag() : readMasterGpsOnOffFlag();
    case ReadCode(param::kGpsActiveInterval):
        // In AoA form this code reads the AoA interval instead of the GPS active interval.
        if (aoa)
        {
            return slave ? readSlaveAoAInterval() : readMasterAoAInterval();
        }
        return slave ? readSlaveGpsActiveInterval() : readMasterGpsActiveInterval();
    case ReadCode(param::kGpsSleepInterval):
        // In AoA form this code reads the communication protocol version instead of the GPS sleep
        // interval.
        if (aoa)
        {
            return slave ? readSlaveCommunicationProtocolVersion() : readMasterCommunicationProtocolVersion();
        }
        return slave ? readSlaveGpsSleepInterval() : readMasterGpsSleepInterval();
    case ReadCode(param::kBaseStationStatus):
        return slave ? readSlaveBaseStationStatus() : readMasterBaseStationStatus();
    case ReadCode(param::kSelfCheckInterval):
        return slave ? readSlaveSelfCheckInterval() : readMasterSelfCheckInterval();
    case ReadCode(param::kLoraNumberHigh):
        return slave ? readSlaveLora2640NumberHigh() : readMasterLora2640NumberHigh();
    // These readers take the device itself and pick the module internally.
    case ReadCode(param::kBeaconInterval):
        return readBeaconInterval(device);
    case ReadCode(param::kBeaconFreq):
        return readBeaconFreq(device);
    case ReadCode(param::kPowerMode):
        return readKyvPowerMode(device);
    case ReadCode(param::kAdaptivePowerMode):
        return readKyvAdaptivePowerMode(device);
    case ReadCode(param::kRxDelay):
        return readKyvRxDelay(device);
    case ReadCode(param::kUuidVersion):
        return readKyvUUIDVersion(device);
    case ReadCode(param::kLcNetWorkMode):
        return readLCNetWorkMode(device);
    case ReadCode(param::kMinRptInterval):
        return readMinRptInterval(device);
    // An unlisted code returns 0, which by value cannot be told apart from a read that returned 0.
    default:
        return 0;
    }
}

int Protocol2640_15_45::setInNetOnOffFlag(DeviceType device, char flag)
{
    switch (device)
    {
    case kDeviceMaster:
        return setMasterInNetOnOffFlag(flag);
    case kDeviceSlave:
        return setSlaveInNetOnOffFlag(flag);
    default:
        // Any device other than master or slave is refused with -1.
        return -1;
    }
}

// ---- start-up ---------------------------------------------------------------------

namespace {

using Step = std::function<int()>;

int RunSequence(const std::vector<Step>& steps)
{
    // A thin wrapper so that initProtocol depends only on this file's Step type.
    return RunStepSequence(steps);
}

} // namespace

int Protocol2640_15_45::initProtocol()
{
    // One module's steps; the per-module operations by its twin.
    auto sequence = [this](bool slave) {
        const DeviceType d = slave ? kDeviceSlave : kDeviceMaster;
        // Both arguments share one member-pointer type, so each braced list below deduces a single
        // element type.
        auto pick = [slave](int (Protocol2640_15_45::*master)(), int (Protocol2640_15_45::*slaveRead)()) {
            return slave ? slaveRead : master;
        };
        using M = Protocol2640_15_45;
        std::vector<Step> steps;
        // The order of this list is the order in which the module is read.
        for (auto read : {pick(&M::readMasterBeaconWhitelist, &M::readSlaveBeaconWhitelist),
                          pick(&M::readMasterLora2640Number, &M::readSlaveLora2640Number),
                          pick(&M::readMasterLora2640NumberHigh, &M::readSlaveLora2640NumberHigh),
                          pick(&M::readMasterSpreadingFactor, &M::readSlaveSpreadingFactore),
                          pick(&M::readMasterCenterFrequency1, &M::readSlaveCenterFrequency1),
                          pick(&M::readMasterCenterFrequency2, &M::readSlaveCenterFrequency2),
                          pick(&M::readMasterCommunicationMode, &M::readSlaveCommunicationMode),
                          pick(&M::readMasterCellNumberHigh, &M::readSlaveCellNumberHigh),
                          pick(&M::readMasterCellNumberLow, &M::readSlaveCellNumberLow),
                          pick(&M::readMasterNodeParasA, &M::readSlaveNodeParasA),
                          pick(&M::readMasterNodeParasB, &M::readSlaveNodeParasB),
                          pick(&M::readMasterNodeParasC, &M::readSlaveNodeParasC)})
        {
            // The member pointer is captured by value, so each step keeps its own read after the
            // loop ends.
            steps.push_back([this, read] { return (this->*read)(); });
        }
        // After the first twelve reads, the in-net flag is cleared to 0 and then the logout flag
        // is set.
        steps.push_back([this, slave] { return slave ? setSlaveInNetOnOffFlag(0) : setMasterInNetOnOffFlag(0); });
        steps.push_back([this, slave] { return slave ? setSlaveLogoutNetFlag() : setMasterLogoutNetFlag(); });
        // Fixed when the list is built; a version change during the run does not alter the steps.
        const bool aoa = AoaForm();
        for (auto read : {pick(&M::readMasterDirectedFrequency, &M::readSlaveDirectedFrequency),
                          aoa ? pick(&M::readMasterAoAInterval, &M::readSlaveAoAInterval)
                              : pick(&M::readMasterGpsActiveInterval, &M::readSlaveGpsActiveInterval),
                          aoa ? pick(&M::readMasterCommunicationProtocolVersion, &M::readSlaveCommunicationProtocolVersion)
                              : pick(&M::readMasterGpsSleepInterval, &M::readSlaveGpsSleepInterval),
                          pick(&M::readMasterGpsOnOffFlag, &M::readSlaveGpsOnOffFlag),
                          pick(&M::readMasterInstructionList, &M::readSlaveInstructionList),
                          pick(&M::readMasterSelfCheckInterval, &M::readSlaveSelfCheckInterval),
                          pick(&M::readMasterBaseStationStatus, &M::readSlaveBaseStationStatus)})
        {
            steps.push_back([this, read] { return (this->*read)(); });
        }
        // Steps 29 to 32 go through this engine's own link for both modules:
        // the module API's serial objects are not open in mode 1.
        for (auto read : {&M::readBeaconFreq, &M::readBeaconInterval, &M::readBeaconTimeOffset, &M::readKyvPowerMode,
                          &M::readKyvAdaptivePowerMode, &M::readKyvRxDelay, &M::readKyvUUIDVersion, &M::readLCNetWorkMode,
                          &M::readMinRptInterval, &M::readDirectBroadcastPwr, &M::readSLchannelSwitchThreshold,
                          &M::set2640DeviceRole})
        {
            // These take the device directly. set2640DeviceRole comes last, so the role is written
            // only after every read step.
            steps.push_back([this, read, d] { return (this->*read)(d); });
        }
        return steps;
    };

    CConsoleOut::Line(
        "\n|****************************** 15_1_43  Master Device Info Init Start********************************|");
    // The master runs first. A nonzero result returns at once and skips the slave, the work-mode
    // write and the 4G query.
    int result = RunSequence(sequence(false));
    if (result != 0)
    {
        return result;
    }
    CConsoleOut::Line("|****************************** Master Device Info Init Success *************************|");
    const int channels = ChannelNumber();
    ENGINE45_LOG_INFO("initProtocol", "ChannelNumber===%d", channels);
    // With a count below kSlaveChannels, only the master is initialised.
    if (channels >= engine_log::kSlaveChannels)
    {
        // A fresh board learns its channel count from the master's role
        // reply: the slave link is opened before the slave is asked.
        CSerialCall::GetInstance()->SlaveSerialInit();
        CConsoleOut::Line("\n|****************************** Slave Device Info Init **********************************|");
        // A slave failure returns its result, leaving the work-mode write and the 4G query undone.
        result = RunSequence(sequence(true));
        if (result != 0)
        {
            return result;
        }
        CConsoleOut::Line("|******************************Slave Device Info Init Success**************************|\n");
    }

    CParametersConfig* store = CParametersConfig::GetInstance();
    // Work mode 1 is set and then confirmed. This runs whether or not the slave sequence ran.
    store->SetKyvLoraWorkMode(1);
    store->ConfirmKyvLoraWorkMode();

    // Read as a signed char; only a value of exactly 1 starts the modem query.
    const int support4G = static_cast<signed char>(store->GetIsSupport4G());
    if (support4G == 1)
    {
        const bool longList = static_cast<signed char>(m_hardware_version_array[2]) >= kLongModemListFrom;
        const char* const* commands = longList ? kLongModemCommands : kShortModemCommands;
        // Counts are taken by sizeof: 6 for the long list and 5 for the short.
        const size_t count = longList ? sizeof(kLongModemCommands) / sizeof(kLongModemCommands[0])
                                      : sizeof(kShortModemCommands) / sizeof(kShortModemCommands[0]);
        // Every command is sent; the last one's result is the answer.
        for (size_t i = 0; i < count; ++i)
        {
            // The result is overwritten on each pass. When 4G is unsupported, result is still 0
            // here, because any nonzero sequence result has already returned.
            result = store->Read4GInfoFromSIM(commands[i], kFirstSim);
        }
    }
    else
    {
        // Logs the value that was read, so a value other than 0 or 1 shows in the log.
        ENGINE45_LOG_ERROR("initProtocol", "Kyv Not Support 4G %d", support4G);
    }
    CConsoleOut::Line(
        "\n|****************************** 15_1_43  Master Device Info Init End********************************|");
    return result;
}

// ---- the save: what the pending set holds becomes active ------------------------

void Protocol2640_15_45::ConfirmAll(bool slave)
{
    // Passes the current AoA form and true to the shared confirm.
    module_reads::ConfirmAll(slave, AoaForm(), true);
}

// ---- server records (job 1) --------------------------------------------------------

int Protocol2640_15_45::config2640()
{
    // The job-1 entry point. The shared delivery code uses m_recordPolicy for callbacks and
    // acknowledgement rules.
    return record_delivery::Config(m_recordPolicy);
}

int Protocol2640_15_45::configMaster2640()
{
    // false selects the master module; the slave twin below passes true.
    return record_delivery::Drain(m_recordPolicy, false);
}

int Protocol2640_15_45::configSlave2640()
{
    return record_delivery::Drain(m_recordPolicy, true);
}

int Protocol2640_15_45::configMaster2640Unit(CControlParas* record)
{
    // A null record returns -1 without reaching record_delivery.
    return record != nullptr ? record_delivery::Unit(m_recordPolicy, false, record) : -1;
}

int Protocol2640_15_45::configSlave2640Unit(CControlParas* record)
{
    return record != nullptr ? record_delivery::Unit(m_recordPolicy, true, record) : -1;
}

int Protocol2640_15_45::configMaster2640Type(char* frame, int length)
{
    // The frame's bytes are reinterpreted as unsigned; the length is passed on unchanged.
    return record_delivery::SendFrame(m_recordPolicy, false, reinterpret_cast<const unsigned char*>(frame), length);
}

int Protocol2640_15_45::configSlave2640Type(char* frame, int length)
{
    return record_delivery::SendFrame(m_recordPolicy, true, reinterpret_cast<const unsigned char*>(frame), length);
}

int Protocol2640_15_45::handleAsynAck(ServerPacketType type, bool ok)
{
    // Always passes false for the module, whichever module the record went to.
    return record_delivery::Acknowledge(m_recordPolicy, false, type, ok);
}

// The frame holds its code's value bytes (the records pass their frames'
// lengths to the shared check themselves).
int Protocol2640_15_45::unpackageMasterSX1278(const char* frame, const char* reply, int length)
{
    // kWholeFrame tells the shared check to take the frame's length from the record rather than
    // from this call.
    return record_delivery::ParameterReply(m_recordPolicy, false, reinterpret_cast<const unsigned char*>(frame), record_delivery::kWholeFrame,
                                           reinterpret_cast<const unsigned char*>(reply), length);
}

int Protocol2640_15_45::unpackageSlaveSX1278(const char* frame, const char* reply, int length)
{
    return record_delivery::ParameterReply(m_recordPolicy, true, reinterpret_cast<const unsigned char*>(frame), record_delivery::kWholeFrame,
                                           reinterpret_cast<const unsigned char*>(reply), length);
}

int Protocol2640_15_45::unpackageBootloaderDownloadCommandThrough(const int& size)
{
    // Queues the slave download under this engine's source tag.
    return record_delivery::QueueSlaveDownload(kSource, size);
}

int Protocol2640_15_45::setSlaveSyncTimeStamp(char* timeBytes)
{
    // The time bytes are passed on as unsigned and queued for the slave.
    return record_delivery::QueueSlaveTime(reinterpret_cast<const unsigned char*>(timeBytes));
}
