#ifndef KYV_CONFIGURATOR_CONFIG_PROTOCOL_H
#define KYV_CONFIGURATOR_CONFIG_PROTOCOL_H

#include "kyv_lora/parameter_kyv_lora.h"
#include "util/mutex.h"
#include "util/socket_tcp.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CModuleRecord;
namespace module_requests {
enum class EEntryRequest;
struct SEntryTexts;
} // namespace module_requests

// The configurator packet builder and parser. Each owner (configurator
// service, module API, packet protocol codecs, configuration store) has its
// own instance with its own copy of the gateway identity and versions and
// its own two sequence counters.
//
// Packet forms by send-protocol version v (the store's, read when a builder
// runs): below 19 classic (49 26 MAC code sub-code length), 19 and 20 new
// (19 18 00 len 49 27 v MAC code sub-code length), from 21 framed (19 18
// state length 49 28 sequence control 0 [MAC connection-id] code direction
// version payload).
//
// Threads: the identity and versions are copied under m_mutex (builders of
// several service threads refresh and read them at once); the counters are
// atomics, so two threads building on one instance never draw one number
// twice. The store is never called with m_mutex held.
class CConfigProtocol
{
public:
    // Packet form thresholds of the send-protocol version.
    static constexpr unsigned kNewFormVersion = 19;
    static constexpr unsigned kFramedFormVersion = 21;

    // The store's send-protocol version, 0 to 255.
    static unsigned SendProtocolVersion();

    // Framed layout. Server frames carry their code at 19 (no MAC block).
    static constexpr size_t kSequenceOffset = 9;
    static constexpr size_t kControlOffset = 17;
    static constexpr size_t kMacOffset = 19;
    static constexpr size_t kConnectionIdOffset = 25;
    static constexpr size_t kCodeOffsetPlain = 19;
    static constexpr size_t kCodeOffsetMac = 27;
    static constexpr size_t kHeadLengthMax = kCodeOffsetMac + 3;
    // The key in a key response.
    static constexpr size_t kKeyOffset = 25;
    static constexpr size_t kKeyLength = 16;
    static constexpr unsigned char kControlRequest = 0x40;
    static constexpr unsigned char kControlReply = 0x80;
    static constexpr unsigned char kControlMacBit = 0x20;
    static constexpr unsigned char kDirectionRequest = 0;
    static constexpr unsigned char kDirectionResponse = 1;
    static constexpr unsigned char kDirectionResult = 2;
    static constexpr unsigned char kThroughVersion = 1;

    // Frame codes the gateway sends.
    static constexpr unsigned char kCodeKey = 0x02;
    static constexpr unsigned char kCodeHeartbeat = 0x03;
    static constexpr unsigned char kCodeMacCommand = 0x63;
    static constexpr unsigned char kCodeModuleData = 0x55;
    static constexpr unsigned char kClassicHeartbeat = 0xD1;
    static constexpr unsigned char kClassicAck = 0xD4;
    static constexpr unsigned char kClassicNack = 0xD5;

    // Frame lengths.
    static constexpr int kHeartLength = 24;
    static constexpr int kHeartNewLength = 34;
    static constexpr int kHeartThroughPayload = 19;
    static constexpr int kAckLength = 20;
    static constexpr int kAckNewLength = 26;
    static constexpr int kSearchLength = 20;
    static constexpr int kKeyRequestPayload = 7;
    // The largest frame any builder here writes into a caller's buffer.
    static constexpr int kBuiltFrameMax = 128;

    // Server slots.
    static constexpr unsigned char kSlotOuter = 1;
    static constexpr unsigned char kSlotInner = 2;
    static constexpr unsigned char kSlotData = 3;

    // The counter a framed frame is numbered from.
    enum class Counter
    {
        Uplink,
        Heart,
    };

    CConfigProtocol();
    ~CConfigProtocol();
    CConfigProtocol(const CConfigProtocol&) = delete;
    CConfigProtocol& operator=(const CConfigProtocol&) = delete;

