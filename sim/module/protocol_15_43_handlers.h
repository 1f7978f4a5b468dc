#ifndef KYV_SIM_MODULE_PROTOCOL_15_43_HANDLERS_H
#define KYV_SIM_MODULE_PROTOCOL_15_43_HANDLERS_H

// The module commands of radio protocol 15.43 that the gateway's mode-1
// engine reads at initialisation, answered from a state of their own: the
// beacon white list (66 66), the UUID list (66 54), the instruction list
// (66 56), the network access flag (67 47), the logout (67 48) and the device
// role (67 A0), and the frames of the server's records: tag commands
// (66 6C), downlink data (67 A1), MAC commands (67 A2), the server time
// (67 A3), the master time request (67 A4) and the slave time (67 A5); and
// the run message (66 6D) with the module's clock. Written from the module's
// wire description. The parameter registers stay with the built-in table
// (SModuleState::registers, refusedWrites, writeAnswers).
//
// Install on a simulator with CProtocol1543Module; its handlers replace the
// built-in ones of the same prefix (later handlers win ties). A fresh
// firmware (CModuleSim::FreshFirmware) empties the white list and the UUIDs.

#include "module/module_sim.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kyvsim {

struct SProtocol1543State
{
    static constexpr size_t kWhitelistSlots = 10;
    static constexpr size_t kWhitelistEntry = 23;
    static constexpr size_t kUuidSlots = 15;
    static constexpr size_t kUuidBytes = 16;

    // Slot i answers p = 1 and its entry when set, p = 0 when empty.
    // A white-list write (64, slot, 22 entry bytes, flag, sum) keeps its 24
    // bytes as the slot's record (the flag takes the entry's last byte) or,
    // with flag 0, empties the slot; a first byte past the slots changes
    // nothing. Either way it is answered 55 55 and kept in whitelistWrites.
    std::array<std::optional<Bytes>, kWhitelistSlots> whitelist;
    // A slot's 24-byte record as the module holds it (slot number, then the
    // 23-byte entry); when set, slot i answers 88 56 01, the record and its
    // sum, whatever `whitelist` holds.
    std::array<std::optional<Bytes>, kWhitelistSlots> whitelistRecords;
    std::array<std::optional<Bytes>, kUuidSlots> uuids;
    // Instruction list: tag commands held and still to be sent.
    uint8_t commandCount = 0;
    uint8_t restCommandCount = 0;
    // Facts the device-role reply carries.
    uint8_t kyvType = 1;
    uint8_t backupBattery = 0;
    uint8_t channelNumber = 2;
    uint8_t support4G = 0;

    // Run message: 88 6D, its length, data, the sum; `runLength` bytes in
    // all. Frame byte 20 is the access flag, byte 51 the status, bytes 52 to
    // 57 the module time (ms since the epoch, where they fit before the sum).
    size_t runLength = 64;
    uint8_t runAccessFlag = 1;
    uint8_t runStatus = 0;
    // The module's clock runs: unset, the run message carries the wall clock
    // (the time QueueTagReport stamps reports with), so the gateway's clock,
    // which follows both, stays on one timeline; a test fixes it here.
    std::optional<uint64_t> moduleTime;
    // The data byte at frame index i (3 to the sum) unless named above.
    static uint8_t RunFiller(size_t i) { return static_cast<uint8_t>(0xA0 ^ i); }
    // The frame the module answers now.
    Bytes RunMessage() const;

    // What the gateway told the module, in arrival order.
    std::vector<uint8_t> accessFlags;
    int logouts = 0;
    std::vector<uint8_t> roles;       // 0xAA master, 0xAB slave
    std::vector<uint64_t> roleTimes;  // the 48-bit time of each role request

    // Record frames: what the module answers...
    uint8_t tagCommandStatus = 0; // 88 6C s x: 1 or 2 a cancelled download
    uint8_t tagCommandByte = 0;
    uint8_t macStatus = 0;        // 89 A2 s
    Bytes timeHead{0, 0, 0};      // 67 A4 reply bytes 2 to 4
    uint64_t moduleTimeMs = 0;    // 67 A4 reply bytes 5 to 10
    // ...and the whole frames it was sent, in arrival order.
    std::vector<Bytes> tagCommands;
    std::vector<Bytes> downlinks;
    std::vector<Bytes> macCommands;
    std::vector<Bytes> serverTimes;
    std::vector<Bytes> slaveTimes;
};

class CProtocol1543Module
{
public:
    explicit CProtocol1543Module(CModuleSim& sim);

    // Runs fn on the 15.43 state and the module state under the simulator's lock.
    void With(const std::function<void(SProtocol1543State&, SModuleState&)>& fn);

    // Handler names, as the simulator records them.
    static constexpr const char* kWhitelist = "15.43 beacon white list";
    static constexpr const char* kWhitelistWrite = "15.43 beacon white list write";
    static constexpr const char* kUuid = "15.43 uuid list";
    static constexpr const char* kInstructionList = "15.43 instruction list";
    static constexpr const char* kAccessFlag = "15.43 access flag";
    static constexpr const char* kLogout = "15.43 logout";
    static constexpr const char* kDeviceRole = "15.43 device role";
    static constexpr const char* kTagCommand = "15.43 tag command";
    static constexpr const char* kDownlink = "15.43 downlink data";
    static constexpr const char* kMacCommand = "15.43 mac command";
    static constexpr const char* kServerTime = "15.43 server time";
    static constexpr const char* kMasterTime = "15.43 master time";
    static constexpr const char* kSlaveTime = "15.43 slave time";
    static constexpr const char* kRunMessage = "15.43 run message";

private:
    CModuleSim& m_sim;
    std::shared_ptr<SProtocol1543State> m_state;
};

} // namespace kyvsim

#endif
