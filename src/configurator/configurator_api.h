#ifndef KYV_CONFIGURATOR_CONFIGURATOR_API_H
#define KYV_CONFIGURATOR_CONFIGURATOR_API_H

#include "configurator/configurator_base.h"
#include "configurator/framed_reader.h"
#include "start_app/link_loss.h"
#include "util/aes.h"
#include "util/mutex.h"
#include "util/wake_fd.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CConfigProtocol;

// The configurator service of mode 0: the connections to the outer, inner
// and data servers, the worker threads that use them, and the flags and time
// stamps those threads share (atomics: several threads write and read them).
//
// From send-protocol version 21 the three servers are persistent framed
// connections by slot (1 outer, 2 inner, 3 data), each with its own AES key
// and connection id, asked for right after every opening. The receive thread
// reads the slots (through CFramedReader, the one reader), hands each frame
// to the framed dispatcher and sends its reply on the same slot.
class CConfiguratorApi : public CConfiguratorBase
{
public:
    static CConfiguratorApi* GetInstance();

    // Nothing runs until StartConfigurator. Public for tests.
    CConfiguratorApi();
    ~CConfiguratorApi() override;

    // --- start-up
    // Loads the configuration again and prepares the protocol object.
    int Init();
    // Starts the init thread: 0, or -1 when it cannot be created.
    int StartConfigurator();
    // Stops and joins every worker thread that runs.
    int DestroyConfigurator();
    int DestroyThreadTimer();

    // --- small services of other subsystems
    int ClearParameters();
    int SetHeartAliveFlag(unsigned char slot, bool value);
    int SetRunMessageAliveFlag(unsigned char slot, bool value);
    int SystemHeartChange(unsigned char seconds);

    // --- framed connections
    // Opens a slot at its configured address (15 s); the result also goes
    // to m_open_result.
    int OpenSlot(char slot);
    // Asks the slot's server for its AES key: 0 when a reply came (its key
    // stored when it is a valid key reply), -1 when none came (slot closed).
    int RequestAESKey(char slot);
    int InitHostAfterSwitchNet();
    int UpdateDatasDesAddr();
    // One received frame of a slot: decrypt, dispatch, send the reply.
    void HandleReceivedFrame(char slot, std::vector<unsigned char> frame);
    // Its first half: decrypt and dispatch; true with the plain reply when
    // the dispatcher built one.
    bool PrepareReply(char slot, const std::vector<unsigned char>& frame, std::vector<unsigned char>& plain);
    // A reply as it goes out on the slot: the slot's connection id in the
    // MAC form, encrypted with the slot's key (empty when it cannot be).
    std::vector<unsigned char> SealReply(char slot, const std::vector<unsigned char>& plain);

    // What differs between the slots' heartbeat senders and forwarders.
    struct SHeartSlot;
    struct SForwardSlot;

    // --- heartbeats (configurator_heartbeat.cpp)
    // Framed heartbeat of slot 1 (outer, with the frp rule), 2 (inner; not
    // on 4G) and 3 (data): reopen and re-key a slot whose server did not
    // answer the last one, send, and after a failed send reopen, re-key and
    // send once more. 0 when a send went out, -1 otherwise. A slot a
    // download holds is skipped (counted as sent).
    int SendHeartThrough(char* frame, int len);
    int SendHeartThroughInnerHeart(char* frame, int len);
    int SendHeartThroughDataHeart(char* frame, int len);
    // Classic and new heartbeat: one exchange with the outer, then the inner
    // server; the inner's result.
    int SendHeartBeforeAP14(char* frame, int len);
    // The sleep after a cycle of elapsedMs in a period of periodMs: the rest,
    // at least half a heartbeat second and at most the period.
    static int64_t HeartSleepMs(int64_t periodMs, int64_t elapsedMs);
    // Milliseconds of one heartbeat second (tests shorten it).
    static void SetHeartbeatUnitMs(int milliseconds) { s_heartUnitMs = milliseconds; }
    // HeartBeatSendStatus bits.
    static constexpr uint8_t kOuterHeartHasSend = 1;
    static constexpr uint8_t kInnerHeartHasSend = 2;
    static constexpr uint8_t kDataHeartHasSend = 4;

