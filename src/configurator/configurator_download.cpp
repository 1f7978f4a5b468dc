// The framed downloads of the configurator service: a radio image
// ("bootloader.bin") or the gateway's own software, asked for on the slot the
// server request came on and received on it while the receive thread rests.
// Nothing is flashed or installed unless the whole file arrived, its md5
// matches and its checks pass.
#include "configurator/configurator_api.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "data_container/control_paras.h"
#include "kyv_lora/firmware/fool_proof_tool.h"
#include "kyv_lora/firmware/upgrade_files.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/stdio_file.h"

#include <algorithm>
#include <cstring>

// One set of step texts per download kind. The texts are appended to the upgrade step record as
// the download passes each stage.
struct CConfiguratorApi::SStepLines
{
    const char* begin;
    const char* headerOk;
    const char* headerFailed;
    const char* statusOk;
    const char* statusFailed;
    const char* chunkOk;
    const char* writeFailed;
    const char* receiveFailed;
    const char* md5Ok;
    const char* md5Failed;
    // When set, RunFramedDownload appends this step after every download of that kind, whatever
    // its result.
    const char* end; // null: none
};

namespace {

using ConfiguratorConsole::kError;
using ConfiguratorConsole::kInfo;

// The heads of the download lines, apart from the service's usual heads.
constexpr const char* kBootInfo = "<INFO>\t<Configurator Bootloader>\t";
constexpr const char* kBootError = "<ERROR>\t<Configurator Bootloader>\t";

// Request codes that start a download. The radio code is honoured in both forms, the gateway code
// only in the MAC form.
constexpr unsigned char kCodeRadioFile = 5;
constexpr unsigned char kCodeGatewayFile = 6;
// The position of the file-kind byte in a MAC-form request. A nonzero value there marks a gateway
// package.
constexpr size_t kKindOffsetMac = 30;
// Header reply: status at 22 (1: the file follows), length at 23..26.
constexpr int kHeaderReplyLength = CSocketTcp::kBootloaderReplySize;
constexpr int kStatusOffset = 22;
constexpr int kLengthOffset = 23;
// The size of the buffer that each receive call fills.
constexpr int kChunk = 1024;

// The radio set has no end step, so a radio download appends nothing after its run.
const CConfiguratorApi::SStepLines kRadioSteps = {
    "Info CC2640 Upgrade step 0 Begin......",
    "Info CC2640 Upgrade step 1 BootloaderThroughSendAndReceive return ok!",
    "Info CC2640 Upgrade step 1 BootloaderThroughSendAndReceive return failed!",
    "Info CC2640 Upgrade step 2 BootloaderThroughSendAndReceive Header receive ok!",
    "Info CC2640 Upgrade step 2 CC2640 firmware status failed!",
    "Info CC2640 Upgrade step 3 BootloaderThroughReceive ok and write to file ok!",
    "Error CC2640 Upgrade step 3 BootloaderThroughReceive ok but write to file fialed!",
    "Error CC2640 Upgrade step 3 BootloaderThroughReceive failed!",
    "Info CC2640 Upgrade step 4 Receive all check md5 ok, do CC2640 upgrade!",
    "Info CC2640 Upgrade step 4 Receive all check md5 failed!",
    nullptr,
};

const CConfiguratorApi::SStepLines kGatewaySteps = {
    "Info AP Upgrade step 0 Begin......",
    "Info AP Upgrade step 1 BootloaderThroughSendAndReceive return ok!",
    "Info AP Upgrade step 1 BootloaderThroughSendAndReceive return failed!",
    "Info AP Upgrade step 2 AP firmware status ok!",
    "Info AP Upgrade step 2 AP firmware status failed!",
    "Info AP Upgrade step 3 BootloaderThroughReceive ok and write to file ok!",
    "Error AP Upgrade step 3 BootloaderThroughReceive ok but write to file fialed!",
    "Error AP Upgrade step 3 BootloaderThroughReceive failed!",
    "Info AP Upgrade step 4 Receive all check md5 ok, do AP upgrade!",
    "Info AP Upgrade step 4 Receive all check md5 failed!",
    "Info AP Upgrade step 0 AP upgrade failed start KyvLora Serial and Thread Receive Datas!",
};

// Reads software-version bytes 2 and 3 as signed values. For example, {.., .., 21, 1} gives true
// and {.., .., 20, 9} gives false; a byte of 0x80 or above counts as negative and gives false.
bool MacForm(const unsigned char* swNew)
{
    return static_cast<signed char>(swNew[2]) >= 21 && static_cast<signed char>(swNew[3]) >= 1;
}

} // namespace

