#ifndef KYV_KYV_LORA_KYV_LORA_API_KYV_LORA_API_H
#define KYV_KYV_LORA_KYV_LORA_API_KYV_LORA_API_H

#include "kyv_lora/kyv_lora_api/kyv_lora_base.h"
#include "kyv_lora/kyv_lora_api/module_exchange_texts.h"
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "util/mutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CAppKyvLoraApThroughV15;
class CAppKyvLoraV3_1;
class CConfigProtocol;
class CControlParas;
class CDatasBuffer;
class CKyvLoraSerial;
class CKyvLoraSerialSlave;
class CSocketTcp;
class CSocketUdp;

namespace kyv_lora_api {
struct SParameterRead;
struct SRegisterWrite;
struct SFlagControl;
}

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
    bool RunFlagSet(EThread kind) const override;

    // --- start-up
    // mac: the gateway's 6 bytes. Opens both links (closing them first when
    // open), asks the master for its version and by it and the stored
    // send-protocol version reads the modules and stores the work mode.
    // 0, the first failing step's result, -1 (no or an unknown version), or
    // 171 (protocol 15: a slave read failed).
    int Init(char* mac);
    // The modules' restart scripts; nothing waits for them.
    static void Reboot2640();
    static void Reboot2640Through();
    // The restart log's size (-1 when it cannot be opened), and one line of
    // the value's low 48 bits in hex appended to it (always 0).
    int RebootlogLengthGet();
    int RebootlogLengthWrite(uint64_t value);

    // The read-outs of start-up, each a list of reads and controls of one
    // module (0 master, other the slave): the first non-zero result, or 0.
    // version: the module's old form v0 v1 v2, or its new form (Device).
    enum class EReadOut
    {
        None,
        LoraNumber, // old 40 40
        UuidList,   // old 40 51 00
        Classic,    // old 40 52
        Tag53,      // old 4x 53
        AoaTag,     // old Ax
        Gate,       // old 6x: scan mode and LED, not a read
        Wearable,   // old 9x
        Tag31,      // new form 3.1
        Device,     // new form 15, master or slave
    };
    int ReadOut(EReadOut kind, unsigned char module, const unsigned char* version);
    void StoreWorkMode(signed char mode);
    // A new-form version reply parsed with the codec into version (6
    // bytes): on success the version result 0, the new version bytes and
    // send-protocol version 21 are stored; on failure version result 2.
    // The parser's result.
    static int AdoptNewFormVersion(CPacketProtocolKyvLora& codec, const unsigned char* reply, int length,
                                   unsigned char* version);

    // Work modes, and the channel count from which a slave module is used.
    enum EWorkMode : signed char
    {
        kWorkTags = 1,
        kWorkQel = 2,
        kWorkGate = 3,
        kWorkWearable = 4,
    };
    static constexpr int kSlaveChannels = 4;

    // --- scan-data polling (serial thread)
    // One poll of the master by the work mode (1 tags, 2 second family,
    // 3 gate, 4 wearables) or of the slave (tags only): 0 when the module
    // says more reports wait, -1 otherwise.
    int SnifferProcess();
    int SnifferProcessThrough();
    int SnifferProcessZib();
    int SnifferProcessZibThrough();
    int SnifferProcessOrvaKimble();
    int SnifferProcessVelkV2();
    int SnifferProcessQel();
    // One pass of the serial thread: the burst while the last poll step said
    // reports wait (at most 51 steps), the timed step, the command queues
    // (each as much as it held when the pass came to it). The slave is
    // polled and its queue run while kyv_lora_api::SlaveServed() holds.
    struct SSerialLoop
    {
        uint64_t lastTimedMs = 0;
        int step = 0;
    };
    void SerialPass(SSerialLoop& loop);
    // The records queued for a module (0 master, 1 slave), each run and
    // deleted in turn.
    void RunQueuedRecords(unsigned char module);

    // What the polls and the command queues hand to the server side: one
    // record run on its module, the acknowledgement of each report that
    // asked for one, and that of a specified-command report (protocol 15).
    int RunQueuedRecord(unsigned char module, CControlParas* record);
    // From now on a record the command queues drop past their bound gets
    // the failed result of its kind from this object's codec (the mode-0
    // start installs it; in mode 1 the engine answers them).
    void AnswerDroppedRecords();
    void AckReport(unsigned char module, const unsigned char* header, const unsigned char* mac);
    void AckSpecified(unsigned char module, const unsigned char* reply, int length);

    // --- downlink polling (polling thread): one cycle, at most one MAC
    // command and one downlink frame released to the command queues.
    void PollingPass();

    // --- server socket reset (kyv_lora_api_reset.cpp)
    // Takes the set as the object's parameter copy and aims the public,
    // scan-data and private sockets at its servers (the type picks UDP or
    // TCP; an address text that is no dotted quad is resolved). ResetParameter
    // stops the timer thread first and leaves it running afterwards;
    // ResetParameterThrough leaves it alone. The private socket's result:
    // 0, or -1.
    int ResetParameter(CParameterKyvLora set);
    int ResetParameterThrough(CParameterKyvLora set);

    // --- accessors
    CDatasBuffer* getCDatasBuffer() { return m_datas_buffer.get(); }
    CParameterKyvLora* getCParameterKyvLora() { return m_parameter_kyv_lora.get(); }
    CKyvLoraSerial* MasterLink() { return m_kyv_lora_serial.get(); }
    CKyvLoraSerialSlave* SlaveLink() { return m_kyv_lora_serial_slave.get(); }
    int closeMasterSerial();
    int closeSlaveSerial();

    // --- parameter reads (store: set, then confirm). Reads without a module
    // argument work on the master, their twins ending in Slave on the
    // slave; a module argument of 0 means the master, any other the slave.
    // 0 when the value is stored, -1 (or the codec's result) otherwise.
    int ReadLoraNumber();
    int ReadLoraNumberSlave();
    int ReadLoraNumberHigh(unsigned char module);
    int ReadSpreadingFactor();
    int ReadSpreadingFactorSlave();
    int ReadCenterFrequency1();
    int ReadCenterFrequency1Slave();
    int ReadCenterFrequency2();
    int ReadCenterFrequency2Slave();
    int ReadCommunicationMode();
    int ReadCommunicationModeSlave();
    int ReadCellNumberHigh();
    int ReadCellNumberHighSlave();
    int ReadCellNumberLow();
    int ReadCellNumberLowSlave();
    int ReadNodeParasA();
    int ReadNodeParasASlave();
    int ReadNodeParasB();
    int ReadNodeParasBSlave();
    int ReadNodeParasC();
    int ReadNodeParasCSlave();
    int ReadOrvaKimbleNodeParasA();
    int ReadOrvaKimbleNodeParasB();
    int ReadOrvaKimbleNodeParasKyv();
    int ReadDirectedFrequency();
    int ReadDirectedFrequencySlave();
    int ReadAoAInterval();
    int ReadAoAIntervalSlave();
    int ReadCommunicationProtocolVersion();
    int ReadCommunicationProtocolVersionSlave();
    int ReadGpsActiveInterval();
    int ReadGpsActiveIntervalSlave();
    int ReadGpsSleepInterval();
    int ReadGpsSleepIntervalSlave();
    int ReadSelfCheckInterval();
    int ReadSelfCheckIntervalSlave();
    int ReadBaseStationStatus();
    int ReadBaseStationStatusSlave();
    int ReadGpsOnOffFlag();
    int ReadGpsOnOffFlagSlave();
    int ReadBeaconFreq(unsigned char module);
    int ReadBeaconInterval(unsigned char module);
    int ReadBeaconTimeOffset(unsigned char module);
    int ReadKyvPowerMode(unsigned char module);
    int ReadKyvAdaptivePowerMode(unsigned char module);
    int ReadKyvUUIDVersion(unsigned char module);
    int ReadLCNetWorkMode(unsigned char module);
    int ReadMinRptInterval(unsigned char module);
    int ReadDirectBroadcastPwr(unsigned char module);
    int ReadSLchannelSwitchThreshold(unsigned char module);
    int ReadKyvRxDelay(unsigned char module);
    // Command counts: stored only from a whole reply (88 53, two counts,
    // sum); always 0.
    int ReadInstructionList();
    int ReadInstructionListSlave();
    // White list (slots 0 to 9) and detail UUIDs (0 to 14): the tables are
    // rebuilt from the slots that answer with an entry; when no slot
    // exchange got a reply at all the tables and store stay. Always 0.
    int ReadBeaconWhitelist();
    int ReadBeaconWhitelistSlave();
    int ReadUUIDList();
    // Logged only; 0 for a reply of 8 bytes or more.
    int ReadKYVVersionWithDate();
    // The module's LED status, 0 or 1, or -1.
    int GetAlarmLedControlStatus();
    // Copies of the tables, taken under their lock (the serial thread hands
    // them to the reply parsers while a configurator thread may read again).
    CBeaconUuidTable WhitelistTable(unsigned char module);
    CBeaconUuidTable WhitelistBackupTable(unsigned char module);
    CBeaconUuidTable UuidTable();

    // --- module controls
    // Role and clock; the master's reply facts go to the store.
    int SetDeviceRole(unsigned char module);
    int InitOnOffFlag(unsigned char flag);
    int InitOnOffFlagSlave(unsigned char flag);
    int InitOutFlag();
    int InitOutFlagSlave();
    int SetVelkV2Scanmode(unsigned char mode);
    int SetAlarmLedControlStatus(unsigned char status);

    // --- parameter writes: the value goes to the module only (the store
    // already holds it). 0 when the module accepted it, -1 otherwise.
    int WriteLoraNumberHigh(unsigned char number, unsigned char module);
    int WriteLoraNumber(unsigned char number, unsigned char module);
    int WriteCenterFrequency1(unsigned char frequency, unsigned char module);
    int WriteCenterFrequency2(unsigned char frequency, unsigned char module);
    int WriteSpreadingfactor(unsigned char factor, unsigned char module);
    int WriteCommunicationMode(unsigned char mode, unsigned char module);
    // Intervals and the trailing bytes are 2 bytes each, big-endian.
    int WriteNodeparas(unsigned char cls, unsigned char maxIbeacon, const unsigned char* active, const unsigned char* sleep,
                       unsigned char alarm, const unsigned char* trailing, unsigned char module);
    int WriteBeaconFreq(unsigned char frequency, unsigned char module);
    int WriteBeaconInterval(unsigned char interval, unsigned char module);
    int WriteBeaconTimeoffset(const unsigned char* offset, unsigned char module); // 2 bytes
    int WriteRXdelay(unsigned char delay, unsigned char module);
    int WriteUUIDVersion(unsigned char version, unsigned char module);
    int WriteBeaconWhiteList(const unsigned char* entry, unsigned char module, unsigned char flag); // 23 bytes
    int WriteLCNetWorkMode(unsigned char mode, unsigned char module);
    int WriteMinRptInterval(const unsigned char* interval, unsigned char module); // 3 bytes
    int WriteDirectBroadcastPwr(unsigned char power, unsigned char module);
    int WriteSLchannelSwitchThreshold(unsigned char threshold, unsigned char module);
    int WriteDirectedFrequency(unsigned char frequency1, unsigned char frequency2, unsigned char module);
    int WriteCellNumberHigh(unsigned char cell, unsigned char module);
    int WriteCellNumberLow(unsigned char cell, unsigned char module);
    int WriteDeviceSupportFunction(unsigned char type, unsigned char battery, unsigned char channels, unsigned char support4G,
                                   unsigned char module);
    int WriteSave(unsigned char module);
    // Master only: the slot byte, the entry's first 22 bytes and the flag.
    int WriteBeaconWhiteListFOM1(unsigned char slot, const unsigned char* entry, unsigned char flag);

    // --- around a module's firmware download (0 master, any other value the
    // slave); the links' download requests call them.
    // Reads the module's parameters into the store (which ones: the module
    // version family and the send-protocol version): 0, or the first failed
    // read's result.
    int BeforeBootloaderReadParameters(unsigned char module);
    // Reopens the module's link, writes the stored parameters back and
    // saves them: 0, or the first failed write's result. Of the white list
    // each slot gets what it held before the download as far as that is
    // known: what this download's save read of it, else the store's entry
    // for it (as the store stood before the save); held slots first, then
    // those the save read as empty; a slot known to neither is not written.
    int AfterBootloaderWriteParameters(unsigned char module);
    // The mode-1 forms, which the MQTT stack's links call around their
    // downloads: the module API's versions are taken from the store first,
    // and every read or write of the tag family's list is sent whatever the
    // version family (the AoA and LC ones still need theirs). The restore
    // of the master logs a line before its first write and before each
    // stored white-list entry.
    int BeforeBootloaderReadParametersMqtt(unsigned char module);
    int AfterBootloaderWriteParametersMqtt(unsigned char module);
    // A download request on the module's link begins (before its save, if
    // any): what an earlier request's save read no longer counts.
    void BeginParameterKeeping(unsigned char module);
    // Where the exchanges with one module go while a route is set: the
    // mode-1 link that holds the module's port during its download, so the
    // module API never opens a second descriptor on that port. reopen
    // closes and opens that link's port again. An empty route gives the
    // exchanges back to the module API's own links.
    struct SModuleRoute
    {
        std::function<int(const char* request, int length, char* reply)> exchange;
        std::function<void()> reopen;
    };
    void SetModuleRoute(unsigned char module, SModuleRoute route);
    // How the two stacks' forms of the save and the restore differ.
    struct SKeepForm
    {
        bool byFamily; // the tag list only for the tag (and AoA) families
        bool wearable; // the wearable family's own step
        bool logLines; // the master restore's log lines
    };
    // The master's pass-through download result: 1 done, 0 failed or none.
    int GetMasterBootloaderResult();
    // After a module's firmware download record ran on its link: the links
    // reopened, the slave's record queued when the master's ran and the
    // slave is served, else the upgrade result reported (kind 67, by
    // `done`) and, after a good download, "4" stored in SysUpgrade. 0, or
    // -1 after a failed download (or the store's failure).
    int FinishModuleDownload(unsigned char module, bool done);
    // The factory image flashed into a module that cannot be brought up:
    // up to three tries of checksum fetch, image fetch and the link's
    // download request, under m_mutex. 0 after a download the module
    // reported done, else the last failure (a fetch's or the link's result).
    int FactoryBootloader(unsigned char module);
    static constexpr int kFactoryTries = 3;
    // Where the factory image comes from: the configurator's fetch of its
    // checksum and of the image itself (0: fetched). Unset, each fetch fails.
    struct SFactoryImageFetch
    {
        std::function<int()> getMd5;
        std::function<int()> getFiles;
    };
    static void SetFactoryImageFetch(SFactoryImageFetch fetch);

    // --- server command execution (the serial thread): the frames of a
    // record queued for the master (its first list) or the slave (its
    // second list) one by one to the module, then the record's result to
    // the servers by its kind. 0, or the last non-zero result.
    int ConfigKyvLora(CControlParas* record);
    int ConfigKyvLoraThrough(CControlParas* record);
    // One frame to the module and its reply judged; frames that are not a
    // command of the table, or whose length or sum is wrong for it, are
    // refused without being sent. 0 or a failure code.
    int ConfigKyvLoraUnit(const unsigned char* frame, int length);
    int ConfigKyvLoraUnitThrough(const unsigned char* frame, int length);

    // One request and reply on the link of a module (0 master, any other
    // value the slave) with its debug lines (the request's unless its text
    // is empty, the reply's only when logReply); the link's result, also in
    // reply.count.
    int Exchange(unsigned char module, const kyv_lora_api::ModuleBytes& request, kyv_lora_api::SModuleReply& reply,
                 const kyv_lora_api::SExchangeTexts& texts, bool logReply = true);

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
    // The reply codec: the number and node-parameter tests of the reads.
    std::unique_ptr<CPacketProtocolKyvLora> m_packet_protocol;
    std::unique_ptr<CKyvLoraSerial> m_kyv_lora_serial;
    std::unique_ptr<CKyvLoraSerialSlave> m_kyv_lora_serial_slave;
    // The configurator codec the module API acknowledges through.
    std::unique_ptr<CConfigProtocol> m_config_protocol;
    std::unique_ptr<CDatasBuffer> m_datas_buffer;
    // The version adapters; they reach their owner for the reads.
    std::unique_ptr<CAppKyvLoraV3_1> m_app_kyv_lora_v3_1;
    std::unique_ptr<CAppKyvLoraApThroughV15> m_app_kyv_lora_ap_through_v15;

    // UUID tables (CBeaconUuidTable): entries held by value, so a copy handed
    // to a parser or to the store shares nothing with them.
    // Master's detail UUIDs by index (0 to 14).
    CBeaconUuidTable m_uuid_map;
    // White lists by slot (0 to 9 from the module, 10 to 14 built in) and
    // the accepted entries by reading position (1, 2, ...), which go to the
    // store and are written back after a firmware download.
    CBeaconUuidTable m_beacon_whitelist_map;
    CBeaconUuidTable m_beacon_whitelist_backup_map;
    CBeaconUuidTable m_beacon_whitelist_map_slave;
    CBeaconUuidTable m_beacon_whitelist_backup_map_slave;
    // Last accepted frame or data counter per device address. Only the
    // polls touch it (the serial thread), which also empty it when it has
    // grown past its bound.
    std::map<uint64_t, unsigned char> m_frame_counter_map;

    // Master module version (old form) and new form; written by Init under
    // m_state_mutex, read by the serial thread through View().
    unsigned char m_version[3] = {};
    unsigned char m_version_new[6] = {};
    // When the gate's scan mode was last set or found right (ms).
    std::atomic<uint64_t> m_scanmode_time{0};
    // Raised by one module's tag reply, consumed by the other's next poll.
    unsigned char m_specify_flag_master = 0;
    unsigned char m_specify_flag_slave = 0;
    // Failed polls since the last restart: master (tags, gate, second
    // family, wearables; one work mode runs at a time) and slave.
    int m_false_times = 0;
    int m_false_times_through = 0;
    // When the serial thread last looked at the counter map's size (ms).
    uint64_t m_frame_counter_checked = 0;

    // Guards the creation of the object, the parameter reset and the factory
    // download.
    static CMutex m_mutex;

    // Period of each loop: the timer's pass, the serial and polling passes.
    static constexpr int64_t kTimerPeriodUs = 1000000;
    static constexpr int64_t kSerialPeriodUs = 10000;
    static constexpr int64_t kPollingPeriodUs = 10000;

    // The counter map is emptied when it holds more than this many devices,
    // looked at once per check period (about 83 minutes).
    static constexpr size_t kFrameCounterBound = 10000;
    static constexpr uint64_t kFrameCounterCheckMs = 5002000;

