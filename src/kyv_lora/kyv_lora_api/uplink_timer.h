#ifndef KYV_KYV_LORA_KYV_LORA_API_UPLINK_TIMER_H
#define KYV_KYV_LORA_KYV_LORA_API_UPLINK_TIMER_H

#include "kyv_lora/device_records.h"

#include <cstdint>
#include <string>
#include <vector>

class CKyvLoraApi;
class CSocketTcp;
class CSocketUdp;

// The module API's uplink: once a second it takes every record the serial
// thread buffered, sorts them by destination (public and scan-data server;
// "127.0.0.1" switches a server off), packs them in batches with the codec
// and sends each packet over UDP or TCP, or from send-protocol 21 the public
// tag reports over the keyed data link. The thread's state lives here so a
// pass can run on its own (tests).
class CUplinkTimer
{
public:
    // Reads the intervals and the batch-size version at start.
    explicit CUplinkTimer(CKyvLoraApi& api);

    // One pass (under the API's uplink lock); answers the microseconds to
    // sleep before the next.
    int64_t Pass();

    // Lists above this lose their records with a warning.
    static constexpr size_t kListLimit = 512;
    static constexpr int kPacketBuffer = 1024;

    // Records per packet by work mode and server (v: send-protocol
    // version at thread start; gate: the scan mode).
    static size_t PublicTagBatch(unsigned version);
    static size_t ScanTagBatch(unsigned version);
    static size_t GateBatch(int scanMode);

    unsigned PublicPasses() const { return m_publicPasses; }
    unsigned ScanPasses() const { return m_scanPasses; }

private:
    struct STransport;
    void Drain(bool publicOn, bool scanOn);
    void DropOverflows();
    void SendCycles(unsigned version, int workMode, bool publicOn, bool scanOn);
    void TagCycles(unsigned version, bool publicDue, bool scanDue);
    // Packs the list in batches of `batch` and hands each packet to send
    // (full: the packet came of a full batch). A packet the packager
    // refuses, or that holds no record, ends its batch.
    template <typename Record, typename Package, typename Send>
    static void Batches(const std::vector<Record>& list, size_t batch, Package package, Send send);

    bool SendUdp(CSocketUdp& socket, const char* data, int length, const char* error, bool publicServer);
    bool SendTcp(CSocketTcp& socket, const char* data, int length, const char* error, bool publicServer);
    void SendKeyed(const char* data, int length, bool full);
    // Public (false: scan-data) server's socket by its type.
    bool SendTo(bool publicServer, const char* data, int length, const char* udpError, const char* tcpError);

    CKyvLoraApi& m_api;
    std::vector<CZibInfo> m_zibPublic;
    std::vector<CZibInfo> m_zibScan;
    std::vector<CQelInfo> m_qelPublic;
    std::vector<CQelInfo> m_qelScan;
    std::vector<CIbeaconInfo> m_gateBeacons;
    std::vector<CTriggerLf> m_triggers;
    std::vector<CNetTestInfo> m_netTests;
    std::vector<CMW4BeaconInfo> m_mw4Beacons;
    std::vector<CMW4Info> m_mw4Public;
    std::vector<CMW4Info> m_mw4Scan;
    unsigned m_publicPasses = 1;
    unsigned m_scanPasses = 1;
    int m_publicInterval;
    int m_scanInterval;
    size_t m_publicTagBatch;
    size_t m_scanTagBatch;
};

#endif
