#ifndef KYV_NET_NET_PROTOCOL15_1_43_H
#define KYV_NET_NET_PROTOCOL15_1_43_H

#include "net/net_protocol/netprotocol15.1/tag_downlink.h"
#include "net/net_protocol/net_protocol_base.h"
#include "util/mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CZibInfo;
class CParameterKyvLora;

// Server protocol 15.1.43: builds, numbers, encrypts and queues the packets
// of the MQTT stack, and decrypts and dispatches the packets received.
//
// Packet: 19 18, encryption byte, 32-bit length of what follows byte 8,
// 49 28, 64-bit sequence number, flags, 0, [long header: MAC, connection id],
// code, kind, version, payload. Received packets are read in the long layout.
class NetProtocol15_1_43 : public NetProtocolBase
{
public:
    // Byte positions and sizes of the packet.
    static constexpr size_t kHeaderStart = 9;
    static constexpr size_t kEncryptionOffset = 2;
    static constexpr size_t kSequenceOffset = 9;
    static constexpr size_t kFlagsOffset = 17;
    static constexpr size_t kMacOffset = 19;
    static constexpr size_t kConnectionIdOffset = 25;
    static constexpr size_t kShortHeaderSize = 19;
    static constexpr size_t kLongHeaderSize = 27;
    static constexpr size_t kReceivedCodeOffset = 27;
    static constexpr size_t kReceivedKindOffset = 28;
    static constexpr size_t kReceivedVersionOffset = 29;
    static constexpr size_t kReceivedPayloadOffset = 30;
    // The received-packet working copy; no received packet is longer.
    static constexpr size_t kWorkingCopySize = 1024;
    static constexpr size_t kAesBlock = 16;

    static constexpr unsigned char kMark0 = 0x19;
    static constexpr unsigned char kMark1 = 0x18;
    static constexpr unsigned char kProtocolMark0 = 0x49;
    static constexpr unsigned char kProtocolMark1 = 0x28;

    // Packet codes.
    static constexpr unsigned char kCodeDataReport = 0x01;
    static constexpr unsigned char kCodeRadioFile = 0x05;
    static constexpr unsigned char kCodeGatewayFile = 0x06;
    static constexpr unsigned char kCodeKeyRequest = 0x02;
    static constexpr unsigned char kCodeHeartbeat = 0x03;
    static constexpr unsigned char kCodeRunningMessage = 0x04;
    static constexpr unsigned char kCodeStatusQuery = 0x51;
    static constexpr unsigned char kCodeServerConfig = 0x52;
    static constexpr unsigned char kCodeWireless = 0x53;
    static constexpr unsigned char kCodeWorkingMode = 0x54;
    static constexpr unsigned char kCodeTerminal = 0x55;
    static constexpr unsigned char kCodeStatus = 0x56;
    static constexpr unsigned char kCodeSelfCheck = 0x57;
    static constexpr unsigned char kCodeUpgrade2640 = 0x60;
    static constexpr unsigned char kCodePower = 0x61;
    static constexpr unsigned char kCodeMac = 0x63;
    static constexpr unsigned char kCodeTurnOffWireless = 0x58;
    static constexpr unsigned char kCodeAutoOrNormal = 0x59;
    static constexpr unsigned char kCodeNetwork = 0x64;
    static constexpr unsigned char kCodeReboot = 0x65;
    static constexpr unsigned char kCodeUpgradeAp = 0x66;
    static constexpr unsigned char kCodeEncryptionSwitch = 0x67;
    static constexpr unsigned char kCodeHeartbeatAddress = 0x69;
    static constexpr unsigned char kCodeSelectProtocol = 0x70;

    static constexpr unsigned char kFlagsRequestShort = 0x40;
    static constexpr unsigned char kFlagsRequestLong = 0x60;
    static constexpr unsigned char kFlagsReplyShort = 0x80;
    static constexpr unsigned char kFlagsReplyLong = 0xA0;

    static constexpr unsigned char kKindRequest = 0;
    static constexpr unsigned char kKindReply = 1;
    static constexpr unsigned char kKindAsync = 2;
    static constexpr unsigned char kVersion = 1;

    // Encryption byte of the key hand-over: the default key.
    static constexpr unsigned char kEncryptionKeyHandOver = 1;
    static constexpr char kSlotSession = 4;
    static constexpr char kSlotDefault = static_cast<char>(255);

