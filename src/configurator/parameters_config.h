#ifndef KYV_CONFIGURATOR_PARAMETERS_CONFIG_H
#define KYV_CONFIGURATOR_PARAMETERS_CONFIG_H

#include "configurator/parameter_field.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "util/mutex.h"

#include <atomic>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CConfigProtocol;

// The process-wide configuration store: the active and pending radio parameter
// sets, the gateway's identity, server settings and key slots, loaded from uci
// (section system.@system[0]) at start-up and persisted when a value takes
// effect.
//
// Every member is guarded by m_dataMutex, which is never held while a uci
// command runs: the store is read and written from many threads.
//
// A radio setting is described by a CParaField (where its value, text and
// image live); SetPendingByte / SetPendingImage write the pending set, and
// ConfirmSetting copies one setting to the active set, persists it and prints
// its confirm line, so Set/Confirm pairs are rows of a table.
class CParametersConfig
{
public:
    static CParametersConfig* GetInstance();

    CParametersConfig();
    ~CParametersConfig();
    // Makes this store the source of the AES keys and vector and of the
    // module versions the serial links check replies against.
    void InstallAsSource();
    CParametersConfig(const CParametersConfig&) = delete;
    CParametersConfig& operator=(const CParametersConfig&) = delete;

    // --- uci: values go to the uci program as one argument each, never
    // through a shell, so any text is stored literally.
    int WriteConfigUnit(const std::string& key, const std::string& value);
    int ReadConfigUnit(const std::string& key, std::string& value);
    int WriteConfigUnit(const std::string& section, const std::string& key, const std::string& value);
    int ReadConfigUnit(const std::string& section, const std::string& key, std::string& value);
    int WriteConfigNumber(const std::string& key, int value);

    // --- start-up
    int Init();
    int GetMacDevice(unsigned char* mac, std::string& text);
    int ReadKyvLoraParas();
    int ReadSystemParas();
    int ReadMqttParas();
    // Every key the start-up reads above take from uci with the value the
    // store now holds for it, as text (docs/settings.md is checked against it).
    struct SSettingValue
    {
        std::string key;
        std::string value;
    };
    std::vector<SSettingValue> StartupSettings();

    // --- generic radio settings (pending / active parameter sets)
    // One-byte setting: the byte is the image, the value is it widened as
    // signed or unsigned.
    int SetPendingByte(const CParaField& field, unsigned char byte, bool widenSigned);
    // Multi-byte setting: field.width bytes are the image, the value their
    // unsigned big-endian number.
    int SetPendingImage(const CParaField& field, const unsigned char* bytes);
    // Copies the setting pending -> active, persists it when the row has a uci
    // key (text as it is, numbers "%d"), prints the row's line; returns the
    // newly active value.
    int ConfirmSetting(const CParaSetting& setting);
    int GetPendingValue(const CParaField& field) const;
    int GetActiveValue(const CParaField& field) const;
    // For settings no descriptor fits (records, maps): run `edit` on a set
    // under the store's lock. `edit` must not call back into the store.
    template <typename F>
    void EditPending(F&& edit)
    {
        CMutexGuard guard(m_dataMutex);
        edit(*m_pending_paras);
    }
    template <typename F>
    void EditActive(F&& edit)
    {
        CMutexGuard guard(m_dataMutex);
        edit(*m_active_paras);
    }
    template <typename F>
    auto ReadPending(F&& read) const
    {
        CMutexGuard guard(m_dataMutex);
        return read(static_cast<const CParameterKyvLora&>(*m_pending_paras));
    }
    template <typename F>
    auto ReadActive(F&& read) const
    {
        CMutexGuard guard(m_dataMutex);
        return read(static_cast<const CParameterKyvLora&>(*m_active_paras));
    }
    // "<INFO>\t<Configurator>\t" + text + end of line, on standard output.
    static void PrintInfo(const std::string& text);

