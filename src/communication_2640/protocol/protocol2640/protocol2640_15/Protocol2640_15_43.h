#ifndef KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOL2640_PROTOCOL2640_15_PROTOCOL2640_15_43_H
#define KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOL2640_PROTOCOL2640_15_PROTOCOL2640_15_43_H

#include "communication_2640/protocol/ProtocolBase2640.h"
#include "communication_2640/protocol/module_commands.h"
#include "communication_2640/protocol/record_delivery.h"
#include "data_container/control_paras.h"
#include "kyv_lora/device_records.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "util/mutex.h"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The mode-1 radio protocol engine 15.43: module initialisation, parameter
// and list reads, network flags and device role, read-all after a save, and
// the job dispatch of the radio worker threads. Everything runs in the
// caller's thread; each module exchange is serialised by its serial link.
//
// Threads: the white-list and UUID maps have writers in the configuration
// thread and the server link's thread, so they are swapped whole under
// m_listMutex (never held across a module exchange).
class Protocol2640_15_43 : public ProtocolBase2640
{
public:
    using WhitelistEntry = module_commands::WhitelistEntry;
    using WhitelistMap = module_commands::WhitelistMap;
    using UuidEntry = module_commands::UuidEntry;
    using UuidMap = module_commands::UuidMap;

    Protocol2640_15_43();
    ~Protocol2640_15_43() override;

    int initProtocol() override;
    int read2640Data(SX1278Type job, DeviceType device) override;
    int read2640SerialData(DeviceType device, ZibType code) override;
    int setInNetOnOffFlag(DeviceType device, char flag) override;
    int write2640Data(DeviceType device, ZibType code) override;

    int rebootMaster2640();
    int rebootSlave2640();

    // --- network access flag, logout, instruction list, device role
    int setMasterInNetOnOffFlag(char flag);
    int setSlaveInNetOnOffFlag(char flag);
    int setMasterLogoutNetFlag();
    int setSlaveLogoutNetFlag();
    // Always 0: the counts are stored only from a 5-byte 88 53 reply.
    int readMasterInstructionList();
    int readSlaveInstructionList();
    int set2640DeviceRole(DeviceType device);
    // Reply checks of 67 47 and 67 48: 0 only for the whole 3-byte reply
    // 89 54 (89 55) with its sum; the request is not read.
    int unpackageOpenCloseAccessNet(const char* request, const char* reply, int length);
    int unpackageLogoutNet(const char* request, const char* reply, int length);

    // --- version, UUID list and beacon white lists
    // A slot without a valid reply keeps the entry it held; -1, with the
    // list as it was, only when no slot answered.
    int readMasterBeaconWhitelist();
    int readSlaveBeaconWhitelist();
    int readMasterUUIDList();
    int readKyvVersion();
    int handleKyvLoraVersionNew(const char* reply, int length, char* version);

    // --- parameter reads of one module each
    int readMasterLora2640Number();
    int readSlaveLora2640Number();
    int readMasterLora2640NumberHigh();
    int readSlaveLora2640NumberHigh();
    int readMasterBaseStationStatus();
    int readSlaveBaseStationStatus();
    int readMasterSpreadingFactor();
    int readSlaveSpreadingFactore();
    int readMasterCenterFrequency1();
    int readSlaveCenterFrequency1();
    int readMasterCenterFrequency2();
    int readSlaveCenterFrequency2();
    int readMasterCommunicationMode();
    int readSlaveCommunicationMode();
    int readMasterCellNumberHigh();
    int readSlaveCellNumberHigh();
    int readMasterCellNumberLow();
    int readSlaveCellNumberLow();
    int readMasterNodeParasA();
    int readSlaveNodeParasA();
    int readMasterNodeParasB();
    int readSlaveNodeParasB();
    int readMasterNodeParasC();
    int readSlaveNodeParasC();
    int readMasterDirectedFrequency();
    int readSlaveDirectedFrequency();
    int readMasterGpsActiveInterval();
    int readSlaveGpsActiveInterval();
    int readMasterGpsSleepInterval();
    int readSlaveGpsSleepInterval();
    int readMasterGpsOnOffFlag();
    int readSlaveGpsOnOffFlag();
    int readMasterSelfCheckInterval();
    int readSlaveSelfCheckInterval();
    int readMasterAoAInterval();
    int readSlaveAoAInterval();
    int readMasterCommunicationProtocolVersion();
    int readSlaveCommunicationProtocolVersion();
    // 0 master, any other value the slave.
    int readBeaconFreq(DeviceType device);
    int readBeaconInterval(DeviceType device);
    int readBeaconTimeOffset(DeviceType device);
    int readKyvPowerMode(DeviceType device);
    int readKyvAdaptivePowerMode(DeviceType device);
    int readKyvRxDelay(DeviceType device);
    int readKyvUUIDVersion(DeviceType device);
    int readLCNetWorkMode(DeviceType device);
    int readMinRptInterval(DeviceType device);
    int readDirectBroadcastPwr(DeviceType device);
    int readSLchannelSwitchThreshold(DeviceType device);