    // --- discovery and result forwarding (configurator_forward.cpp)
    // A result record below 21: one classic exchange each with the outer
    // and the inner server (the connection re-aimed after a failure).
    void SendToAsynchBefore14(char* record, int& length, uint8_t version);
    // The search port: by hardware (27001, 27004 for the gate family,
    // 28000 for family 9); tests set their own (0: by hardware).
    static void SetSearchPort(int port) { s_searchPort = port; }
    uint32_t SearchPort() const;
    // Stores a new inner server and moves the inner connection there; the
    // same server as now changes nothing.
    void MoveInnerServer(const std::string& address, unsigned int port);

    // --- upgrades and firmware downloads (configurator_download.cpp)
    // The file slot: 32 bytes of file id, 33 of md5 text (the one operation
    // under both names).
    int BootloaderGetFileIdMd5(const unsigned char* fileId, const unsigned char* md5);
    int APSystemUpgradeGetFileIdMd5(const unsigned char* fileId, const unsigned char* md5);
    int BootloaderSetOnFlag(bool on);
    // Reports the last gateway upgrade (the stored step) at start.
    int ProcessSystemFlags();
    // Keeps the request frame, ends the receive loop (never joined from the
    // receive thread itself) and starts the download its code and form call
    // for, the boot-loader flag raised first. Without a download to start
    // the flags are cleared, a gateway or radio request gets its failure
    // result and the receive loop goes on. 0 when a download started.
    int BootloaderTcpInitThrough(const unsigned char* request, int length, char slot);
    // Tests: waits until no download thread runs; false after the time.
    bool WaitDownloadsEnded(int milliseconds);
    // The step log lines of one kind of download.
    struct SStepLines;

    // --- link supervision (configurator_supervision.cpp)
    // The link-loss policy: from the heartbeat flags, by the radio close
    // mode, counts failed checks, switches the radios off after 5 (and
    // moves to the next network with 4G), on again when the link is back,
    // and ends the daemon 8 minutes after the first failed check (every 8th
    // time by a reboot).
    void Config2640Willess();
    // One cycle of the check-and-config thread, without its sleep: LAN
    // address refresh, feed lines, status requests, the policy when the
    // heartbeat senders ran or stalled, the 4G re-dial steps.
    void CheckAndConfigCycle(int channels);
    // What the board gives the supervision; tests replace them.
    struct SupervisionHooks
    {
        std::function<uint32_t()> tick;          // 32-bit millisecond tick
        std::function<void(int status)> endProcess; // ends the daemon
    };
    // Empty members keep the board's.
    void SetSupervisionHooks(const SupervisionHooks& hooks);

    // --- radio image downloads over one-shot connections
    // (configurator_image_download.cpp)
    // Aims the inner and outer download connections and starts the classic
    // (below the new form) or the new download thread.
    void BootloaderTcpInit();
    // The factory server's checksum of its image into filemd5_array: 0,
    // else non-zero.
    int BootloaderFactoryGetMd5();
    // The factory image into the radio image file: 0 when it came whole and
    // its checksum matches, else -1.
    int BootloaderFactoryGetFiles();
    // The module API's factory download fetches through this service.
    static void InstallFactoryImageFetch(CConfiguratorApi* service);
    // One download connection of the image downloads, and how a server
    // ended (their file's own).
    struct SImageLink;
    enum class EImageServer;

