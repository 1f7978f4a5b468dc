#ifndef KYV_COMMUNICATION_2640_PROTOCOL_MODULE_READS_H
#define KYV_COMMUNICATION_2640_PROTOCOL_MODULE_READS_H

// The parameter read exchange both mode-1 engines run: the request
// FF c [class] sum, one reply of the parameter's form, its check, and the
// value stored and confirmed at once. What a parameter is (code, reply form,
// where the store keeps it) is shared; each engine brings its operation
// names, log texts and re-asks.
#include "kyv_lora/parameter_kyv_lora.h"

#include <cstdint>
#include <string>

class CParametersConfig;

namespace module_reads {

// How a reply is tested, and its length.
enum class EReply
{
    EqualPair,  // 2: b b
    NumberPair, // 2: both zero or both non-zero
    SumTriple,  // 3: b0 b1 (b0 + b1)
    NodeParas,  // 9: eight bytes and their sum
    Any3,       // 3: no test of the bytes
    Any4,       // 4: no test of the bytes
    Pair3,      // 3: no test; the value is byte 1
};

int ReplyLength(EReply kind);

// What a checked reply gave.
struct SAccepted
{
    const unsigned char* reply;
    int number;              // the number pair's value
    const CNodeParas* paras; // the node parameter record
};

// One module parameter: request code and class byte (-1: none), reply form,
// and the store call for the module, which returns the value line made from
// the engine's text.
struct SParameter
{
    uint8_t code;
    int classByte;
    EReply kind;
    std::string (*store)(CParametersConfig& store, bool slave, const SAccepted& got, const char* valueText);
};

struct SReadTexts
{
    const char* request;
    const char* reply;
    const char* value; // printf form with %d, or a text the value follows
    const char* failure;
};

// One engine's read of a parameter, for the master ([0]) and the slave ([1]).
struct SRead
{
    const SParameter* parameter;
    const char* name[2];
    int reasks; // further requests while the module answers FF FF
    SReadTexts texts[2];
};

// Request, reply (with the re-asks), check, store and confirm; lines logged
// under `source`. 0, or -1 with nothing stored.
int Read(const char* source, const SRead& read, bool slave);

// 0 and the value when the two bytes agree on zero (both zero or both not);
// -1 otherwise, and for any length but 2 (with a line).
int CheckNumberPair(const char* source, const unsigned char* reply, int length, int& value);
// 0 and the record for 9 bytes whose last is the sum of the others; -1
// otherwise, leaving `paras` as it was.
int CheckNodeParas(const char* source, const unsigned char* reply, int length, CNodeParas& paras);
// The record of 8 node-parameter bytes, as the module keeps them.
void NodeParasFromImage(const unsigned char* image, CNodeParas& paras);

// Makes every parameter the reads keep active from the pending set (AoA
// modules: the AoA interval and protocol version in place of the GPS
// intervals; withLc: the LC settings too).
void ConfirmAll(bool slave, bool aoa, bool withLc);

// The parameters.
extern const SParameter kLoraNumber;
extern const SParameter kLoraNumberHigh;
extern const SParameter kBaseStationStatus;
extern const SParameter kSpreadingFactor;
extern const SParameter kFrequency1;
extern const SParameter kFrequency2;
extern const SParameter kCommunicationMode;
extern const SParameter kCellNumberHigh;
extern const SParameter kCellNumberLow;
extern const SParameter kNodeParasA;
extern const SParameter kNodeParasB;
extern const SParameter kNodeParasC;
extern const SParameter kDirectedFrequency;
extern const SParameter kGpsActiveInterval;
extern const SParameter kGpsSleepInterval;
extern const SParameter kGpsOnOffFlag;
extern const SParameter kSelfCheckInterval;
extern const SParameter kAoaInterval;
extern const SParameter kProtocolVersion;

// The reads with a module argument: the same texts in both engines.
extern const SRead kBeaconFreq;
extern const SRead kBeaconInterval;
extern const SRead kBeaconTimeOffset;
extern const SRead kPowerMode;
extern const SRead kAdaptivePowerMode;
extern const SRead kRxDelay;
extern const SRead kUuidVersion;
extern const SRead kLcNetWorkMode;
extern const SRead kMinRptInterval;
extern const SRead kDirectBroadcastPwr;
extern const SRead kSlChannelSwitchThreshold;

} // namespace module_reads

#endif