    // Reply checkers shared by the reads: 0, or -1 leaving the output as it was.
    int handleKyvLoraNumber(const char* reply, int length, int& value);
    int handleKyvLoraNodeParas(const char* reply, int length, CNodeParas& paras);
    // The record of 8 node-parameter bytes, as the module keeps them.
    static void NodeParasFromImage(const unsigned char* image, CNodeParas& paras);

    // --- after a parameter save
    int readAllMsater();
    int readAllSlave();
    // The save of one module (frame FF FF acknowledged): read everything back,
    // whatever the outcome make the pending set active; returns 0.
    int saveMasterParameters();
    int saveSlaveParameters();

    // --- terminal report polling (job 0)
    int getMasterTerminalDataReports();
    int getSlaveTerminalDataReports();
    // 0 one record appended, 6 nothing to report, -1 rejected (length per
    // form, header, sum, or a report larger than the record's raw area).
    // `pending` takes byte 2 of every reply of 7 bytes or more.
    int unpackageTerminalDataReports(const char* reply, int length, std::vector<CZibInfo>& records, int& pending,
                                     unsigned char device);
    int MasterErrorCount() const { return m_masterErrorCount; }
    int SlaveErrorCount() const { return m_slaveErrorCount; }

    // --- terminal report polling (job 0).
    int getTerminalDataReports();

    // --- run message (job 2): poll each module, forward the reply to the
    // server link, set the clock from its module time.
    int getRunMessage();
    int getMasterRunMessage();
    int getSlaveRunMessage();
    // 0 forwarded, -2 no 88 6D header, -1 wrong sum or longer than
    // kRunMessageCapacity. The request is not read.
    int unpackageMasterGetKyvStatusMessage(const char* request, const char* reply, int length);
    int unpackageSlaveGetKyvStatusMessage(const char* request, const char* reply, int length);
    // The longest reply the link hands back for 66 6D (its length byte).
    static constexpr int kRunMessageCapacity = 256;

    // --- parameter writes: 0 when the module acknowledged, else -1. Device
    // 0 is the master, any other value the slave. Pointer arguments point at
    // the value's bytes, most significant first.
    int writeLoraNumber(DeviceType device, unsigned char value);
    int writeLoraNumberHigh(DeviceType device, unsigned char value);
    int writeCellNumberHigh(DeviceType device, unsigned char value);
    int writeCellNumberLow(DeviceType device, unsigned char value);
    int writeDeviceSupportFunction(DeviceType device, char kyvType, char backupBattery, char channelNumber, char support4G);
    int writeSpreadingfactor(DeviceType device, unsigned char value);
    int writeCenterFrequency1(DeviceType device, unsigned char value);
    int writeCenterFrequency2(DeviceType device, unsigned char value);
    int writeCommunicationMode(DeviceType device, unsigned char value);
    int writeDirectedFrequency(DeviceType device, unsigned char frequency1, unsigned char frequency2);
    int writeNodeparas(DeviceType device, unsigned char nodeClass, unsigned char number, const char* activeInterval,
                       const char* sleepInterval, unsigned char alarmFlag, const char* led);
    int writeBeaconWhiteList(DeviceType device, const char* entry, char flag); // 23 entry bytes
    int writeBeaconFreq(DeviceType device, unsigned char value);
    int writeBeaconInterval(DeviceType device, unsigned char value);
    int writeBeaconTimeoffset(DeviceType device, const char* offset);  // 2 bytes
    int writeRXdelay(DeviceType device, unsigned char value);
    int writeUUIDVersion(DeviceType device, unsigned char value);
    int writeLCNetWorkMode(DeviceType device, unsigned char value);
    int writeMinRptInterval(DeviceType device, const char* interval); // 3 bytes
    int writeDirectBroadcastPwr(DeviceType device, unsigned char value);
    int writeSLchannelSwitchThreshold(DeviceType device, unsigned char value);
    int writeSave(DeviceType device);
    // Always the master: lead byte, entry bytes 0-21, flag.
    int writeBeaconWhiteListFOM1(char lead, const char* entry, char flag);

