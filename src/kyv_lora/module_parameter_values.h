#ifndef KYV_KYV_LORA_MODULE_PARAMETER_VALUES_H
#define KYV_KYV_LORA_MODULE_PARAMETER_VALUES_H

// What a firmware download's write-back puts into one module again, taken
// from that module's half of a parameter set (the bytes the store keeps).
// Both stacks' write-backs read them here.
#include "kyv_lora/parameter_kyv_lora.h"

struct SModuleParameterValues
{
    unsigned char numberHigh, number, cellLow, cellHigh, directed1, directed2;
    unsigned char frequency1, frequency2, spreadingFactor, communicationMode;
    const CNodeParas* node[3]; // classes A, B, C
    unsigned char beaconFreq, beaconInterval, rxDelay, uuidVersion;
    const unsigned char* timeOffset; // 2 bytes
    unsigned char lcNetWorkMode, directBroadcastPwr, slChannelSwitchThreshold;
    const unsigned char* minRptInterval; // 3 bytes
};

// The pointers point into p.
inline SModuleParameterValues ModuleParameterValues(const CParameterKyvLora& p, bool slave)
{
    if (slave)
    {
        return {p.m_loraNumberHighSlaveRaw, p.m_loraNumberSlaveRaw, p.m_cellNumLowSlaveRaw, p.m_cellNumHighSlaveRaw,
                p.m_directedFrequency1SlaveRaw, p.m_directedFrequency2SlaveRaw, p.m_frequency1SlaveRaw, p.m_frequency2SlaveRaw,
                p.m_spreadingFactorSlaveRaw, p.m_communicationModeSlaveRaw,
                {&p.m_nodeParasASlave, &p.m_nodeParasBSlave, &p.m_nodeParasCSlave}, p.m_beaconFreqSlaveRaw,
                p.m_beaconIntervalSlaveRaw, p.m_rxDelaySlaveRaw, p.m_uuidVersionSlaveRaw, p.m_beaconTimeOffsetSlaveRaw,
                p.m_lcNetWorkModeSlaveRaw, p.m_directBroadcastPwrSlaveRaw, p.m_slChannelSwitchThresholdSlaveRaw,
                p.m_minRptIntervalSlaveRaw};
    }
    return {p.m_loraNumberHighRaw, p.m_loraNumberRaw, p.m_cellNumLowRaw, p.m_cellNumHighRaw, p.m_directedFrequency1Raw,
            p.m_directedFrequency2Raw, p.m_frequency1Raw, p.m_frequency2Raw, p.m_spreadingFactorRaw, p.m_communicationModeRaw,
            {&p.m_nodeParasA, &p.m_nodeParasB, &p.m_nodeParasC}, p.m_beaconFreqRaw, p.m_beaconIntervalRaw, p.m_rxDelayRaw,
            p.m_uuidVersionRaw, p.m_beaconTimeOffsetRaw, p.m_lcNetWorkModeRaw, p.m_directBroadcastPwrRaw,
            p.m_slChannelSwitchThresholdRaw, p.m_minRptIntervalRaw};
}

#endif