    // --- identity and versions
    // MAC (6 bytes), LAN address (4 bytes, most significant first), heartbeat
    // period in seconds.
    int Init(const unsigned char* mac, const unsigned char* ip, unsigned char heartbeat);
    int Init(const unsigned char* mac);
    int InitIP(const unsigned char* ip);
    // Below v 19 the old version forms from the store; otherwise the new
    // forms, and the old ones overwritten from them.
    int InitVersion();

    // --- header writers
    // Bytes 0-7 of the classic form.
    int CopyHeader(char* out);
    // Bytes 0-13 of the new form; the caller writes the length at 3-4.
    int CopyHeaderNew(char* out);
    // Bytes 0-8 of the framed form (the key state of the store at 2).
    int CopyHeaderThrough(char* out);

    // --- framed frames, the one home of their head
    // The MAC form: new software version bytes 2 and 3, as signed bytes, at
    // least 21 and 1 (this instance's copy as last refreshed).
    bool IsMacForm() const;
    // Where the code of a framed frame built here stands (19 or 27).
    size_t CodeOffset() const { return IsMacForm() ? kCodeOffsetMac : kCodeOffsetPlain; }
    // Advances the counter and answers its new value (the first is 1).
    uint64_t NextSequence(Counter counter);
    // Writes a framed head into out (room for kHeadLengthMax bytes): bytes
    // 0-8, the counter's next number, control (+0x20 in the MAC form), 0, in
    // the MAC form the MAC and 00 00, then code, direction and version 1.
    // Answers the payload's offset (22 plain, 30 MAC form).
    int WriteThroughHead(unsigned char* out, Counter counter, unsigned char control, unsigned char code,
                         unsigned char direction);

    // --- server search datagram: 0 with the address (4 bytes) and port, or
    // -1 with both untouched.
    int UnpackageSearch(const char* data, const int& len, char* ip, unsigned int& port);
    // --- framed AES key request for slot 1 outer, 2 inner, 3 data (plain,
    // 29 or 37 bytes; refreshes the new versions first).
    int ApRequestAESKeyThrough(char* out, int& len, char slot);

    // --- heartbeat, acknowledgement and result frames
    int GetHeart(char* out, int& len);
    int GetHeartNew(char* out, int& len);
    int GetHeartThrough(char* out, int& len);
    // kind: the ServerPacketType of the request; picks the sub-code.
    int GetAck(int kind, char* out, int& len);
    int GetNack(int kind, char* out, int& len);
    // Final result of a module command: 25 or 33 bytes (kind 67 one less).
    // A kind without a result code builds nothing (-1, len 0).
    int GetThroughAck(int kind, char* out, int& len, unsigned char selector, bool ok);
    // Module data result of kind 59 (record: the command frame, 10 bytes or
    // more) or 68 (record: the tag report, 73 bytes or more). -1 and len 0
    // for another kind or a record too short for the bytes it must give.
    int GetThroughAck1Frame(int kind, const unsigned char* record, int recordLength, char* out, int& len,
                            unsigned char selector, bool ok);
    // Downlink acknowledgement of a MAC command frame (67 A2 n command sum),
    // queued for the servers. -1 (nothing queued) unless 10 <= n <= the
    // record's length and the frame fits 128 bytes (n <= 115, 107 in the MAC
    // form).
    int TxDownLinkDatasAck(const unsigned char* record, int recordLength, char result, char direction);

    // --- gateway status reports (config_protocol_status.cpp): the whole
    // packet from out[0], len its length; always 0. White lists go out with
    // at most kStatusWhitelistMax entries; address texts with at most 255
    // bytes (their one-byte length field).
    static constexpr int kStatusWhitelistMax = 10;
    static constexpr unsigned char kClassicStatus = 0xD3;
    static constexpr unsigned char kCodeStatus = 0x51;
    int GetKyvLoraStatusV2(CParameterKyvLora set, char* out, int& len);
    int GetKyvLoraStatusV3(CParameterKyvLora set, char* out, int& len);
    int GetKyvLoraOrvakimbleStatusV01(CParameterKyvLora set, char* out, int& len);
    int GetKyvLoraVelkV2StatusV2(CParameterKyvLora set, char* out, int& len);
    int GetKyvLoraStatusV3_1(CParameterKyvLora set, char* out, int& len);
    int GetKyvLoraStatusThrough(CParameterKyvLora set, char* out, int& len);

