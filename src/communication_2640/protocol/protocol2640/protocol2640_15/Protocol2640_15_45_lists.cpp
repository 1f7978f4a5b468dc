// In-net and logout flags, instruction lists, device role, and the
// white-list, UUID-list and version reads of the 15.45 engine.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45.h"

#include "communication_2640/protocol/module_version_read.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45_log.h"
#include "kyv_lora/builtin_whitelist.h"
#include "util/data_convert_util.h"

#include <cstring>

using protocol2640_15_45::kSource;
namespace mc = module_commands;

namespace {

// clang-format off
const mc::SFlagTexts kAccessTexts[2] = {
    {{"Init On Off Flag instruction datas:  ", "Init On Off Flag return datas: "}, "Init On Off Flag Failed!", "Init Off insert wireless flag!"},
    {{"Slave Init On Off Flag instruction datas: ", "Slave Init On Off Flag return datas:  "}, "Slave Init On Off Flag Failed!",
     "Slave Init Off insert wireless flag!"},
};
// Laid out like kAccessTexts: [0] holds the master's texts and [1] the slave's, and each entry
// goes to module_commands::Logout as it stands.
const mc::SFlagTexts kLogoutTexts[2] = {
    {{"Init Out Flag instruction datas: ", "Init Out Flag return datas: "}, "Init Out Flag Failed!", "Init Off out wireless flag!"},
    {{"Slave Init Out Flag instruction datas: ", "Slave Init Out Flag return datas: "}, "Slave Init Out Flag Failed!",
     "Slave Init Off out wireless flag!"},
};
// The middle string of each entry is a format with two %d conversions, the command count and then
// the rest count, so whatever fills it must supply two ints.
const mc::SListTexts kListTexts[2] = {
    {{"Get rest zib command count instruction datas: ", "Get rest zib command count return datas: "},
     "Zib command count is %d,Rest zib command count is %d", "Get rest zib command count failed!"},
    {{"Get Slave rest zib command count instruction datas: ", "Get Slave rest zib command count return datas: "},
     "Slave Zib command count is %d,Rest zib command count is %d", "Get Slave rest zib command count failed!"},
};
// Unlike the two-row tables, this one value carries both modules' texts as pairs, master first,
// because set2640DeviceRole picks the module with a flag and not a row index.
const mc::SRoleTexts kRoleTexts = {
    {{"Set Master Device Role instruction datas:", "Set Master Device Role return datas: "},
     {"Set Slave Device Role instruction datas: ", "Set Slave Device Role return datas: "}},
    {"Set Master Device Role failed!", "Set Slave Device Role failed!"},
};
// Row chosen by Index(slave) in ReadWhitelist: [0] for the master, [1] for the slave.
const mc::SExchangeTexts kWhitelistTexts[2] = {
    {"Get zib beacon white list map instruction datas: ", "Get zib beacon white list map instruction datas: "},
    {"Get Slave zib beacon white list map instruction datas: ", "Get Slave zib beacon white list map return datas: "},
};
// Each slot's debug line begins with this prefix, followed by the slot number and the entry in
// hex.
const char* const kWhitelistEntryTexts[2] = {"BeaconWhitelist map ", "tSlave BeaconWhitelist map "};
const mc::SExchangeTexts kUuidTexts = {"Get zib detail uuid map instruction datas: ", "Get zib detail uuid map return datas: "};

// clang-format on

int Index(bool slave)
{
    // Turns the module flag into a row of the two-row text tables: 0 for the master, 1 for the
    // slave.
    return slave ? 1 : 0;
}

} // namespace

// The request argument is ignored. Only the reply bytes and their count are checked, against the
// access-flag reply form.
int Protocol2640_15_45::unpackageOpenCloseAccessNet(const char*, const char* reply, int length)
{
    return mc::CheckFlagReply(reinterpret_cast<const unsigned char*>(reply), length, mc::kAccessReply);
}

