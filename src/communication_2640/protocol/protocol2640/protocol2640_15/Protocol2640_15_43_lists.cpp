// Network access flag, logout, instruction list, device role, and the
// white-list, UUID-list and version reads of the engine.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"

#include "communication_2640/protocol/module_exchange.h"
#include "communication_2640/protocol/module_version_read.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_log.h"
#include "configurator/parameters_config.h"
#include "util/board.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <cstring>

namespace {

constexpr int kFlagReplyLength = 3;
constexpr int kInstructionListReplyLength = 5;
constexpr int kRoleReplyLength = 7;
constexpr int kWhitelistReplyLength = 28;
constexpr int kUuidReplyLength = 20;
constexpr int kWhitelistSlots = 10;
constexpr int kUuidSlots = 15;
constexpr unsigned char kRoleMaster = 0xAA;
constexpr unsigned char kRoleSlave = 0xAB;
// Both modules' boot-loader lines are raised before a role request.
constexpr int kMasterBootLine = 5;
constexpr int kSlaveBootLine = 1;


// A whole reply h0 h1 ... of `length` bytes whose last byte is the sum of
// the others: what the module sends for the flag, logout and list requests.
bool IsWholeReply(const unsigned char* reply, int result, int length, unsigned char h0, unsigned char h1)
{
    return result == length && reply[0] == h0 && reply[1] == h1 && reply[length - 1] == SerialSum8(reply, length - 1);
}

void LogExchange(const char* name, const unsigned char* request, int requestLength, const unsigned char* reply, int result,
                 int replySize)
{
    ENGINE_LOG_DEBUG(name, "request: " + CDataConvertUtil::BytesToHexString(request, requestLength) +
                               " reply: " + CModuleExchange::ReplyHex(reply, result, replySize) +
                               "\tlength:" + CDataConvertUtil::to_string(result));
}

} // namespace

// ---- flags, logout, instruction list, role -----------------------------------

int Protocol2640_15_43::unpackageOpenCloseAccessNet(const char*, const char* reply, int length)
{
    return IsWholeReply(reinterpret_cast<const unsigned char*>(reply), length, kFlagReplyLength, 0x89, 0x54) ? 0 : -1;
}

int Protocol2640_15_43::unpackageLogoutNet(const char*, const char* reply, int length)
{
    return IsWholeReply(reinterpret_cast<const unsigned char*>(reply), length, kFlagReplyLength, 0x89, 0x55) ? 0 : -1;
}