    // Radio module settings. A set operation writes the pending set and
    // returns 0; its confirm copies the one setting into the active set and
    // prints its line (three also persist their uci key). A trailing `module`
    // of 0 means the master module, any other value the slave. `signed char`
    // arguments widen with their sign, `unsigned char` ones without; byte
    // images are big-endian and give their unsigned number.
    int SetKyvLoraNumber(unsigned char number);
    void ConfirmKyvLoraNumber();
    int SetKyvLoraNumberSlave(unsigned char number);
    void ConfirmKyvLoraNumberSlave();
    int SetKyvLoraSpreadingFactor(unsigned char factor);
    void ConfirmKyvLoraSpreadingFactor();
    int SetKyvLoraSpreadingFactorSlave(unsigned char factor);
    void ConfirmKyvLoraSpreadingFactorSlave();
    int SetKyvLoraFrequency1(signed char frequency);
    void ConfirmKyvLoraFrequency1();
    int SetKyvLoraFrequency1Slave(signed char frequency);
    void ConfirmKyvLoraFrequency1Slave();
    int SetKyvLoraFrequency2(signed char frequency);
    void ConfirmKyvLoraFrequency2();
    int SetKyvLoraFrequency2Slave(signed char frequency);
    void ConfirmKyvLoraFrequency2Slave();
    int SetKyvLoraCommunicationMode(unsigned char mode);
    void ConfirmKyvLoraCommunicationMode();
    int SetKyvLoraCommunicationModeSlave(unsigned char mode);
    void ConfirmKyvLoraCommunicationModeSlave();
    int SetKyvLoraCellNumHigh(unsigned char cell);
    void ConfirmKyvLoraCellNumHigh();
    int SetKyvLoraCellNumHighSlave(unsigned char cell);
    void ConfirmKyvLoraCellNumHighSlave();
    int SetKyvLoraCellNumLow(unsigned char cell);
    void ConfirmKyvLoraCellNumLow();
    int SetKyvLoraCellNumLowSlave(unsigned char cell);
    void ConfirmKyvLoraCellNumLowSlave();
    int SetKyvLoraNodeParasA(const CNodeParas& paras);
    void ConfirmKyvLoraNodeParasA();
    int SetKyvLoraNodeParasASlave(const CNodeParas& paras);
    void ConfirmKyvLoraNodeParasASlave();
    int SetKyvLoraNodeParasB(const CNodeParas& paras);
    void ConfirmKyvLoraNodeParasB();
    int SetKyvLoraNodeParasBSlave(const CNodeParas& paras);
    void ConfirmKyvLoraNodeParasBSlave();
    int SetKyvLoraNodeParasC(const CNodeParas& paras);
    void ConfirmKyvLoraNodeParasC();
    int SetKyvLoraNodeParasCSlave(const CNodeParas& paras);
    void ConfirmKyvLoraNodeParasCSlave();
    int SetKyvLoraOnOffFlag(signed char flag);
    void ConfirmKyvLoraOnOffFlag();
    int SetKyvLoraOnOffFlagSlave(signed char flag);
    void ConfirmKyvLoraOnOffFlagSlave();
    int SetKyvLoraOutFlag(signed char flag);
    void ConfirmKyvLoraOutFlag();
    int SetKyvLoraOutFlagSlave(signed char flag);
    void ConfirmKyvLoraOutFlagSlave();
    int SetKyvLoraRestZibCommandCount(signed char count);
    void ConfirmKyvLoraRestZibCommandCount();
    int SetKyvLoraRestZibCommandCountSlave(signed char count);
    void ConfirmKyvLoraRestZibCommandCountSlave();
    int SetKyvLoraZibCommandCount(signed char count);
    void ConfirmKyvLoraZibCommandCount();
    int SetKyvLoraZibCommandCountSlave(signed char count);
    void ConfirmKyvLoraZibCommandCountSlave();
    int SetKyvLora2640CommandConfigState(signed char state);
    void ConfirmKyvLora2640CommandConfigState();
    int SetKyvLora2640CommandConfigStateSlave(signed char state);
    void ConfirmKyvLora2640CommandConfigStateSlave();
    int SetKyvLoraDirectedFrequency(unsigned char frequency1, unsigned char frequency2);
    void ConfirmKyvLoraDirectedFrequency();
    int SetKyvLoraDirectedFrequencySlave(unsigned char frequency1, unsigned char frequency2);
    void ConfirmKyvLoraDirectedFrequencySlave();
    int SetKyvLoraGpsOnOffFlag(signed char flag);
    void ConfirmKyvLoraGpsOnOffFlag();
    int SetKyvLoraGpsOnOffFlagSlave(signed char flag);
    void ConfirmKyvLoraGpsOnOffFlagSlave();
    int SetKyvLoraGpsActiveInterval(const unsigned char* interval); // 2 bytes
    void ConfirmKyvLoraGpsActiveInterval();
    int SetKyvLoraGpsActiveIntervalSlave(const unsigned char* interval);
    void ConfirmKyvLoraGpsActiveIntervalSlave();
    int SetKyvLoraGpsSleepInterval(const unsigned char* interval); // 2 bytes
    void ConfirmKyvLoraGpsSleepInterval();
    int SetKyvLoraGpsSleepIntervalSlave(const unsigned char* interval);
    void ConfirmKyvLoraGpsSleepIntervalSlave();
    int SetSelfCheckInterval(const unsigned char* interval); // 2 bytes
    void ConfirmSelfCheckInterval();
    int SetSelfCheckIntervalSlave(const unsigned char* interval);
    void ConfirmSelfCheckIntervalSlave();
    int SetBaseStationStatus(signed char status);
    void ConfirmBaseStationStatus();
    int SetBaseStationStatusSlave(signed char status);
    void ConfirmBaseStationStatusSlave();
    int SetKyvLoraBeaconUuidWhiteListNumber(signed char count);
    void ConfirmKyvLoraBeaconUuidWhiteListNumber();
    int SetKyvLoraBeaconUuidWhiteListNumberSlave(signed char count);
    void ConfirmKyvLoraBeaconUuidWhiteListNumberSlave();
    // Replaces the whole pending map; the entries are shared, not copied.
    int SetKyvLoraBeaconUuidWhiteList(const CBeaconUuidWhiteList& list);
    void ConfirmKyvLoraBeaconUuidWhiteList();
    int SetKyvLoraBeaconUuidWhiteListSlave(const CBeaconUuidWhiteList& list);
    void ConfirmKyvLoraBeaconUuidWhiteListSlave();
    int SetAoAInterval(signed char interval);
    void ConfirmAoAInterval();
    int SetAoAIntervalSlave(signed char interval);
    void ConfirmAoAIntervalSlave();
    int SetCommunicationProtocolVersion(signed char version);
    void ConfirmCommunicationProtocolVersion();
    int SetCommunicationProtocolVersionSlave(signed char version);
    void ConfirmCommunicationProtocolVersionSlave();