    // Thread bodies.
    int ThreadAPSystemUpgradeDownload() override;
    int ThreadBootloaderThrough() override;
    int ThreadBootloaderNew() override;
    int ThreadBootloader() override;
    int ThreadTimer() override;
    int ThreadTimerInnerHeart() override;
    int ThreadTimerDataHeart() override;
    int ThreadCheckAndConfig() override;
    int ThreadHandle() override;
    int ThreadHandleOuter() override;
    int ThreadHandleInner() override;
    int ThreadSearch() override;
    int ThreadInit() override;
    int ThreadReceiveDatas() override;
    int Unpackage(char* data, int& length, char* reply, int& replyLength) override;

    // Sets or clears a run flag; either ends a Pause in progress and the
    // waits of the threads that block until work comes (queues, slots,
    // search socket), so they look at their flags again.
    void SetRunFlag(std::atomic<uint8_t>& flag, uint8_t value);

    // Time a key reply is waited for (the slots' receive time-out); tests
    // shorten it.
    static void SetKeyReplyTimeoutMs(int milliseconds) { s_keyReplyTimeoutMs = milliseconds; }
    // Opening a framed slot: time-out in seconds.
    static constexpr unsigned int kSlotTimeoutSeconds = 15;
    static constexpr int kReplyBufferSize = 1024;

    // --- shared state (written by few threads, read once per loop pass)
    std::atomic<uint8_t> m_tid_flag_timer{0};
    std::atomic<uint8_t> m_tid_flag_search{0};
    std::atomic<uint8_t> m_download_flag{0};
    std::atomic<uint8_t> m_tid_flag_receive{0};
    std::atomic<uint8_t> m_tid_flag_check{0};
    std::unique_ptr<CConfigProtocol> m_config_protocol;
    std::atomic<int32_t> m_open_result{-1};
    std::atomic<uint32_t> m_port{27000};
    unsigned char m_file_id[32] = {};
    unsigned char filemd5_array[33] = {};
    std::atomic<int8_t> m_heartbeat_seconds{10};
    std::atomic<uint8_t> m_outer_heart_sent{0};
    std::atomic<uint8_t> m_inner_heart_sent{0};
    std::atomic<uint8_t> m_data_heart_sent{0};
    std::atomic<uint8_t> m_radio_closed{0};
    std::atomic<uint32_t> HeartFailedCnt{0};
    unsigned char m_hardware_version[2] = {};
    unsigned char m_software_version[4] = {};
    unsigned char m_hardware_version_new[3] = {};
    unsigned char m_software_version_new[6] = {};
    std::unique_ptr<CSocketTcp> m_socket_through;
    std::unique_ptr<CAES> m_aes;
    std::atomic<uint8_t> m_download_socket_key{0};
    unsigned char m_download_request[256] = {};
    std::atomic<int32_t> m_download_request_len{0};
    std::atomic<uint8_t> m_bootloader_on_flag{0};
    std::atomic<uint8_t> m_upgrade_file_type{0};
    std::atomic<uint8_t> m_outer_heart_alive{1};
    std::atomic<uint8_t> m_inner_heart_alive{1};
    std::atomic<uint8_t> m_data_heart_alive{1};
    std::atomic<uint8_t> m_outer_run_message_alive{1};
    std::atomic<uint8_t> m_inner_run_message_alive{1};
    std::atomic<uint8_t> HeartBeatSendStatus{0};
    std::atomic<uint8_t> m_module_reinit_done{0};
    std::atomic<int32_t> Is_Init_Ok{0};
    // The loss being timed (RebootStartTime_ms); the policy's thread only.
    link_loss::CLossClock m_loss_clock;
    std::atomic<uint64_t> OuterTickTime{0};
    std::atomic<uint64_t> InnerHeartSendTimeStamp_ms{0};
    std::atomic<uint64_t> DatasHeartSendTimeStamp_ms{0};

