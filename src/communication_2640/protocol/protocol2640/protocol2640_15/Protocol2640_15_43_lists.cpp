// Network access flag, logout, instruction list, device role, and the
// white-list, UUID-list and version reads of the engine.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"

#include "communication_2640/protocol/module_version_read.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_log.h"
#include "configurator/parameters_config.h"

#include <cstring>

using protocol2640_15_43::kSource;
namespace mc = module_commands;

namespace {

// Each exchange is one debug line: request, reply, length.
constexpr mc::SExchangeTexts kExchange = {"request: ", nullptr};

// Index 0 holds the master's texts and index 1 the slave's. Each setter passes the same index as
// its slave flag, so swapping an index would log one module's texts for the other module's
// exchange.
const mc::SFlagTexts kAccessTexts[2] = {
    {kExchange, "Init On Off Flag Failed!", "Init Off insert wireless flag!"},
    {kExchange, "Slave Init On Off Flag Failed!", "Slave Init Off insert wireless flag!"},
};
// Laid out like kAccessTexts, with index 0 for the master and 1 for the slave, for the two logout
// calls.
const mc::SFlagTexts kLogoutTexts[2] = {
    {kExchange, "Init Out Flag Failed!", "Init Off out wireless flag!"},
    {kExchange, "Slave Init Out Flag Failed!", "Slave Init Off out wireless flag!"},
};
// The first text is a format that takes two ints: the command count, then the rest count, in that
// order.
const mc::SListTexts kListTexts[2] = {
    {kExchange, "Zib command count is %d,Rest zib command count is %d", "Get instruction list failed!"},
    {kExchange, "Slave Zib command count is %d,Rest zib command count is %d", "Slave Get instruction list failed!"},
};
// One exchange text per module and the two failure texts, master first. SetDeviceRole picks
// between them by its slave flag.
const mc::SRoleTexts kRoleTexts = {
    {kExchange, kExchange},
    {"Set Master Device Role failed!", "Set Slave Device Role failed!"},
};

} // namespace

// ---- flags, logout, instruction list, role -----------------------------------

int Protocol2640_15_43::unpackageOpenCloseAccessNet(const char*, const char* reply, int length)
{
    // The reply is viewed as unsigned bytes so that codes above 0x7F compare by value.
    // kAccessReply names the reply expected for the access flag.
    return mc::CheckFlagReply(reinterpret_cast<const unsigned char*>(reply), length, mc::kAccessReply);
}

int Protocol2640_15_43::unpackageLogoutNet(const char*, const char* reply, int length)
{
    // Same check as the access flag, but against kLogoutReply.
    return mc::CheckFlagReply(reinterpret_cast<const unsigned char*>(reply), length, mc::kLogoutReply);
}

int Protocol2640_15_43::setMasterInNetOnOffFlag(char flag)
{
    // The flag is passed as an unsigned byte, so a value above 127 keeps its bit pattern. Here
    // false selects the master link.
    return mc::SetAccessFlag(kSource, "setMasterInNetOnOffFlag", kAccessTexts[0], false, static_cast<unsigned char>(flag));
}

int Protocol2640_15_43::setSlaveInNetOnOffFlag(char flag)
{
    return mc::SetAccessFlag(kSource, "setSlaveInNetOnOffFlag", kAccessTexts[1], true, static_cast<unsigned char>(flag));
}

// Only kDeviceMaster and kDeviceSlave reach a module; any other value returns -1 with no exchange.
// The reads differ: they send any non-master device to the slave.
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
    return mc::Logout(kSource, "setMasterLogoutNetFlag", kLogoutTexts[0], false);
}

int Protocol2640_15_43::setSlaveLogoutNetFlag()
{
    return mc::Logout(kSource, "setSlaveLogoutNetFlag", kLogoutTexts[1], true);
}

int Protocol2640_15_43::readMasterInstructionList()
{
    return mc::ReadInstructionList(kSource, "readMasterInstructionList", kListTexts[0], false);
}

int Protocol2640_15_43::readSlaveInstructionList()
{
    return mc::ReadInstructionList(kSource, "readSlaveInstructionList", kListTexts[1], true);
}

int Protocol2640_15_43::set2640DeviceRole(DeviceType device)
{
    // Any device other than kDeviceMaster sets the slave's role.
    return mc::SetDeviceRole(kSource, "set2640DeviceRole", kRoleTexts, device != kDeviceMaster);
}

// ---- white lists, UUID list, version ----------------------------------------

int Protocol2640_15_43::ReadWhitelist(bool slave)
{
    const char* name = slave ? "readSlaveBeaconWhitelist" : "readMasterBeaconWhitelist";
    // The slots are copied out under the lock and then read without it, so no module exchange runs
    // while m_listMutex is held.
    mc::WhitelistSlots slots;
    {
        CMutexGuard guard(m_listMutex);
        slots = slave ? m_slaveWhitelistSlots : m_masterWhitelistSlots;
    }
    // A result of 0 means no slot answered. In that case the engine's map, the stored slots and
    // the store's list are all left untouched.
    if (mc::ReadWhitelistSlots(kSource, name, kExchange, slave, slots) == 0)
    {
        ENGINE_LOG_ERROR(name, std::string("no beacon white list slot answered, list kept"));
        return -1;
    }

    // Entries in slot order, keyed from 1; an entry is the record less its flag.
    WhitelistMap read = mc::InOrder(slots);
    // Held while the engine's map and the store's list change, so two
    // threads reading the list leave both the same.
    CMutexGuard guard(m_listMutex);
    // After this, the stored slot copy is replaced too, so the next ReadWhitelist starts from the
    // slots just read.
    mc::StoreWhitelist(slave, read);
    (slave ? m_slaveWhitelistOrderMap : m_masterWhitelistOrderMap).swap(read);
    (slave ? m_slaveWhitelistSlots : m_masterWhitelistSlots) = slots;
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
    // The returned map replaces the stored one, whatever it holds; this method returns 0 in every
    // case.
    UuidMap read = mc::ReadUuids(kSource, "readMasterUUIDList", kExchange);
    CMutexGuard guard(m_listMutex);
    m_uuidMap.swap(read);
    return 0;
}

int Protocol2640_15_43::readKyvVersion()
{
    static const CModuleVersionRead::SStyle kStyle = {kSource, "\tlength:", false, true, false};
    unsigned char version[6] = {};
    // The lambda reboots the master and then the slave; CModuleVersionRead::Run decides whether it
    // is called.
    const int result = CModuleVersionRead::Run(kStyle, version, [this] {
        rebootMaster2640();
        rebootSlave2640();
    });
    // Only a successful read replaces the stored 6 bytes. On failure, VersionNew keeps returning
    // the last good version.
    if (result == 0)
    {
        CMutexGuard guard(m_listMutex);
        std::memcpy(m_versionNew.data(), version, m_versionNew.size());
    }
    return result;
}

int Protocol2640_15_43::handleKyvLoraVersionNew(const char* reply, int length, char* version)
{
    return CModuleVersionRead::Check(reinterpret_cast<const unsigned char*>(reply), length, reinterpret_cast<unsigned char*>(version),
                                     false);
}

// Each getter returns a copy taken under m_listMutex, so a caller never sees a map half-swapped by
// ReadWhitelist or readMasterUUIDList.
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