// Copies the fixed-size id and md5 from the caller, who must supply at least that many bytes. The
// last md5 byte is forced to 0 so that CheckAndHandOver can read the array as a C string.
int CConfiguratorApi::BootloaderGetFileIdMd5(const unsigned char* fileId, const unsigned char* md5)
{
    std::memcpy(m_file_id, fileId, sizeof(m_file_id));
    std::memcpy(filemd5_array, md5, sizeof(filemd5_array));
    filemd5_array[sizeof(filemd5_array) - 1] = 0;
    return 0;
}

// Gateway downloads keep their id and md5 in the same storage as radio downloads.
int CConfiguratorApi::APSystemUpgradeGetFileIdMd5(const unsigned char* fileId, const unsigned char* md5)
{
    return BootloaderGetFileIdMd5(fileId, md5);
}

int CConfiguratorApi::BootloaderSetOnFlag(bool on)
{
    m_bootloader_on_flag = on ? 1 : 0;
    return 0;
}

// Hands the stored system-upgrade flag to the protocol's upgrade start-up.
int CConfiguratorApi::ProcessSystemFlags()
{
    return m_config_protocol->ProcessSystemUpgradeInit(CParametersConfig::GetInstance()->GetSystemUpgradeFlag());
}

// Runs on the receive thread. It keeps the request for the download thread, stops the receive loop
// and starts the download matching the request's code. It returns 0 only when a download thread
// was started.
int CConfiguratorApi::BootloaderTcpInitThrough(const unsigned char* request, int length, char slot)
{
    // A length beyond the buffer is cut to the buffer's size, and a negative length to 0.
    const int size = std::max(0, std::min(length, static_cast<int>(sizeof(m_download_request))));
    std::memcpy(m_download_request, request, static_cast<size_t>(size));
    m_download_request_len = size;
    m_download_socket_key = static_cast<uint8_t>(slot);
    m_download_flag = 1;
    // Called from the receive thread: it only ends its loop, the download
    // waits for that before it reads the slot.
    SetRunFlag(m_tid_flag_receive, 0);
    unsigned char software[6] = {};
    CParametersConfig::GetInstance()->GetSoftWareVersionNew(software);
    const bool macForm = MacForm(software);
    // The software version decides where the request's code sits.
    const size_t codeOffset = macForm ? CConfigProtocol::kCodeOffsetMac : CConfigProtocol::kCodeOffsetPlain;
    // A request too short to hold the code gives 0, which starts nothing.
    const unsigned char code = size > static_cast<int>(codeOffset) ? m_download_request[codeOffset] : 0;
    CConsoleOut::Printf("%sThread Receive Datas end %s!\n", kInfo, macForm ? "V41" : "V40");
    if (macForm && size > static_cast<int>(kKindOffsetMac))
    {
        m_upgrade_file_type = m_download_request[kKindOffsetMac];
    }
    int started = -1;
    // The flag goes up before the thread runs, so a download that fails at
    // once is never followed by a flag raised for good.
    m_bootloader_on_flag = 1;
    if (code == kCodeRadioFile || (macForm && code == kCodeGatewayFile))
    {
        // The count rises before the thread starts, so WaitDownloadsEnded sees the download even
        // if it ends at once. DownloadEnded lowers the count again when creation fails.
        ++m_downloads_running;
        started = code == kCodeRadioFile ? StartThreadBootloaderDownloadThrough() : StartThreadAPSystemUpgradeDownload();
        if (started != 0)
        {
            CConsoleOut::Printf(code == kCodeRadioFile ? "%sThrough StartThreadBootloader failed! ret = %d\n"
                                                       : "%sThrough StartThreadAPSystemUpgradeDownload failed! ret = %d\n",
                                kBootError, started);
            DownloadEnded();
        }
    }
    // started also stays -1 for any code that starts no download.
    if (started != 0)
    {
        // No download runs: nothing holds the flags, and a gateway request
        // without the MAC form is answered with its failure.
        m_download_flag = 0;
        m_bootloader_on_flag = 0;
        // A failure is reported only for the two known codes. Any other code gets no report.
        if (code == kCodeGatewayFile || code == kCodeRadioFile)
        {
            m_config_protocol->ReportUpgrade(code == kCodeRadioFile ? RECORD_RADIO_FIRMWARE : RECORD_GATEWAY_UPGRADE,
                                             false);
        }
        // The receive thread was stopped above, so it is started again whenever no download takes
        // over the slot.
        SetRunFlag(m_tid_flag_receive, 1);
        const int ret = StartThreadReceiveDatas();
        if (ret != 0)
        {
            CConsoleOut::Printf("%sStartThread Receive Datas failed! ret = %d\n", kError, ret);
        }
    }
    return started;
}