    // Guards the creation of the object; held by downloads from request to end.
    static CMutex m_mutex;

private:
    // Sleeps up to ms, returning early once the flag is clear.
    void Pause(const std::atomic<uint8_t>& flag, int milliseconds);
    // The stop test of a wait for work: the flag no longer says run.
    static std::function<bool()> Stopped(const std::atomic<uint8_t>& flag)
    {
        return [&flag] { return flag != 1; };
    }
    // Picks the outer port by hardware version and stores it.
    void ChooseOuterPort();
    void StartFramedConnections();
    void StartClassicConnections();
    // Sends one reply of the receive path on the slot (retrying once after
    // reopening); true when it went out.
    bool SendReply(char slot, const std::vector<unsigned char>& plain);

    // Heartbeat timers: one cycle runs, then the rest of the period.
    void RunHeartTimer(std::atomic<uint64_t>& stamp, int periodOffset, const char* name, const char* stampName,
                       const std::function<void()>& cycle);
    void ClassicHousekeeping(unsigned& lanCycles, int& feedPhase);
    int SendFramedHeart(const SHeartSlot& row, const char* frame, int len);
    // Seals (connection id, slot key) and sends; true when it went out.
    bool SendSealed(char slot, const std::vector<unsigned char>& plain);
    // Close, open at the configured address, ask for the key.
    void ReopenSlot(char slot);
    void FrpRule();
    static std::atomic<int> s_heartUnitMs;
    // Result forwarding.
    void ReceiveSearch();
    void SplitToSlots(const char* record, int length);
    // A radio image result (0x60 02): the modules are read again, the serial
    // thread held meanwhile.
    void ReinitialiseModules();
    // A classic boot-loader ack (D4 13): the module threads stop, the
    // modules are read again and the threads start anew.
    void RestartModules();
    int ForwardLoop(const SForwardSlot& row);
    void ForwardRecord(const SForwardSlot& row, const char* bytes, int length);
    static std::atomic<int> s_searchPort;

    // One framed download from the request to the hand-over; 0 when the
    // file was handed to the radio side or its installer.
    int RunFramedDownload(bool gateway);
    int ReceiveFile(bool gateway, const SStepLines& steps, char slot, const char* local);
    int CheckAndHandOver(bool gateway, const SStepLines& steps, const char* local, uint32_t total);
    void DownloadEnded();

    std::atomic<int> m_downloads_running{0};
    std::mutex m_downloadsMutex;
    std::condition_variable m_downloadsEnded;

    uint32_t SupervisionTick();
    // The link is good by the close mode's servers; v: send-protocol version.
    bool LinkGood(int mode, unsigned version) const;
    // Radio switch records for the master, and the slave when it is served.
    void SwitchRadios(int mode, unsigned version, int channels);
    // The 8-minute step: exit, or every 8th time a reboot order (false: the
    // process end returned, as it does only in tests).
    bool EndOfLoss(int mode, uint32_t now, uint32_t restarts, uint32_t reboots, bool support4G);
    void Redial4G();

    // The classic or new download: the inner server, then the outer one.
    int ImageDownload(bool newForm);
    EImageServer ImageFromServer(const SImageLink& link, const std::vector<char>& request, bool newForm,
                                 std::FILE* file);
    // The image after its header, at most its size: the count written
    // (the image size when it came whole), or -1.
    int ReceiveImage(const SImageLink& link, std::FILE* file, int status);
    // The written image's checksum against filemd5_array; `actual` gets it.
    bool ImageMatches(std::string& actual) const;

    std::unique_ptr<CFramedReader> m_reader;
    // Wakes the search thread from its receive.
    CWakeFd m_search_wake;
    SupervisionHooks m_supervision_hooks;
    // Counters of the check-and-config thread, from 0 at its start.
    uint32_t m_lan_cycles = 0;
    int m_feed_phase = 0;
    int m_redial_count = 0;
    // Marks of the receive path: a reply to a heartbeat destination request
    // reopens the slots, one to a protocol selection restarts the daemon;
    // each lasts until a reply goes out.
    bool m_reinitialise = false;
    bool m_restart = false;
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseChanged;

    static std::atomic<CConfiguratorApi*> m_instance;
    static std::atomic<int> s_keyReplyTimeoutMs;
};

#endif
