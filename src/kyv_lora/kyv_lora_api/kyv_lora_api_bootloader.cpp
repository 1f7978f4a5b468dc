// A module's parameters kept across its firmware download: read into the
// store while the old firmware still answers, written back into the new one
// and saved there. Both run inside the link's own download request, on that
// same link. Which parameters depends on the module's version family and
// the send-protocol version.
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "configurator/parameters_config.h"
#include "kyv_lora/firmware/firmware_download.h"
#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/kyv_lora_serial_slave.h"
#include "kyv_lora/module_parameter_values.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "kyv_lora/serial_exchange.h"
#include "util/console.h"
#include "util/logger.h"
#include "util/step_sequence.h"

#include <array>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Step = std::function<int()>;

// From this send-protocol version on the module also keeps the number high
// byte, the beacon, delay and UUID settings and the device facts.
constexpr int kFullProtocolVersion = 21;
// Compared with the whole first byte of versionNew, not its high nibble.
constexpr unsigned char kLcModule = 0x45;  // 'E': modules with the LC settings
constexpr unsigned char kFamilyTag = 0x4;  // tag modules
constexpr unsigned char kFamilyAoa = 0xA;  // AoA tag modules
constexpr unsigned char kFamilyWear = 0x9; // wearable modules
// A version byte of exactly 0x99 has high nibble 9 but is never counted as wearable.
constexpr unsigned char kNoVersion = 0x99;
// One white-list write: the slot byte followed by 22 data bytes.
constexpr size_t kEntryBytes = 23;
// Flag passed to WriteBeaconWhiteList for a slot that carries data; kEntryEmpty marks a slot
// written back as empty.
constexpr unsigned char kEntryStored = 1;
constexpr unsigned char kEntryEmpty = 0;

// The module version bytes that choose what is kept.
struct SFamily
{
    bool tag;     // v0 high nibble 4, or nv0 high nibble 4
    bool aoa;     // v0 high nibble A
    // version[2] is read as signed, so 0x03 gives true while 0x80 reads as -128 and gives false.
    bool aoaReads; // AoA family from v2 = 3 on (signed)
    bool wearable; // v0 high nibble 9, v0 not 0x99
    bool lc;       // nv0 'E'
};

// Reads version[0], version[2] and versionNew[0], so version must hold at least three bytes.
// Example: version {0xA1, x, 0x03} makes aoa and aoaReads true; versionNew {0x45, ...} sets lc
// whatever version says.
SFamily Family(const unsigned char* version, const unsigned char* versionNew)
{
    const unsigned char v0 = version[0] >> 4;
    SFamily f;
    f.tag = v0 == kFamilyTag || (versionNew[0] >> 4) == kFamilyTag;
    f.aoa = v0 == kFamilyAoa;
    f.aoaReads = f.aoa && static_cast<signed char>(version[2]) > 2;
    f.wearable = v0 == kFamilyWear && version[0] != kNoVersion;
    f.lc = versionNew[0] == kLcModule;
    return f;
}

// The cast keeps the value in 0 to 255, so the comparison with kFullProtocolVersion never sees a
// negative number.
int SendProtocolVersion()
{
    return static_cast<unsigned char>(CParametersConfig::GetInstance()->GetApSendProtocolVersion());
}

} // namespace

int CKyvLoraApi::GetMasterBootloaderResult()
{
    return m_master_bootloader_result;
}

namespace {

// Mode 0 chooses by the module's version family; mode 1 sends the tag
// family's list to whatever module it downloads to.
const CKyvLoraApi::SKeepForm kMode0Form = {true, true, false};
const CKyvLoraApi::SKeepForm kMode1Form = {false, false, true};

// Logged once, ahead of the master's restore writes, only when the form asks for log lines.
const char* const kRestoreStartLine = "--------------------->2\n";
// Logged before each held white-list slot is written back, and only on the master.
const char* const kRestoreEntryLine = "--------------------->\n";

} // namespace

// Saves in mode 0 on the link as it stands: unlike the Mqtt variant, nothing is reopened before
// the reads.
int CKyvLoraApi::BeforeBootloaderReadParameters(unsigned char module)
{
    return SaveParameters(module, kMode0Form);
}