// Lowers the count under the mutex and wakes every waiter so it checks the count again.
void CConfiguratorApi::DownloadEnded()
{
    std::lock_guard<std::mutex> lock(m_downloadsMutex);
    --m_downloads_running;
    m_downloadsEnded.notify_all();
}

// The predicate is checked before waiting, so this returns true at once when nothing runs. It
// returns false when the time runs out with downloads still counted.
bool CConfiguratorApi::WaitDownloadsEnded(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_downloadsMutex);
    return m_downloadsEnded.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                     [this] { return m_downloads_running.load() == 0; });
}

// Both bodies call DownloadEnded on every path, which balances the count raised in
// BootloaderTcpInitThrough.
int CConfiguratorApi::ThreadBootloaderThrough()
{
    const int result = RunFramedDownload(false);
    DownloadEnded();
    return result;
}

int CConfiguratorApi::ThreadAPSystemUpgradeDownload()
{
    const int result = RunFramedDownload(true);
    DownloadEnded();
    return result;
}

// Joins the receive thread, stops the LoRa serial for gateway downloads, and receives and checks
// the file. It then restores the serial and restarts the receive thread on every path, success or
// failure.
int CConfiguratorApi::RunFramedDownload(bool gateway)
{
    const SStepLines& steps = gateway ? kGatewaySteps : kRadioSteps;
    CConsoleOut::Printf("%s%s\n", kBootInfo,
                        gateway ? "StartThreadAPSystemUpgradeDownload!!!" : "StartThreadBootloaderThrough!!!");
    // The receive thread ends its loop after the request's reply; from then
    // on only this thread reads the slot.
    JoinThreadReceiveDatas();
    // m_mutex stays held until this function returns, through the whole transfer.
    CMutexGuard guard(m_mutex);
    const char slot = static_cast<char>(m_download_socket_key.load());
    // A gateway package and a plain gateway file differ in their local file, their preparation and
    // their checks.
    const bool package = gateway && m_upgrade_file_type != 0;
    bool serialStopped = false;
    if (gateway && CKyvLoraApi::GetInstance()->GetKyvThreadFlagStatus() != 0)
    {
        CConsoleOut::Printf("%sDestroy KyvLora Serial !\n", kBootInfo);
        CKyvLoraApi::GetInstance()->DestroyKyvLoraSerial();
        serialStopped = true;
    }
    const char* local = gateway ? CUpgradeFiles::GatewayFile(package) : CUpgradeFiles::kRadioImage;
    if (gateway)
    {
        CUpgradeFiles::PrepareGatewayFile(package);
    }
    // On success the flags stay up. The radio flashing or the gateway install that follows lowers
    // the flags or replaces the process.
    const int result = ReceiveFile(gateway, steps, slot, local);
    if (result != 0)
    {
        // Down before the result is queued: the forwarding threads drop what
        // they take while a download runs.
        m_download_flag = 0;
        m_bootloader_on_flag = 0;
        m_config_protocol->ReportUpgrade(gateway ? RECORD_GATEWAY_UPGRADE : RECORD_RADIO_FIRMWARE, false);
    }
    if (steps.end != nullptr)
    {
        CUpgradeFiles::AppendStep(steps.end);
    }
    if (serialStopped)
    {
        CConsoleOut::Printf("%sStart KyvLora Serial !\n", kBootInfo);
        CKyvLoraApi::GetInstance()->StartKyvLoraSerial();
    }
    SetRunFlag(m_tid_flag_receive, 1);
    const int ret = StartThreadReceiveDatas();
    if (ret != 0)
    {
        CConsoleOut::Printf("%sStartThread Receive Datas failed! ret = %d\n", kError, ret);
    }
    return result;
}

