#ifndef KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOL2640_PROTOCOL2640_15_PROTOCOL2640_15_45_H
#define KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOL2640_PROTOCOL2640_15_PROTOCOL2640_15_45_H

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
#include <vector>

// The mode-1 radio protocol engine 15.45, beside 15.43 on the exchanges
// both share (module_reads, module_commands, report_frames, run_message,
// record_delivery). Where it differs: the version check wants the whole
// 9-byte reply with its sum, single reads from code 121 on answer the
// read's result, a module that signals more reports is asked with 66 F5 5B,
// 4.x frames count only while the module API's polling flag is set, every
// 4.1 area length is L - 6, a failed run message is reported to the server
// instead of sent again from a cache, a save confirms what the pending set
// holds, and the white list keeps a by-slot map with five built-in entries.
//
// Threads: the white-list and UUID maps have writers in the configuration
// thread and the server link's thread, so they are swapped whole under
// m_listMutex (never held across a module exchange). The report counters
// and pending bytes belong to the report thread.
class Protocol2640_15_45 : public ProtocolBase2640
{
public:
    using WhitelistEntry = module_commands::WhitelistEntry;
    using WhitelistMap = module_commands::WhitelistMap;
    using UuidMap = module_commands::UuidMap;

    Protocol2640_15_45();
    ~Protocol2640_15_45() override;

    int initProtocol() override;
    int read2640Data(SX1278Type job, DeviceType device) override;
    int read2640SerialData(DeviceType device, ZibType code) override;
    int setInNetOnOffFlag(DeviceType device, char flag) override;
    // write2640Data: the base's, which sends nothing.

    int getTerminalDataReports();
    int config2640();
    int getRunMessage();
    int rebootMaster2640();
    int rebootSlave2640();

    // --- in-net and logout flags, instruction lists, device role
    int setMasterInNetOnOffFlag(char flag);
    int setSlaveInNetOnOffFlag(char flag);
    int setMasterLogoutNetFlag();
    int setSlaveLogoutNetFlag();
    // Always 0: the counts are stored only from a 5-byte 88 53 reply.
    int readMasterInstructionList();
    int readSlaveInstructionList();
    int set2640DeviceRole(DeviceType device);

    // --- module reply handlers
    // Reply to one FF frame: only 55 55 stores the frame's value as pending;
    // the save FF FF confirms the pending set.
    int unpackageMasterSX1278(const char* frame, const char* reply, int length);
    int unpackageSlaveSX1278(const char* frame, const char* reply, int length);
    // 0 only for the whole 3-byte reply 89 54 (89 55) with its sum.
    int unpackageOpenCloseAccessNet(const char* request, const char* reply, int length);
    int unpackageLogoutNet(const char* request, const char* reply, int length);
    int unpackageBootloaderDownloadCommandThrough(const int& size);
    int setSlaveSyncTimeStamp(char* timeBytes);

    // --- server records to the modules (job 1)
    int configMaster2640();
    int configSlave2640();
    int configMaster2640Unit(CControlParas* record);
    int configSlave2640Unit(CControlParas* record);
    int configMaster2640Type(char* frame, int length);
    int configSlave2640Type(char* frame, int length);
    // The record's acknowledgement by its kind, module byte 0 for both modules.
    int handleAsynAck(ServerPacketType type, bool ok);

    // --- run message (job 2): 0 forwarded, -1 wrong sum, -2 wrong header or
    // no reply (both reported to the server with the module's error code).
    int getMasterRunMessage();
    int getSlaveRunMessage();
    int unpackageMasterGetKyvStatusMessage(const char* request, const char* reply, int length);

    // --- terminal reports (job 0)
    int getMasterTerminalDataReports();
    int getSlaveTerminalDataReports();
    int unpackageTerminalDataReports(const char* reply, int length, std::vector<CZibInfo>& records, int& pending,
                                     unsigned char device);
    int MasterErrorCount() const { return m_masterErrorCount; }
    int SlaveErrorCount() const { return m_slaveErrorCount; }
    unsigned char MasterReportsPending() const { return m_masterReportsPending; }
    unsigned char SlaveReportsPending() const { return m_slaveReportsPending; }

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
    // Reply checkers: 0, or -1 leaving the output as it was.
    int handleKyvLoraNumber(const char* reply, int length, int& value);
    int handleKyvLoraNodeParas(const char* reply, int length, CNodeParas& paras);