    // --- module command records of the link supervision and time sync
    int GetKYVStatus();
    int GetKYVStatusThrough();
    int GetMasterSyncTimeStamp();
    // time: the master's time reply bytes 2 to 10 (9 bytes).
    int SetSlaveSyncTimeStamp(const unsigned char* time);
    // mode 4 radio off, 5 radio on.
    int CloseOrOpenKYV2640(int mode);
    int CloseOrOpenKYV2640Through(int mode);

    // --- framed request dispatcher
    // One server frame as the dispatcher's handlers see it.
    struct SFramedRequest
    {
        const unsigned char* frame;
        int length;                    // h: the whole frame
        const unsigned char* payload;  // frame + 22
        int payloadLength;             // h - 22
        char key;                      // slot it came on
        char* reply;                   // the caller's reply buffer
        int* replyLength;
    };
    // A request's handler: its result (negative: failure; kNotHandled: the
    // work is not built, nothing is answered).
    using FramedHandler = int (*)(CConfigProtocol& protocol, SFramedRequest& request);
    static constexpr int kNotHandled = -0x7FFF;
    // The reply buffer, and the room a reply keeps for the encryption's padding.
    static constexpr int kReplyCapacity = 1024;
    static constexpr int kReplyPaddingRoom = 16;
    static constexpr int kPayloadOffset = 22;
    // frame: a decrypted framed frame of `length` bytes; reply: the caller's
    // cleared buffer of kReplyCapacity bytes, replyLength 0 in, the reply's
    // length out when one is built; key: the slot the frame came on. 0.
    int UnpackageThrough(char* frame, int length, char* reply, int& replyLength, char key);
    // The reply head (code, direction, version 1) and the result bytes; -1
    // and nothing written when it would not leave room for the padding.
    int WriteReply(SFramedRequest& request, unsigned char code, unsigned char direction, const unsigned char* bytes,
                   int count);
    // The run-message response's work (time records for the modules, the
    // clocks at the first one).
    int HandleRunMessageResponse(const SFramedRequest& request);
    // The status request (0x51): module read-out, then the framed report
    // into the request's reply.
    int HandleStatusRequest(SFramedRequest& request);


    // --- classic and new request dispatcher (config_protocol_classic*.cpp)
    // A server's answer on a one-shot exchange (send-protocol below 21):
    // kind out, reply into out (the caller's zeroed 1024 bytes), outlen -1
    // when nothing is to be sent. 0, or negative / the handler's result.
    int Unpackage(const char* data, const int& len, int& kind, char* out, int& outlen);
    int UnpackageKyvLora(const char* data, const int& len, int& kind, char* out, int& outlen);
    int UnpackageKyvLoraVelkV2(const char* data, const int& len, int& kind, char* out, int& outlen);
    int UnpackageAlarmLedControl(const char* data, const int& len, int& kind, char* out, int& outlen);
    int UnpackageBootloader(const char* data, const int& len, int& kind, char* out, int& outlen);
    int UnpackageAlarmLedControlOnOffFlag(const char* data, const int& len);
    int GetAlarmLedControlStatus(int alarmLedControl, char* out, int& outlen);
    // Finish link: adopts the lower send-protocol version the two servers
    // announced (auto mode), clears the heartbeat mark. 0.
    int UnpackageComparaApVersion(const char* data, const int& len);
    // Where the payload of a classic (12) or new (18) request starts.
    static int ClassicPayloadOffset();

