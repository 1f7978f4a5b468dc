// Start-up of the module API: parameter copy, link-node lists, clock and
// restart log, the links, the master's version and from it (and the stored
// send-protocol version) the read-out of the modules and the work mode.
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "communication_2640/protocol/module_exchange.h"
#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "data_container/slist_node.h"
#include "kyv_lora/datas_buffer.h"
#include "kyv_lora/kyv_lora_api/app_kyv_lora_ap_through_v15.h"
#include "kyv_lora/kyv_lora_api/app_kyv_lora_v3_1.h"
#include "kyv_lora/kyv_lora_api/module_exchange_texts.h"
#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/kyv_lora_serial_slave.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "start_app/start_app.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace kyv_lora_api;

namespace {

// The version request is sent up to three times. Both modules are rebooted after each empty reply,
// including the last one.
constexpr int kVersionTries = 3;
// The new-form version path needs a stored send-protocol version of at least 19 and a reply of at
// least kNewFormMinimum bytes.
constexpr int kNewFormVersion = 19;
constexpr int kNewFormMinimum = 8;
// Capacity handed to m_datas_buffer->Init in StartUpTail.
constexpr int kRecordCapacity = 300;
// Once the restart log is larger than this many bytes, BoundRestartLog truncates it.
constexpr off_t kRestartLogLimit = 512000;

// Version results of the store.
constexpr signed char kVersionRead = 0;
// Stored when the reply was parsed but no known version form matched.
constexpr signed char kVersionUnknown = 1;
// Stored when the version reply could not be parsed.
constexpr signed char kVersionMissing = 2;

// Sets the version result and confirms it. Every start-up outcome goes through here.
void StoreVersionResult(signed char result)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->SetGetKyvVersionResult(result);
    store->ConfirmGetKyvVersionResult();
}

// ---- read-out sequences ----------------------------------------------------

// One read of a sequence on a module (0 master, 1 slave).
using Step = int (*)(CKyvLoraApi& api, unsigned char module);

// Calls the master-only method and ignores the module argument.
#define KYV_MASTER(call) [](CKyvLoraApi& a, unsigned char) { return a.call; }
// Module 0 calls name(); any other module calls nameSlave().
#define KYV_TWIN(name) [](CKyvLoraApi& a, unsigned char m) { return m == 0 ? a.name() : a.name##Slave(); }
// Passes the module straight to a method that takes it as an argument.
#define KYV_BY_MODULE(name) [](CKyvLoraApi& a, unsigned char m) { return a.name(m); }

const Step kWhitelist = KYV_TWIN(ReadBeaconWhitelist);
const Step kLoraNumber = KYV_TWIN(ReadLoraNumber);
const Step kLoraNumberHigh = KYV_BY_MODULE(ReadLoraNumberHigh);
const Step kDirected = KYV_TWIN(ReadDirectedFrequency);
// kGpsIntervals and kAoa are alternatives. ReadOut picks one of them from a version byte.
const Step kGpsIntervals[] = {KYV_TWIN(ReadGpsActiveInterval), KYV_TWIN(ReadGpsSleepInterval)};
const Step kAoa[] = {KYV_TWIN(ReadAoAInterval), KYV_TWIN(ReadCommunicationProtocolVersion)};
// The radio values and switches, from the LoRa number on.
const Step kRadio[] = {KYV_TWIN(ReadSpreadingFactor), KYV_TWIN(ReadCenterFrequency1), KYV_TWIN(ReadCenterFrequency2),
                       KYV_TWIN(ReadCommunicationMode), KYV_TWIN(ReadCellNumberHigh),  KYV_TWIN(ReadCellNumberLow),
                       KYV_TWIN(ReadNodeParasA),        KYV_TWIN(ReadNodeParasB),       KYV_TWIN(ReadNodeParasC),
                       [](CKyvLoraApi& a, unsigned char m) { return m == 0 ? a.InitOnOffFlag(0) : a.InitOnOffFlagSlave(0); },
                       KYV_TWIN(InitOutFlag)};
// Read after the intervals in every tag and device sequence.
const Step kGpsSwitchAndCounts[] = {KYV_TWIN(ReadGpsOnOffFlag), KYV_TWIN(ReadInstructionList)};
const Step kStatus[] = {KYV_TWIN(ReadSelfCheckInterval), KYV_TWIN(ReadBaseStationStatus)};
const Step kBeaconAndPower[] = {KYV_BY_MODULE(ReadBeaconFreq),      KYV_BY_MODULE(ReadBeaconInterval),
                                KYV_BY_MODULE(ReadBeaconTimeOffset), KYV_BY_MODULE(ReadKyvPowerMode),
                                KYV_BY_MODULE(ReadKyvAdaptivePowerMode), KYV_BY_MODULE(ReadKyvRxDelay),
                                KYV_BY_MODULE(ReadKyvUUIDVersion)};
