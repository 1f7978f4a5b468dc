#ifndef KYV_SIM_CONFIGURATOR_STATUS_REPORT_H
#define KYV_SIM_CONFIGURATOR_STATUS_REPORT_H

// The server's reading of the gateway's framed status report (the reply to
// a 0x51 request), field by field, written from the report's layout.
#include "configurator/configurator_frames.h"

#include <string>
#include <vector>

namespace kyvsim {
namespace framed {

struct StatusSim
{
    uint8_t ready = 0;
    uint8_t operatorCode = 0;
    uint8_t rssi = 0;
    uint8_t cnsmod = 0;
    std::string iccid;
};

struct StatusModule
{
    uint8_t index = 0;
    uint8_t size = 0; // as sent: the low 8 bits of the block's length
    uint8_t loraHigh = 0;
    uint8_t lora = 0;
    uint8_t spreadingFactor = 0;
    uint8_t communicationMode = 0;
    uint8_t frequency1 = 0;
    uint8_t frequency2 = 0;
    uint8_t directed1 = 0;
    uint8_t directed2 = 0;
    uint8_t cellHigh = 0;
    uint8_t cellLow = 0;
    Bytes classA;
    uint8_t beaconFreq = 0;
    uint8_t beaconInterval = 0;
    uint16_t beaconOffset = 0;
    std::vector<Bytes> whitelist; // 23 bytes each
    uint8_t uuidVersion = 0;
    uint8_t gpsFlag = 0;
    Bytes gpsOrAoa; // 4 bytes
    uint8_t restCommands = 0;
    uint8_t commands = 0;
    uint8_t baseStation = 0;
    uint16_t selfCheck = 0;
    uint8_t rxDelay = 0;
    Bytes extension; // empty, or 6 bytes
};

struct StatusReport
{
    std::string scanAddress;
    uint16_t scanPort = 0;
    uint16_t scanPeriod = 0;
    uint8_t kyvType = 0;
    uint8_t backupBattery = 0;
    uint8_t channels = 0;
    uint8_t support4G = 0;
    std::vector<StatusSim> sims;
    uint8_t ethernetOr4G = 0;
    uint8_t simOrder = 0;
    uint8_t versionResult = 0;
    uint8_t closeMode = 0;
    uint8_t blockCount = 0;
    std::vector<StatusModule> modules;
};

// A reply to 0x51 (direction 1, version 1) whose payload is exactly one
// report; false with the reason otherwise.
bool DecodeStatusReport(const Packet& packet, StatusReport& out, std::string& error);
// One line per part, for the peer's console.
std::string DescribeStatus(const StatusReport& report);

} // namespace framed
} // namespace kyvsim

#endif