    // One pair for both modules: the setting, then the module.
    // The master's number high also goes to StatusManager::setNumberHigh.
    int SetKyvLoraNumberHigh(unsigned char high, unsigned char module);
    void ConfirmKyvLoraNumberHigh(unsigned char module);
    int SetKyvLoraBeaconFreq(signed char frequency, unsigned char module);
    void ConfirmKyvLoraBeaconFreq(unsigned char module);
    int SetKyvLoraBeaconInterval(signed char interval, unsigned char module);
    void ConfirmKyvLoraBeaconInterval(unsigned char module);
    int SetKyvLoraBeaconTimeOffset(const unsigned char* offset, unsigned char module); // 2 bytes
    void ConfirmKyvLoraBeaconTimeOffset(unsigned char module);
    int SetKyvPowerMode(unsigned char mode, unsigned char module);
    void ConfirmKyvPowerMode(unsigned char module);
    int SetCommunicationPowerAdaptive(unsigned char mode, unsigned char module);
    void ConfirmCommunicationPowerAdaptive(unsigned char module);
    int SetKyvLoraUUIDVersion(signed char version, unsigned char module);
    void ConfirmKyvLoraUUIDVersion(unsigned char module);
    int SetKyvLoraRxDelay(signed char delay, unsigned char module);
    void ConfirmKyvLoraRxDelay(unsigned char module);
    int SetLCNetWorkMode(signed char mode, unsigned char module);
    void ConfirmLCNetWorkMode(unsigned char module);
    int SetMinRptInterval(const unsigned char* interval, unsigned char module); // 3 bytes
    void ConfirmMinRptInterval(unsigned char module);
    int SetDirectBroadcastPwr(signed char power, unsigned char module);
    void ConfirmDirectBroadcastPwr(unsigned char module);
    int SetSLchannelSwitchThreshold(signed char threshold, unsigned char module);
    void ConfirmSLchannelSwitchThreshold(unsigned char module);