const Step kLc[] = {KYV_BY_MODULE(ReadLCNetWorkMode), KYV_BY_MODULE(ReadMinRptInterval),
                    KYV_BY_MODULE(ReadDirectBroadcastPwr), KYV_BY_MODULE(ReadSLchannelSwitchThreshold)};
// Wearable read-out runs on the master only. Every step ignores the module argument.
const Step kWearable[] = {KYV_MASTER(ReadLoraNumber()),          KYV_MASTER(ReadCenterFrequency1()),
                          KYV_MASTER(ReadCenterFrequency2()),    KYV_MASTER(ReadCommunicationMode()),
                          KYV_MASTER(ReadCellNumberLow()),       KYV_MASTER(ReadDirectedFrequency()),
                          KYV_MASTER(ReadSpreadingFactor()),     KYV_MASTER(ReadOrvaKimbleNodeParasA()),
                          KYV_MASTER(ReadOrvaKimbleNodeParasB()), KYV_MASTER(ReadOrvaKimbleNodeParasKyv()),
                          KYV_MASTER(InitOnOffFlag(0)),          KYV_MASTER(InitOutFlag())};

#undef KYV_MASTER
#undef KYV_TWIN
#undef KYV_BY_MODULE

// Collects steps in the order they are added, then runs them one by one on a single module.
class CSequence
{
public:
    CSequence& Add(Step step)
    {
        m_steps.push_back(step);
        return *this;
    }
    // Appends every step of a fixed array in its order, so whole groups can be added in one call.
    template <size_t N>
    CSequence& Add(const Step (&steps)[N])
    {
        m_steps.insert(m_steps.end(), steps, steps + N);
        return *this;
    }
    // The first non-zero result ends the sequence.
    int Run(CKyvLoraApi& api, unsigned char module) const
    {
        // An empty sequence returns 0 without touching a module.
        for (Step step : m_steps)
        {
            const int result = step(api, module);
            if (result != 0)
            {
                return result;
            }
        }
        return 0;
    }

private:
    std::vector<Step> m_steps;
};

// The classic read-out (sequence C from the LoRa number on).
CSequence& Classic(CSequence& sequence)
{
    // Reads the LoRa number, then kRadio. kRadio ends with the on-off flag set to 0 and the out
    // flag cleared.
    return sequence.Add(kLoraNumber).Add(kRadio);
}

} // namespace

// Builds the sequence for one read-out kind and runs it on the given module, returning the first
// non-zero step result. Gate skips the sequence and goes through StartGate instead.
int CKyvLoraApi::ReadOut(EReadOut kind, unsigned char module, const unsigned char* version)
{
    CSequence sequence;
    switch (kind)
    {
    case EReadOut::LoraNumber:
        sequence.Add(kLoraNumber);
        break;
    case EReadOut::UuidList:
        sequence.Add([](CKyvLoraApi& a, unsigned char) { return a.ReadUUIDList(); });
        break;
    case EReadOut::Classic:
        sequence.Add([](CKyvLoraApi& a, unsigned char) { return a.ReadUUIDList(); });
        Classic(sequence);
        break;
    case EReadOut::Tag53:
        // With version[2] at 5 the status reads are added. With 4 the sequence ends after the GPS
        // switch and counts.
        Classic(sequence.Add(kWhitelist)).Add(kDirected).Add(kGpsIntervals).Add(kGpsSwitchAndCounts);
        if (version[2] > 4)
        {
            sequence.Add(kStatus);
        }
        break;
    case EReadOut::Tag31:
        Classic(sequence.Add(kWhitelist)).Add(kDirected).Add(kGpsIntervals).Add(kGpsSwitchAndCounts).Add(kStatus);
        break;
    case EReadOut::AoaTag:
        Classic(sequence.Add(kWhitelist)).Add(kDirected);
        // version[2] is read as signed. For example, 2 picks the GPS intervals and 3 picks the AoA
        // reads, while 0x80 and above count as negative and also pick GPS.
        sequence.Add(static_cast<signed char>(version[2]) < 3 ? kGpsIntervals : kAoa).Add(kGpsSwitchAndCounts);
        sequence.Add([](CKyvLoraApi& a, unsigned char) { return a.ReadKyvUUIDVersion(0); });
        break;
    case EReadOut::None:
        break;
    case EReadOut::Gate:
        // Only version[0] matters here. Its value decides whether the alarm LED is compared.
        return StartGate(version[0]);
    case EReadOut::Wearable:
        // Only logged: its result counts for nothing.
        ReadKYVVersionWithDate();
        sequence.Add(kWearable);
        break;
    case EReadOut::Device:
        sequence.Add(kWhitelist).Add(kLoraNumber).Add(kLoraNumberHigh).Add(kRadio).Add(kDirected);
        // version[4] is read as signed, so 0 and values of 0x80 or more take the GPS intervals.
        // Positive values take AoA.
        sequence.Add(static_cast<signed char>(version[4]) <= 0 ? kGpsIntervals : kAoa);
        sequence.Add(kGpsSwitchAndCounts).Add(kStatus).Add(kBeaconAndPower);
        // LC reads are added only from version[0] 0x45 upward.
        if (version[0] >= 0x45)
        {
            sequence.Add(kLc);
        }
        // Role and clock are sent last, so only after every earlier read has returned 0.
        sequence.Add([](CKyvLoraApi& a, unsigned char m) { return a.SetDeviceRole(m); });
        break;
    }
    return sequence.Run(*this, module);
}