    // --- write-back after a firmware download: the active parameter set
    // into the module, then the save; stops at the first failed write.
    int afterMasterBootloaderWriteParameters();
    int afterSlaveBootloaderWriteParameters();

    // --- server records to the modules (job 1, Protocol2640_15_43_records.cpp)
    // Drains the master queue, then the slave queue when the slave is served;
    // records queued for a slave that is not served are dropped with a warning.
    int config2640();
    int configMaster2640();
    int configSlave2640();
    // All frames of one record to its module, then its acknowledgement: 0, or
    // the failing frame's result (the acknowledgement's when that failed).
    int configMaster2640Unit(CControlParas* record);
    int configSlave2640Unit(CControlParas* record);
    // One frame and its reply check, by the frame's first two bytes.
    int configMaster2640Type(char* frame, int length);
    int configSlave2640Type(char* frame, int length);
    // Queues the slave's firmware download record (FD FD FA); -1 below 80.
    int unpackageBootloaderDownloadCommandThrough(const int& size);
    // Queues the slave time record 67 A5 built from nine bytes.
    int setSlaveSyncTimeStamp(char* timeBytes);
    // A finished record's acknowledgement by its kind; 0 without sending for
    // kinds that have none.
    int handleAsynAckMaster(ServerPacketType code, bool ok);
    int handleAsynAckSlave(ServerPacketType code, bool ok);
    // Reply to one FF frame: only 55 55 stores the frame's value as pending
    // (a save reads all back and confirms); -1 for another reply, a code not
    // accepted, or a frame too short for its value.
    int unpackageMasterSX1278(const char* frame, int frameLength, const char* reply, int length);
    int unpackageSlaveSX1278(const char* frame, int frameLength, const char* reply, int length);

    // Copies taken under the list lock.
    WhitelistMap MasterWhitelist() const;
    WhitelistMap SlaveWhitelist() const;
    UuidMap Uuids() const;
    std::array<unsigned char, 6> VersionNew() const;

    // AoA interval and protocol version reads instead of the GPS intervals.
    bool AoaForm() const { return static_cast<signed char>(m_software_version_array[4]) > 0; }

private:
    using Step = std::function<int()>;
    // The reads of one module in the order of initialisation and read-all;
    // the initialisation adds the flags, the logout and the device role.
    std::vector<Step> ModuleSequence(bool slave, bool initialisation);
    static int RunSequence(const std::vector<Step>& steps);
    void ConfirmAll(bool slave);

    int ReadWhitelist(bool slave);
    int PollReports(bool slave);
    void SetUpRecordPolicy();

    int PollRunMessage(bool slave);
    int ForwardRunMessage(bool slave, const unsigned char* reply, int length, bool setClock);
    int WriteBack(bool slave);

    int m_masterErrorCount = 0;
    int m_slaveErrorCount = 0;

    // Last good run message of each module; length 0: none yet. Only job 2
    // reads and writes them.
    std::array<unsigned char, kRunMessageCapacity> m_lastMasterRunMessage{};
    int m_lastMasterRunMessageLength = 0;
    std::array<unsigned char, kRunMessageCapacity> m_lastSlaveRunMessage{};
    int m_lastSlaveRunMessageLength = 0;

    mutable CMutex m_listMutex;
    // What each white-list slot held at its last answer.
    module_commands::WhitelistSlots m_masterWhitelistSlots;
    module_commands::WhitelistSlots m_slaveWhitelistSlots;
    WhitelistMap m_masterWhitelistOrderMap;
    WhitelistMap m_slaveWhitelistOrderMap;
    UuidMap m_uuidMap;
    std::array<unsigned char, 6> m_versionNew{};

    record_delivery::SPolicy m_recordPolicy;
};

#endif