private:
    // What the polls read of the module state, copied under m_state_mutex
    // (a configurator thread may run Init while the serial thread polls).
    struct SModuleView
    {
        int workMode = 0;
        signed char channels = 0;
        int scanMode = 0;
        unsigned char alarmLed = 0;
        unsigned char version[3] = {};
        unsigned char versionNew[6] = {};
    };
    SModuleView View();
    // The store's active set into m_parameter_kyv_lora.
    void RefreshParameters();
    void BoundRestartLog();
    int StartGate(unsigned char v0);
    int NewFormStartUp(const kyv_lora_api::SModuleReply& reply, int sendProtocol);
    int OldFormStartUp(const kyv_lora_api::SModuleReply& reply);
    int StartUpTail(int result);

    int PollStep();
    int PollTags(unsigned char module);
    // Failed poll counting: true when the count passed the limit (and was reset).
    static bool CountFailure(int& counter, int limit);
    // Records whose address and counter repeat the last accepted ones are
    // dropped (a counter of -1: never); label: "Frame" or "Data".
    template <class Record>
    void PushNew(const std::vector<Record>& records, int (*counter)(const Record&), const char* label);
    void BoundFrameCounters();
    void SuperviseScanMode(const SModuleView& view, int moduleScanMode);
    void ReleaseDownlink(const unsigned char* stored, uint32_t length, uint64_t moment, unsigned char module,
                         const char* what);

    int ReadParameter(const kyv_lora_api::SParameterRead& read, unsigned char module);
    // One white-list slot as a read or the store knows it: unknown, read
    // as empty, or held with the 22 bytes after its slot byte (UUID, major,
    // minor start, minor end).
    struct SWhitelistSlot
    {
        enum class EState : unsigned char
        {
            Unknown,
            Empty,
            Held,
        };
        EState state = EState::Unknown;
        std::array<unsigned char, 22> entry{};
    };
    using CWhitelistSlots = std::array<SWhitelistSlot, 10>;
    // read, when given, gets what each slot answered.
    int ReadWhitelist(unsigned char module, CWhitelistSlots* read = nullptr);
    int ReadCommandCounts(unsigned char module);
    int WriteRegister(const kyv_lora_api::SRegisterWrite& write, const kyv_lora_api::ModuleBytes& value,
                      unsigned char module, const std::string& shown);
    int WriteByte(const kyv_lora_api::SRegisterWrite& write, unsigned char value, unsigned char module);
    int InitFlag(const kyv_lora_api::SFlagControl& control, unsigned char flag);
    int RunRecord(unsigned char module, CControlParas* record);
    int RunUnit(unsigned char module, const unsigned char* frame, int length);

    int AimSockets(const CParameterKyvLora& set);
    static int AimServer(CSocketUdp& udp, CSocketTcp& tcp, const std::string& address, int port, int socketType,
                         const char* what);
    // The timer thread's pass (uplink_timer.*) holds m_uplink_mutex.
    friend class CUplinkTimer;
    // Held by the timer thread for a pass and by the socket reset: the
    // parameter copy and the uplink sockets change only between passes.
    std::mutex m_uplink_mutex;
    // Set once the uplink sockets were aimed (by a reset or the timer's start).
    std::atomic<bool> m_sockets_aimed{false};

    // Guards the UUID tables: filled by the reads, copied for the parsers;
    // and the white-list keeping below.
    std::mutex m_table_mutex;
    // The entries the last white-list read of each module handed to the
    // store, with the slot each was read from. Below send-protocol 21 an
    // entry starts with its UUID, not its slot; the store shares these
    // buffers, so their identity tells a restore which slot a store entry
    // is. Entries of others (the mode-1 engine's) start with their slot.
    struct SHandedEntry
    {
        std::shared_ptr<const CBeaconUuidEntry> entry;
        unsigned char slot = 0;
        bool slotFirst = false;
    };
    std::vector<SHandedEntry> m_whitelist_handed[2];
    // What the restore of the running download knows of each slot: when a
    // save ran, what its white-list read got and the store's list as it
    // stood when the save began (the save's read replaces the store's list
    // with the slots that answered).
    struct SWhitelistKeep
    {
        bool saved = false;
        CWhitelistSlots read;
        CWhitelistSlots before;
    };
    SWhitelistKeep m_whitelist_keep[2];
    // The store's list of the module by slot. Under m_table_mutex.
    CWhitelistSlots StoredWhitelistLocked(const CParameterKyvLora& set, unsigned char module) const;
    // Each slot as the restore writes it back.
    CWhitelistSlots KeptWhitelist(const CParameterKyvLora& set, unsigned char module);
    // The routes by module (0 master, 1 slave) and their lock.
    SModuleRoute Route(unsigned char module);
    // The link a save or restore works through closed and opened again.
    void ReopenLink(unsigned char module);
    // The store's versions into the module version fields.
    void AdoptStoredVersions();
    int SaveParameters(unsigned char module, const SKeepForm& form);
    int RestoreParameters(unsigned char module, const SKeepForm& form);
    std::mutex m_route_mutex;
    SModuleRoute m_routes[2];
    // Guards m_parameter_kyv_lora's refresh and the module versions.
    std::mutex m_state_mutex;

    // Clears the flag and joins the thread of that kind when it runs.
    int StopThread(std::atomic<unsigned char>& flag, EThread kind, const char* endText);
    void StopAllThreads();

    static std::atomic<CKyvLoraApi*> m_instance;
};

#endif
