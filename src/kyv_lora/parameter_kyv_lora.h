/*
 * Defines the gateway's radio settings as plain data records: three tag-class parameter records, a
 * wearable-class record, a beacon white-list record, and one aggregate that holds master and slave
 * settings side by side with the mode-0 send destinations. Most settings are kept as an int value
 * and as the byte image that travels on the wire. The two parameter records rebuild both forms
 * from one image through FromImage. The aggregate only stores its pairs, so whoever writes a value
 * must also write its image, and the reverse. The white-list map is the only member whose contents
 * a copy shares with its source.
 */
#ifndef KYV_KYV_LORA_PARAMETER_KYV_LORA_H
#define KYV_KYV_LORA_PARAMETER_KYV_LORA_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Parameters of one tag class (register 0x61). The eight image bytes in
// declaration order are the register's data: 05 00 05 02 58 00 00 03 by default.
class CNodeParas
{
public:
    // Each default matches its image below, read high byte first: 5 is 0x05, 600 is 0x02 0x58 (2 *
    // 256 + 88), and 3 is 0x00 0x03.
    int m_maxIbeaconNum = 5;
    int m_activeModeFre = 5;
    int m_sleepModeFre = 600;
    int m_alarmFlag = 0;
    int m_led = 3;
    // The two-byte images keep the high byte first, which is the order FromImage reads them in.
    unsigned char m_maxIbeaconNumRaw = 0x05;
    unsigned char m_activeModeFreRaw[2] = {0x00, 0x05};
    unsigned char m_sleepModeFreRaw[2] = {0x02, 0x58};
    unsigned char m_alarmFlagRaw = 0x00;
    unsigned char m_ledRaw[2] = {0x00, 0x03};

    // The record of a register image: the one-byte fields signed, the
    // two-byte ones unsigned big-endian, the image kept as it stands.
    static CNodeParas FromImage(const unsigned char* image)
    {
        // Every field of this default record is overwritten below, so no default survives into the
        // result. The caller must supply at least eight readable bytes, because nothing checks the
        // length.
        CNodeParas paras;
        // A one-byte field is read as signed, so an image byte of 0xFF gives -1, not 255.
        paras.m_maxIbeaconNum = static_cast<signed char>(image[0]);
        // A two-byte field is unsigned and high byte first, so bytes 0x02 0x58 give 600. The range
        // is 0 to 65535.
        paras.m_activeModeFre = image[1] * 256 + image[2];
        paras.m_sleepModeFre = image[3] * 256 + image[4];
        paras.m_alarmFlag = static_cast<signed char>(image[5]);
        paras.m_led = image[6] * 256 + image[7];
        // The bytes are copied exactly as received, so the image can be sent back unchanged even
        // when its value came out negative.
        paras.m_maxIbeaconNumRaw = image[0];
        paras.m_activeModeFreRaw[0] = image[1];
        paras.m_activeModeFreRaw[1] = image[2];
        paras.m_sleepModeFreRaw[0] = image[3];
        paras.m_sleepModeFreRaw[1] = image[4];
        paras.m_alarmFlagRaw = image[5];
        paras.m_ledRaw[0] = image[6];
        paras.m_ledRaw[1] = image[7];
        return paras;
    }
};

// Parameters of one wearable class (register 0x7D); the five image bytes are
// the register's data.
class CMW4NodeParas
{
public:
    int m_alarmFlag = 0;
    int m_sendPeriod = 0;
    int m_beaconFilter = 0;
    int m_ledAction = 0;
    int m_beaconMaxNum = 0;
    unsigned char m_alarmFlagRaw = 0;
    unsigned char m_sendPeriodRaw = 0;
    unsigned char m_beaconFilterRaw = 0;
    unsigned char m_ledActionRaw = 0;
    unsigned char m_beaconMaxNumRaw = 0;