// The link is reopened before any read, so the save talks to a freshly opened port.
int CKyvLoraApi::BeforeBootloaderReadParametersMqtt(unsigned char module)
{
    ReopenLink(module);
    return SaveParameters(module, kMode1Form);
}

int CKyvLoraApi::AfterBootloaderWriteParameters(unsigned char module)
{
    return RestoreParameters(module, kMode0Form);
}

// The stored versions must be in place before RestoreParameters, because it decides the family
// from View().
int CKyvLoraApi::AfterBootloaderWriteParametersMqtt(unsigned char module)
{
    // Mode 1 never initialises the module API: the store's versions stand
    // in for the module's.
    AdoptStoredVersions();
    return RestoreParameters(module, kMode1Form);
}

// Both copies happen under m_state_mutex, so View never sees one version updated and the other
// not; the hardware value goes to m_version and the software value to m_version_new.
void CKyvLoraApi::AdoptStoredVersions()
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    std::lock_guard<std::mutex> lock(m_state_mutex);
    store->GetHardwareVersionNew(m_version);
    store->GetSoftWareVersionNew(m_version_new);
}

// Any nonzero module counts as the slave. A route's own reopen takes precedence over the built-in
// close-and-init of either serial link.
void CKyvLoraApi::ReopenLink(unsigned char module)
{
    const SModuleRoute route = Route(module);
    if (route.reopen)
    {
        route.reopen();
    }
    else if (module != 0)
    {
        m_kyv_lora_serial_slave->CloseSlave();
        m_kyv_lora_serial_slave->InitSlave();
    }
    else
    {
        m_kyv_lora_serial->Close();
        m_kyv_lora_serial->Init();
    }
}

// Replaces that module's keep record with a default-constructed one, dropping any earlier save's
// snapshot and read.
void CKyvLoraApi::BeginParameterKeeping(unsigned char module)
{
    std::lock_guard<std::mutex> lock(m_table_mutex);
    m_whitelist_keep[module != 0 ? 1 : 0] = SWhitelistKeep();
}

// Caller must hold m_table_mutex. Each stored entry is placed in the slot its first byte names and
// copied from byte 1, unless it appears in m_whitelist_handed: then the handed slot wins, and the
// copy starts at byte 0 when slotFirst is false.
CKyvLoraApi::CWhitelistSlots CKyvLoraApi::StoredWhitelistLocked(const CParameterKyvLora& set, unsigned char module) const
{
    const unsigned char m = module != 0 ? 1 : 0;
    CWhitelistSlots slots;
    for (const auto& item : m != 0 ? set.m_beaconUuidWhiteListSlave : set.m_beaconUuidWhiteList)
    {
        const std::shared_ptr<const CBeaconUuidEntry>& entry = item.second;
        if (!entry)
        {
            continue;
        }
        unsigned char slot = (*entry)[0];
        size_t from = 1;
        for (const SHandedEntry& handed : m_whitelist_handed[m])
        {
            if (handed.entry == entry)
            {
                slot = handed.slot;
                from = handed.slotFirst ? 1 : 0;
                break;
            }
        }
        // A slot number past the array is dropped, and only the first entry for a slot is kept;
        // later ones for the same slot are skipped.
        if (slot >= slots.size() || slots[slot].state == SWhitelistSlot::EState::Held)
        {
            continue;
        }
        SWhitelistSlot& held = slots[slot];
        held.state = SWhitelistSlot::EState::Held;
        const auto first = entry->begin() + static_cast<long>(from);
        // Copies exactly held.entry.size() bytes, so every entry must hold at least from plus that
        // many bytes.
        std::copy(first, first + static_cast<long>(held.entry.size()), held.entry.begin());
    }
    return slots;
}

