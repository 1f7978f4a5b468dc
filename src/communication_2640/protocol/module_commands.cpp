/*
 * Builds, sends and checks the module commands that the mode-1 engines share, each sent through
 * CModuleExchange::Send to the master or, when slave is true, to the slave module. Every exchange
 * is logged by LogExchange under the caller's source and function name, using texts the caller
 * supplies. Accepted flag, logout, instruction-list and master role replies are written to
 * CParametersConfig, each value with a Set call followed by its Confirm call; StoreWhitelist does
 * the same for a whitelist already read. Request sums follow one rule: for the access flag with
 * value 1 the last byte is 0x67 + 0x47 + 1 = 0xAF.
 */
#include "communication_2640/protocol/module_commands.h"

#include "communication_2640/protocol/module_exchange.h"
#include "configurator/module_register_settings.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/serial_exchange.h"
#include "util/board.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/sync_timer.h"

#include <cstring>
#include <memory>
#include <string>

namespace module_commands {

namespace {

// Expected reply lengths. A reply of any other length counts as a failure, and the length is
// tested before any reply byte is examined.
constexpr int kFlagReplyLength = 3;
constexpr int kListReplyLength = 5;
constexpr int kRoleReplyLength = 7;
constexpr int kRoleRequestLength = 10;
constexpr int kWhitelistReplyLength = 28;
constexpr int kUuidReplyLength = 20;
// UUID indexes polled by ReadUuids: 0 to 14.
constexpr int kUuidSlots = 15;
// Third byte of the role request, chosen by which module is addressed.
constexpr unsigned char kRoleMaster = 0xAA;
constexpr unsigned char kRoleSlave = 0xAB;
// Both modules' boot-loader lines are raised before a role request.
constexpr int kMasterBootLine = 5;
constexpr int kSlaveBootLine = 1;

} // namespace

// Without a reply text, the request and reply share one debug line; with one, each gets its own
// line, each led by its text.
void LogExchange(const char* source, const char* name, const SExchangeTexts& texts, const unsigned char* request, int requestLength,
                 const unsigned char* reply, int result, int replySize)
{
    Logger* log = Logger::GetInstance();
    const std::string requestHex = CDataConvertUtil::BytesToHexString(request, requestLength);
    const std::string replyLine = CModuleExchange::ReplyHex(reply, result, replySize) + "\tlength:" + CDataConvertUtil::to_string(result);
    if (texts.reply == nullptr)
    {
        log->logDebug(source, __LINE__, name, texts.request + requestHex + " reply: " + replyLine);
        return;
    }
    log->logDebug(source, __LINE__, name, texts.request + requestHex);
    log->logDebug(source, __LINE__, name, texts.reply + replyLine);
}

// Returns 0 only for exactly 3 bytes: 0x89, the expected h1, then SerialSum8 of those two. Any
// other length, including a negative result, gives -1 before any byte is compared.
int CheckFlagReply(const unsigned char* reply, int length, unsigned char h1)
{
    const bool whole = length == kFlagReplyLength && reply[0] == 0x89 && reply[1] == h1 &&
                       reply[kFlagReplyLength - 1] == SerialSum8(reply, kFlagReplyLength - 1);
    return whole ? 0 : -1;
}

namespace {

int ExchangeFlag(const char* source, const char* name, const SFlagTexts& texts, bool slave, const unsigned char (&request)[4],
                 unsigned char h1)
{
    // Zeroed so that bytes the module never sent show as 00 in the log.
    unsigned char reply[kFlagReplyLength] = {};
    const int result = CModuleExchange::Send(slave, request, 4, reply, kFlagReplyLength);
    LogExchange(source, name, texts.exchange, request, 4, reply, result, kFlagReplyLength);
    const int checked = CheckFlagReply(reply, result, h1);
    if (checked != 0)
    {
        // The failure text is logged here, so callers only pass the nonzero result on.
        Logger::GetInstance()->logError(source, __LINE__, name, std::string(texts.failure));
    }
    return checked;
}

} // namespace

int SetAccessFlag(const char* source, const char* name, const SFlagTexts& texts, bool slave, unsigned char value)
{
    // The sum byte wraps to 8 bits through the unsigned char cast: value 1 gives 0xAF, and value
    // 0x98 gives 0x146, stored as 0x46.
    const unsigned char request[4] = {0x67, 0x47, value, static_cast<unsigned char>(0x67 + 0x47 + value)};
    const int checked = ExchangeFlag(source, name, texts, slave, request, kAccessReply);
    if (checked != 0)
    {
        return checked;
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
    // Stored as a signed char, so a value from 0x80 up becomes negative in the store.
    const signed char flag = static_cast<signed char>(value);
    // The store changes only after the module confirmed; a failed exchange has already returned,
    // leaving the stored flag as it was.
    if (slave)
    {
        store->SetKyvLoraOnOffFlagSlave(flag);
        store->ConfirmKyvLoraOnOffFlagSlave();
    }
    else
    {
        store->SetKyvLoraOnOffFlag(flag);
        store->ConfirmKyvLoraOnOffFlag();
    }
    Logger::GetInstance()->logInfo(source, __LINE__, name, std::string(texts.success));
    return 0;
}

int Logout(const char* source, const char* name, const SFlagTexts& texts, bool slave)
{
    // A fixed request whose last byte is 0x67 + 0x48 + 0x00 = 0xAF.
    const unsigned char request[4] = {0x67, 0x48, 0x00, 0xAF};
    const int checked = ExchangeFlag(source, name, texts, slave, request, kLogoutReply);
    if (checked != 0)
    {
        return checked;
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
    if (slave)
    {
        // A confirmed logout sets the addressed module's out flag to 0.
        store->SetKyvLoraOutFlagSlave(0);
        store->ConfirmKyvLoraOutFlagSlave();
    }
    else
    {
        store->SetKyvLoraOutFlag(0);
        store->ConfirmKyvLoraOutFlag();
    }
    Logger::GetInstance()->logInfo(source, __LINE__, name, std::string(texts.success));
    return 0;
}

int ReadInstructionList(const char* source, const char* name, const SListTexts& texts, bool slave)
{
    // A fixed request with the same sum rule: 0x66 + 0x56 = 0xBC.
    const unsigned char request[3] = {0x66, 0x56, 0xBC};
    unsigned char reply[kListReplyLength] = {};
    const int result = CModuleExchange::Send(slave, request, 3, reply, kListReplyLength);
    LogExchange(source, name, texts.exchange, request, 3, reply, result, kListReplyLength);
    // The reply's last byte is no sum. Counts from a missing, short or
    // foreign reply would be made up: none are stored, and the sequences
    // that read the list go on all the same.
    if (result != kListReplyLength || reply[0] != 0x88 || reply[1] != 0x53)
    {
        Logger::GetInstance()->logError(source, __LINE__, name, std::string(texts.failure));
        return 0;
    }
    const signed char count = static_cast<signed char>(reply[2]);
    const signed char rest = static_cast<signed char>(reply[3]);
    // Both counts are stored as signed bytes, under module index 1 for the slave and 0 for the
    // master.
    CModuleRegisterSettings::SetAndConfirmCommandCounts(*CParametersConfig::GetInstance(), slave ? 1 : 0, count, rest);
    Logger::GetInstance()->logInfo(source, __LINE__, name, texts.counts, static_cast<int>(count), static_cast<int>(rest));
    return 0;
}

int SetDeviceRole(const char* source, const char* name, const SRoleTexts& texts, bool slave)
{
    // Neither line is lowered again here, so both stay high after the request.
    CBoard::WriteGpio(kMasterBootLine, 1);
    CBoard::WriteGpio(kSlaveBootLine, 1);

    // Unlisted bytes start at zero. Bytes 3 to 8 receive the time below, and byte 9 the sum of
    // bytes 0 to 8.
    unsigned char request[kRoleRequestLength] = {0x67, 0xA0, slave ? kRoleSlave : kRoleMaster};
    // The same millisecond value goes to the sync timer and, as six bytes, into the request, so
    // the two agree.
    const uint64_t now = GetCurrentTimeMillisecond();
    CSyncTimer::GetInstance()->SetTimeStamp(now);
    CDataConvertUtil::Uint64ToBytes6(now, request + 3);
    request[kRoleRequestLength - 1] = SerialSum8(request, kRoleRequestLength - 1);

    unsigned char reply[kRoleReplyLength] = {};
    const int result = CModuleExchange::Send(slave, request, kRoleRequestLength, reply, kRoleReplyLength);
    LogExchange(source, name, texts.exchange[slave ? 1 : 0], request, kRoleRequestLength, reply, result, kRoleReplyLength);
    // Success rests on the length alone: any 7-byte reply passes, whatever its first bytes.
    if (result != kRoleReplyLength)
    {
        Logger::GetInstance()->logError(source, __LINE__, name, std::string(texts.failure[slave ? 1 : 0]));
        return -1;
    }
    // Only a master reply is stored: byte 2 is the type, byte 3 the backup battery, byte 4 the
    // channel count, and byte 5 the 4G support. A slave reply is only checked for its length.
    if (!slave)
    {
        CParametersConfig* store = CParametersConfig::GetInstance();
        store->SetKyvType(reply[2]);
        store->ConfirmKyvType();
        store->SetBackupBattery(reply[3]);
        store->ConfirmBackupBattery();
        store->SetKyv1pChannelNumber(reply[4]);
        store->ConfirmKyv1pChannelNumber();
        store->SetIsSupport4G(reply[5]);
        store->ConfirmIsSupport4G();
    }
    return 0;
}

int ReadWhitelistSlots(const char* source, const char* name, const SExchangeTexts& texts, bool slave, WhitelistSlots& slots)
{
    // Counts the slots that answered properly, whether filled or empty, so the caller can tell a
    // partial read from a whole one.
    int answered = 0;
    for (int slot = 0; slot < kWhitelistSlots; ++slot)
    {
        // Sum byte: 0x66 + 0x66 = 0xCC, plus the slot number, so slot 2 gives 0xCE.
        const unsigned char request[4] = {0x66, 0x66, static_cast<unsigned char>(slot), static_cast<unsigned char>(0xCC + slot)};
        unsigned char reply[kWhitelistReplyLength] = {};
        const int result = CModuleExchange::Send(slave, request, 4, reply, kWhitelistReplyLength);
        LogExchange(source, name, texts, request, 4, reply, result, kWhitelistReplyLength);
        // A slot that did not answer is not an empty slot: it keeps what it
        // held, and the other slots are still read (the slave's short poll
        // window misses one now and then).
        if (result != kWhitelistReplyLength || reply[0] != 0x88 || reply[1] != 0x56)
        {
            Logger::GetInstance()->logError(source, __LINE__, name, "beacon white list slot %d not read, its entry kept", slot);
            continue;
        }
        ++answered;
        auto& held = slots[static_cast<size_t>(slot)];
        // Byte 2 equal to 1 marks a filled slot, whose entry is copied from byte 3 on; any other
        // value empties the held slot.
        if (reply[2] == 1)
        {
            held.emplace();
            std::memcpy(held->data(), reply + 3, held->size());
        }
        else
        {
            held.reset();
        }
    }
    return answered;
}

// Renumbers the filled slots from 1 with no gaps: filled slots 0, 2 and 5 become keys 1, 2 and 3,
// and empty slots are skipped.
WhitelistMap InOrder(const WhitelistSlots& slots)
{
    WhitelistMap read;
    for (const auto& held : slots)
    {
        if (held)
        {
            WhitelistEntry entry;
            std::memcpy(entry.data(), held->data(), entry.size());
            // The key is the map size before insertion plus one, so keys stay consecutive.
            read.emplace(static_cast<int>(read.size()) + 1, entry);
        }
    }
    return read;
}

void StoreWhitelist(bool slave, const WhitelistMap& inOrder)
{
    // The count is the number of entries, as a signed byte.
    const signed char count = static_cast<signed char>(inOrder.size());
    CBeaconUuidWhiteList list;
    for (const auto& item : inOrder)
    {
        // Each entry becomes a shared const CBeaconUuidEntry under the same 1-based key.
        list.emplace(static_cast<uint32_t>(item.first), std::make_shared<const CBeaconUuidEntry>(item.second));
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
    if (slave)
    {
        store->SetKyvLoraBeaconUuidWhiteListNumberSlave(count);
        store->ConfirmKyvLoraBeaconUuidWhiteListNumberSlave();
        store->SetKyvLoraBeaconUuidWhiteListSlave(list);
        store->ConfirmKyvLoraBeaconUuidWhiteListSlave();
    }
    else
    {
        store->SetKyvLoraBeaconUuidWhiteListNumber(count);
        store->ConfirmKyvLoraBeaconUuidWhiteListNumber();
        store->SetKyvLoraBeaconUuidWhiteList(list);
        store->ConfirmKyvLoraBeaconUuidWhiteList();
    }
}

// Always asks the master module. Only 20-byte replies led by 88 54 with byte 2 equal to 1 are
// kept, each under its own index, so the map may have gaps. The result is only returned, not
// stored.
UuidMap ReadUuids(const char* source, const char* name, const SExchangeTexts& texts)
{
    UuidMap read;
    for (int index = 0; index < kUuidSlots; ++index)
    {
        // Sum byte: 0x66 + 0x54 = 0xBA, plus the index, so index 3 gives 0xBD.
        const unsigned char request[4] = {0x66, 0x54, static_cast<unsigned char>(index), static_cast<unsigned char>(0xBA + index)};
        unsigned char reply[kUuidReplyLength] = {};
        const int result = CModuleExchange::Send(false, request, 4, reply, kUuidReplyLength);
        LogExchange(source, name, texts, request, 4, reply, result, kUuidReplyLength);
        if (result == kUuidReplyLength && reply[0] == 0x88 && reply[1] == 0x54 && reply[2] == 1)
        {
            UuidEntry uuid;
            std::memcpy(uuid.data(), reply + 3, uuid.size());
            read.emplace(index, uuid);
            Logger::GetInstance()->logDebug(source, __LINE__, name,
                                            "Uuid map  " + std::to_string(index) + ":" +
                                                CDataConvertUtil::BytesToHexString(uuid.data(), static_cast<int>(uuid.size())));
        }
    }
    return read;
}

} // namespace module_commands