    // The 23 sequence counters, each serving one family of packets.
    enum SequenceCounter
    {
        kSeqDataReport,
        kSeqReply51,
        kSeqReply52,
        kSeq53,
        kSeq54,
        kSeq55,
        kSeqReply58,
        kSeq56,
        kSeq57,
        kSeqReply59,
        kSeq60,
        kSeqReply66,
        kSeq61,
        kSeq64,
        kSeq65And70,
        kSeqReply67,
        kSeqReply69,
        kSeqKeyRequest,
        kSeqHeartbeat,
        kSeqRequest5,
        kSeqRequest6AndAck66,
        kSeqRunningAndError,
        kSeq63,
        kSequenceCounters
    };

    static constexpr uint32_t kMaxTagRecords = 512;
    static constexpr size_t kRecordsPerReport = 5;
    static constexpr int kRebootAtUnansweredHeartbeats = 30;
    static constexpr int kChangeNetAtUnansweredHeartbeats = 3;

    NetProtocol15_1_43();
    ~NetProtocol15_1_43() override {}

    int packageSendData(char type, const char* data, int length, DeviceType module) override;
    int packageSendDataAck(char code, bool success, unsigned char module, char kind, const char* frame,
                           const char* reply) override;
    int packageSendDataAsyAck(char code, const char* frame, char status, char kind) override;
    int packageSendErrorData(char type, const char* data, int length, DeviceType module) override;
    int unpackageReceivedData(const char* data, int length) override;

    int CopyHeaderThrough(char* out);
    int getCodeSubCode(const char* packet, int* code, int* kind);

    // Gateway-initiated packets.
    int packageDataReporting();
    int packageDataReportingData(const std::vector<CZibInfo>& records);
    int packageRequestSecretKey();
    int packageHeartbeat();
    // frame: the module's run message as received (88 6D, length, ...,
    // on/off flag at 20, status at 51, time at 52..57, sum last).
    int packageRunningMessage(const char* frame, int length, DeviceType module);

    // The gateway's state a running message carries.
    struct RunningNetState
    {
        unsigned char netInUse = 0; // 0 Ethernet, 1 4G card 1, 2 4G card 2
        bool support4G = false;
        unsigned char simPresent = 0;
        unsigned char operatorCode = 0xFF;
        unsigned char rssi = 0;
        unsigned char networkMode = 0;
        std::string iccid; // at most 32 characters are sent
        uint32_t resetCount = 0;
        uint32_t restartFlag = 0;
        int flashSize = 0; // 1 8 MB, 2 32 MB, 0 otherwise
    };
    // Builds and queues the running message of a frame with that state and
    // records the frame's status byte for the acknowledgement.
    int BuildRunningMessage(const RunningNetState& state, const char* frame, int length, DeviceType module);

    // Asynchronous acknowledgements. Frame arguments are the module frames
    // the radio side worked with; their sizes are stated where they are used.
    int packageAsyAckWirelessConfig(bool success, unsigned char module);
    int packageAsyAckWorkingModeConfig(bool success, unsigned char module);
    int packageAsyAckStatusConfig(bool success, unsigned char module);
    int packageAsyAckSelfCheckIntervalConfig(bool success, unsigned char module);
    int packageAsyAckPowerConsumptionConfig(bool success, unsigned char module);
    int packageAsyAckNetworkCommunicationsConfig(bool success, unsigned char module);
    int packageAsyAckTerminalConfig(char kind, bool success, unsigned char module, const char* frame,
                                    const char* reply);
    int packageAsyAckUpgrade2640Config(bool success, unsigned char module, unsigned char textLength,
                                       const unsigned char* text);
    int packageAsyAckUpgradeApConfig(bool success, unsigned char module, unsigned char textLength,
                                     const unsigned char* text);
    int packageAsyAckSelectProtocolConfig(int result);
    int packageAsyAckTxDownLinkDatasMAC(const char* frame, char status, char kind);