    // The record of a register image: five signed bytes, kept as they stand.
    static CMW4NodeParas FromImage(const unsigned char* image)
    {
        // The caller must supply at least five readable bytes; nothing checks the length.
        CMW4NodeParas paras;
        // Each byte is read as signed, so 0x80 gives -128 while the image keeps 0x80.
        paras.m_alarmFlag = static_cast<signed char>(image[0]);
        paras.m_sendPeriod = static_cast<signed char>(image[1]);
        paras.m_beaconFilter = static_cast<signed char>(image[2]);
        paras.m_ledAction = static_cast<signed char>(image[3]);
        paras.m_beaconMaxNum = static_cast<signed char>(image[4]);
        paras.m_alarmFlagRaw = image[0];
        paras.m_sendPeriodRaw = image[1];
        paras.m_beaconFilterRaw = image[2];
        paras.m_ledActionRaw = image[3];
        paras.m_beaconMaxNumRaw = image[4];
        return paras;
    }
};

// One beacon white-list record: UUID, three 16-bit big-endian fields, a flag.
class CBeaconWhitelist
{
public:
    // Unlike the two parameter records, this one has no builder here, so whoever fills it must set
    // the values and the image bytes together.
    int m_values[5] = {};
    unsigned char m_flag = 0;
    unsigned char m_uuidRaw[16] = {};
    // Six bytes hold the three 16-bit fields, two bytes each.
    unsigned char m_wordsRaw[6] = {};
    unsigned char m_tailRaw = 0;
};

// A 23-byte white-list entry as a module reports it. Entries are shared, never
// changed, between a set and its copies; the last holder releases them.
using CBeaconUuidEntry = std::array<unsigned char, 23>;
using CBeaconUuidWhiteList = std::map<uint32_t, std::shared_ptr<const CBeaconUuidEntry>>;

// One complete set of the gateway's radio settings (master and slave module)
// and the three mode-0 send destinations: a plain copyable value record. Most
// settings are held twice: a 32-bit value and the big-endian image that travels
// in module and server frames. Nested records are held by value, so copies
// never share them; only the white-list entries are shared.
class CParameterKyvLora
{
public:
    // Public and scan-data destinations and gateway-wide values.
    std::string m_sendIpPublic = "127.0.0.1";
    int m_sendPortPublic = 10000;
    int m_sendFrequentPublic = 0;
    int m_sendSocketTypePublic = 0;
    std::string m_sendIpZibSniffer = "127.0.0.1";
    int m_sendPortZibSniffer = 10000;
    int m_sendFrequentZibSniffer = 0;
    int m_backupBattery = 0;
    int m_isSupport4G = 0;
    int m_kyv1pChannelNumber = 2;
    int m_kyvType = 1;
    int m_sendSocketTypeZibSniffer = 0;
    int m_workMode = 0;

    // Master values.
    int m_loraNumber = 1;
    int m_loraNumberHigh = 0;
    int m_beaconFreq = 109;
    int m_beaconInterval = 50;
    int m_beaconTimeOffset = 0;
    int m_powerMode = 0;
    int m_powerAdaptive = 0;
    int m_spreadingFactor = 7;
    int m_frequency1 = 97;
    int m_frequency2 = 101;
    int m_communicationMode = 255;
    int m_cellNumHigh = 255;
    int m_cellNumLow = 255;
    // The three tag-class records are separate values, and each starts with the default image 05
    // 00 05 02 58 00 00 03.
    CNodeParas m_nodeParasA;
    CNodeParas m_nodeParasB;
    CNodeParas m_nodeParasC;
    // Only the master holds wearable-class records; the slave block has none.
    CMW4NodeParas m_orvaKimbleNodeParasA;
    CMW4NodeParas m_orvaKimbleNodeParasB;
    CMW4NodeParas m_orvaKimbleNodeParasKyv;
    CBeaconWhitelist m_beaconWhitelist;
    int m_onOffFlag = 0;
    int m_outFlag = 0;
    int m_velkV2Scanmode = 0;
    int m_velkV2Scanmode2 = 0;
    int m_velkV2RssiThreshold = -100;
    int m_velkV2Scanmode2Fre = 0;
    int m_directedFrequency1 = 92;
    int m_directedFrequency2 = 105;
    int m_gpsOnOffFlag = 255;
    int m_gpsActiveInterval = 10;
    int m_gpsSleepInterval = 600;
    int m_beaconUuidWhiteListNumber = 0;
    int m_restZibCommandCount = 255;
    int m_2640CommandConfigState = 0;
    int m_zibCommandCount = 255;
    int m_alarmLedControl = 0;
    // 1440 matches the image 0x05 0xA0 (5 * 256 + 160).
    int m_selfCheckInterval = 1440;
    int m_baseStationStatus = 255;
    int m_close2640Mode = 0;
    int m_getKyvVersionResult = 255;
    // 19 matches the image 0x13.
    int m_apSendProtocolVersion = 19;
    int m_autoOrNormalMode = 0;
    int m_rxDelay = 1;
    int m_uuidVersion = 0;
    int m_lcNetWorkMode = 0;
    int m_minRptInterval = 255;
    int m_directBroadcastPwr = 255;
    // 166 matches the image 0xA6.
    int m_slChannelSwitchThreshold = 166;