    // Settings held once per set.
    int SetBackupBattery(unsigned char battery);
    void ConfirmBackupBattery();
    int SetKyvType(unsigned char type);
    void ConfirmKyvType();
    int SetIsSupport4G(unsigned char support);
    void ConfirmIsSupport4G();
    int SetKyv1pChannelNumber(unsigned char channels);
    void ConfirmKyv1pChannelNumber();
    int SetOrvaKimbleNodeParasA(const CMW4NodeParas& paras);
    void ConfirmOrvaKimbleNodeParasA();
    int SetOrvaKimbleNodeParasB(const CMW4NodeParas& paras);
    void ConfirmOrvaKimbleNodeParasB();
    int SetOrvaKimbleNodeParasKyv(const CMW4NodeParas& paras);
    void ConfirmOrvaKimbleNodeParasKyv();
    int SetAlarmLedControl(signed char control);
    void ConfirmAlarmLedControl();
    int SetConfigOpenOrClose2640Mode(signed char mode);
    void ConfirmConfigOrClose2640Mode();
    int SetGetKyvVersionResult(signed char result);
    void ConfirmGetKyvVersionResult();
    int SetVelkV2Scanmode(signed char mode);
    void ConfirmVelkV2Scanmode();
    int SetVelkV2Scanmode2(signed char mode);
    void ConfirmVelkV2Scanmode2();
    int SetVelkV2Scanmode2Fre(const unsigned char* period); // 2 bytes
    void ConfirmVelkV2Scanmode2Fre();
    int SetVelkV2RssiThreshold(signed char threshold);
    void ConfirmVelkV2RssiThreshold();
    // Nothing confirms the white-list record; it travels with the set.
    int SetKyvLoraBeaconWhitelist(const CBeaconWhitelist& whitelist);

    // Send destinations, set side (their confirms persist them).
    int SetKyvLoraSendIpPublic(const unsigned char* address);     // 4 bytes
    int SetKyvLoraSendIpPublicV2(const unsigned char* text);      // 256-byte text field
    int SetKyvLoraSendIpZibSniffer(const unsigned char* text);    // 256-byte text field
    int SetKyvLoraSendIpPrivate(const unsigned char* address);    // 4 bytes
    int SetKyvLoraSendPortPublic(const unsigned char* port);      // 2 bytes each from here
    int SetKyvLoraSendPortZibSniffer(const unsigned char* port);
    int SetKyvLoraSendPortPrivate(const unsigned char* port);
    int SetKyvLoraSendFrequentPublic(const unsigned char* period);
    int SetKyvLoraSendFrequentZibSniffer(const unsigned char* period);
    int SetKyvLoraSendFrequentPrivate(const unsigned char* period);
    int SetKyvLoraSendSocketTypePublic(signed char type);
    int SetKyvLoraSendSocketTypeZibSniffer(signed char type);
    int SetKyvLoraSendSocketTypePrivate(signed char type);
    int SetKyvLoraWorkMode(signed char mode);
    int SetKyvLoraSendIpOuter(const char* address); // NUL-terminated text
    int SetKyvLoraSendIpInner(const char* address);
    int SetKyvLoraSendPortOuter(const unsigned char* port); // 2 bytes
    int SetKyvLoraSendPortInner(const unsigned char* port);

    // Single settings read back: some from the pending set (the value last
    // written to a module), the others from the active set.
    int getKyvLoraSendFrequentPublic();                          // pending
    int GetKyvLoraBeaconInterval(unsigned char module);          // pending
    int GetKyvLoraBeaconTimeOffset(unsigned char module);        // pending
    int GetKyvLoraRxDelay(unsigned char module);                 // active
    signed char GetIsSupport4G();                                // active image
    signed char GetKyv1pChannelNumber();                         // pending image
    signed char GetKyvLoraRestZibCommandCount();                 // active, low byte
    signed char GetKyvLora2640CommandConfigState();              // active, low byte

