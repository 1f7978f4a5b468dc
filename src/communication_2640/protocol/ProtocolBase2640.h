#ifndef KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOLBASE2640_H
#define KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOLBASE2640_H

#include "kyv_lora/device_type.h"

// The polling jobs of read2640Data.
enum SX1278Type : int
{
    JOB_TERMINAL_REPORTS = 0,
    JOB_CONFIGURATION = 1,
    JOB_RUN_MESSAGE = 2,
    JOB_INSTRUCTION_LIST = 3,
};

// A module parameter read code (its write code plus one), or one of these.
enum ZibType : int
{
    ZIB_WRITE_BACK = 256, // write the saved parameters back after a firmware download
    ZIB_READ_ALL = 257,
};

// The interface every radio protocol engine implements. The base keeps the
// gateway's MAC and the module versions as the store held them when the engine
// was built; its own operations do nothing and succeed.
class ProtocolBase2640
{
public:
    ProtocolBase2640();
    virtual ~ProtocolBase2640();
    ProtocolBase2640(const ProtocolBase2640&) = delete;
    ProtocolBase2640& operator=(const ProtocolBase2640&) = delete;

    virtual int initProtocol();
    virtual int read2640Data(SX1278Type job, DeviceType device);
    virtual int read2640SerialData(DeviceType device, ZibType code);
    virtual int setInNetOnOffFlag(DeviceType device, char flag);
    virtual int write2640Data(DeviceType device, ZibType code);

    const unsigned char* SoftwareVersion() const { return m_software_version_array; }
    const unsigned char* HardwareVersion() const { return m_hardware_version_array; }

protected:
    unsigned char m_mac_array[6] = {};
    unsigned char m_software_version_array[6] = {};
    unsigned char m_hardware_version_array[3] = {};
};

#endif