    // Master images and the public and scan-data images.
    unsigned char m_backupBatteryRaw = 0x00;
    unsigned char m_isSupport4GRaw = 0x00;
    unsigned char m_kyv1pChannelNumberRaw = 0x02;
    unsigned char m_kyvTypeRaw = 0x01;
    unsigned char m_autoOrNormalModeRaw = 0x00;
    unsigned char m_apSendProtocolVersionRaw = 0x13;
    unsigned char m_getKyvVersionResultRaw = 0xFF;
    unsigned char m_close2640ModeRaw = 0x00;
    unsigned char m_baseStationStatusRaw = 0xFF;
    // The image is high byte first, matching m_selfCheckInterval's 1440.
    unsigned char m_selfCheckIntervalRaw[2] = {0x05, 0xA0};
    unsigned char m_alarmLedControlRaw = 0x00;
    unsigned char m_zibCommandCountRaw = 0xFF;
    unsigned char m_2640CommandConfigStateSlave = 0x00;
    unsigned char m_restZibCommandCountRaw = 0xFF;
    unsigned char m_loraNumberRaw = 0x01;
    unsigned char m_loraNumberHighRaw = 0x00;
    // The one-byte images mirror their values: 0x6D is 109, 0x32 is 50, 0x61 is 97 and 0x65 is
    // 101.
    unsigned char m_beaconFreqRaw = 0x6D;
    unsigned char m_beaconIntervalRaw = 0x32;
    // This two-byte image matches m_beaconTimeOffset, which is 0.
    unsigned char m_beaconTimeOffsetRaw[2] = {0x00, 0x00};
    unsigned char m_powerModeRaw = 0x00;
    unsigned char m_powerAdaptiveRaw = 0x00;
    unsigned char m_spreadingFactorRaw = 0x07;
    unsigned char m_frequency1Raw = 0x61;
    unsigned char m_frequency2Raw = 0x65;
    unsigned char m_communicationModeRaw = 0xFF;
    unsigned char m_cellNumHighRaw = 0xFF;
    unsigned char m_cellNumLowRaw = 0xFF;
    // This image is a full 32-bit integer rather than a byte array, so its byte order is that of
    // the host.
    int32_t m_onOffFlagRaw = 0;
    unsigned char m_outFlagRaw = 0x00;
    unsigned char m_sendIpPublicRaw[4] = {};
    // The same public address has two images, a 4-byte one and a 256-byte one. The std::string
    // above and both images must be kept in step by whoever writes them.
    unsigned char m_sendIpPublicV2Raw[256] = {};
    unsigned char m_sendPortPublicRaw[2] = {};
    unsigned char m_sendFrequentPublicRaw[2] = {};
    unsigned char m_workModeRaw = 0xFF;
    unsigned char m_sendSocketTypePublicRaw = 0x00;
    unsigned char m_sendIpZibSnifferRaw[256] = {};
    unsigned char m_sendPortZibSnifferRaw[2] = {};
    unsigned char m_sendFrequentZibSnifferRaw[2] = {};
    unsigned char m_sendSocketTypeZibSnifferRaw = 0x00;
    unsigned char m_velkV2ScanmodeRaw = 0x00;
    unsigned char m_velkV2Scanmode2Raw = 0x00;
    unsigned char m_velkV2Scanmode2FreRaw[2] = {};
    // 0x5C is 92 and 0x69 is 105, matching the directed-frequency values.
    unsigned char m_directedFrequency1Raw = 0x5C;
    unsigned char m_directedFrequency2Raw = 0x69;
    unsigned char m_gpsOnOffFlagRaw = 0x00;
    // 0x00 0x0A is 10 and 0x02 0x58 is 600, matching the GPS interval values.
    unsigned char m_gpsActiveIntervalRaw[2] = {0x00, 0x0A};
    unsigned char m_gpsSleepIntervalRaw[2] = {0x02, 0x58};
    unsigned char m_beaconUuidWhiteListNumberRaw = 0xFF;
    // Entries are keyed by a 32-bit number and held as pointers to const. Copying the aggregate
    // copies the map but shares the entries. To change an entry for one copy, put a new pointer in
    // that copy's map; altering the shared array in place is not possible through this type.
    CBeaconUuidWhiteList m_beaconUuidWhiteList;
    unsigned char m_rxDelayRaw = 0x01;
    unsigned char m_uuidVersionRaw = 0x00;
    unsigned char m_lcNetWorkModeRaw = 0x00;
    // A three-byte image, unlike the two-byte images around it.
    unsigned char m_minRptIntervalRaw[3] = {0xFF, 0xFF, 0xFF};
    unsigned char m_directBroadcastPwrRaw = 0xFF;
    unsigned char m_slChannelSwitchThresholdRaw = 0xA6;
    // This byte and the next have no int counterpart; the byte is the only form kept.
    unsigned char m_aoaInterval = 0x00;
    unsigned char m_communicationProtocolVersion = 0x00;

