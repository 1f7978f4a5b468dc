#ifndef KYV_SIM_MODULE_MODULE_SIM_H
#define KYV_SIM_MODULE_MODULE_SIM_H

// A simulated radio module on a pseudo terminal. The simulator owns the
// master side; the slave side is linked at the path the gateway opens (for a
// test, $KYV_BOARD_ROOT/dev/ttyS1 or ttyS2). It frames the requests it reads
// by its own command table (written from the module's wire description, not
// from the gateway's link code), answers them from a module state, records
// every request and reply, and can be told to delay, split, corrupt or
// withhold replies.
//
// Extension: AddHandler() adds a request kind keyed by its leading bytes; the
// longest matching prefix answers, later handlers win ties, and Expect()
// settles requests whose bytes fit several kinds (90 01 91 is both a ping-slot
// write and the wearable poll).
//
// Two modules: one simulator per module, each on its own pseudo terminal
// (ttyS1 for the master, ttyS2 for the slave). The slave module's role
// frames what the gateway sends it differently: its time record 67 A5 is 14
// bytes, a 9C register write is followed by two zero bytes, and it has no
// UWB poll (99 75).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kyvsim {

using Bytes = std::vector<uint8_t>;

enum class EModuleRole
{
    Master,
    Slave,
};

// The module as its replies show it.
struct SModuleState
{
    // Version reply form: 6 (3 version bytes), 9 (6 bytes) or 8 (UWB module).
    int versionForm = 6;
    Bytes version{0x41, 0x53, 0x05};
    // Register values by write code; class-indexed ones (0x60, 0x7C) by code
    // and class.
    std::map<uint8_t, Bytes> registers;
    std::map<std::pair<uint8_t, uint8_t>, Bytes> classRegisters;
    std::map<uint8_t, Bytes> savedRegisters;
    int saveCount = 0;
    // Register writes (0xFF: the save) the module refuses: answered 55 00,
    // nothing kept.
    std::set<uint8_t> refusedWrites;
    // Answers for the next writes of a register (0xFF: the save), in order;
    // a write answered from here keeps the old value. Once they run out the
    // module takes the value and answers 55 55.
    std::map<uint8_t, std::deque<Bytes>> writeAnswers;
    std::vector<Bytes> whitelistWrites;
    // Waiting reports: tag data types (0, 1, 3) for 88 50 polls; for 88 70
    // polls the frame bodies (control byte on, the sum left out: the
    // simulator frames and sums them) and the type byte of those frames;
    // payloads for the wearable poll and the UWB poll.
    std::deque<uint8_t> tagReports;
    std::deque<Bytes> newTagReports;
    uint8_t newTagType = 0;
    std::deque<Bytes> wearableReports;
    std::deque<Bytes> uwbReports;
    // Gate report: scan mode, trigger and beacon record counts.
    uint8_t gateMode = 0;
    uint8_t gateTriggers = 0;
    uint8_t gateBeacons = 0;
    bool qelReport = false;
    uint8_t scanEntries = 2;

    // v0 v1 v2 as the module's short version.
    Bytes ShortVersion() const;
    // The next scripted or refused answer to a write of `code`, if one is
    // due (taken from writeAnswers).
    bool TakeWriteAnswer(uint8_t code, Bytes& answer);
    // What a read of each readable register answers now, set or power-on:
    // by write code and 0xFF, class registers by code and class 0 to 2.
    static constexpr uint8_t kNoClass = 0xFF;
    std::map<std::pair<uint8_t, uint8_t>, Bytes> Parameters() const;
};

struct SReplyFault
{
    int delayMs = 0;
    // Sizes of the first pieces; what is left follows as one more piece.
    std::vector<size_t> split;
    int gapMs = 0;
    // When set, called before each piece that carries bytes is written (its
    // index, and how many such pieces the reply has), the first included, in
    // place of the gaps: a test holds each piece until the link looks.
    std::function<void(size_t piece, size_t pieces)> beforePiece;
    int corruptIndex = -1;
    uint8_t corruptXor = 0xFF;
    bool withhold = false;
    Bytes trailing; // sent after the reply
};

struct SRequestRecord
{
    Bytes bytes;
    std::string handler; // empty when no handler knew the bytes
    bool sumOk = false;
    Bytes reply;         // as sent, empty when none
    // More request bytes were already waiting when the reply went out: two
    // requests were on the line at once.
    bool overlapped = false;
    // From the request framed to the reply written, in µs (-1: no reply).
    int64_t replyDelayUs = -1;
};