    // The last run message byte of each module: a master record sets the
    // master marker to 0, a slave record the slave marker to 1. Get hands out
    // the four bytes and resets them all to 255 in one step.
    int SetRunMesegeInfo(unsigned char module, unsigned char value);
    void GetRunMesegeInfo(unsigned char* masterMarker, unsigned char* masterValue, unsigned char* slaveMarker,
                          unsigned char* slaveValue);

private:
    static constexpr unsigned char kRunMessageEmpty = 255;
    unsigned char m_run_message_master_marker = kRunMessageEmpty;
    unsigned char m_run_message_slave_marker = kRunMessageEmpty;
    unsigned char m_run_message_master_value = kRunMessageEmpty;
    unsigned char m_run_message_slave_value = kRunMessageEmpty;

public:
    // End of the radio module settings.

    // --- versions, protocol version, mode, through version
    int SetSoftWareVersion(unsigned char b0, unsigned char b1, unsigned char b2);
    int SetSoftWareVersionNew(const unsigned char* version); // 6 bytes
    int SetVersionToDefault();
    int GetHardwareVersion(unsigned char* out);     // 2 bytes
    int GetHardwareVersionNew(unsigned char* out);  // 3 bytes
    int GetSoftWareVersion(unsigned char* out);     // 4 bytes
    int GetSoftWareVersionNew(unsigned char* out);  // 6 bytes
    int GetSoftWareVersion_1_New();
    int SetApSendProtocolVersion(signed char version);
    void ConfirmApSendProtocolVersion();
    int GetApSendProtocolVersion();
    int SetAutoOrNormalMode(signed char mode);
    void ConfirmAutoOrNormalMode();
    int GetAutoOrNormalMode();
    int SetApSendThroughVersionLow(const unsigned char* bytes); // 3 bytes
    int GetApSendThroughVersionLow(unsigned char* out);

    // --- keys, slots, sockets. Keys are secrets: only slot and length are logged.
    int SetAESKey(const unsigned char* key, unsigned char slot); // 16 bytes
    int GetAESKey(unsigned char* out, unsigned char slot);
    // The fixed initialisation vector of the frame encryption (16 bytes).
    int GetAESIv(unsigned char* out);
    uint32_t GetSocketConnectID(unsigned char slot);
    int GetSocketFd(unsigned char slot);
    int SetKey(const unsigned char* key, const unsigned char* keyId); // 24 bytes, 2 bytes
    void ConfirmKey();
    int GetKey(unsigned char* out); // 24 bytes
    uint32_t GetKeyId();
    std::array<unsigned char, 2> GetKeyIdChar();

    // --- servers and heartbeat
    int SetServerIPInner(const std::string& address);
    int SetServerPortInner(uint32_t port);
    void ConfirmKyvLoraSendIpOuter();
    void ConfirmKyvLoraSendIpInner();
    void ConfirmKyvLoraSendPortOuter();
    void ConfirmKyvLoraSendPortInner();
    int SetHeartFrequent(signed char interval);
    void ConfirmHeartFrequent();
    int GetSystemHeartBeat();

    // --- send-destination confirms (their set side works on the pending set)
    void ConfirmKyvLoraSendIpPublic();
    void ConfirmKyvLoraSendIpPublicV2();
    void ConfirmKyvLoraSendPortPublic();
    void ConfirmKyvLoraSendFrequentPublic();
    void ConfirmKyvLoraSendSocketTypePublic();
    void ConfirmKyvLoraSendIpZibSniffer();
    void ConfirmKyvLoraSendPortZibSniffer();
    void ConfirmKyvLoraSendFrequentZibSniffer();
    void ConfirmKyvLoraSendSocketTypeZibSniffer();
    void ConfirmKyvLoraSendIpPrivate();
    void ConfirmKyvLoraSendPortPrivate();
    void ConfirmKyvLoraSendFrequentPrivate();
    void ConfirmKyvLoraSendSocketTypePrivate();
    void ConfirmKyvLoraWorkMode();