    // Slave values.
    int m_loraNumberSlave = 1;
    int m_loraNumberHighSlave = 0;
    int m_beaconFreqSlave = 109;
    int m_beaconIntervalSlave = 50;
    int m_beaconTimeOffsetSlave = 0;
    int m_powerModeSlave = 0;
    int m_powerAdaptiveSlave = 0;
    int m_spreadingFactorSlave = 7;
    int m_frequency1Slave = 97;
    int m_frequency2Slave = 101;
    int m_communicationModeSlave = 255;
    int m_cellNumHighSlave = 255;
    int m_cellNumLowSlave = 255;
    // These three records are separate from the master's, so changing one side never changes the
    // other.
    CNodeParas m_nodeParasASlave;
    CNodeParas m_nodeParasBSlave;
    CNodeParas m_nodeParasCSlave;
    CBeaconWhitelist m_beaconWhitelistSlave;
    int m_onOffFlagSlave = 0;
    int m_outFlagSlave = 0;
    int m_directedFrequency1Slave = 92;
    int m_directedFrequency2Slave = 105;
    int m_gpsOnOffFlagSlave = 255;
    int m_gpsActiveIntervalSlave = 10;
    int m_gpsSleepIntervalSlave = 600;
    int m_beaconUuidWhiteListNumberSlave = 0;
    int m_restZibCommandCountSlave = 255;
    int m_zibCommandCountSlave = 255;
    int m_selfCheckIntervalSlave = 1440;
    int m_baseStationStatusSlave = 255;
    int m_close2640ModeSlave = 0;
    int m_getKyvVersionResultSlave = 255;
    int m_rxDelaySlave = 1;
    int m_uuidVersionSlave = 0;

