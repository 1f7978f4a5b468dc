#ifndef KYV_KYV_LORA_KYV_LORA_API_KYV_LORA_API_H
#define KYV_KYV_LORA_KYV_LORA_API_KYV_LORA_API_H

#include "kyv_lora/kyv_lora_api/kyv_lora_base.h"
#include "util/mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CConfigProtocol;
class CDatasBuffer;
class CKyvLoraSerial;
class CKyvLoraSerialSlave;
class CParameterKyvLora;
class CSocketTcp;
class CSocketUdp;

// Beacon UUID tables of the module API, by slot or position: each entry an
// owned byte string whose first 16 bytes are a beacon UUID (23-byte
// white-list entries, 16-byte detail UUIDs). Held by value, so a copy handed
// to a parser or to the store shares nothing with the tables.
using CBeaconUuidTable = std::map<int, std::vector<unsigned char>>;

// The mode-0 module API: the one object through which the configurator stack
// drives the two radio modules. It owns the module links, the configurator
// codec it acknowledges through, the uplink sockets, the record buffer
// between its serial and timer threads and the UUID tables the reply parsers
// need, and runs the timer (uplink, about 1 s), serial (polling and module
// commands, 10 ms) and polling (downlink link nodes, 10 ms) threads.
class CKyvLoraApi : public CKyvLoraBase
{
public:
    static CKyvLoraApi* GetInstance();

    // Nothing is opened or aimed here: Init opens the links, the socket
    // reset aims the sockets. Public for tests, which build their own.
    CKyvLoraApi();
    ~CKyvLoraApi() override;

    // --- threads
    // Sets all three run flags, starts the timer and the serial thread and,
    // from send-protocol version 21 in work mode 1 with polling wanted, the
    // polling thread; otherwise switches link-node polling off for good.
    int StartKyvLora();
    int StartKyvLoraSerial();
    // Clears the flags and joins the threads that run.
    int DestroyKyvLora();
    int DestroyKyvLoraSerial();
    // The serial run flag: 1 while the module threads run.
    int GetKyvThreadFlagStatus();

    int ThreadTimer() override;
    int ThreadSerial() override;
    int ThreadPolling() override;

    // --- accessors
    CDatasBuffer* getCDatasBuffer() { return m_datas_buffer.get(); }
    CParameterKyvLora* getCParameterKyvLora() { return m_parameter_kyv_lora.get(); }
    CKyvLoraSerial* MasterLink() { return m_kyv_lora_serial.get(); }
    CKyvLoraSerialSlave* SlaveLink() { return m_kyv_lora_serial_slave.get(); }
    int closeMasterSerial();
    int closeSlaveSerial();

    // Link-node polling wanted: 1 until StartKyvLora finds the polling
    // thread is not; the other stacks' downlink code reads it.
    std::atomic<unsigned char> m_using_polling_thread_flag{1};
    // Sequence byte of the gate poll.
    unsigned char m_ap_frame_counter = 0;
    // Run flags of the three threads: written by the controlling thread,
    // read by the loops.
    std::atomic<unsigned char> m_tid_flag_timer{0};
    std::atomic<unsigned char> m_tid_flag_serial{0};
    std::atomic<unsigned char> m_tid_flag_polling{0};
    // Result of a pass-through firmware download of the master.
    unsigned char m_master_bootloader_result = 0;

    // Created, not aimed: public (locating) server, private server and
    // scan-data server, and the keyed data link of send-protocol 21 on.
    std::unique_ptr<CSocketUdp> m_socket_udp_public;
    std::unique_ptr<CSocketTcp> m_socket_tcp_public;
    std::unique_ptr<CSocketUdp> m_socket_udp_private;
    std::unique_ptr<CSocketTcp> m_socket_tcp_private;
    std::unique_ptr<CSocketUdp> m_socket_udp_zib_sniffer;
    std::unique_ptr<CSocketTcp> m_socket_tcp_zib_sniffer;
    std::unique_ptr<CSocketTcp> m_tcp_send_socket_new;
    // The object's copy of the module parameter set (work mode, channels,
    // destinations), refreshed from the store by Init and the socket reset.
    std::unique_ptr<CParameterKyvLora> m_parameter_kyv_lora;
    std::unique_ptr<CKyvLoraSerial> m_kyv_lora_serial;
    std::unique_ptr<CKyvLoraSerialSlave> m_kyv_lora_serial_slave;
    // The configurator codec the module API acknowledges through.
    std::unique_ptr<CConfigProtocol> m_config_protocol;
    std::unique_ptr<CDatasBuffer> m_datas_buffer;

    // Master's detail UUIDs by index (0 to 14).
    CBeaconUuidTable m_uuid_map;
    // White lists by slot (0 to 9 from the module, 10 to 14 built in) and
    // the accepted entries by reading position (1, 2, ...), which go to the
    // store and are written back after a firmware download.
    CBeaconUuidTable m_beacon_whitelist_map;
    CBeaconUuidTable m_beacon_whitelist_backup_map;
    CBeaconUuidTable m_beacon_whitelist_map_slave;
    CBeaconUuidTable m_beacon_whitelist_backup_map_slave;
    // Last accepted frame or data counter per device address; the serial
    // thread's lookups and the timer thread's emptying hold the lock.
    std::map<uint64_t, unsigned char> m_frame_counter_map;
    std::mutex m_frame_counter_mutex;

    unsigned char m_version[3] = {};
    unsigned char m_version_new[6] = {};
    uint64_t m_scanmode_time = 0;
    unsigned char m_specify_flag_master = 0;
    unsigned char m_specify_flag_slave = 0;

    // Guards the creation of the object, the parameter reset and the factory
    // download.
    static CMutex m_mutex;

    // Period of each loop: the timer's pass, the serial and polling passes.
    static constexpr int64_t kTimerPeriodUs = 1000000;
    static constexpr int64_t kSerialPeriodUs = 10000;
    static constexpr int64_t kPollingPeriodUs = 10000;

private:
    // Clears the flag and joins the thread of that kind when it runs.
    int StopThread(std::atomic<unsigned char>& flag, EThread kind, const char* endText);
    void StopAllThreads();

    static std::atomic<CKyvLoraApi*> m_instance;
};

#endif
