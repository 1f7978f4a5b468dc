#ifndef KYV_COMMUNICATION_2640_PROTOCOL_MODULE_COMMANDS_H
#define KYV_COMMUNICATION_2640_PROTOCOL_MODULE_COMMANDS_H

// The module commands both mode-1 engines send besides the parameter reads:
// the network access and logout flags, the instruction list, the device
// role, and the white-list and UUID-list slot reads. The exchanges, checks
// and stores are the same in both; each engine brings its operation names
// and log texts.
#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace module_commands {

// How an exchange is logged: a request line and a reply line, or (reply
// null) one line holding both.
struct SExchangeTexts
{
    const char* request;
    const char* reply;
};

void LogExchange(const char* source, const char* name, const SExchangeTexts& texts, const unsigned char* request, int requestLength,
                 const unsigned char* reply, int result, int replySize);

// 0 for the whole 3-byte reply 89 h1 and its sum, else -1: a flag counts
// only when the module said it took it.
int CheckFlagReply(const unsigned char* reply, int length, unsigned char h1);
constexpr unsigned char kAccessReply = 0x54;
constexpr unsigned char kLogoutReply = 0x55;

struct SFlagTexts
{
    SExchangeTexts exchange;
    const char* failure;
    const char* success;
};

// 67 47 v s: the access flag v, stored (set, then confirm) when taken.
int SetAccessFlag(const char* source, const char* name, const SFlagTexts& texts, bool slave, unsigned char value);
// 67 48 00 AF: the logout, the out flag 0 stored when taken.
int Logout(const char* source, const char* name, const SFlagTexts& texts, bool slave);

struct SListTexts
{
    SExchangeTexts exchange;
    const char* counts; // printf form of the two counts
    const char* failure;
};

// 66 56 BC: the counts of a 5-byte 88 53 reply (its last byte is no sum)
// are stored; any other reply stores nothing. Always 0: the sequences that
// read the list go on.
int ReadInstructionList(const char* source, const char* name, const SListTexts& texts, bool slave);

struct SRoleTexts
{
    SExchangeTexts exchange[2]; // master, slave
    const char* failure[2];
};

// 67 A0 AA|AB time(6) s: both boot-loader lines raised, the synchronised
// clock set to the local time it carries; the master's 7-byte reply stores
// its board facts. 0 for a 7-byte reply, else -1.
int SetDeviceRole(const char* source, const char* name, const SRoleTexts& texts, bool slave);

// A white-list record as the module reports it: slot, UUID(16), major,
// minor start, minor end (2 each), flag.
using WhitelistRecord = std::array<unsigned char, 24>;
constexpr int kWhitelistSlots = 10;
// What each slot held at its last answer (none: empty or never answered).
using WhitelistSlots = std::array<std::optional<WhitelistRecord>, kWhitelistSlots>;

// 66 66 n s for the ten slots. A slot that answers 88 56 p takes the record
// (p = 1) or becomes empty; one that does not answer keeps what it held.
// Returns the number of slots that answered.
int ReadWhitelistSlots(const char* source, const char* name, const SExchangeTexts& texts, bool slave, WhitelistSlots& slots);

// A white-list entry as the store keeps it: the record less its flag;
// entries keyed 1, 2, ... in slot order.
using WhitelistEntry = std::array<unsigned char, 23>;
using WhitelistMap = std::map<int, WhitelistEntry>;
WhitelistMap InOrder(const WhitelistSlots& slots);
// The module's white list and its count into the store (set, then confirm).
void StoreWhitelist(bool slave, const WhitelistMap& inOrder);

using UuidEntry = std::array<unsigned char, 16>;
using UuidMap = std::map<int, UuidEntry>;
// 66 54 i s for the fifteen indexes of the master: each 88 54 01 reply's
// UUID under its index.
UuidMap ReadUuids(const char* source, const char* name, const SExchangeTexts& texts);

} // namespace module_commands

#endif