    // Firmware upgrade commands (net_protocol15_1_43_upgrade.cpp): 0x60 the
    // radio modules' image, 0x66 the gateway's software, both fetched by
    // HTTP; acknowledgements 5 and 6 carry a file in the packet. Handlers
    // take the working copy; the 0x60/0x66 parsers the payload and its
    // length (-1 below 64 bytes).
    int unpackageUpgrade2640Config(const unsigned char* packet, size_t length);
    int unpackageUpgrade2640ConfigData(const unsigned char* payload, int n);
    int unpackageUpgradeApConfig(const unsigned char* packet, size_t length);
    int unpackageUpgradeApConfigData(const unsigned char* payload, int n);
    int unpackageAckDownLoad2640File(const unsigned char* packet, size_t length);
    int unpackageAckDownLoadApFile(const unsigned char* packet, size_t length);
    // 1 file not written, 2 a length past the packet, else 0.
    int unpackageAckDownLoad2640FileData(const unsigned char* packet, size_t length);
    int unpackageAckDownLoadApFileData(const unsigned char* packet, size_t length);
    int packageUpgrade2640Config(int result);
    // Also raises the boot-loader flag.
    int packageUpgradeApConfig();
    // The requests that would ask the server for the last command's file in
    // its acknowledgement 5 (radio image: the file name) or 6 (gateway
    // file: the package flag and the file name); each raises the
    // boot-loader flag. Nothing sends them. Always 0.
    int packageDownLoad2640();
    int packageDownLoadAp();

    // One failure of an upgrade: its step log line, its log line and the
    // reason text the acknowledgement carries (each may be absent).
    struct SUpgradeFailure
    {
        const char* step;
        const char* error;
        const unsigned char* reason;
        unsigned char reasonLength;
    };

    // Acknowledgements from the server. `packet` is the working copy: its
    // kWorkingCopySize bytes are readable, zero past `length`.
    int unpackageAckDataReporting(const unsigned char* packet, size_t length);
    int unpackageAckRequestSecretKey(const unsigned char* packet, size_t length);
    int unpackageAckHeartbeat(const unsigned char* packet, size_t length);
    int unpackageAckRunningMessages(const unsigned char* packet, size_t length);
    int unpackageAckRunningMessagesData(const unsigned char* packet, size_t& length);

    // Downlink traffic for tags (codes 0x62 and 0x63): frames for the radio
    // modules, queued at once or held in the node lists for their moment.
    int unpackageAckUpData(const unsigned char* packet, size_t length);
    int unpackageMacData(const unsigned char* packet, size_t length);
    int unpackageMacDataData(const unsigned char* packet, size_t length);

    // The ping slot of a MAC command (types 0, 1 and 5) on the synchronised
    // clock, before the beacon time offset; intervalMs must not be 0.
    using PingSlot = tag_downlink::PingSlot;
    static uint64_t PingSlotTime(const PingSlot& slot, uint64_t now, uint64_t intervalMs, bool* nextBeacon = nullptr);

    // A frame for one module's command queue, in a record of that kind.
    static void PushModuleFrame(const unsigned char* frame, size_t size, bool master, int kind,
                                const std::string& masterLog, const std::string& slaveLog);

    // Gateway configuration commands: the gateway's own settings
    // (net_protocol15_1_43_gateway_config.cpp). Handlers take the working
    // copy and the packet's length; parsers the payload (packet byte 30 on)
    // and its length, 0 or -1 when it is too short or not acceptable.
    int unpackageTurnOffWirelessConfig(const unsigned char* packet, size_t length);
    int unpackageAOrNModeConfig(const unsigned char* packet, size_t length);
    int unpackageNetworkCommunicationsConfig(const unsigned char* packet, size_t length);
    int unpackageRebootConfig(const unsigned char* packet, size_t length);
    int unpackageEncryptionSwitchConfig(const unsigned char* packet, size_t length);
    int unpackageHeartbeatAddressConfig(const unsigned char* packet, size_t length);
    int unpackageSelectProtocolConfig(const unsigned char* packet, size_t length);
    int unpackageTurnOffWirelessConfigData(const unsigned char* payload, const int& n);
    int unpackageAOrNModeConfigData(const unsigned char* payload, const int& n);
    int unpackageNetworkCommunicationsConfigData(const unsigned char* payload, const int& n);
    int unpackageHeartbeatAddressConfigData(const unsigned char* payload, int n);