// ---- restart scripts and restart log ---------------------------------------

void CKyvLoraApi::Reboot2640()
{
    CModuleExchange::RebootMaster();
}

void CKyvLoraApi::Reboot2640Through()
{
    CModuleExchange::RebootSlave();
}

namespace {

// The restart log opened for appending and reading, created when missing;
// -1 after the console line when it cannot be.
int OpenRestartLog()
{
    // O_APPEND puts each write at the end. A missing file is created with mode 0644.
    const int fd = open(CBoard::Path(StartApp::kRestartLog).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        std::printf("\nOpen reboot_times.txt failed !\n");
        std::fflush(stdout);
    }
    return fd;
}

} // namespace

int CKyvLoraApi::RebootlogLengthGet()
{
    const int fd = OpenRestartLog();
    if (fd < 0)
    {
        // No size: the caller's bound check leaves the log alone.
        return -1;
    }
    // The size comes from seeking to the end of the file.
    const off_t size = lseek(fd, 0, SEEK_END);
    close(fd);
    return static_cast<int>(size);
}

int CKyvLoraApi::RebootlogLengthWrite(uint64_t value)
{
    constexpr int kLineLength = 13;
    char line[kLineLength + 1];
    // The value is masked to its low 48 bits and printed as 12 uppercase hex digits plus a
    // newline, 13 bytes in all. For example, 0x1A2B becomes "000000001A2B\n".
    std::snprintf(line, sizeof(line), "%012llX\n", static_cast<unsigned long long>(value & 0xFFFFFFFFFFFFULL));
    const int fd = OpenRestartLog();
    // Counts as written only when the file opened and all 13 bytes went out in one write.
    const bool written = fd >= 0 && write(fd, line, kLineLength) == kLineLength;
    if (fd >= 0)
    {
        close(fd);
    }
    std::printf(written ? "Write log : %s, len[13] = %d, success!\n" : "Write log : %s, len[13] = %d, failed!\n", line,
                kLineLength);
    std::fflush(stdout);
    // Returns 0 whether or not the write succeeded. The outcome appears only on the console.
    return 0;
}

void CKyvLoraApi::BoundRestartLog()
{
    // The configurator service appends to this one file (the board's
    // working directory holds it); past the bound it starts empty again.
    if (RebootlogLengthGet() > kRestartLogLimit)
    {
        // O_TRUNC empties the file, and nothing is written, so the log starts again at zero bytes.
        const int fd = open(CBoard::Path(StartApp::kRestartLog).c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            close(fd);
        }
    }
    CConsoleOut::Tagged("INFO", kTag, "Great reboot_times.txt");
}

// ---- start-up --------------------------------------------------------------

void CKyvLoraApi::RefreshParameters()
{
    // The copy is fetched outside the lock and assigned under m_state_mutex, so View never sees
    // half a parameter set.
    const CParameterKyvLora active = CParametersConfig::GetInstance()->GetKyvLoraParameters();
    std::lock_guard<std::mutex> lock(m_state_mutex);
    *m_parameter_kyv_lora = active;
}

