#ifndef KYV_TOOLS_SERIALCFG_PARAMETERS_H
#define KYV_TOOLS_SERIALCFG_PARAMETERS_H

#include "util/data_convert_util.h"

#include <cstdint>

namespace serialcfg {

// One white-list entry in the module's 24-byte layout: index, UUID, Major,
// Minor start, Minor end (big-endian), valid flag.
struct Beacon
{
    static constexpr int kSize = 24;
    static constexpr int kUuidSize = 16;
    static constexpr int kEntries = 10;

    uint8_t bytes[kSize] = {};

    uint8_t Index() const { return bytes[0]; }
    const uint8_t* Uuid() const { return bytes + 1; }
    uint16_t Major() const { return Word(17); }
    uint16_t MinorStart() const { return Word(19); }
    uint16_t MinorEnd() const { return Word(21); }
    uint8_t Valid() const { return bytes[23]; }

private:
    uint16_t Word(int at) const
    {
        uint16_t value = 0;
        CDataConvertUtil::Bytes2ToUint16(&value, bytes + at);
        return value;
    }
};

// One parameter set of a module: what it reported at the last read-out, or
// what was last entered in the menu. Zero at start.
struct SerialParameters
{
    static constexpr int kClassBytes = 8;

    uint8_t version[6] = {};
    int32_t versionLength = 0;
    uint32_t loraNumber = 0;
    uint32_t sf = 0;
    uint32_t directFrequency1 = 0; // MHz
    uint32_t directFrequency2 = 0;
    uint32_t communicationMode = 0;
    uint32_t cellNumberHigh = 0;
    uint32_t cellNumberLow = 0;
    uint8_t classNodeRequest[9] = {};
    uint8_t classNode[3][kClassBytes] = {}; // classes A, B, C
    uint32_t centralFrequency2 = 0; // MHz
    uint32_t centralFrequency1 = 0;
    Beacon whiteListEntry;
    uint8_t gpsOnOff = 0;
    uint32_t gpsActiveInterval = 0; // s
    uint32_t gpsSleepInterval = 0;
    uint32_t configStatus = 0;
    uint32_t selfCheckInterval = 0; // min
    uint32_t onOffFlag = 0;
    uint32_t outFlag = 0;
    uint32_t loraNumberHigh = 0;
    uint32_t beaconSignalInterval = 0;
    uint32_t beaconSignalCentralFreq = 0;
    uint32_t beaconSignalTimeOffset = 0;
    uint32_t publicPingSlotPeriod = 0;
    uint32_t powerAdaptive = 0;
    uint32_t rxDelay = 0;
    uint32_t uuidVersion = 0;
    uint32_t cwChannel = 0;
    uint32_t lcNetWorkMode = 0;
    uint8_t minRptInterval[3] = {};
    uint32_t directBroadcastPwr = 0;
    int32_t slChannelSwitchThreshold = 0;
};

// The model rules of the first version byte (the module's hardware version),
// compared as a signed byte.
struct SBand
{
    uint32_t centralMin;
    uint32_t centralMax;
    uint32_t directMin;
    uint32_t directMax;
    uint32_t base;   // the module counts frequencies from here
    int promptIndex; // prompts of the 470-520, 920-929 and 430-441 bands
};

constexpr uint8_t kModelB = 0x42;
constexpr uint8_t kModelC = 0x43;
constexpr uint8_t kModelE = 0x45;
constexpr uint8_t kModel40 = 0x40;

inline SBand BandOf(uint8_t model)
{
    if (model == kModelB)
    {
        return {920, 929, 919, 929, 850, 1};
    }
    if (model == kModel40)
    {
        return {430, 441, 415, 455, 400, 2};
    }
    return {470, 520, 470, 520, 400, 0};
}

// Below 'C' the run message carries the work mode at byte 3, from 'C' on at
// byte 20.
inline bool OlderThanC(uint8_t model)
{
    return static_cast<int8_t>(model) < static_cast<int8_t>(kModelC);
}

} // namespace serialcfg

#endif