    // --- getters and the remaining operations
    CParameterKyvLora GetKyvLoraParameters();
    int GetDeviceMac(unsigned char* out); // 6 bytes
    std::string GetDeviceMacText();
    int GetLanIp(unsigned char* out);     // 4 bytes
    std::string GetServerIPInner();
    std::string GetServerIPOuter();
    // The outer server host of the classic connections and the factory
    // server's address (both deployment settings; see the uci keys below).
    std::string GetClassicOuterHost();
    std::string GetFactoryServerAddress();
    std::array<unsigned char, 4> GetServerIPInnerArray();
    std::array<unsigned char, 4> GetServerIPOuterArray();
    uint32_t GetServerPortInner();
    uint32_t GetServerPortOuter();
    std::string GetSendIPPublic();
    std::string GetSendIPPublicZibSniffer();
    int GetSendPortPublic();
    int GetSendPortPublicZibSniffer();
    int GetCellNumberHigh();
    int GetConfigOpenOrClose2640Mode();
    int GetOnOffFlag();
    int SetSystemUpgradeFlag(int value);
    int GetSystemUpgradeFlag();
    int GetFrpOpenFlag();

    // --- values loaded at start-up that the network and MQTT code reads
    int GetNetConnectMode(int& mode);
    int GetMqttBrokerIP(std::string& address);
    int GetMqttBrokerPort(int& port);
    int Get4GSleepTime(int& seconds);
    int getFrpOpen();
    int getHave2640Bin();
    int GetEthernetOr4GNet();
    int Get4GSIMChoiceOrder();
    int GetAESKeyRequest();
    int GetRestKyvTimes();
    int GetSystemRestartFlag();
    uint32_t GetSocketConnectIDBase();

    // --- persisted settings of the network and MQTT code
    void ConfirmEthernetOr4GNet(signed char policy, signed char simOrder);
    void ConfirmRestKyvTimes(uint32_t count);
    int SetSystemRestartFlag(uint32_t count);
    int SetAESKeyRequest(unsigned char value);
    int SetMqttBrokerIP(const std::string& address);
    int SetMqttBrokerPort(uint32_t port);
    int SetNetConnectMode(int mode);

    // uci keys of the settings that replace built-in secrets (32 hex digits).
    static constexpr const char* kUciAesDefaultKey = "SysAesDefaultKey";
    static constexpr const char* kUciAesIv = "SysAesIV";
    // Deployment addresses with neutral defaults (reserved .invalid names,
    // which never resolve): the classic outer host and the factory server.
    static constexpr const char* kUciClassicOuterHost = "SysClassicOuterHost";
    static constexpr const char* kUciFactoryServer = "SysFactoryServer";
    static constexpr const char* kDefaultClassicOuterHost = "outer.configurator.invalid";
    static constexpr const char* kDefaultFactoryServer = "factory.configurator.invalid";
    static constexpr size_t kAesKeyBytes = 16;
    // uci keys of the MQTT stack's broker, the stack choice and the 4G sleep.
    static constexpr const char* kUciMqttBrokerIP = "SysMqttBrokerIP";
    static constexpr const char* kUciMqttBrokerPort = "SysMqttBrokerPort";
    static constexpr const char* kUciNetConnectMode = "SysNetConnectMode";
    static constexpr const char* kUci4GSleepTime = "Sys4GSleepTime";

private:
    template <typename T>
    T Locked(const T& member) const
    {
        CMutexGuard guard(m_dataMutex);
        return member;
    }
    int CopyLocked(unsigned char* out, const unsigned char* from, size_t count) const;
    void ConfirmServerAddress(std::string& active, const std::string& pending, const char* key, const char* label);
    void ConfirmServerPort(uint32_t& active, unsigned char* activeRaw, const uint32_t& pending,
                           const unsigned char* pendingRaw, const char* key, const char* label);
    // A one-byte image of the active set, widened as signed.
    int ActiveSignedByte(unsigned char CParameterKyvLora::*image) const;
    // One numeric key into `member` (kept when the key is missing); answers the member.
    int ReadNumberKey(const char* key, int32_t& member, std::string& text);
    struct StartupKey;
    // The start-up rows of the radio and of the system settings.
    static const StartupKey* RadioKeys(size_t& count);
    static const StartupKey* SystemKeys(size_t& count);
    using StartupTable = const StartupKey* (*)(size_t& count);
    void ReadStartupKeys(StartupTable table);
    void ReadSecretSetting(const char* key, std::array<unsigned char, kAesKeyBytes>& target,
                           bool refreshSlots);