    // Slave images and late slave values.
    unsigned char m_getKyvVersionResultSlaveRaw = 0xFF;
    unsigned char m_close2640ModeSlaveRaw = 0x00;
    unsigned char m_baseStationStatusSlaveRaw = 0xFF;
    unsigned char m_selfCheckIntervalSlaveRaw[2] = {0x05, 0xA0};
    unsigned char m_zibCommandCountSlaveRaw = 0xFF;
    unsigned char m_restZibCommandCountSlaveRaw = 0xFF;
    unsigned char m_loraNumberSlaveRaw = 0x01;
    unsigned char m_loraNumberHighSlaveRaw = 0x00;
    unsigned char m_beaconFreqSlaveRaw = 0x6D;
    unsigned char m_beaconIntervalSlaveRaw = 0x32;
    unsigned char m_beaconTimeOffsetSlaveRaw[2] = {0x00, 0x00};
    unsigned char m_powerModeSlaveRaw = 0x00;
    unsigned char m_powerAdaptiveSlaveRaw = 0x00;
    unsigned char m_spreadingFactorSlaveRaw = 0x07;
    unsigned char m_frequency1SlaveRaw = 0x61;
    unsigned char m_frequency2SlaveRaw = 0x65;
    unsigned char m_communicationModeSlaveRaw = 0xFF;
    unsigned char m_cellNumHighSlaveRaw = 0xFF;
    unsigned char m_cellNumLowSlaveRaw = 0xFF;
    // The slave keeps 32-bit images for both flags, while the master's m_outFlagRaw is a single
    // byte. Code that moves flags between sides must allow for the different widths.
    int32_t m_onOffFlagSlaveRaw = 0;
    int32_t m_outFlagSlaveRaw = 0;
    // These ints belong to the slave values even though they are declared among the images. Only
    // the declaration order differs; copying treats every member the same.
    int m_lcNetWorkModeSlave = 0;
    int m_minRptIntervalSlave = 255;
    int m_directBroadcastPwrSlave = 255;
    int m_slChannelSwitchThresholdSlave = 166;
    unsigned char m_directedFrequency1SlaveRaw = 0x5C;
    unsigned char m_directedFrequency2SlaveRaw = 0x69;
    unsigned char m_gpsOnOffFlagSlaveRaw = 0x00;
    unsigned char m_gpsActiveIntervalSlaveRaw[2] = {0x00, 0x0A};
    unsigned char m_gpsSleepIntervalSlaveRaw[2] = {0x02, 0x58};
    unsigned char m_beaconUuidWhiteListNumberSlaveRaw = 0xFF;
    CBeaconUuidWhiteList m_beaconUuidWhiteListSlave;
    unsigned char m_rxDelaySlaveRaw = 0x01;
    unsigned char m_uuidVersionSlaveRaw = 0x00;
    unsigned char m_lcNetWorkModeSlaveRaw = 0x00;
    // A three-byte image, like the master's m_minRptIntervalRaw.
    unsigned char m_minRptIntervalSlaveRaw[3] = {0xFF, 0xFF, 0xFF};
    unsigned char m_directBroadcastPwrSlaveRaw = 0xFF;
    unsigned char m_slChannelSwitchThresholdSlaveRaw = 0xA6;

    // Private destination and the slave's one-byte settings.
    std::string m_sendIpPrivate = "127.0.0.1";
    // The private destination has its own defaults: port 10001 and 10 where the public destination
    // has 10000 and 0.
    int m_sendPortPrivate = 10001;
    int m_sendFrequentPrivate = 10;
    int m_sendSocketTypePrivate = 0;
    unsigned char m_sendIpPrivateRaw[4] = {};
    unsigned char m_sendPortPrivateRaw[2] = {};
    unsigned char m_sendFrequentPrivateRaw[2] = {};
    unsigned char m_sendSocketTypePrivateRaw = 0x00;
    // Like the master's m_aoaInterval, this byte has no int counterpart.
    unsigned char m_aoaIntervalSlave = 0x00;
    unsigned char m_communicationProtocolVersionSlave = 0x00;
};

#endif