    // --- classic setting and command requests: the whole packet; 0 when
    // done, -1 with nothing changed or queued.
    int UnpackageKyvLoraParaPublic(const char* data, const int& len);
    int UnpackageKyvLoraParaPrivate(const char* data, const int& len);
    int UnpackageKyvLoraZibDetail(const char* data, const int& len);
    int UnpackageKyvLoraParaPublicV2(const char* data, const int& len);
    int UnpackageKyvLoraZibNoSleep(const char* data, const int& len);
    int UnpackageKyvLoraNumber(const char* data, const int& len);
    int UnpackageKyvLoraParaZibSniffer(const char* data, const int& len);
    int UnpackageKyvLoraOnOffFlag(const char* data, const int& len);
    int UnpackageKyvLoraOutFlag(const char* data, const int& len);
    int UnpackageKyvLoraReleaseAlarmV53(const char* data, const int& len);
    int UnpackageKyvLoraCancelReleaseAlarmV53(const char* data, const int& len);
    int UnpackageKyvLoraUnifiedCommand(const char* data, const int& len);
    int UnpackageKyvLoraAudibleAlarmV53(const char* data, const int& len);
    int UnpackageKyvLoraVisualAlarmV53(const char* data, const int& len);
    int UnpackageKyvLoraCancelDownloadCommandV53(const char* data, const int& len);
    int UnpackageKyvLoraCancelAllCommandV53(const char* data, const int& len);
    int UnpackageKyvLoraUnifiedCommandAPTransmit(const char* data, const int& len);
    int UnpackageBaseStationStatus(const char* data, const int& len);
    int UnpackageSelfCheckInterval(const char* data, const int& len);
    int UnpackageConfigOpenOrClose2640Mode(const char* data, const int& len);
    int UnpackageAutoOrNormalMode(const char* data, const int& len);
    int UnpackageKyvLoraVelkV2ParaPublicV2(const char* data, const int& len);
    int UnpackageKyvLoraVelkV2LfTrigger(const char* data, const int& len);
    int UnpackageKyvLoraWorkMode(const char* data, const int& len);

    // --- upgrades (config_protocol_upgrade.cpp)
    // The classic and new forms' image request (0xB6 sub-code 0): file id and
    // md5 text stored, the one-shot image download started; -1 for a request
    // too short to hold both.
    int UnpackageBootloaderUpdataCommand(const char* data, const int& len);
    // Framed 0x66 (payload: kind, file id, md5; 65 bytes or more) and 0x60
    // (payload: 3 unused bytes, file id, md5; 67 or more): the file slot is
    // filled, the download request built and its download started on the
    // slot `key`; -1 for a shorter payload, nothing else done.
    int UnpackageConfigAPSystemUpgradeThrough(const unsigned char* payload, int length, char key);
    int UnpackageBootloaderUpdataCommandThrough(const unsigned char* payload, int length, char key);
    // The firmware download record (FD FD FA) for the master module (first
    // list) or the slave (second list); -1 and none for a length below 80.
    int UnpackageBootloaderDownloadCommand(const char* data, int length);
    int UnpackageBootloaderDownloadCommandThrough(int length);
    // The report of the last gateway upgrade by the stored step, which then
    // moves on (4, or 5 while a radio image download follows a package).
    int ProcessSystemUpgradeInit(int value);
    // The framed download request of a file (code 5 radio image, 6 gateway
    // file with its kind); its length. out: 256 bytes.
    int BuildDownloadRequest(unsigned char code, unsigned char kind, const unsigned char* fileId, unsigned char* out);
    // The final result of an upgrade request (kind 62 radio image, 67
    // gateway), queued for the servers.
    int ReportUpgrade(int kind, bool ok);

    // --- tag downlink data (0x62) and MAC commands (0x63): a frame for one
    // module, queued at once or held in the node lists for its moment
    static int HandleTagData(CConfigProtocol& protocol, SFramedRequest& request);
    static int HandleMacCommand(CConfigProtocol& protocol, SFramedRequest& request);
    // The synchronised clock the downlink handling reads (null: CSyncTimer's).
    using Clock = uint64_t (*)();
    static void SetDownlinkClock(Clock clock);