// Before any save, the store's current list. After a save, the list as it stood at the save, with
// every slot the save's read reported as Held or Empty overriding it. Example: slot 3 held before
// but read Empty is restored as empty.
CKyvLoraApi::CWhitelistSlots CKyvLoraApi::KeptWhitelist(const CParameterKyvLora& set, unsigned char module)
{
    std::lock_guard<std::mutex> lock(m_table_mutex);
    const SWhitelistKeep& keep = m_whitelist_keep[module != 0 ? 1 : 0];
    if (!keep.saved)
    {
        return StoredWhitelistLocked(set, module);
    }
    CWhitelistSlots slots = keep.before;
    for (size_t slot = 0; slot < slots.size(); ++slot)
    {
        if (keep.read[slot].state != SWhitelistSlot::EState::Unknown)
        {
            slots[slot] = keep.read[slot];
        }
    }
    return slots;
}

// Builds the list of reads for the module's family and runs them in order with RunStepSequence.
// The white-list snapshot is taken first, under the table lock and before any read can change the
// store.
int CKyvLoraApi::SaveParameters(unsigned char module, const SKeepForm& form)
{
    const SModuleView view = View();
    const SFamily f = Family(view.version, view.versionNew);
    const bool slave = module != 0;
    const bool wearable = form.wearable && f.wearable;
    {
        // The save's white-list read replaces the store's list with the
        // slots that answered: the restore takes the others from the list
        // as it stands now.
        const CParameterKyvLora set = CParametersConfig::GetInstance()->GetKyvLoraParameters();
        std::lock_guard<std::mutex> lock(m_table_mutex);
        SWhitelistKeep& keep = m_whitelist_keep[slave ? 1 : 0];
        keep.saved = true;
        // Cleared so that a read that never runs or fails leaves every slot Unknown, and
        // KeptWhitelist keeps the snapshot for it.
        keep.read = CWhitelistSlots();
        keep.before = StoredWhitelistLocked(set, module);
    }
    std::vector<Step> steps;
    auto add = [&steps](Step step) { steps.push_back(std::move(step)); };
    // The read runs outside the table lock; its slots are stored whatever result it returns, and m
    // indexes the keep record directly (0 or 1).
    auto addWhitelist = [&](unsigned char m) {
        add([this, m] {
            CWhitelistSlots read;
            const int result = ReadWhitelist(m, &read);
            std::lock_guard<std::mutex> lock(m_table_mutex);
            m_whitelist_keep[m].read = read;
            return result;
        });
    };
    auto addLc = [&](unsigned char m) {
        add([this, m] { return ReadLCNetWorkMode(m); });
        add([this, m] { return ReadMinRptInterval(m); });
        add([this, m] { return ReadDirectBroadcastPwr(m); });
        add([this, m] { return ReadSLchannelSwitchThreshold(m); });
    };
    auto addBeacon = [&](unsigned char m) {
        add([this, m] { return ReadBeaconFreq(m); });
        add([this, m] { return ReadBeaconInterval(m); });
        add([this, m] { return ReadBeaconTimeOffset(m); });
        add([this, m] { return ReadKyvRxDelay(m); });
        add([this, m] { return ReadKyvUUIDVersion(m); });
    };
    // The slave path queues beacon reads regardless of protocol version, and never queues AoA or
    // master reads.
    if (slave)
    {
        if (f.tag || !form.byFamily)
        {
            for (auto read : {&CKyvLoraApi::ReadCellNumberHighSlave, &CKyvLoraApi::ReadCellNumberLowSlave,
                              &CKyvLoraApi::ReadDirectedFrequencySlave, &CKyvLoraApi::ReadLoraNumberSlave,
                              &CKyvLoraApi::ReadSpreadingFactorSlave, &CKyvLoraApi::ReadCenterFrequency1Slave,
                              &CKyvLoraApi::ReadCenterFrequency2Slave, &CKyvLoraApi::ReadCommunicationModeSlave,
                              &CKyvLoraApi::ReadNodeParasASlave, &CKyvLoraApi::ReadNodeParasBSlave,
                              &CKyvLoraApi::ReadNodeParasCSlave})
            {
                add([this, read] { return (this->*read)(); });
            }
            addWhitelist(1);
            addBeacon(1);
            if (f.lc)
            {
                addLc(1);
            }
        }
        if (wearable)
        {
            // For a module that is both tag and wearable, these two reads are queued a second
            // time.
            add([this] { return ReadCellNumberLowSlave(); });
            add([this] { return ReadDirectedFrequencySlave(); });
        }
        // Returning here keeps the master's reads out of a slave save.
        return RunStepSequence(steps);
    }

    // Mode 1 clears byFamily, so this block runs for any family.
    if (f.tag || f.aoa || !form.byFamily)
    {
        // Number high byte, beacon and LC reads are queued only at protocol 21 or above; below
        // that they are left out.
        if (SendProtocolVersion() >= kFullProtocolVersion)
        {
            add([this] { return ReadLoraNumberHigh(0); });
            addBeacon(0);
            if (f.lc)
            {
                addLc(0);
            }
        }
        for (auto read : {&CKyvLoraApi::ReadCellNumberHigh, &CKyvLoraApi::ReadCellNumberLow, &CKyvLoraApi::ReadDirectedFrequency,
                          &CKyvLoraApi::ReadLoraNumber, &CKyvLoraApi::ReadSpreadingFactor, &CKyvLoraApi::ReadCenterFrequency1,
                          &CKyvLoraApi::ReadCenterFrequency2, &CKyvLoraApi::ReadCommunicationMode, &CKyvLoraApi::ReadNodeParasA,
                          &CKyvLoraApi::ReadNodeParasB, &CKyvLoraApi::ReadNodeParasC})
        {
            add([this, read] { return (this->*read)(); });
        }
        // Only AoA modules with version[2] of 3 or more add these two reads.
        if (f.aoaReads)
        {
            add([this] { return ReadAoAInterval(); });
            add([this] { return ReadCommunicationProtocolVersion(); });
        }
        addWhitelist(0);
    }
    if (wearable)
    {
        add([this] { return ReadCellNumberLow(); });
        add([this] { return ReadDirectedFrequency(); });
    }
    return RunStepSequence(steps);
}