    static std::atomic<CParametersConfig*> m_instance;
    static CMutex m_mutex;

    mutable CMutex m_dataMutex;

    std::unique_ptr<CParameterKyvLora> m_active_paras;
    std::unique_ptr<CParameterKyvLora> m_pending_paras;
    std::unique_ptr<CConfigProtocol> m_config_protocol;
    unsigned char m_device_mac[6] = {};
    std::string m_device_mac_text = "000000000000";
    unsigned char m_hardware_version_array[5] = {};
    unsigned char m_software_version_array[10] = {};
    unsigned char m_lan_ip_array[4] = {};
    std::string m_lan_ip_text = "0.0.0.0";
    int8_t m_system_heart_beat = 10;
    unsigned char m_key_array[24] = {};
    std::string m_key_text;
    unsigned char m_key_id_char[2] = {};
    uint32_t m_key_id = 0;
    int8_t m_heart_frequent = 10;
    unsigned char m_key_array_pending[24] = {};
    unsigned char m_key_id_char_pending[2] = {};
    int32_t m_system_upgrade_flag = 0;
    uint32_t m_system_restart_flag = 0;
    std::string m_server_ip_inner;
    unsigned char m_server_ip_inner_array[4] = {};
    std::string m_server_ip_inner_pending = "127.0.0.1";
    std::string m_server_ip_outer;
    unsigned char m_server_ip_outer_array[4] = {};
    std::string m_server_ip_outer_pending = "127.0.0.1";
    std::string m_classic_outer_host = kDefaultClassicOuterHost;
    std::string m_factory_server = kDefaultFactoryServer;
    uint32_t m_server_port_inner = 0;
    uint32_t m_server_port_outer = 0;
    // The ports the constructor leaves unset start at 0.
    unsigned char m_server_port_inner_raw[2] = {};
    unsigned char m_server_port_outer_raw[2] = {};
    uint32_t m_server_port_outer_pending = 0;
    unsigned char m_server_port_outer_pending_raw[2] = {};
    uint32_t m_server_port_inner_pending = 0;
    unsigned char m_server_port_inner_pending_raw[2] = {};
    unsigned char m_ap_send_through_version_low[3] = {};
    std::array<unsigned char, kAesKeyBytes> m_aes_key_default{};
    std::array<unsigned char, kAesKeyBytes> m_aes_key_inner{};
    std::array<unsigned char, kAesKeyBytes> m_aes_key_outer{};
    std::array<unsigned char, kAesKeyBytes> m_aes_key_datas{};
    std::array<unsigned char, kAesKeyBytes> m_aes_key_other{};
    std::array<unsigned char, kAesKeyBytes> m_aes_iv{};
    uint32_t m_socket_connect_id_inner = 0;
    uint32_t m_socket_connect_id_outer = 0;
    uint32_t m_socket_connect_id_datas = 0;
    uint32_t m_socket_connect_id_base = 0;
    int8_t m_sim_choice_order = 2;
    uint8_t m_ethernet_or_4gnet = 1;
    uint8_t m_now_using_net = 0;
    uint8_t m_aes_key_request = 0;
    uint32_t m_rest_kyv_times = 0;
    std::string m_mqtt_broker_ip;
    // Values for keys missing from uci: the broker's standard port, no stack
    // (the daemon then runs only its LAN listener), no frp, no radio image.
    int32_t m_mqtt_broker_port = 1883;
    int32_t m_net_connect_mode = -1;
    int32_t m_4g_sleep_time = 2;
    uint8_t m_frp_open = 0;
    uint8_t m_have_2640_bin = 0;

