#ifndef KYV_COMMUNICATION_2640_PROTOCOL_MODULE_WRITES_H
#define KYV_COMMUNICATION_2640_PROTOCOL_MODULE_WRITES_H

// The parameter writes both mode-1 engines send: one request FF code
// value.. sum, a two-byte reply and its test, the outcome logged. The
// configuration store is not touched. Each engine brings its request,
// reply and failure texts per write; the value lines are the same.
#include <string>

namespace module_writes {

enum EWrite
{
    kLoraNumber,
    kLoraNumberHigh,
    kCellNumberHigh,
    kCellNumberLow,
    kDeviceSupport,
    kSpreadingFactor,
    kFrequency1,
    kFrequency2,
    kCommunicationMode,
    kDirectedFrequency,
    kNodeParas,
    kWhiteList,
    kWhiteListFom1,
    kBeaconFreq,
    kBeaconInterval,
    kBeaconTimeOffset,
    kRxDelay,
    kUuidVersion,
    kLcNetWorkMode,
    kMinRptInterval,
    kDirectBroadcastPwr,
    kSlChannelSwitchThreshold,
    kSave,
    kWriteCount
};

struct STexts
{
    const char* request; // the request's hex follows
    const char* reply;   // the reply's hex and "\tlength:" n follow
    const char* failure;
};

struct SEngine
{
    const char* source;
    STexts texts[kWriteCount];
    // The save's reply: 0x55 first (else any two bytes).
    bool saveWantsAck;
};

// 0 when the module acknowledged, else -1. Pointer arguments point at the
// value's bytes, most significant first.
int Byte(const SEngine& engine, EWrite write, bool slave, unsigned char value);
int DeviceSupport(const SEngine& engine, bool slave, char kyvType, char backupBattery, char channelNumber, char support4G);
int DirectedFrequency(const SEngine& engine, bool slave, unsigned char frequency1, unsigned char frequency2);
int NodeParas(const SEngine& engine, bool slave, unsigned char nodeClass, unsigned char number, const char* activeInterval,
              const char* sleepInterval, unsigned char alarmFlag, const char* led);
// The 23 entry bytes (slot first), then the flag.
int WhiteList(const SEngine& engine, bool slave, const char* entry, char flag);
// The master: the slot, the first 22 bytes of a by-slot entry, the flag.
int WhiteListFom1(const SEngine& engine, char slot, const char* entry, char flag);
int BeaconTimeOffset(const SEngine& engine, bool slave, const char* offset);
int MinRptInterval(const SEngine& engine, bool slave, const char* interval);
int Save(const SEngine& engine, bool slave);

} // namespace module_writes

#endif