// Copies the store into m_parameter_kyv_lora, reopens the link, queues the writes for the family
// and queues WriteSave last.
int CKyvLoraApi::RestoreParameters(unsigned char module, const SKeepForm& form)
{
    const CParameterKyvLora set = CParametersConfig::GetInstance()->GetKyvLoraParameters();
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        *m_parameter_kyv_lora = set;
    }
    const bool full = SendProtocolVersion() >= kFullProtocolVersion;
    const SModuleView view = View();
    const SFamily f = Family(view.version, view.versionNew);
    const unsigned char m = module != 0 ? 1 : 0;
    // The download closed the link; the new firmware answers on a fresh port.
    ReopenLink(m);

    // v and set are captured by reference in the steps; this is valid only because RunStepSequence
    // runs them before this function returns.
    const SModuleParameterValues v = ModuleParameterValues(set, m != 0);
    std::vector<Step> steps;
    auto add = [&steps](Step step) { steps.push_back(std::move(step)); };
    auto addLog = [&](const char* line) {
        add([line] {
            Logger::GetInstance()->logInfo("kyv_lora_api", __LINE__, "AfterBootloaderWriteParametersMqtt", line);
            return 0;
        });
    };
    // Writes node classes 0, 1 and 2 from v.node, one step per class.
    auto addNodes = [&] {
        for (unsigned char cls = 0; cls < 3; ++cls)
        {
            const CNodeParas* node = v.node[cls];
            add([this, cls, node, m] {
                return WriteNodeparas(cls, node->m_maxIbeaconNumRaw, node->m_activeModeFreRaw, node->m_sleepModeFreRaw,
                                      node->m_alarmFlagRaw, node->m_ledRaw, m);
            });
        }
    };
    auto addBeacon = [&] {
        add([this, &v, m] { return WriteBeaconFreq(v.beaconFreq, m); });
        add([this, &v, m] { return WriteBeaconInterval(v.beaconInterval, m); });
        add([this, &v, m] { return WriteBeaconTimeoffset(v.timeOffset, m); });
        add([this, &v, m] { return WriteRXdelay(v.rxDelay, m); });
        add([this, &v, m] { return WriteUUIDVersion(v.uuidVersion, m); });
    };
    auto addLc = [&] {
        add([this, &v, m] { return WriteLCNetWorkMode(v.lcNetWorkMode, m); });
        add([this, &v, m] { return WriteMinRptInterval(v.minRptInterval, m); });
        add([this, &v, m] { return WriteDirectBroadcastPwr(v.directBroadcastPwr, m); });
        add([this, &v, m] { return WriteSLchannelSwitchThreshold(v.slChannelSwitchThreshold, m); });
    };
    // The held slots, then those the save read as empty: every write is the
    // slot byte and the 22 bytes after it. A slot nobody knows stays as the
    // flash left it.
    const CWhitelistSlots whitelist = KeptWhitelist(set, m);
    // Per-entry log lines go only to the master restore.
    const bool entryLines = form.logLines && m == 0;
    // Two passes, held slots first and then empty ones. Example: slots 0 held, 1 empty, 2 held are
    // written in the order 0, 2, 1; Unknown slots are never written.
    auto addWhitelist = [&] {
        for (const SWhitelistSlot::EState state : {SWhitelistSlot::EState::Held, SWhitelistSlot::EState::Empty})
        {
            for (size_t slot = 0; slot < whitelist.size(); ++slot)
            {
                if (whitelist[slot].state != state)
                {
                    continue;
                }
                const bool held = state == SWhitelistSlot::EState::Held;
                // Byte 0 is the slot number and the rest start at zero, so an empty slot is
                // written as its slot byte followed by 22 zeros.
                std::array<unsigned char, kEntryBytes> entry{static_cast<unsigned char>(slot)};
                if (held)
                {
                    std::copy(whitelist[slot].entry.begin(), whitelist[slot].entry.end(), entry.begin() + 1);
                    if (entryLines)
                    {
                        addLog(kRestoreEntryLine);
                    }
                }
                const unsigned char flag = held ? kEntryStored : kEntryEmpty;
                // entry is captured by value, so each step keeps its own 23 bytes.
                add([this, entry, m, flag] { return WriteBeaconWhiteList(entry.data(), m, flag); });
            }
        }
    };
    auto addBase = [&] {
        add([this, &v, m] { return WriteLoraNumberHigh(v.numberHigh, m); });
        add([this, &v, m] { return WriteLoraNumber(v.number, m); });
        add([this, &v, m] { return WriteCellNumberLow(v.cellLow, m); });
    };
    auto addRadio = [&] {
        add([this, &v, m] { return WriteCenterFrequency1(v.frequency1, m); });
        add([this, &v, m] { return WriteCenterFrequency2(v.frequency2, m); });
        add([this, &v, m] { return WriteSpreadingfactor(v.spreadingFactor, m); });
        add([this, &v, m] { return WriteCommunicationMode(v.communicationMode, m); });
    };
    auto addDirected = [&] { add([this, &v, m] { return WriteDirectedFrequency(v.directed1, v.directed2, m); }); };

    // Slave order: base, directed, radio, nodes, beacon, white list, then the cell high byte and
    // LC only at the full protocol.
    if (m != 0 && (f.tag || !form.byFamily))
    {
        addBase();
        addDirected();
        addRadio();
        addNodes();
        addBeacon();
        addWhitelist();
        if (full)
        {
            add([this, &v] { return WriteCellNumberHigh(v.cellHigh, 1); });
            if (f.lc)
            {
                addLc();
            }
        }
    }
    // In the master restore the beacon writes, unlike the slave's, depend on the full protocol.
    if (m == 0 && (f.tag || f.aoa || !form.byFamily))
    {
        if (form.logLines)
        {
            addLog(kRestoreStartLine);
        }
        addBase();
        if (f.aoa)
        {
            // AoA modules get the cell high byte right after the base; at the full protocol it is
            // written a second time below.
            add([this, &v] { return WriteCellNumberHigh(v.cellHigh, 0); });
        }
        addDirected();
        addRadio();
        addNodes();
        addWhitelist();
        if (full)
        {
            add([this, &v] { return WriteCellNumberHigh(v.cellHigh, 0); });
            // Device facts come straight from the stored set's raw fields and always go to the
            // master (module 0).
            add([this, &set] {
                return WriteDeviceSupportFunction(set.m_kyvTypeRaw, set.m_backupBatteryRaw, set.m_kyv1pChannelNumberRaw,
                                                  set.m_isSupport4GRaw, 0);
            });
            addBeacon();
            if (f.lc)
            {
                addLc();
            }
        }
    }
    // Queued after the family blocks, so a module that is also a tag gets these written twice.
    if (form.wearable && f.wearable)
    {
        // Each module gets its own cell number and directed frequencies
        // back: the save read them into that module's half.
        add([this, &v, m] { return WriteCellNumberLow(v.cellLow, m); });
        addDirected();
    }
    // Queued last, after every other write.
    add([this, m] { return WriteSave(m); });
    return RunStepSequence(steps);
}