// Snapshots the work values and both version arrays under the lock. Callers can then do module
// exchanges without holding the mutex.
CKyvLoraApi::SModuleView CKyvLoraApi::View()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    SModuleView view;
    view.workMode = m_parameter_kyv_lora->m_workMode;
    view.channels = static_cast<signed char>(m_parameter_kyv_lora->m_kyv1pChannelNumber);
    view.scanMode = m_parameter_kyv_lora->m_velkV2Scanmode;
    view.alarmLed = static_cast<unsigned char>(m_parameter_kyv_lora->m_alarmLedControl);
    std::copy(std::begin(m_version), std::end(m_version), view.version);
    std::copy(std::begin(m_version_new), std::end(m_version_new), view.versionNew);
    return view;
}

// A parse failure stores Missing and returns the parser's code. On success the new version is
// stored, and the send-protocol version is taken from its first new-form byte.
int CKyvLoraApi::AdoptNewFormVersion(CPacketProtocolKyvLora& codec, const unsigned char* reply, int length,
                                     unsigned char* version)
{
    const int parsed =
        codec.HandleKyvLoraVersionNew(reinterpret_cast<const char*>(reply), length, reinterpret_cast<char*>(version));
    if (parsed != 0)
    {
        StoreVersionResult(kVersionMissing);
        return parsed;
    }
    StoreVersionResult(kVersionRead);
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->SetSoftWareVersionNew(version);
    store->SetApSendProtocolVersion(static_cast<signed char>(store->GetSoftWareVersion_1_New()));
    store->ConfirmApSendProtocolVersion();
    return 0;
}

void CKyvLoraApi::StoreWorkMode(signed char mode)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->SetKyvLoraWorkMode(mode);
    store->ConfirmKyvLoraWorkMode();
}

// Sets the scan mode first; a failure stops here before the LED is checked. Only v0 0x62 compares
// the module's LED with the stored one and corrects it when they differ.
int CKyvLoraApi::StartGate(unsigned char v0)
{
    const SModuleView view = View();
    const int ret = SetVelkV2Scanmode(static_cast<unsigned char>(view.scanMode));
    if (ret != 0)
    {
        return ret;
    }
    if (v0 == 0x62)
    {
        const int module = GetAlarmLedControlStatus();
        const bool same = module == view.alarmLed;
        CConsoleOut::Tagged("INFO", kTag,
                            std::string(same ? "Ap Led Status is the same with CC2640!!!"
                                             : "Ap Led Status is different with CC2640!!!") +
                                "\tAp Led Status:" + std::to_string(view.alarmLed) +
                                "\tCC2640 Led Status:" + std::to_string(module));
        if (!same)
        {
            // The scan supervision sets it again when this fails.
            SetAlarmLedControlStatus(view.alarmLed);
        }
    }
    // Recorded only after the scan mode was accepted.
    m_scanmode_time = GetCurrentTimeMillisecond();
    return 0;
}

namespace {

// The old version forms v0 v1 v2: which read-out and work mode each takes
// (0: the work mode stays). The first matching row wins.
struct SOldForm
{
    // Tests the three version bytes v0, v1 and v2.
    bool (*match)(const unsigned char* v);
    // Read-out run on the master when this row matches.
    CKyvLoraApi::EReadOut readOut;
    // Work mode stored after a successful read-out. A value of 0 leaves the stored mode as it is.
    signed char workMode;
};

using R = CKyvLoraApi::EReadOut;

// Row order settles overlaps. For example, 40 53 xx skips the first four rows, which need v1 of
// 40, 50, 51 or 52, and lands on Tag53. A 9x first byte is excluded from Wearable when it is 0x99
// or when v1 is 0, so it ends up unknown.
const SOldForm kOldForms[] = {
    {[](const unsigned char* v) { return v[0] == 0x40 && v[1] == 0x40; }, R::LoraNumber, CKyvLoraApi::kWorkQel},
    {[](const unsigned char* v) { return v[0] == 0x40 && v[1] == 0x50 && v[2] == 0; }, R::None, 0},
    {[](const unsigned char* v) { return v[0] == 0x40 && v[1] == 0x51 && v[2] == 0; }, R::UuidList, CKyvLoraApi::kWorkTags},
    {[](const unsigned char* v) { return v[0] == 0x40 && v[1] == 0x52; }, R::Classic, CKyvLoraApi::kWorkTags},
    {[](const unsigned char* v) { return v[0] >= 0x40 && v[0] <= 0x42 && v[1] == 0x53; }, R::Tag53, CKyvLoraApi::kWorkTags},
    {[](const unsigned char* v) { return (v[0] >> 4) == 0xA; }, R::AoaTag, CKyvLoraApi::kWorkTags},
    {[](const unsigned char* v) { return (v[0] >> 4) == 0x6; }, R::Gate, CKyvLoraApi::kWorkGate},
    {[](const unsigned char* v) { return (v[0] >> 4) == 0x9 && v[0] != 0x99 && v[1] != 0; }, R::Wearable,
     CKyvLoraApi::kWorkWearable},
};

// Sent as is, without a WithSum call.
const unsigned char kVersionRequest[] = {0x67, 0x46, 0xAD};

} // namespace