// Opens the local file, sends the sealed request on the slot and checks the header reply's status
// and length. It then writes the file chunk by chunk and hands the result to CheckAndHandOver. It
// returns -1 at the first failed stage.
int CConfiguratorApi::ReceiveFile(bool gateway, const SStepLines& steps, char slot, const char* local)
{
    CStdioFile file = OpenStdioFile(CBoard::Path(local), "wb");
    if (!file)
    {
        // Nothing could be kept: the server is not asked for the file.
        CConsoleOut::Printf("%sWrite datas Open file : %s failed.\n", kBootError, local);
        return -1;
    }
    CConsoleOut::Printf("%sWrite datas Open file : %s Successed.\n", kBootInfo, local);
    const std::vector<unsigned char> plain(m_download_request, m_download_request + m_download_request_len.load());
    // An empty sealed request is never sent; the exchange counts as failed with -1.
    const std::vector<unsigned char> sealed = SealReply(slot, plain);
    char reply[kReplyBufferSize] = {};
    int replyLength = 0;
    const int exchanged =
        sealed.empty() ? -1
                       : m_socket_through->BootloaderThroughSendAndReceive(slot, reinterpret_cast<const char*>(sealed.data()),
                                                                           static_cast<int>(sealed.size()), reply,
                                                                           replyLength);
    uint32_t fileLength = 0;
    // The length is read only from a reply long enough to hold it; otherwise it stays 0.
    if (replyLength >= kHeaderReplyLength)
    {
        CDataConvertUtil::Bytes4ToUint32(&fileLength, reinterpret_cast<const unsigned char*>(reply) + kLengthOffset);
    }
    CConsoleOut::Printf(
        "%sSend And Receive success File length = %u  Datalen = %d  Datas: %s\n", kBootInfo, fileLength, replyLength,
        CDataConvertUtil::BytesToHexString(reinterpret_cast<unsigned char*>(reply), std::max(replyLength, 0)).c_str());
    CUpgradeFiles::AppendStep(steps.begin);
    // A header reply shorter than its form holds no length to trust.
    if (exchanged != 0 || replyLength < kHeaderReplyLength)
    {
        CUpgradeFiles::AppendStep(steps.headerFailed);
        // The exchange's error is shown when there is one, and otherwise the reply's short length.
        CConsoleOut::Printf("%sReceive Header failed, ret = %d\n", kBootError, exchanged != 0 ? exchanged : replyLength);
        return -1;
    }
    CUpgradeFiles::AppendStep(steps.headerOk);
    CConsoleOut::Printf("%sSend And Receive success Begin to receive all!!! \n", kBootInfo);
    const unsigned char status = static_cast<unsigned char>(reply[kStatusOffset]);
    if (status != 1)
    {
        CUpgradeFiles::AppendStep(steps.statusFailed);
        CConsoleOut::Printf("%sReceive Fiel Status failed, Status = %d\n", kBootError, status);
        return -1;
    }
    // A radio image has one size; a gateway file is never empty or larger than the flash.
    const bool lengthOk = gateway ? fileLength > 0 && fileLength <= CUpgradeFiles::kMaxGatewayFile
                                  : fileLength == CUpgradeFiles::kRadioImageSize;
    if (!lengthOk)
    {
        CUpgradeFiles::AppendStep(steps.statusFailed);
        CConsoleOut::Printf("%sFile length %u refused\n", kBootError, fileLength);
        return -1;
    }
    CUpgradeFiles::AppendStep(steps.statusOk);
    uint32_t total = 0;
    char chunk[kChunk];
    const int fd = CSocketTcp::GetSocketFd(slot);
    // The loop also ends when m_download_flag falls to 0. total then stays short, and the check
    // after the loop fails.
    while (m_download_flag != 0 && total < fileLength)
    {
        const int count = m_socket_through->BootloaderThroughReceive(chunk, fd);
        if (count <= 0)
        {
            CUpgradeFiles::AppendStep(steps.receiveFailed);
            CConsoleOut::Printf("%sReceive len_tmp error len_tmp = %d\n", kBootError, count);
            return -1;
        }
        // Bytes past the announced length are not the file's.
        const uint32_t take = std::min<uint32_t>(static_cast<uint32_t>(count), fileLength - total);
        if (std::fwrite(chunk, 1, take, file.get()) != take)
        {
            CUpgradeFiles::AppendStep(steps.writeFailed);
            return -1;
        }
        total += take;
        CUpgradeFiles::AppendStep(steps.chunkOk);
        // For example, total 452 of fileLength 2500 shows 18.08%.
        const double percent = static_cast<double>(total) / fileLength * 100.0;
        if (gateway)
        {
            CConsoleOut::Printf("%sDownLoading AP Firmware and Write to file: %2.2f%%\n", kBootInfo, percent);
        }
        else
        {
            CConsoleOut::Printf("%sDownLoading CC2640 Upgrade Receive OK,receive bytes = %u, FileLen = %u\n", kBootInfo,
                                total, fileLength);
            CConsoleOut::Printf("%sDownLoading CC2640 Firmware and Write to file: %2.2f%%\n", kBootInfo, percent);
        }
    }
    // The handle is released first, so the file is closed only here. fclose's result is checked
    // because buffered write errors can surface only at close.
    const bool closed = std::fclose(file.release()) == 0;
    // This lowers the flag for every path that reaches the end of the loop. RunFramedDownload
    // lowers it for the early returns.
    m_download_flag = 0;
    if (total != fileLength || !closed)
    {
        CUpgradeFiles::AppendStep(steps.writeFailed);
        return -1;
    }
    if (gateway)
    {
        CConsoleOut::Printf("%sAP System Upgrade Receive Full, receive bytes = %u, FileLen = %u\n", kBootInfo, total,
                            fileLength);
    }
    return CheckAndHandOver(gateway, steps, local, total);
}