    // --- UUID list, white lists, version
    int readMasterUUIDList();
    // A slot without a valid reply keeps the entry it held; -1, with the
    // lists as they were, only when no slot answered.
    int readMasterBeaconWhitelist();
    int readSlaveBeaconWhitelist();
    int readKyvVersion();
    // 0 only for the whole 9-byte 89 53 reply whose last byte is its sum.
    int handleKyvLoraVersionNew(const char* reply, int length, char* version);

    // --- parameter writes: 0 when the module acknowledged, else -1. Device 0
    // is the master, any other value the slave. Pointer arguments point at
    // the value's bytes, most significant first.
    int writeCellNumberHigh(DeviceType device, unsigned char value);
    int writeCellNumberLow(DeviceType device, unsigned char value);
    int writeSave(DeviceType device);
    int writeDirectedFrequency(DeviceType device, unsigned char frequency1, unsigned char frequency2);
    int writeDeviceSupportFunction(DeviceType device, char kyvType, char backupBattery, char channelNumber, char support4G);
    int writeBeaconWhiteList(DeviceType device, const char* entry, char flag); // by-order entry, 23 bytes
    int writeBeaconWhiteListFOM1(char slot, const char* entry, char flag);     // by-slot entry, 23 bytes; the master
    int writeLoraNumberHigh(DeviceType device, unsigned char value);
    int writeLoraNumber(DeviceType device, unsigned char value);
    int writeCenterFrequency1(DeviceType device, unsigned char value);
    int writeCenterFrequency2(DeviceType device, unsigned char value);
    int writeSpreadingfactor(DeviceType device, unsigned char value);
    int writeCommunicationMode(DeviceType device, unsigned char value);
    int writeNodeparas(DeviceType device, unsigned char nodeClass, unsigned char number, const char* activeInterval,
                       const char* sleepInterval, unsigned char alarmFlag, const char* led);
    int writeBeaconFreq(DeviceType device, unsigned char value);
    int writeBeaconInterval(DeviceType device, unsigned char value);
    int writeBeaconTimeoffset(DeviceType device, const char* offset); // 2 bytes
    int writeRXdelay(DeviceType device, unsigned char value);
    int writeUUIDVersion(DeviceType device, unsigned char value);
    int writeLCNetWorkMode(DeviceType device, unsigned char value);
    int writeMinRptInterval(DeviceType device, const char* interval); // 3 bytes
    int writeDirectBroadcastPwr(DeviceType device, unsigned char value);
    int writeSLchannelSwitchThreshold(DeviceType device, unsigned char value);

    // Copies taken under the list lock.
    WhitelistMap MasterWhiteListBySlot() const;
    WhitelistMap MasterWhiteListByOrder() const;
    WhitelistMap SlaveWhiteListBySlot() const;
    WhitelistMap SlaveWhiteListByOrder() const;
    UuidMap UuidList() const;
    std::array<unsigned char, 6> VersionNew() const;

    // AoA interval and protocol version reads instead of the GPS intervals.
    bool AoaForm() const { return static_cast<signed char>(m_software_version_array[4]) > 0; }

private:
    int ReadWhitelist(bool slave);
    int Poll(bool slave);
    int PollRunMessage(bool slave);
    void ConfirmAll(bool slave);

    int m_masterErrorCount = 0;
    int m_slaveErrorCount = 0;

    mutable CMutex m_listMutex;
    module_commands::WhitelistSlots m_masterSlots;
    module_commands::WhitelistSlots m_slaveSlots;
    WhitelistMap m_masterWhiteListBySlot;
    WhitelistMap m_masterWhiteListByOrder;
    WhitelistMap m_slaveWhiteListBySlot;
    WhitelistMap m_slaveWhiteListByOrder;
    UuidMap m_uuidList;
    std::array<unsigned char, 6> m_versionNew{};

    unsigned char m_slaveReportsPending = 0;
    unsigned char m_masterReportsPending = 0;

    record_delivery::SPolicy m_recordPolicy;
};

#endif