    // Immediate replies (kind 1) of the gateway configuration commands. A
    // result of 0 or more sends the success pair 1 0, a negative one 0 0.
    int packageTurnOffWirelessConfig(int result);
    int packageAOrNModeConfig(int result);
    int packageNetworkCommunicationsConfig(int result);
    int packageRebootConfig();
    int packageEncryptionSwitchConfig();
    // Success: 1 and the request's payload (the addresses as stored);
    // failure: 0 0.
    int packageHeartbeatAddressConfigData(int result, const char* packet, int length);
    int packageAckSelectProtocolConfig(int result);

    // Status query (0x51) and server configuration (0x52): the status
    // record of the gateway and both modules, and the MQTT broker change
    // (net_protocol15_1_43_status.cpp).
    int unpackageStatusQuery(const unsigned char* packet, size_t length);
    int unpackageServerConfig(const unsigned char* packet, size_t length);
    int packageStatusQuery();
    int packageServerConfig(int result);
    static constexpr unsigned int kReachabilitySeconds = 15;
    static constexpr size_t kWhitelistSlots = 10;
    static constexpr size_t kWhitelistEntrySize = 23;

    // Configuration commands for the radio modules (0x53 to 0x57, 0x61;
    // net_protocol15_1_43_radio_config.cpp): each payload entry becomes one
    // CControlParas of ready module frames on the master's or the slave's
    // command queue. Parsers take the payload and its length and answer 0,
    // or -1 (nothing queued) when the payload is too short for what it names.
    int unpackageWirelessConfig(const unsigned char* packet, size_t length);
    int unpackageWorkingModeConfig(const unsigned char* packet, size_t length);
    int unpackageTerminalConfig(const unsigned char* packet, size_t length);
    int unpackageStatusConfig(const unsigned char* packet, size_t length);
    int unpackageSelfCheckIntervalConfig(const unsigned char* packet, size_t length);
    int unpackagePowerConsumptionConfig(const unsigned char* packet, size_t length);
    int unpackageWirelessConfigData(const unsigned char* payload, const int& n);
    int unpackageWorkingModeConfigData(const unsigned char* payload, const int& n);
    int unpackageTerminalConfigData(const unsigned char* payload, const int& n);
    int unpackageStatusConfigData(const unsigned char* payload, const int& n);
    int unpackageSelfCheckIntervalConfigData(const unsigned char* payload, const int& n);
    int unpackagePowerConsumptionConfigData(const unsigned char* payload, const int& n);

    // Immediate replies without payload; a negative result of the wireless
    // configuration sends nothing and answers -1.
    int packageWirelessConfig(int result);
    int packageWorkingModeConfig(int result);
    int packageTerminalConfig(int result);
    int packageStatusConfig(int result);
    int packageSelfCheckIntervalConfig(int result);
    int packagePowerConsumptionConfig(int result);

    // The module versions that shape module blocks and wireless items: the
    // AoA form (software byte 4 above 0 as a signed byte) instead of the GPS
    // intervals, and the extended items (hardware byte 1 at least 0x45).
    bool AoaForm() const { return static_cast<signed char>(m_softwareVersion[4]) > 0; }
    bool ExtendedItems() const { return static_cast<signed char>(m_hardwareVersion[1]) >= 0x45; }

    // The logs of one received-packet handler's common steps.
    struct HandlerLogs
    {
        const char* info;      // code and kind
        const char* kindError; // the kind
        const char* success;
    };
    // Common first steps of every handler: logs, then 2 for a kind other
    // than the expected one, 1 for a version above 1, 0 to go on.
    static int CheckKindAndVersion(const unsigned char* packet, unsigned char expectedKind, const HandlerLogs& logs);

    // The request pattern of the configuration commands: header checks, the
    // parser on the payload (packet byte 30 on), then the immediate reply
    // with the parser's result; 0, or the checks' 2 or 1.
    using PayloadParser = int (NetProtocol15_1_43::*)(const unsigned char* payload, const int& n);
    using ResultBuilder = int (NetProtocol15_1_43::*)(int result);
    int HandleRequest(const unsigned char* packet, size_t length, const HandlerLogs& logs, PayloadParser parser,
                      ResultBuilder reply);
    static int PayloadLength(size_t length);
    static const unsigned char* Payload(const unsigned char* packet);