// Makes the same check as unpackageOpenCloseAccessNet, but against the logout reply form.
int Protocol2640_15_45::unpackageLogoutNet(const char*, const char* reply, int length)
{
    return mc::CheckFlagReply(reinterpret_cast<const unsigned char*>(reply), length, mc::kLogoutReply);
}

// The char flag is cast to unsigned char before the call, so a negative char such as -1 reaches
// SetAccessFlag as 255.
int Protocol2640_15_45::setMasterInNetOnOffFlag(char flag)
{
    return mc::SetAccessFlag(kSource, "setMasterInNetOnOffFlag", kAccessTexts[0], false, static_cast<unsigned char>(flag));
}

int Protocol2640_15_45::setSlaveInNetOnOffFlag(char flag)
{
    return mc::SetAccessFlag(kSource, "setSlaveInNetOnOffFlag", kAccessTexts[1], true, static_cast<unsigned char>(flag));
}

// Logout carries no value. The boolean only picks the module, false for the master.
int Protocol2640_15_45::setMasterLogoutNetFlag()
{
    return mc::Logout(kSource, "setMasterLogoutNetFlag", kLogoutTexts[0], false);
}

int Protocol2640_15_45::setSlaveLogoutNetFlag()
{
    return mc::Logout(kSource, "setSlaveLogoutNetFlag", kLogoutTexts[1], true);
}

int Protocol2640_15_45::readMasterInstructionList()
{
    return mc::ReadInstructionList(kSource, "readMasterInstructionList", kListTexts[0], false);
}

int Protocol2640_15_45::readSlaveInstructionList()
{
    return mc::ReadInstructionList(kSource, "readSlaveInstructionList", kListTexts[1], true);
}

// Any device other than kDeviceMaster counts as the slave, so the role call's flag is true for
// every non-master value.
int Protocol2640_15_45::set2640DeviceRole(DeviceType device)
{
    return mc::SetDeviceRole(kSource, "set2640DeviceRole", kRoleTexts, device != kDeviceMaster);
}

// Reads one module's beacon white list into its slot-keyed map, its order-keyed map and the store.
// It returns -1 and changes nothing when no slot answers, and 0 otherwise.
int Protocol2640_15_45::ReadWhitelist(bool slave)
{
    const char* name = slave ? "readSlaveBeaconWhitelist" : "readMasterBeaconWhitelist";
    // The slots from the last read are copied under the lock and handed to ReadWhitelistSlots. The
    // lock is released before the serial exchange, so the getters do not wait on it.
    mc::WhitelistSlots slots;
    {
        CMutexGuard guard(m_listMutex);
        slots = slave ? m_slaveSlots : m_masterSlots;
    }
    if (mc::ReadWhitelistSlots(kSource, name, kWhitelistTexts[Index(slave)], slave, slots) == 0)
    {
        ENGINE45_LOG_ERROR(name, std::string("no beacon white list slot answered, list kept"));
        return -1;
    }

    // By slot: the record less its slot number, the flag last; the five
    // built-in entries at 10 to 14.
    WhitelistMap bySlot;
    // A slot that did not answer gets no key, so bySlot has gaps where entries are missing.
    for (int slot = 0; slot < mc::kWhitelistSlots; ++slot)
    {
        const auto& held = slots[static_cast<size_t>(slot)];
        if (held)
        {
            WhitelistEntry entry;
            // This copy requires each held record to be at least entry.size() + 1 bytes long.
            std::memcpy(entry.data(), held->data() + 1, entry.size());
            ENGINE45_LOG_DEBUG(name, kWhitelistEntryTexts[Index(slave)] + std::to_string(slot) + " :" +
                                         CDataConvertUtil::BytesToHexString(entry.data(), static_cast<int>(entry.size())));
            bySlot.emplace(slot, entry);
        }
    }
    for (int i = 0; i < builtin_whitelist::kCount; ++i)
    {
        // emplace leaves a key that is already present unchanged, so if a read slot shares a key
        // with a built-in entry, the read entry stays.
        bySlot.emplace(builtin_whitelist::kFirstSlot + i, builtin_whitelist::Entry(i));
    }
    // The order-keyed map is built from the read slots alone, so the built-in entries appear only
    // in bySlot.
    WhitelistMap byOrder = mc::InOrder(slots);

    // Held while the engine's maps and the store's list change, so two
    // threads reading the list leave both the same.
    CMutexGuard guard(m_listMutex);
    // swap moves the new maps into the members without copying them. The old contents leave with
    // the locals when the function returns.
    mc::StoreWhitelist(slave, byOrder);
    (slave ? m_slaveSlots : m_masterSlots) = slots;
    (slave ? m_slaveWhiteListBySlot : m_masterWhiteListBySlot).swap(bySlot);
    (slave ? m_slaveWhiteListByOrder : m_masterWhiteListByOrder).swap(byOrder);
    return 0;
}

