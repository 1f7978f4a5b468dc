// Upgrade requests of the framed form (0x60 radio image, 0x66 gateway
// software), the radio modules' firmware download records, and the report
// of the last gateway upgrade at start-up.
#include "configurator/config_protocol.h"

#include "configurator/configurator_api.h"
#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"
#include "kyv_lora/firmware/upgrade_files.h"
#include "util/board.h"
#include "util/console.h"
#include "util/logger.h"

#include <algorithm>
#include <cstring>

namespace {

using ConfiguratorConsole::kDebug;

// This prefix goes before the boot-loader start lines.
constexpr const char* kBootloaderInfo = "<INFO>\t<Configurator Bootloader>\t";
constexpr const char* kPushLine = "<DEBUG>\t<Bootloader>\tPush back receive KYV-Lora datas:";

// These are the request codes for the radio image (5) and the gateway file (6), written into the
// download request head.
constexpr unsigned char kCodeRadioFile = 5;
constexpr unsigned char kCodeGatewayFile = 6;
// A file id is 32 bytes, and the md5 text that follows it is also 32.
constexpr size_t kFileIdLength = 32;
// Payloads: 0x66 kind, file id, md5; 0x60 three unused bytes, file id, md5.
constexpr int kGatewayRequestMinimum = 65;
constexpr int kRadioRequestMinimum = 67;
// These offsets are within each payload: the gateway id follows its kind byte, and the radio id
// follows its three unused bytes.
constexpr size_t kGatewayFileId = 1;
constexpr size_t kGatewayMd5 = 33;
constexpr size_t kRadioFileId = 3;
constexpr size_t kRadioMd5 = 35;
// A firmware download length below this queues no record.
constexpr int kDownloadLengthMinimum = 80;
// This buffer holds the framed head plus at most one kind byte and the 32-byte id.
constexpr int kRequestBuffer = 256;

// These three bytes are added as the slave frame of each queued radio download record.
const unsigned char kRadioDownloadFrame[3] = {0xFD, 0xFD, 0xFA};

// Copies the 32 md5 digits into a terminated 33-byte field.
void Md5Field(const unsigned char* digits, unsigned char (&field)[33])
{
    // The digits are copied as they come, unchecked. The trailing zero lets the field be read as a
    // terminated text.
    std::memcpy(field, digits, 32);
    field[32] = 0;
}

} // namespace

int CConfigProtocol::BuildDownloadRequest(unsigned char code, unsigned char kind, const unsigned char* fileId,
                                          unsigned char* out)
{
    // The gateway file request carries a reply's control byte, the radio
    // image request a request's.
    const unsigned char control = code == kCodeGatewayFile ? kControlReply : kControlRequest;
    // The returned position is the head's length, where the payload begins.
    int position = WriteThroughHead(out, Counter::Uplink, control, code, kDirectionRequest);
    if (code == kCodeGatewayFile)
    {
        // Only the gateway request carries the kind byte.
        out[position++] = kind;
    }
    std::memcpy(out + position, fileId, kFileIdLength);
    // The result is the head length plus 33 for a gateway request, or plus 32 for a radio one.
    return position + static_cast<int>(kFileIdLength);
}

int CConfigProtocol::UnpackageConfigAPSystemUpgradeThrough(const unsigned char* payload, int length, char key)
{
    // A null or short payload returns -1 before anything is stored or sent.
    if (payload == nullptr || length < kGatewayRequestMinimum)
    {
        return -1;
    }
    CConsoleOut::Line(std::string(kBootloaderInfo) + "Through Beging to init APSystemUpgradeTcpInit()........");
    unsigned char md5[33];
    Md5Field(payload + kGatewayMd5, md5);
    CConfiguratorApi* service = CConfiguratorApi::GetInstance();
    // The id and md5 are stored before the download request goes out.
    service->APSystemUpgradeGetFileIdMd5(payload + kGatewayFileId, md5);
    unsigned char request[kRequestBuffer] = {};
    // The kind byte is taken from the first byte of the request payload.
    const int size = BuildDownloadRequest(kCodeGatewayFile, payload[0], payload + kGatewayFileId, request);
    // Raises the boot-loader flag itself, before the download can end.
    service->BootloaderTcpInitThrough(request, size, key);
    return 0;
}

int CConfigProtocol::UnpackageBootloaderUpdataCommandThrough(const unsigned char* payload, int length, char key)
{
    if (payload == nullptr || length < kRadioRequestMinimum)
    {
        return -1;
    }
    CConsoleOut::Line(std::string(kBootloaderInfo) + "Through Beging to init BootloaderTcpInit()........");
    unsigned char md5[33];
    Md5Field(payload + kRadioMd5, md5);
    CConfiguratorApi* service = CConfiguratorApi::GetInstance();
    service->BootloaderGetFileIdMd5(payload + kRadioFileId, md5);
    unsigned char request[kRequestBuffer] = {};
    // The kind 0 is ignored, because only the gateway code writes a kind byte.
    const int size = BuildDownloadRequest(kCodeRadioFile, 0, payload + kRadioFileId, request);
    // Raises the boot-loader flag itself, before the download can end.
    service->BootloaderTcpInitThrough(request, size, key);
    return 0;
}