    // --- copies for the owner
    int GetLanIp(unsigned char* out) const;
    std::string GetLanIpText() const;
    std::string GetMacText() const;
    // Hardware version byte 1 with the high nibble 6.
    bool IsVelkV2() const;
    // The hardware version, old form (2 bytes).
    int GetHwVersion(unsigned char* out) const;

    // Judges the master module's reply to a frame the gateway sent it: 0
    // when it confirms the frame, -1 otherwise. A confirmed parameter write
    // sets the written value pending in the store, a confirmed save (FF FF)
    // makes the module's values active, a status reply goes to the servers,
    // a cancelled tag download is acknowledged. requestLength: the frame's
    // length when the caller knows it (a write too short for its value is
    // refused).
    int HandleKyvLoraAck1(const char* request, const char* reply, int length, int requestLength = -1);
    // The same for the slave module (its own module tests, slave settings,
    // its run message on the pass-through send queue).
    int HandleKyvLoraAck1Through(const char* request, const char* reply, int length, int requestLength = -1);

    // --- wireless parameter requests: one record of parameter writes and
    // the save. The classic and new forms take the whole packet and address
    // the master; 0 when the record was queued, -1 (nothing queued) for a
    // packet that does not hold what it flags.
    int UnpackageKyvLoraWirelessParas(const char* packet, const int& length);
    int UnpackageKyvLoraWirelessParasV53(const char* packet, const int& length);
    int UnpackageKyvLoraOrvaKimbleWirelessParasV01(const char* packet, const int& length);
    // The framed form (payload after the version byte): one record per node
    // group for its module. -1 under 30 bytes, or at a group that does not
    // fit (the groups before it stay queued).
    int UnpackageKyvLoraWirelessParasThrough(const char* payload, const int& length);

    // --- framed setting requests (payload after the version byte): 0 when
    // done, -1 with nothing changed or queued when the payload does not
    // hold what it names. Records for a slave that is not served are not
    // queued: their failed result goes to the servers at once.
    int UnpackageKyvLoraSendDestination(const char* payload, const int& length);
    int UnpackageKyvSendLocalAndCloudDestination(const char* payload, const int& length);
    int UnpackageKyvLoraWorkModeThrough(const char* payload, const int& length);
    int UnpackageKyvLoraUnifiedCommandAPTransmitThrough(const char* payload, const int& length);
    int UnpackageBaseStationStatusThrough(const char* payload, const int& length);
    int UnpackageSelfCheckIntervalThrough(const char* payload, const int& length);
    int UnpackageConfigOpenOrClose2640ModeThrough(const char* payload, const int& length);
    int UnpackageAutoOrNormalModeThrough(const char* payload, const int& length);
    int UnpackagePowerModeThrough(const char* payload, const int& length);
    int UnpackageNetWorkModeThrough(const char* payload, const int& length);