int Protocol2640_15_45::readMasterBeaconWhitelist()
{
    return ReadWhitelist(false);
}

int Protocol2640_15_45::readSlaveBeaconWhitelist()
{
    return ReadWhitelist(true);
}

// Returns 0 whatever ReadUuids yields, and its map replaces the kept list even when that map is
// empty.
int Protocol2640_15_45::readMasterUUIDList()
{
    UuidMap read = mc::ReadUuids(kSource, "readMasterUUIDList", kUuidTexts);
    CMutexGuard guard(m_listMutex);
    m_uuidList.swap(read);
    return 0;
}

int Protocol2640_15_45::readKyvVersion()
{
    // The whole reply with its sum: this engine's version check is strict.
    static const CModuleVersionRead::SStyle kStyle = {kSource, "\tlength:", false, false, true};
    unsigned char version[6] = {};
    // The lambda reboots the master first and then the slave. When it runs is decided inside Run.
    const int result = CModuleVersionRead::Run(kStyle, version, [this] {
        rebootMaster2640();
        rebootSlave2640();
    });
    // The version is copied into m_versionNew only when Run returns 0, so a failed read keeps the
    // last good version.
    if (result == 0)
    {
        CMutexGuard guard(m_listMutex);
        std::memcpy(m_versionNew.data(), version, m_versionNew.size());
    }
    return result;
}

// The version buffer must hold as many bytes as Check writes into it. readKyvVersion passes a
// six-byte buffer.
int Protocol2640_15_45::handleKyvLoraVersionNew(const char* reply, int length, char* version)
{
    return CModuleVersionRead::Check(reinterpret_cast<const unsigned char*>(reply), length, reinterpret_cast<unsigned char*>(version),
                                     true);
}

// Each getter copies its member under m_listMutex and returns the copy, so the caller holds a
// snapshot that needs no lock and that a later ReadWhitelist or UUID read does not change.
Protocol2640_15_45::WhitelistMap Protocol2640_15_45::MasterWhiteListBySlot() const
{
    CMutexGuard guard(m_listMutex);
    return m_masterWhiteListBySlot;
}

Protocol2640_15_45::WhitelistMap Protocol2640_15_45::MasterWhiteListByOrder() const
{
    CMutexGuard guard(m_listMutex);
    return m_masterWhiteListByOrder;
}

Protocol2640_15_45::WhitelistMap Protocol2640_15_45::SlaveWhiteListBySlot() const
{
    CMutexGuard guard(m_listMutex);
    return m_slaveWhiteListBySlot;
}

Protocol2640_15_45::WhitelistMap Protocol2640_15_45::SlaveWhiteListByOrder() const
{
    CMutexGuard guard(m_listMutex);
    return m_slaveWhiteListByOrder;
}

Protocol2640_15_45::UuidMap Protocol2640_15_45::UuidList() const
{
    CMutexGuard guard(m_listMutex);
    return m_uuidList;
}

std::array<unsigned char, 6> Protocol2640_15_45::VersionNew() const
{
    CMutexGuard guard(m_listMutex);
    return m_versionNew;
}