// Start-up order: parameters, then polling resources, packet protocol, master link, slave link and
// config protocol, returning the first failure code. After that comes the version exchange, then
// the new-form or old-form path, then StartUpTail.
int CKyvLoraApi::Init(char* mac)
{
    RefreshParameters();
    // Link-node lists, timestamp base and restart-log bound are set up only when the polling
    // thread is used. A failed list init is logged but does not stop start-up.
    if (m_using_polling_thread_flag != 0)
    {
        if (CSlistNode::InitLinkNode() == 0)
        {
            CConsoleOut::Tagged("INFO", kTag, "Great pPollingRxLinkNodeList Sucess!");
        }
        else
        {
            CConsoleOut::Tagged("ERROR", kTag, "Great pPollingRxLinkNodeList Failed!");
        }
        CSyncTimer::GetInstance()->InitTimeStampBase();
        BoundRestartLog();
    }
    int ret = m_packet_protocol->Init(mac);
    if (ret != 0)
    {
        CConsoleOut::Printf("<ERROR>\t<Kyv Lora>\tInit CKyvLoraAPI: init packet protocol failed! ret = %d\n", ret);
        return ret;
    }
    // A link opened before is closed first, under its lock.
    ret = m_kyv_lora_serial->Init();
    // The slave link is opened only when the master link opened.
    if (ret == 0)
    {
        ret = m_kyv_lora_serial_slave->InitSlave();
    }
    if (ret != 0)
    {
        CConsoleOut::Printf("<ERROR>\t<Kyv Lora>\tInit CKyvLoraAPI: init serial failed! ret = %d\n", ret);
        return ret;
    }
    ret = m_config_protocol->Init(reinterpret_cast<const unsigned char*>(mac));
    if (ret != 0)
    {
        CConsoleOut::Printf("<ERROR>\t<Kyv Lora>\tInit CKyvLoraAPI: init config protocol failed! ret = %d\n", ret);
        return ret;
    }

    CConsoleOut::Tagged("DEBUG", kTagUpper,
                        "KYV Version zelmor_KYV1P(430015000001)_T3WN(632203)_MTK(111400_030404)_20190717_143300");
    const ModuleBytes request(std::begin(kVersionRequest), std::end(kVersionRequest));
    SModuleReply reply;
    // Any non-empty reply ends the loop. If all three tries stay empty, start-up goes on with a
    // count of 0, which fails the new-form length test.
    for (int attempt = 1; attempt <= kVersionTries; ++attempt)
    {
        Exchange(0, request, reply, Texts(kTag, "Get device version"), false);
        if (reply.count >= 1)
        {
            break;
        }
        CConsoleOut::Tagged("DEBUG", kTag, "Get device version Error Retry = " + std::to_string(attempt));
        Reboot2640();
        Reboot2640Through();
    }
    CConsoleOut::Tagged(
        "DEBUG", kTag,
        "Get device version return datas: " + CDataConvertUtil::BytesToHexString(reply.bytes, reply.count) +
            "\tlength:" + std::to_string(reply.count));
    // Read through unsigned char, so a stored negative value becomes 128 to 255 and passes the 19
    // test.
    const int sendProtocol = static_cast<unsigned char>(CParametersConfig::GetInstance()->GetApSendProtocolVersion());
    CConsoleOut::Tagged("DEBUG", kTag, "tmp_version " + std::to_string(sendProtocol));

    int result = 0;
    // Both tests must hold. For example, protocol 19 with a 7-byte reply still takes the old form.
    if (sendProtocol >= kNewFormVersion && reply.count >= kNewFormMinimum)
    {
        result = NewFormStartUp(reply, sendProtocol);
    }
    else
    {
        // An old-form failure returns before StartUpTail. A new-form result always reaches
        // StartUpTail.
        result = OldFormStartUp(reply);
        if (result != 0)
        {
            return result;
        }
    }
    return StartUpTail(result);
}

