#ifndef KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOLCONTROL2640_H
#define KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOLCONTROL2640_H

#include "communication_2640/protocol/ProtocolBase2640.h"
#include "util/mutex.h"

#include <atomic>
#include <memory>

// The front of the mode-1 radio stack: reads the master module's version,
// chooses the protocol engine for it and forwards the engine operations.
// setVersion replaces the engine without a lock, so it runs at start-up
// before the radio worker threads; a forwarder that finds no engine selects
// one first.
class ProtocolControl2640
{
public:
    static ProtocolControl2640* GetInstance();

    int readKyvVersion();
    void setVersion();

    int initProtocol();
    int read2640Data(SX1278Type job, DeviceType device);
    int read2640SerialData(DeviceType device, ZibType code);
    int setInNetOnOffFlag(DeviceType device, char flag);
    int write2640Data(DeviceType device, ZibType code);

    int handleKyvLoraVersionNew(const char* reply, int length, char* version);
    int rebootMaster2640();
    int rebootSlave2640();

    // The current engine (null before the first selection).
    ProtocolBase2640* Engine() const { return m_protocolBase.get(); }

private:
    // Installs the engine's read-all and write-back as what the links'
    // firmware downloads save and restore the modules' parameters with.
    ProtocolControl2640();
    // Selects an engine when none exists; null when still none.
    ProtocolBase2640* EnsureEngine();

    unsigned char m_hardware_version_array_new[3] = {};
    unsigned char m_software_version_array_new[6] = {};
    std::unique_ptr<ProtocolBase2640> m_protocolBase;

    static std::atomic<ProtocolControl2640*> m_instance;
    static CMutex m_mutex;
};

#endif