    // ------------------------------------------------------------ Network interfaces and 4G
    // Address reads, Ethernet/4G switching, the modem's type and AT dialogue
    // (parameters_config_net.cpp, modem_at.*). They block for seconds (modem
    // restarts, the network restart, the dialogue) and never hold
    // m_dataMutex while a command, a wait or a dialogue runs.
public:
    int InitIP();
    int InitMqttIP();
    // Read into the caller's buffers (4 bytes, text); 0 found, -1 none.
    int InitLanIp(unsigned char* address, std::string& text);
    int Init4GLanIp(unsigned char* address, std::string& text);
    int CheckIsUsingEtherNet();
    int CheckIsUsingEtherNetNoReset4G();
    int CheckIsUsing4GNet();
    int AutoSwitchNetMode();
    int QcrmCall(unsigned char card);
    int Read4GInfoFromSIM(const std::string& command, unsigned char card);
    int Read4GInfoFromSIM_ByCat1(const std::string& command, unsigned char card);
    int Read4GInfoFromSIM_ByCat4(const std::string& command, unsigned char card);
    static int is_final_result(const char* line);
    void cheakSIMType();
    int cheack4GInfoFromSIM_ByCat1(const std::string& unused);
    int cheack4GInfoFromSIM_ByCat4(const std::string& unused);
    int getSIMType();
    int Get4GInfoCardOnOffFlag(unsigned char card);
    int Get4GInfoRSSI(unsigned char card);
    int GetCNSMODValue(unsigned char card);
    // Copies the card's ICCID (as many characters as its length, at most 32)
    // and its operator code; answers the length.
    int Get4GInfoICCID(unsigned char card, char* iccid, char* operatorCode);
    int Get4GNowUsingCardNumber();
    int GetUsingNetMode();
    int Set4GNowUsingCardNumber(char card);
    int setCheckIsReset4gMode(int mode);
    int CheckIsReset4GMode();
    void ClearIsReset4GMode();
    int GetIPInitFlag();
    int GetFrpNetworkFlag();
    int SetOuterOrInnerHeart(char selector);
    int GetOuterOrInnerHeart();
    // Runs a program (argument vector, no shell) and prints its first output
    // line; -1 when it cannot be started.
    int my_system(const std::vector<std::string>& argv);

private:
    struct SSimCard
    {
        int8_t onOffFlag = 0;
        int8_t rssi = 127; // no reading yet
        uint8_t operatorCode = 0xFF;
        int32_t iccidLength = 0;
        std::array<char, 32> iccid{};
        uint32_t cnsmod = 0;
    };
    enum class NetRead
    {
        Ethernet,
        FourG,
    };
    // One row of the switching table per SIM order, net in use and Ethernet
    // state (asked only where the row needs it).
    enum class EthernetState
    {
        NotAsked,
        Down,
        Up,
    };
    struct SSwitchRow;
    static const SSwitchRow kSwitchRows[];
    static const SSwitchRow* FindSwitchRow(int order, uint8_t inUse, EthernetState ethernet);
    SSimCard& Card(unsigned char card);
    // Reads the address of the Ethernet or the modem interface; -1 without
    // running anything when the 4G interface is unknown.
    int ReadInterfaceAddress(NetRead which, std::string& text);
    // The success side of every address read: the store's address and the
    // configurator protocol's copy, under the lock.
    void AdoptLanAddress(const unsigned char* address, const std::string& text);
    // The outcome of a 4G read: flags, net in use, address, console line.
    int Settle4GRead(bool found, const unsigned char* address, const std::string& text, const char* foundLine,
                     const char* emptyLine);
    // The Ethernet (or 4G) read into the store's own address.
    int RefreshLanIp();
    int Refresh4GLanIp();
    int CheckEthernet(bool restartModem);
    void ModemRestart(unsigned char card, uint32_t selectMs, uint32_t powerMs);
    void NetworkRestart();
    void ApplySwitchRow(const SSwitchRow& row);

    uint8_t m_now_using_card_number = 1;
    int8_t m_is_reset_4g_mode = 0;
    uint8_t m_ip_init_flag = 0;
    uint8_t m_frp_network_flag_ethernet = 0;
    uint8_t m_frp_network_flag_4g = 0;
    int8_t m_outer_or_inner_heart = 0;
    int32_t m_sim_type = 0;
    SSimCard m_sim1;
    SSimCard m_sim2;
};

#endif