struct SHandler
{
    std::string name;
    Bytes prefix;
    // Wire length of the request once these bytes are in; 0 while unknown.
    std::function<size_t(const Bytes& seen)> length;
    // The reply, empty for none. Runs under the simulator's lock.
    std::function<Bytes(SModuleState& state, const Bytes& request)> reply;
    // Requests of two code bytes carry no sum.
    bool hasSum = true;
    // Zero bytes that follow the request on the wire and belong to it: the
    // record keeps them, the sum check and the reply do not see them.
    size_t padding = 0;
};

class CModuleSim
{
public:
    explicit CModuleSim(const std::string& linkPath, EModuleRole role = EModuleRole::Master);
    ~CModuleSim();
    CModuleSim(const CModuleSim&) = delete;
    CModuleSim& operator=(const CModuleSim&) = delete;

    bool Ok() const { return m_master >= 0; }
    EModuleRole Role() const { return m_role; }
    const std::string& SlaveName() const { return m_slaveName; }

    void AddHandler(SHandler handler);
    // Prefer this handler when several fit; "" for the longest prefix.
    void Expect(const std::string& handlerName);
    // Applies to the next `count` replies (-1: every reply until changed).
    void SetFault(const SReplyFault& fault, int count = 1);
    // The next request gets exactly these bytes, whatever it is.
    void ScriptReply(const Bytes& reply);
    // Bytes sent now, unasked (stale input for the next exchange).
    void SendRaw(const Bytes& bytes);

    // A second program on the module's line (its ROM boot loader): every
    // chunk read goes to the tap first; when the tap takes it (returns true)
    // the request framing never sees it, and `answer` goes out in one write.
    // An empty tap gives the line back. Defined in module_line_tap.cpp.
    using LineTap = std::function<bool(const Bytes& input, Bytes& answer)>;
    void SetLineTap(LineTap tap);

    // Runs fn on the module state under the lock.
    void WithState(const std::function<void(SModuleState&)>& fn);
    // A newly flashed firmware: the registers back to their power-on values
    // (the saved copy too) and what each extension keeps of its own
    // (OnFreshFirmware) forgotten. The record of what the gateway sent, the
    // scripted answers and the version stay.
    void FreshFirmware();
    void OnFreshFirmware(std::function<void(SModuleState&)> forget);
    std::vector<SRequestRecord> Requests() const;
    // The records so far, leaving none (a long-running simulator's reader).
    std::vector<SRequestRecord> TakeRequests();
    // The same, less a record whose reply is still going out and those
    // after it (they come with the next call, their reply delays known).
    std::vector<SRequestRecord> TakeAnsweredRequests();
    void ClearRequests();
    // Records made so far, those taken or cleared included: the number the
    // next record gets.
    size_t RecordCount() const;
    // Waits until `count` requests are recorded; false on time-out.
    bool WaitForRequests(size_t count, int timeoutMs) const;

    // Handler names of the built-in table.
    static std::string RegisterWriteName(uint8_t code);
    static std::string RegisterReadName(uint8_t code);
    static std::string CommandName(uint16_t code);

private:
    void AddBuiltInHandlers();
    void AdaptToSlave();
    SHandler* FindHandler(const std::string& name);
    void Loop();
    // Frames and answers what is pending; idle: no more bytes are coming.
    void Process(bool idle);
    void Answer(const SHandler& handler, const Bytes& request);
    void Send(const Bytes& reply, const SReplyFault& fault);
    // Request bytes waiting, read or not yet read. Called under the lock.
    bool InputWaiting() const;
    // True when the tap took the bytes.
    bool TapLine(const uint8_t* bytes, size_t count);

    EModuleRole m_role;
    int m_master = -1;
    int m_slaveHold = -1;
    int m_wake[2] = {-1, -1};
    std::string m_linkPath;
    std::string m_slaveName;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    bool m_stop = false;
    SModuleState m_state;
    std::vector<std::function<void(SModuleState&)>> m_forgetters;
    std::vector<SHandler> m_handlers;
    std::string m_expected;
    std::deque<Bytes> m_scripted;
    SReplyFault m_fault;
    int m_faultCount = 0;
    Bytes m_pending;
    std::vector<SRequestRecord> m_requests;
    // Records taken or cleared so far: a record's number stays valid.
    size_t m_dropped = 0;
    // Number of the record whose reply is going out (none: SIZE_MAX).
    size_t m_answering = SIZE_MAX;
    // Held while the tap runs, so a tap removed is never called again.
    std::mutex m_tapMutex;
    LineTap m_lineTap;
};

uint8_t Sum8(const Bytes& bytes, size_t count);

// The requests as their first two bytes in hex ("6746 6666 4747"), a run
// of one request (a list read's slots, retries) shown once.
std::string RequestCodes(const std::vector<SRequestRecord>& records);

} // namespace kyvsim

#endif
