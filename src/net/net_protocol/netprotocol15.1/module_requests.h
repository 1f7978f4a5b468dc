#ifndef KYV_NET_NET_PROTOCOL_MODULE_REQUESTS_H
#define KYV_NET_NET_PROTOCOL_MODULE_REQUESTS_H

// The server requests that both stacks turn into radio module records, with
// the same bytes: wireless parameters (0x53), work mode (0x54), terminal
// commands (0x55), base station status (0x56), self-check interval (0x57)
// and power (0x61). A parser fills a list of records in payload order and
// pushes nothing: the caller decides what is queued (the MQTT stack queues
// nothing of a payload that does not hold what it names; the configurator
// stack keeps the wireless groups before the one that does not fit, and
// drops records for a slave it does not serve).
//
// Every count and length is checked against the payload before it is read.
#include "net/net_protocol/netprotocol15.1/module_frames.h"

#include <cstddef>
#include <vector>

namespace module_requests {

constexpr size_t kWhitelistSlots = 10;
// A white-list entry as a module slot holds it: the slot byte and 22 bytes.
constexpr size_t kWhitelistEntrySize = 23;
constexpr unsigned char kWhitelistCommand = 0x64;

// FF 64, slot, the 22 entry bytes, enable flag 1, sum.
module_frames::Frame WhitelistSet(unsigned char slot, const unsigned char* entryBytes);
// FF 64, slot, 22 zero bytes, flag 0, sum (0x64 + slot).
module_frames::Frame WhitelistClear(unsigned char slot);

// How a stack writes and logs the records of one request.
struct STexts
{
    const char* master;       // frame line prefix, master records
    const char* slave;        // the same for slave records
    CModuleRecord::Log masterLog;
    CModuleRecord::Log slaveLog;
};

// Wireless parameters: a count byte, then node groups (device node number
// 0 master, 1 slave, a byte not read, a 24-bit flag word, the values). A
// group with a zero flag word builds no record.
struct SWirelessForm
{
    bool aoa;      // one byte carries the AoA interval and the protocol version
    bool extended; // the modules with the four LC settings
    STexts texts;
    // Lines around each group, by module (0 master, 1 slave); null for none.
    const char* startLine[2];
    const char* endLine[2];
};
constexpr int kWirelessMinimum = 30;
// 0 when the payload held every group it names (a device node number above 1
// ends the list, its line printed once per group left); -1 under 30 bytes,
// or at a group that runs past the payload or names 128 or more white-list
// entries: `records` then holds the groups before it.
int WirelessGroups(const unsigned char* payload, int n, const SWirelessForm& form, std::vector<CModuleRecord>& records);

// Module entries: a count byte, then per entry the module (0 master, other
// values the slave), a byte not read and the values.
enum class EEntryRequest
{
    WorkMode,      // mode: 2 cancels the service (67 48 01), others activate it (67 47 m)
    StationStatus, // FF 78 v, save
    SelfCheck,     // FF 7A h l, save
    Power,         // FF 92 a, FF 94 b, FF 84 c, save
};
struct SEntryTexts
{
    STexts texts;
    // Work mode 2: its own lines (cancel.master null: those of `texts`).
    STexts cancel;
};
// One record per entry; -1 (no record) under the request's minimum or when
// the entries named do not fit the payload.
int Entries(EEntryRequest request, const unsigned char* payload, int n, const SEntryTexts& texts,
            std::vector<CModuleRecord>& records);

// Terminal commands: a count of module entries; each entry: module, a byte
// not read, the two frame head bytes (the first entry's serve every frame),
// a command count, the commands (4 identifier bytes, one byte, a data length
// L of 0 to 127, L data bytes, 4 trailing bytes). One frame per command:
// head, identifier, the byte, data, trailer (L + 11 bytes).
struct STerminalForm
{
    STexts texts;
    bool keepEmpty; // an entry without commands still gives its (empty) record
};
constexpr int kTerminalMinimum = 14;
// -1 (no record) under 14 bytes or when an entry or command runs past the
// payload or names a negative data length.
int TerminalCommands(const unsigned char* payload, int n, const STerminalForm& form, std::vector<CModuleRecord>& records);

} // namespace module_requests

#endif