    // A handler of one received code. The handlers of the server commands
    // are entered in the dispatch table (net_protocol15_1_43_receive.cpp)
    // as they are built; a code without one is ignored.
    using Handler = int (NetProtocol15_1_43::*)(const unsigned char* packet, size_t length);

    int netConnectFlag() const { return m_netConnectFlag.load(); }
    uint64_t sequence(SequenceCounter counter) const { return m_sequences[counter].load(); }
    bool longHeader() const { return m_longHeader; }

    // 1 once a running message acknowledgement has set the system clock.
    static int timeFlag() { return s_setTimeFlag.load(); }

private:
    // One outgoing packet while it is built: bounded appends on a buffer
    // that keeps room for the padding the encryption adds.
    class PacketBuilder
    {
    public:
        void Put(unsigned char byte) { m_bytes.push_back(byte); }
        void Put(const unsigned char* bytes, size_t count) { m_bytes.insert(m_bytes.end(), bytes, bytes + count); }
        void PutU16(uint16_t value);
        void PutU64(uint64_t value);
        std::vector<unsigned char>& Bytes() { return m_bytes; }
        size_t Size() const { return m_bytes.size(); }

    private:
        std::vector<unsigned char> m_bytes;
    };

    // Header through version: counter advanced (or only read), flags for a
    // request or a reply, the connection id in a long header.
    // alwaysLong: the long header whatever the software version says.
    void BeginPacket(PacketBuilder& packet, SequenceCounter counter, bool reply, unsigned char code,
                     unsigned char kind, uint16_t connectionId = 0, bool advance = true, bool alwaysLong = false);
    // Encrypts with the slot and queues the packet under the queue code.
    int FinishPacket(PacketBuilder& packet, unsigned char queueCode, char slot);
    // Acknowledgement of a command: module, result, 0.
    int ModuleResultAck(SequenceCounter counter, unsigned char code, bool success, unsigned char module);
    // Immediate reply: header of the counter, the code, kind 1, the payload.
    int CommandReply(SequenceCounter counter, unsigned char code, const unsigned char* payload, size_t size);
    // Immediate reply with the success pair and the result's log line.
    int ResultReply(SequenceCounter counter, unsigned char code, int result, const char* errorLog, const char* okLog);
    // Upgrade results: [module,] result, [0,] text length, text.
    int UpgradeAck(SequenceCounter counter, unsigned char code, bool withModule, bool success, unsigned char module,
                   unsigned char textLength, const unsigned char* text);
    static int ReadRunningNetState(RunningNetState& state);
    // Upgrade steps: the failure report (step line, log, acknowledgement,
    // flag cleared), the file identity and server of a command (its file
    // length returned), the checks and hand-over of a file on the board.
    void FailUpgrade(unsigned char code, const SUpgradeFailure& failure);
    void TakeFileIdentity(const unsigned char* payload, size_t nameOffset, size_t md5Offset);
    static uint32_t TakeServer(const unsigned char* payload, size_t lengthOffset, size_t hostOffset,
                               size_t portOffset);
    bool CheckAndQueueRadioImage();
    bool CheckAndInstallGateway();
    int WriteCarriedFile(unsigned char code, const unsigned char* packet, size_t length, const char* local);
    // One module block of the status record (module 0 master, 1 slave).
    void PutModuleBlock(PacketBuilder& packet, const CParameterKyvLora& set, unsigned char module) const;
    // Brings the module's values in the store up to date before a status reply.
    static void RefreshModule(unsigned char module);
    static int StoreModuleOnOffFlag(DeviceType module, char flag);
    void PushTimeRecord(const unsigned char* record, size_t size, bool master);

    bool m_longHeader;
    unsigned char m_codeOffset = kReceivedCodeOffset;
    std::atomic<uint64_t> m_sequences[kSequenceCounters];
    uint32_t m_maxTagRecords = kMaxTagRecords;
    char m_fileName[33] = {};
    char m_fileMd5[33] = {};
    unsigned char m_packageFlag = 0;
    // Taken only by the download handlers.
    CMutex m_downloadMutex;
    // Heartbeats sent since the last heartbeat acknowledgement.
    std::atomic<int> m_netConnectFlag{0};

    // Set once the system clock has followed the server time.
    static std::atomic<int> s_setTimeFlag;
};

#endif