namespace {

// One set of fetch callbacks shared by every instance, guarded by this mutex.
std::mutex g_factoryFetchMutex;
CKyvLoraApi::SFactoryImageFetch g_factoryFetch;

// Copies the callback under the lock and calls it outside, so a slow fetch doesn't block
// SetFactoryImageFetch; returns -1 when the callback is unset.
int Fetch(const std::function<int()> CKyvLoraApi::SFactoryImageFetch::*which)
{
    std::function<int()> fetch;
    {
        std::lock_guard<std::mutex> guard(g_factoryFetchMutex);
        fetch = g_factoryFetch.*which;
    }
    return fetch ? fetch() : -1;
}

} // namespace

// Replaces both callbacks together.
void CKyvLoraApi::SetFactoryImageFetch(SFactoryImageFetch fetch)
{
    std::lock_guard<std::mutex> guard(g_factoryFetchMutex);
    g_factoryFetch = std::move(fetch);
}

// Holds m_mutex for every attempt. Each try fetches md5, then files, then sends the three-byte
// request; a fetch failure skips the send. Success is a reply of kReplyLength bytes with byte 1
// equal to 1. Retries go on only while reply[1] stays 0 and tries stay below kFactoryTries.
int CKyvLoraApi::FactoryBootloader(unsigned char module)
{
    CMutexGuard guard(m_mutex);
    const bool slave = module != 0;
    const char request[] = {static_cast<char>(0xFD), static_cast<char>(0xFD), static_cast<char>(0xFA)};
    // Zeroed once, before the loop; a try that fails a fetch leaves byte 1 as the last reply set
    // it.
    char reply[kSerialReplyBufferSize] = {};
    int result = -1;
    int tries = 0;
    do
    {
        ++tries;
        CConsoleOut::Write("\n<INFO>\t<Kyv Lora Bootloader>\t**********Factory Bootloader retry times: " +
                           std::to_string(tries) + "**********\n");
        if ((result = Fetch(&SFactoryImageFetch::getMd5)) != 0)
        {
            CConsoleOut::Write("<ERROR>\t<Kyv Lora>\tFactory Bootloader Get file md5 failed!\n");
            continue;
        }
        if ((result = Fetch(&SFactoryImageFetch::getFiles)) != 0)
        {
            CConsoleOut::Write("<ERROR>\t<Kyv Lora>\tFactory Bootloader Get files failed!\n");
            continue;
        }
        const int n = slave ? m_kyv_lora_serial_slave->SerialControlSlave(request, sizeof(request), reply)
                            : m_kyv_lora_serial->SerialControl(request, sizeof(request), reply);
        if (n == CFirmwareDownload::kReplyLength && reply[1] == 1)
        {
            result = 0;
        }
        else
        {
            // The link's reply count becomes the result, so a short or refused reply returns that
            // count, not -1.
            result = n;
            CConsoleOut::Write(std::string(slave ? "<ERROR>\t<Kyv Lora Bootloadert Slave>\t**********Factory Slave"
                                                 : "<ERROR>\t<Kyv Lora Bootloadert Master>\t**********Factory Master") +
                               " Bootloader have try to dowloading to cc2640 " + std::to_string(tries) +
                               " times, but failed!**********\n");
        }
    } while (reply[1] == 0 && tries < kFactoryTries);
    return result;
}