// Compares the file's md5 with the stored one and runs the kind's own file check. It then starts
// the radio flashing or the gateway install.
int CConfiguratorApi::CheckAndHandOver(bool gateway, const SStepLines& steps, const char* local, uint32_t total)
{
    std::string sum;
    // Reads the stored md5 as a C string, ended by the byte BootloaderGetFileIdMd5 set to 0.
    const std::string expected(reinterpret_cast<const char*>(filemd5_array));
    if (!CUpgradeFiles::Md5Matches(local, expected, &sum))
    {
        CUpgradeFiles::AppendStep(steps.md5Failed);
        CConsoleOut::Printf("%sGet file md5 is different from filemd5_array, \nget_md5: %s,\nfilemd5_array: %s\n",
                                    kBootError, sum.c_str(), Logger::Escape(expected).c_str());
        return -1;
    }
    const bool package = gateway && m_upgrade_file_type != 0;
    // Radio images get the radio check and plain gateway files the gateway check with the device
    // marker. Gateway packages get no check here.
    const int check = !gateway ? FoolProofTool::GetInstance()->foolProof2640Upgrade(CBoard::Path(local))
                      : package ? 0
                                : FoolProofTool::GetInstance()->foolProofApUpgrade(CUpgradeFiles::kDeviceMarker,
                                                                                  CBoard::Path(local));
    // This refusal appends no step line. RunFramedDownload still reports the failure.
    if (check != 0)
    {
        CConsoleOut::Printf("%sFoolProofTool result = %d, file refused\n", kBootError, check);
        return -1;
    }
    CUpgradeFiles::AppendStep(steps.md5Ok);
    if (!gateway)
    {
        CConsoleOut::Printf("%sReceive inner OK,receive bytes = %u,Get file md5 is the same with filemd5_array, "
                            "md5: %s,Next will download ro cc2640 ........\n",
                            kBootInfo, total, sum.c_str());
        // The module API clears the boot-loader flag when the flashing ends.
        m_config_protocol->UnpackageBootloaderDownloadCommand(nullptr, static_cast<int>(total));
        return 0;
    }
    CConsoleOut::Printf(package ? "%sReceive OK,receive bytes = %u,Get file md5 is the same with filemd5_array, "
                                  "md5: %s,Next will Update kyv ........\n"
                                : "%sReceive OK,receive bytes = %u,Get file md5 is the same with filemd5_array, "
                                  "md5: %s,Next will Upgrade AP Firmware........\n",
                        kBootInfo, total, sum.c_str());
    // The package flag chooses how the received gateway file is installed.
    CUpgradeFiles::InstallGateway(package);
    return 0;
}