// Works on a local copy of m_version_new. The copy is written back after the V3_1 or V15 handler
// runs, whatever that handler returns. An unknown form returns 0, so Init still finishes.
int CKyvLoraApi::NewFormStartUp(const SModuleReply& reply, int sendProtocol)
{
    const unsigned char* r = reply.bytes;
    unsigned char version[6];
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        std::copy(std::begin(m_version_new), std::end(m_version_new), version);
    }
    int result = 0;
    // The reply holds at least 8 bytes on this path, so r[4] and r[5] are in range.
    if (r[4] == 0x53 && r[5] == 6)
    {
        result = m_app_kyv_lora_v3_1->HandkyvLoraVersionV3_1(r, reply.count, version);
    }
    else if (r[4] == 0x15)
    {
        result = m_app_kyv_lora_ap_through_v15->HandkyvLoraVersionV15(r, reply.count, version);
    }
    else
    {
        CParametersConfig::GetInstance()->SetVersionToDefault();
        char text[64];
        std::snprintf(text, sizeof(text), "In KyvLoraApi Init Ap version: 0x%2X", sendProtocol);
        CConsoleOut::Tagged("DEBUG", kTag,
                            std::string(text) + "  Uknow KYV version: " + CDataConvertUtil::BytesToHexString(r + 2, 3));
        StoreVersionResult(kVersionUnknown);
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_state_mutex);
    std::copy(std::begin(version), std::end(version), m_version_new);
    return result;
}

int CKyvLoraApi::OldFormStartUp(const SModuleReply& reply)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    // Zeroed, so a short parse leaves no stray bytes.
    unsigned char v[3] = {};
    if (m_packet_protocol->HandleKyvLoraVersion(reinterpret_cast<const char*>(reply.bytes), reply.count,
                                                reinterpret_cast<char*>(v)) != 0)
    {
        store->SetVersionToDefault();
        StoreVersionResult(kVersionMissing);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        std::copy(std::begin(v), std::end(v), m_version);
    }
    // Stored before matching. An unmatched version is then replaced by the defaults further down.
    store->SetSoftWareVersion(v[0], v[1], v[2]);
    for (const SOldForm& form : kOldForms)
    {
        if (!form.match(v))
        {
            continue;
        }
        // Read is stored before the read-out, and it stays even if the read-out then fails.
        StoreVersionResult(kVersionRead);
        const int ret = ReadOut(form.readOut, 0, v);
        if (ret != 0)
        {
            return ret;
        }
        // The work mode changes only after the read-out returned 0.
        if (form.workMode != 0)
        {
            StoreWorkMode(form.workMode);
        }
        return 0;
    }
    store->SetVersionToDefault();
    CConsoleOut::Tagged("ERROR", kTag, "Unknown Version : " + CDataConvertUtil::BytesToHexString(v, 3));
    StoreVersionResult(kVersionUnknown);
    return -1;
}

// Runs after either version path. It sizes the record buffer and re-reads parameters changed by
// the read-out, then acts on the work mode and returns the result it was given.
int CKyvLoraApi::StartUpTail(int result)
{
    m_datas_buffer->Init(kRecordCapacity);
    // Refreshed again because the read-out and work-mode writes changed the store since Init
    // began.
    RefreshParameters();
    const SModuleView view = View();
    switch (view.workMode)
    {
    case kWorkTags:
        // In tags mode, the slave link is closed when the module reports fewer than kSlaveChannels
        // channels.
        if (view.channels < kSlaveChannels)
        {
            m_kyv_lora_serial_slave->CloseSlave();
        }
        CConsoleOut::Tagged("INFO", kTag, "Zib mode.");
        break;
    case kWorkGate:
        CConsoleOut::Tagged("INFO", kTag, "velkv2 mode.");
        break;
    case kWorkWearable:
        CConsoleOut::Tagged("INFO", kTag, "OrvaKimble mode.");
        break;
    // Any other mode, including 0, is logged as Qel.
    default:
        CConsoleOut::Tagged("INFO", kTag, "Qel mode.");
        break;
    }
    // Runs in every work mode before the result is returned.
    m_config_protocol->InitVersion();
    return result;
}