int Protocol2640_15_43::SetAccessFlag(bool slave, char flag)
{
    const char* name = slave ? "setSlaveInNetOnOffFlag" : "setMasterInNetOnOffFlag";
    const unsigned char value = static_cast<unsigned char>(flag);
    const unsigned char request[4] = {0x67, 0x47, value, static_cast<unsigned char>(0x67 + 0x47 + value)};
    unsigned char reply[kFlagReplyLength] = {};
    const int result = CModuleExchange::Send(slave, request, 4, reply, kFlagReplyLength);
    LogExchange(name, request, 4, reply, result, kFlagReplyLength);
    const int checked = unpackageOpenCloseAccessNet(reinterpret_cast<const char*>(request), reinterpret_cast<const char*>(reply), result);
    if (checked != 0)
    {
        ENGINE_LOG_ERROR(name, std::string(slave ? "Slave Init On Off Flag Failed!" : "Init On Off Flag Failed!"));
        return checked;
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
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
    ENGINE_LOG_INFO(name, std::string(slave ? "Slave Init Off insert wireless flag!" : "Init Off insert wireless flag!"));
    return 0;
}

int Protocol2640_15_43::Logout(bool slave)
{
    const char* name = slave ? "setSlaveLogoutNetFlag" : "setMasterLogoutNetFlag";
    const unsigned char request[4] = {0x67, 0x48, 0x00, 0xAF};
    unsigned char reply[kFlagReplyLength] = {};
    const int result = CModuleExchange::Send(slave, request, 4, reply, kFlagReplyLength);
    LogExchange(name, request, 4, reply, result, kFlagReplyLength);
    const int checked = unpackageLogoutNet(reinterpret_cast<const char*>(request), reinterpret_cast<const char*>(reply), result);
    if (checked != 0)
    {
        ENGINE_LOG_ERROR(name, std::string(slave ? "Slave Init Out Flag Failed!" : "Init Out Flag Failed!"));
        return checked;
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
    if (slave)
    {
        store->SetKyvLoraOutFlagSlave(0);
        store->ConfirmKyvLoraOutFlagSlave();
    }
    else
    {
        store->SetKyvLoraOutFlag(0);
        store->ConfirmKyvLoraOutFlag();
    }
    ENGINE_LOG_INFO(name, std::string(slave ? "Slave Init Off out wireless flag!" : "Init Off out wireless flag!"));
    return 0;
}

int Protocol2640_15_43::ReadInstructionList(bool slave)
{
    const char* name = slave ? "readSlaveInstructionList" : "readMasterInstructionList";
    const unsigned char request[3] = {0x66, 0x56, 0xBC};
    unsigned char reply[kInstructionListReplyLength] = {};
    const int result = CModuleExchange::Send(slave, request, 3, reply, kInstructionListReplyLength);
    LogExchange(name, request, 3, reply, result, kInstructionListReplyLength);
    // The reply's last byte is no sum. Counts from a missing, short or
    // foreign reply would be made up: none are stored, and the sequences
    // that read the list go on all the same.
    if (result != kInstructionListReplyLength || reply[0] != 0x88 || reply[1] != 0x53)
    {
        ENGINE_LOG_ERROR(name, std::string(slave ? "Slave Get instruction list failed!" : "Get instruction list failed!"));
        return 0;
    }
    const unsigned char count = reply[2];
    const unsigned char rest = reply[3];
    CParametersConfig* store = CParametersConfig::GetInstance();
    if (slave)
    {
        store->SetKyvLoraZibCommandCountSlave(count);
        store->ConfirmKyvLoraZibCommandCountSlave();
        store->SetKyvLoraRestZibCommandCountSlave(rest);
        store->ConfirmKyvLoraRestZibCommandCountSlave();
    }
    else
    {
        store->SetKyvLoraZibCommandCount(count);
        store->ConfirmKyvLoraZibCommandCount();
        store->SetKyvLoraRestZibCommandCount(rest);
        store->ConfirmKyvLoraRestZibCommandCount();
    }
    ENGINE_LOG_INFO(name, slave ? "Slave Zib command count is %d,Rest zib command count is %d"
                                : "Zib command count is %d,Rest zib command count is %d",
                    static_cast<int>(count), static_cast<int>(rest));
    return 0;
}

int Protocol2640_15_43::setMasterInNetOnOffFlag(char flag)
{
    return SetAccessFlag(false, flag);
}

int Protocol2640_15_43::setSlaveInNetOnOffFlag(char flag)
{
    return SetAccessFlag(true, flag);
}

int Protocol2640_15_43::setInNetOnOffFlag(DeviceType device, char flag)
{
    switch (device)
    {
    case kDeviceMaster:
        return setMasterInNetOnOffFlag(flag);
    case kDeviceSlave:
        return setSlaveInNetOnOffFlag(flag);
    default:
        return -1;
    }
}

int Protocol2640_15_43::setMasterLogoutNetFlag()
{
    return Logout(false);
}

int Protocol2640_15_43::setSlaveLogoutNetFlag()
{
    return Logout(true);
}

int Protocol2640_15_43::readMasterInstructionList()
{
    return ReadInstructionList(false);
}

int Protocol2640_15_43::readSlaveInstructionList()
{
    return ReadInstructionList(true);
}

int Protocol2640_15_43::set2640DeviceRole(DeviceType device)
{
    const bool slave = device != kDeviceMaster;
    CBoard::WriteGpio(kMasterBootLine, 1);
    CBoard::WriteGpio(kSlaveBootLine, 1);

    unsigned char request[10] = {0x67, 0xA0, slave ? kRoleSlave : kRoleMaster};
    const uint64_t now = GetCurrentTimeMillisecond();
    CSyncTimer::GetInstance()->SetTimeStamp(now);
    CDataConvertUtil::Uint64ToBytes6(now, request + 3);
    request[9] = SerialSum8(request, 9);

    unsigned char reply[kRoleReplyLength] = {};
    const int result = CModuleExchange::Send(slave, request, 10, reply, kRoleReplyLength);
    LogExchange("set2640DeviceRole", request, 10, reply, result, kRoleReplyLength);
    if (result != kRoleReplyLength)
    {
        ENGINE_LOG_ERROR("set2640DeviceRole", std::string(slave ? "Set Slave Device Role failed!" : "Set Master Device Role failed!"));
        return -1;
    }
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

// ---- white lists, UUID list, version ----------------------------------------

int Protocol2640_15_43::ReadWhitelist(bool slave)
{
    const char* name = slave ? "readSlaveBeaconWhitelist" : "readMasterBeaconWhitelist";
    WhitelistSlots slots;
    {
        CMutexGuard guard(m_listMutex);
        slots = slave ? m_slaveWhitelistSlots : m_masterWhitelistSlots;
    }
    int answered = 0;
    for (int slot = 0; slot < kWhitelistSlots; ++slot)
    {
        const unsigned char request[4] = {0x66, 0x66, static_cast<unsigned char>(slot), static_cast<unsigned char>(0xCC + slot)};
        unsigned char reply[kWhitelistReplyLength] = {};
        const int result = CModuleExchange::Send(slave, request, 4, reply, kWhitelistReplyLength);
        LogExchange(name, request, 4, reply, result, kWhitelistReplyLength);
        // A slot that did not answer is not an empty slot: it keeps what it
        // held, and the other slots are still read (the slave's short poll
        // window misses one now and then).
        if (result != kWhitelistReplyLength || reply[0] != 0x88 || reply[1] != 0x56)
        {
            ENGINE_LOG_ERROR(name, "beacon white list slot %d not read, its entry kept", slot);
            continue;
        }
        ++answered;
        auto& held = slots[static_cast<size_t>(slot)];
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
    if (answered == 0)
    {
        ENGINE_LOG_ERROR(name, std::string("no beacon white list slot answered, list kept"));
        return -1;
    }

    WhitelistMap read;
    for (const auto& held : slots)
    {
        if (held)
        {
            read.emplace(static_cast<int>(read.size()) + 1, *held);
        }
    }
    const unsigned char count = static_cast<unsigned char>(read.size());
    CBeaconUuidWhiteList list;
    for (const auto& item : read)
    {
        list.emplace(static_cast<uint32_t>(item.first), std::make_shared<const CBeaconUuidEntry>(item.second));
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
    // Held while the engine's map and the store's list change, so two
    // threads reading the list leave both the same.
    CMutexGuard guard(m_listMutex);
    (slave ? m_slaveWhitelistOrderMap : m_masterWhitelistOrderMap).swap(read);
    (slave ? m_slaveWhitelistSlots : m_masterWhitelistSlots) = slots;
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
    return 0;
}

int Protocol2640_15_43::readMasterBeaconWhitelist()
{
    return ReadWhitelist(false);
}

int Protocol2640_15_43::readSlaveBeaconWhitelist()
{
    return ReadWhitelist(true);
}

int Protocol2640_15_43::readMasterUUIDList()
{
    UuidMap read;
    for (int index = 0; index < kUuidSlots; ++index)
    {
        const unsigned char request[4] = {0x66, 0x54, static_cast<unsigned char>(index), static_cast<unsigned char>(0xBA + index)};
        unsigned char reply[kUuidReplyLength] = {};
        const int result = CModuleExchange::Send(false, request, 4, reply, kUuidReplyLength);
        LogExchange("readMasterUUIDList", request, 4, reply, result, kUuidReplyLength);
        if (result == kUuidReplyLength && reply[0] == 0x88 && reply[1] == 0x54 && reply[2] == 1)
        {
            UuidEntry uuid;
            std::memcpy(uuid.data(), reply + 3, uuid.size());
            read.emplace(index, uuid);
            ENGINE_LOG_DEBUG("readMasterUUIDList", "Uuid map  " + std::to_string(index) + ":" +
                                                       CDataConvertUtil::BytesToHexString(uuid.data(), static_cast<int>(uuid.size())));
        }
    }
    CMutexGuard guard(m_listMutex);
    m_uuidMap.swap(read);
    return 0;
}

int Protocol2640_15_43::readKyvVersion()
{
    static const CModuleVersionRead::SStyle kStyle = {protocol2640_15_43::kSource, "\tlength:", false, true};
    unsigned char version[6] = {};
    const int result = CModuleVersionRead::Run(kStyle, version, [this] {
        rebootMaster2640();
        rebootSlave2640();
    });
    if (result == 0)
    {
        CMutexGuard guard(m_listMutex);
        std::memcpy(m_versionNew.data(), version, m_versionNew.size());
    }
    return result;
}

int Protocol2640_15_43::handleKyvLoraVersionNew(const char* reply, int length, char* version)
{
    return CModuleVersionRead::Check(reinterpret_cast<const unsigned char*>(reply), length,
                                     reinterpret_cast<unsigned char*>(version));
}

Protocol2640_15_43::WhitelistMap Protocol2640_15_43::MasterWhitelist() const
{
    CMutexGuard guard(m_listMutex);
    return m_masterWhitelistOrderMap;
}

Protocol2640_15_43::WhitelistMap Protocol2640_15_43::SlaveWhitelist() const
{
    CMutexGuard guard(m_listMutex);
    return m_slaveWhitelistOrderMap;
}

Protocol2640_15_43::UuidMap Protocol2640_15_43::Uuids() const
{
    CMutexGuard guard(m_listMutex);
    return m_uuidMap;
}

std::array<unsigned char, 6> Protocol2640_15_43::VersionNew() const
{
    CMutexGuard guard(m_listMutex);
    return m_versionNew;
}