    // --- results of module commands for the servers
    // A tag command's 5-byte acknowledgement record (id, flag, value, 0,
    // sum) with its 6-byte identifier: the (negative) acknowledgement of the
    // classic or new form on the send queue. 0, or -1 with nothing queued.
    int HandleKyvLoraAck(const unsigned char* record, int length, const unsigned char* identifier);
    int HandleKyvLoraAckThrough(const unsigned char* record, int length, const unsigned char* identifier);
    // The outcome of a master (slave) record by its kind, in the form of the
    // send-protocol version in use; -1 for a kind without a result.
    int HandleKyvLoraAck2(int kind, bool ok);
    int HandleKyvLoraAck2Through(int kind, bool ok);
    // The result carrying module data: kind 59 (data: the command frame that
    // ran) or 68 (data: the tag report); queued from send-protocol 21.
    int HandleKyvLoraAck3(int kind, const unsigned char* data, int length, unsigned char module, bool flag);
    // A record no module will run (refused, or dropped from a full queue):
    // the failed result its kind has, nothing for kinds without one.
    int FailRecord(unsigned char module, int kind);
    // Whether a record for that module may be queued: false, after one WARN
    // line and the record's failed result, for a slave module that is not
    // served (the serial thread would never run it). Every record for a
    // module passes here before it is queued.
    bool MayQueue(bool slave, int kind);

private:
    struct Identity
    {
        unsigned char mac[6];
        unsigned char hw[2];
        unsigned char sw[4];
        unsigned char hwNew[3];
        unsigned char swNew[6];
        unsigned char lanIp[4];
        unsigned char heartbeat;
    };
    Identity Snapshot() const;
    // The head by one snapshot of the identity (its MAC form and MAC).
    int WriteThroughHeadFor(const Identity& identity, unsigned char* out, Counter counter, unsigned char control,
                            unsigned char code, unsigned char direction);
    static bool MacFormOf(const unsigned char* swNew);
    // Read the store's versions (never under m_mutex), then adopt them.
    void ReloadOldVersions();
    void ReloadNewVersions();
    int BuildAck(unsigned char code, int kind, char* out, int& len);
    // A module's status reply (88 6D) as the servers' frame of the packet
    // form in use, queued; -1 for a bad sum or a reply no form holds.
    int ForwardStatus(unsigned char module, bool longForm, const unsigned char* reply, int length);
    int CancelDownloadReply(unsigned char module, const unsigned char* request, int requestLength,
                            const unsigned char* reply);
    int ModuleReply(unsigned char module, const char* request, const char* reply, int length, int requestLength);
    // Queues one frame as a record of that kind for the master (first list)
    // or the slave (second list) and logs it after the text: 0, or -1 when
    // MayQueue refused it.
    int QueueModuleRecord(int kind, bool slave, const unsigned char* frame, int length, const char* text,
                          int loggedLength);
    // Pushes each record MayQueue lets through.
    void QueueRecords(std::vector<CModuleRecord>& records);
    // The records of a module entry request, queued as QueueRecords does.
    int QueueEntries(module_requests::EEntryRequest request, const module_requests::SEntryTexts& texts,
                     const char* payload, int length);
    int TagCommandAck(const unsigned char* record, int length, const unsigned char* identifier);
    // Builds and queues a record's result (no socket reset).
    int QueueRecordResult(unsigned char module, int kind, bool ok);
    int RecordResult(unsigned char module, int kind, bool ok);
    // The module API's report sockets aimed at the active destinations.
    static void ResetModuleSockets(bool through);
    // A copy of the frame on the send queue, or the pass-through one.
    static void QueueForServers(const void* frame, int length, bool through);

    std::atomic<uint64_t> m_uplink_sequence{0};
    unsigned char m_mac[6];
    std::string m_mac_text;
    unsigned char m_hw_version[2];
    unsigned char m_sw_version[4];
    unsigned char m_hw_version_new[3];
    unsigned char m_sw_version_new[6];
    unsigned char m_lan_ip[4];
    std::string m_lan_ip_text;
    unsigned char m_heartbeat_seconds;
    // Guards the identity and version copies above.
    mutable CMutex m_mutex;
    std::atomic<uint64_t> m_heart_sequence{0};
    // The send-protocol versions the outer and the inner server announced in
    // their finish-link answers (-1: not yet, set at first use).
    std::atomic<int> m_outer_send_version{-1};
    std::atomic<int> m_inner_send_version{-1};
    // The status report of a classic radio request, by module family and
    // version; its layouts: 1 V2, 2 V3, 3 V3_1, 4 wearable, 5 gate.
    int ClassicStatusReport(char* out, int& outlen);
    int BuildClassicStatus(int layout, char* out, int& outlen);
    // The instance's own TCP client (ignores SIGPIPE for the process).
    CSocketTcp m_socketTcp;
};

#endif