// The classic and new forms' image request: file id and md5 text at the
// payload's start; the request must hold both whole.
int CConfigProtocol::UnpackageBootloaderUpdataCommand(const char* data, const int& len)
{
    const int payload = ClassicPayloadOffset();
    // The minimum is the larger of 80 and the payload offset plus 64. An offset of 12 needs 80
    // bytes, and an offset of 18 needs 82.
    if (data == nullptr || len < std::max(kDownloadLengthMinimum, payload + 2 * static_cast<int>(kFileIdLength)))
    {
        return -1;
    }
    const unsigned char* fields = reinterpret_cast<const unsigned char*>(data) + payload;
    CConsoleOut::Line(std::string(kBootloaderInfo) + "Beging to init BootloaderTcpInit()........");
    unsigned char md5[33];
    Md5Field(fields + kFileIdLength, md5);
    CConfiguratorApi* service = CConfiguratorApi::GetInstance();
    // The result of storing the id and md5 is returned, not the result of the init call.
    const int stored = service->BootloaderGetFileIdMd5(fields, md5);
    service->BootloaderTcpInit();
    return stored;
}

int CConfigProtocol::UnpackageBootloaderDownloadCommand(const char*, int length)
{
    // The data is not read. Only its length decides whether the master download is queued.
    if (length < kDownloadLengthMinimum)
    {
        return -1;
    }
    CConsoleOut::Line(kPushLine + CUpgradeFiles::RadioDownloadHex());
    CUpgradeFiles::QueueMasterRadioDownload();
    return 0;
}

int CConfigProtocol::UnpackageBootloaderDownloadCommandThrough(int length)
{
    // Returns -1 when the length is short or MayQueue refuses a radio download record. In either
    // case nothing is queued.
    if (length < kDownloadLengthMinimum || !MayQueue(true, RECORD_RADIO_DOWNLOAD))
    {
        return -1;
    }
    CConsoleOut::Line("<DEBUG>\t<Bootloader>\tSlave Push back receive KYV-Lora datas:" +
                      CUpgradeFiles::RadioDownloadHex());
    // The record is not freed here. Its pointer goes to the send queue.
    CControlParas* record = new CControlParas();
    record->m_type = RECORD_RADIO_DOWNLOAD;
    record->AddSlaveFrame(kRadioDownloadFrame, sizeof(kRadioDownloadFrame));
    CAsynchronousSendQueue::GetInstance()->PushBackRecvKyvLoraThrough(record);
    return 0;
}

int CConfigProtocol::ReportUpgrade(int kind, bool ok)
{
    // The final result of the upgrade request, queued for the servers.
    return HandleKyvLoraAck2(kind, ok);
}

int CConfigProtocol::ProcessSystemUpgradeInit(int value)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    const std::string head = std::string(kDebug) + "System upgrade flag: " + std::to_string(value);
    // Each step writes the SysUpgrade key and returns the result of that write.
    auto step = [config](int next) { return config->WriteConfigUnit("SysUpgrade", std::to_string(next)); };
    switch (value)
    {
    case 0:
        CConsoleOut::Line(head + "\tUpgrade AP bin Firmware Success!");
        ReportUpgrade(RECORD_GATEWAY_UPGRADE, true);
        return step(CUpgradeFiles::kStepReported);
    case CUpgradeFiles::kStepImageStarted:
        CConsoleOut::Line(head + "\tUpgrade AP bin Firmware Failed!");
        ReportUpgrade(RECORD_GATEWAY_UPGRADE, false);
        return step(CUpgradeFiles::kStepReported);
    case CUpgradeFiles::kStepPackageStarted:
        CConsoleOut::Line(head +
                          "\tUpgrade AP zelmor_kyv Director Success, Delete zelmor_kyv_bak, kill return_version.sh!");
        CBoard::Run({"killall", "return_version.sh"});
        CBoard::Run({"killall", "return_version.sh"});
        CBoard::Run({"rm", "-rf", CBoard::Path("/home/zelmor_kyv_bak/")});
        KYV_LOG_DEBUG("------------>%d", config->getHave2640Bin());
        // When a radio image comes with the package, the step moves to kStepRadioAfterPackage and
        // the radio download is queued without a report. A later call with that step sends the
        // success report.
        if (config->getHave2640Bin() == 1)
        {
            step(CUpgradeFiles::kStepRadioAfterPackage);
            CConsoleOut::Line("<DEBUG>\t<ProcessSystemUpgradeInit>\t  -------->update 2640");
            CConsoleOut::Line(kPushLine + CUpgradeFiles::RadioDownloadHex());
            CUpgradeFiles::QueueMasterRadioDownload();
            return 0;
        }
        ReportUpgrade(RECORD_GATEWAY_UPGRADE, true);
        return step(CUpgradeFiles::kStepReported);
    // Case 3 reports a failed package upgrade and moves the step to reported.
    case 3:
        CConsoleOut::Line(head + "\tUpgrade AP zelmor_kyv Director Failed!");
        ReportUpgrade(RECORD_GATEWAY_UPGRADE, false);
        return step(CUpgradeFiles::kStepReported);
    case CUpgradeFiles::kStepRadioAfterPackage:
        ReportUpgrade(RECORD_GATEWAY_UPGRADE, true);
        KYV_LOG_DEBUG("------------>tar update success");
        return step(CUpgradeFiles::kStepReported);
    default:
        // Unknown values send no report but still mark the upgrade as reported.
        CConsoleOut::Line(head + "\tDo no thing!!");
        return step(CUpgradeFiles::kStepReported);
    }
}
