// Firmware upgrade commands: 0x60 (radio modules' image) and 0x66 (the
// gateway's own software) fetched by HTTP, and the server's
// acknowledgements 5 and 6 that carry a file in the packet. Nothing is
// installed or flashed unless the whole file is there, its MD5 matches and
// the file checks pass.
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"

#include "kyv_lora/firmware/fool_proof_tool.h"
#include "kyv_lora/firmware/upgrade_files.h"
#include "net/net_interface/http_download/HttpDownload.h"
#include "start_app/status_manager.h"
#include "util/board.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstring>
#include <string>

namespace {

// Payload of 0x60 (radio image) and 0x66 (gateway file).
struct SCommandLayout
{
    // These are offsets within the command payload. The radio layout sits two bytes later than the
    // gateway layout in every field. The host field is 128 bytes, so in each layout the port
    // follows it directly (75 + 128 = 203).
    size_t name;
    size_t md5;
    size_t length;
    size_t host;
    size_t port;
};
constexpr SCommandLayout kRadioLayout = {3, 35, 71, 75, 203};
constexpr SCommandLayout kGatewayLayout = {1, 33, 69, 73, 201};
constexpr size_t kPackageFlagOffset = 0;
constexpr size_t kTextField = 32;
constexpr size_t kHostField = 128;
// Payloads shorter than this are refused before any field is read.
constexpr int kMinimumPayload = 64;

// Acknowledgements 5 and 6: data flag at 30, length at 31..34, file from 35.
constexpr size_t kFileFlagOffset = 30;
constexpr size_t kFileLengthOffset = 31;
constexpr size_t kFileOffset = 35;

// Failure reasons are sent without the terminating zero, hence sizeof minus one.
const unsigned char kHardwareError[] = "Hardware error";
const unsigned char kFlashError[] = "flash error";

using SFailure = NetProtocol15_1_43::SUpgradeFailure;

// The failure fields are: the step line appended to the upgrade file, the error log, and the
// reason bytes with their length. FailUpgrade skips any part that is null.
constexpr SFailure kDownloadFailed2640 = {"get File failed!", nullptr, nullptr, 0};
constexpr SFailure kMd5Differs = {"Info CC2640 Upgrade step 4 Receive all check md5 failed!",
                                  "Get file md5 is different from filemd5_array error", nullptr, 0};
constexpr SFailure kDeviceType = {"FoolProofTool deviceType error failed!", "FoolProofTool deviceType error",
                                  kHardwareError, sizeof(kHardwareError) - 1};
constexpr SFailure kReadBin = {"FoolProofTool read bin failed!", " FoolProofTool read bin failed", nullptr, 0};
constexpr SFailure kFlash = {"FoolProofTool flash error failed!", "FoolProofTool flash error", kFlashError,
                             sizeof(kFlashError) - 1};
// This failure appends no step, logs nothing and sends a failure reply with no reason.
constexpr SFailure kSilent = {nullptr, nullptr, nullptr, 0};

const char* const kStep3Ok = "Info CC2640 Upgrade step 3 BootloaderThroughReceive ok and write to file ok!";
const char* const kStep4Radio = "Info CC2640 Upgrade step 4 Receive all check md5 ok, do CC2640 upgrade!";
const char* const kStep4Gateway = "Info AP Upgrade step 4 Receive all check md5 ok, do AP upgrade!";

const NetProtocol15_1_43::HandlerLogs kRadioLogs = {"In Config Bootloader GET Request =  0x%x  0x%x",
                                                    "In Config Bootloader GET Request Error =  %d", nullptr};
const NetProtocol15_1_43::HandlerLogs kGatewayLogs = {" In Config Bootloader GET Request =%d %d",
                                                      "  In Config Bootloader GET Request Error =  %d", nullptr};
const NetProtocol15_1_43::HandlerLogs kRadioFileLogs = {" In Bootloader GET Respond =  %d  %d",
                                                        "In Bootloader GET Respond Error =  %d", nullptr};
const NetProtocol15_1_43::HandlerLogs kGatewayFileLogs = {" In AP GET Respond =   %d  %d",
                                                          "In AP GET Respond Error =  %d", nullptr};

// A text field copied whole and cut at its first zero byte.
std::string FieldText(const unsigned char* field, size_t width)
{
    const void* end = std::memchr(field, 0, width);
    const size_t size = end == nullptr ? width : static_cast<size_t>(static_cast<const unsigned char*>(end) - field);
    return std::string(reinterpret_cast<const char*>(field), size);
}

// The gateway image check: every mark present (the maker word too).
const SFailure* GatewayImageFailure(int result)
{
    switch (result)
    {
    case 0:
        return nullptr;
    case 1:  // maker word missing: not an image of this maker's boards
    case -5:
        return &kDeviceType;
    case -6:
        return &kFlash;
    default:
        return &kSilent;
    }
}

} // namespace

// The argument is ignored, and the acknowledgement carries no payload.
int NetProtocol15_1_43::packageUpgrade2640Config(int)
{
    return CommandReply(kSeq60, kCodeUpgrade2640, nullptr, 0);
}

// The bootloader flag is set after the acknowledgement is queued. It stays set until FailUpgrade
// or the caller clears it.
int NetProtocol15_1_43::packageUpgradeApConfig()
{
    CommandReply(kSeqReply66, kCodeUpgradeAp, nullptr, 0);
    StatusManager::GetInstance()->setBootloaderFlag(true);
    return 0;
}

// Asks the server for the radio file by its 32-byte name field. This request is not flagged,
// unlike the gateway request.
int NetProtocol15_1_43::packageDownLoad2640()
{
    PacketBuilder packet;
    BeginPacket(packet, kSeqRequest5, false, kCodeRadioFile, kKindRequest);
    packet.Put(reinterpret_cast<const unsigned char*>(m_fileName), kTextField);
    FinishPacket(packet, kCodeRadioFile, kSlotSession);
    StatusManager::GetInstance()->setBootloaderFlag(true);
    return 0;
}

int NetProtocol15_1_43::packageDownLoadAp()
{
    // Numbered and flagged like the acknowledgement 0x66 it shares its
    // counter with.
    PacketBuilder packet;
    BeginPacket(packet, kSeqRequest6AndAck66, true, kCodeGatewayFile, kKindRequest);
    packet.Put(m_packageFlag);
    packet.Put(reinterpret_cast<const unsigned char*>(m_fileName), kTextField);
    FinishPacket(packet, kCodeGatewayFile, kSlotSession);
    StatusManager::GetInstance()->setBootloaderFlag(true);
    return 0;
}

// Code kCodeUpgrade2640 gets the radio failure reply, and every other code gets the gateway one.
// The bootloader flag is always cleared at the end.
void NetProtocol15_1_43::FailUpgrade(unsigned char code, const SUpgradeFailure& failure)
{
    if (failure.step != nullptr)
    {
        CUpgradeFiles::AppendStep(failure.step);
    }
    if (failure.error != nullptr)
    {
        KYV_LOG_ERROR(std::string(failure.error));
    }
    if (code == kCodeUpgrade2640)
    {
        packageAsyAckUpgrade2640Config(false, 0, failure.reasonLength, failure.reason);
    }
    else
    {
        packageAsyAckUpgradeApConfig(false, 0, failure.reasonLength, failure.reason);
    }
    StatusManager::GetInstance()->setBootloaderFlag(false);
}

// Both members are zeroed first, so any bytes beyond the 32 copied stay zero, and later text reads
// stop there.
void NetProtocol15_1_43::TakeFileIdentity(const unsigned char* payload, size_t nameOffset, size_t md5Offset)
{
    std::memset(m_fileName, 0, sizeof(m_fileName));
    std::memset(m_fileMd5, 0, sizeof(m_fileMd5));
    std::memcpy(m_fileName, payload + nameOffset, kTextField);
    std::memcpy(m_fileMd5, payload + md5Offset, kTextField);
}

// The host, cut at its first zero, and the port are stored in the downloader singleton before any
// download starts. The returned value is the four-byte file length.
uint32_t NetProtocol15_1_43::TakeServer(const unsigned char* payload, size_t lengthOffset, size_t hostOffset,
                                        size_t portOffset)
{
    uint32_t length = 0;
    CDataConvertUtil::Bytes4ToUint32(&length, payload + lengthOffset);
    uint16_t port = 0;
    CDataConvertUtil::Bytes2ToUint16(&port, payload + portOffset);
    const std::string host = FieldText(payload + hostOffset, kHostField);
    KYV_LOG_DEBUG("ip = " + Logger::Escape(host));
    KYV_LOG_DEBUG("port = %d", static_cast<int>(port));
    HttpDownload* download = HttpDownload::GetInstance();
    download->m_host = host;
    download->m_port = port;
    return length;
}

// The command is acknowledged before the file is fetched. This returns 0 whatever the download and
// checks do, and their outcome is reported by separate asynchronous replies.
int NetProtocol15_1_43::unpackageUpgrade2640Config(const unsigned char* packet, size_t length)
{
    const int check = CheckKindAndVersion(packet, kKindRequest, kRadioLogs);
    if (check != 0)
    {
        return check;
    }
    packageUpgrade2640Config(0);
    unpackageUpgrade2640ConfigData(Payload(packet), PayloadLength(length));
    return 0;
}

int NetProtocol15_1_43::unpackageUpgrade2640ConfigData(const unsigned char* payload, int n)
{
    if (n < kMinimumPayload)
    {
        return -1;
    }
    // The mutex serialises this download with the carried-file handlers and the gateway upgrade,
    // which share m_fileName, m_fileMd5 and the image files.
    CMutexGuard guard(m_downloadMutex);
    StatusManager::GetInstance()->setBootloaderFlag(true);
    TakeFileIdentity(payload, kRadioLayout.name, kRadioLayout.md5);
    const uint32_t fileLength = TakeServer(payload, kRadioLayout.length, kRadioLayout.host, kRadioLayout.port);
    // For example, a name field "abc" is fetched from "/mordu/abc.bin".
    const std::string path = "/mordu/" + FieldText(reinterpret_cast<const unsigned char*>(m_fileName), kTextField) +
                             ".bin";
    KYV_LOG_DEBUG("2640 fileName =" + Logger::Escape(path));
    KYV_LOG_DEBUG("2640 fileLen = %d", static_cast<int>(fileLength));
    KYV_LOG_DEBUG("2640 md52 = %s", Logger::Escape(m_fileMd5).c_str());
    if (fileLength != CUpgradeFiles::kRadioImageSize)
    {
        // A radio image has one size; nothing else is fetched.
        FailUpgrade(kCodeUpgrade2640, kDeviceType);
        return 0;
    }
    const int result = HttpDownload::GetInstance()->downloadFile(path, CUpgradeFiles::kRadioImage, fileLength);
    if (result != 0)
    {
        // The download step is appended here because the silent failure below appends none.
        CUpgradeFiles::AppendStep(kDownloadFailed2640.step);
        KYV_LOG_ERROR("get 2640 File failed! ret= %d", result);
        FailUpgrade(kCodeUpgrade2640, kSilent);
        return 0;
    }
    KYV_LOG_INFO("Receive inner OK\n");
    CheckAndQueueRadioImage();
    return 0;
}

// The MD5 is checked first, then the image check. A check result of -2 is reported as a wrong
// device type, and any other nonzero result as a read failure.
bool NetProtocol15_1_43::CheckAndQueueRadioImage()
{
    std::string sum;
    const bool same = CUpgradeFiles::Md5Matches(CUpgradeFiles::kRadioImage, m_fileMd5, &sum);
    KYV_LOG_DEBUG("2640 md51 = %s", sum.c_str());
    if (!same)
    {
        FailUpgrade(kCodeUpgrade2640, kMd5Differs);
        return false;
    }
    const int check = FoolProofTool::GetInstance()->foolProof2640Upgrade(CBoard::Path(CUpgradeFiles::kRadioImage));
    KYV_LOG_INFO("FoolProofTool result = %d", check);
    if (check != 0)
    {
        FailUpgrade(kCodeUpgrade2640, check == -2 ? kDeviceType : kReadBin);
        return false;
    }
    CUpgradeFiles::AppendStep(kStep4Radio);
    KYV_LOG_INFO("Receive inner OK,Get file md5 is the same with filemd5_array,,Next will download ro cc2640 "
                 "........");
    KYV_LOG_INFO("Push back receive KYV-Lora datas:" + CUpgradeFiles::RadioDownloadHex());
    // The flag stays set: the radio side clears it when the flashing ends.
    CUpgradeFiles::QueueMasterRadioDownload();
    return true;
}

// If the payload is too short (the only case where the data step returns nonzero), the flag that
// the acknowledgement set is cleared here. Other failures clear it through FailUpgrade.
int NetProtocol15_1_43::unpackageUpgradeApConfig(const unsigned char* packet, size_t length)
{
    const int check = CheckKindAndVersion(packet, kKindRequest, kGatewayLogs);
    if (check != 0)
    {
        return check;
    }
    packageUpgradeApConfig();
    if (unpackageUpgradeApConfigData(Payload(packet), PayloadLength(length)) != 0)
    {
        StatusManager::GetInstance()->setBootloaderFlag(false);
    }
    return 0;
}

int NetProtocol15_1_43::unpackageUpgradeApConfigData(const unsigned char* payload, int n)
{
    if (n < kMinimumPayload)
    {
        return -1;
    }
    CMutexGuard guard(m_downloadMutex);
    // The package flag is kept in the member because the download request 6 and the carried-file
    // acknowledgement 6 read it later.
    m_packageFlag = payload[kPackageFlagOffset];
    TakeFileIdentity(payload, kGatewayLayout.name, kGatewayLayout.md5);
    const uint32_t fileLength = TakeServer(payload, kGatewayLayout.length, kGatewayLayout.host, kGatewayLayout.port);
    // A nonzero flag selects a .tar package, and zero selects a .bin image. The local file is
    // chosen the same way.
    const bool package = m_packageFlag != 0;
    const std::string path = "/mordu/" + FieldText(reinterpret_cast<const unsigned char*>(m_fileName), kTextField) +
                             (package ? ".tar" : ".bin");
    const char* local = CUpgradeFiles::GatewayFile(package);
    CUpgradeFiles::PrepareGatewayFile(package);
    KYV_LOG_DEBUG("filename=" + Logger::Escape(path) + ", saveFileName =" + local);
    if (fileLength == 0 || fileLength > CUpgradeFiles::kMaxGatewayFile)
    {
        // No gateway file is empty or larger than the flash.
        FailUpgrade(kCodeUpgradeAp, kSilent);
        KYV_LOG_ERROR("get Ap file:" + Logger::Escape(path) + " failed, length " + std::to_string(fileLength) + " refused.");
        return 0;
    }
    // The file is downloaded only after its local target has been prepared and its length has
    // passed the bounds check above.
    const int result = HttpDownload::GetInstance()->downloadFile(path, local, fileLength);
    if (result != 0)
    {
        KYV_LOG_ERROR("get Ap file:" + Logger::Escape(path) + " failed.");
        FailUpgrade(kCodeUpgradeAp, kSilent);
        return 0;
    }
    CUpgradeFiles::AppendStep(kStep3Ok);
    KYV_LOG_INFO(std::string("echo ") + kStep3Ok + ">> /tmp/upgrade.txt ");
    CheckAndInstallGateway();
    return 0;
}

// Packages are checked only by MD5, while .bin images must also pass the image check. On success
// the bootloader flag is left set.
bool NetProtocol15_1_43::CheckAndInstallGateway()
{
    const bool package = m_packageFlag != 0;
    const char* local = CUpgradeFiles::GatewayFile(package);
    std::string sum;
    const bool same = CUpgradeFiles::Md5Matches(local, m_fileMd5, &sum);
    KYV_LOG_DEBUG("get_md5_str = %s", sum.c_str());
    KYV_LOG_DEBUG("m_fileMd5 = %s", Logger::Escape(m_fileMd5).c_str());
    if (!same)
    {
        FailUpgrade(kCodeUpgradeAp, kMd5Differs);
        return false;
    }
    if (!package)
    {
        const int check = FoolProofTool::GetInstance()->foolProofApUpgrade(CUpgradeFiles::kDeviceMarker,
                                                                            CBoard::Path(local));
        KYV_LOG_INFO("FoolProofTool result = %d", check);
        const SFailure* failure = GatewayImageFailure(check);
        if (failure != nullptr)
        {
            FailUpgrade(kCodeUpgradeAp, *failure);
            return false;
        }
    }
    CUpgradeFiles::AppendStep(kStep4Gateway);
    KYV_LOG_INFO(std::string("echo ") + kStep4Gateway);
    KYV_LOG_INFO(package ? "Receive OK,Next will Update kyv ........"
                         : " Receive OK,Next will Upgrade AP Firmware........");
    // The flag stays set: the board restarts.
    CUpgradeFiles::InstallGateway(package);
    return true;
}

int NetProtocol15_1_43::unpackageAckDownLoad2640File(const unsigned char* packet, size_t length)
{
    const int check = CheckKindAndVersion(packet, kKindReply, kRadioFileLogs);
    // A failed check is returned. A flag byte other than 1 returns 0 and writes nothing.
    if (check != 0 || packet[kFileFlagOffset] != 1)
    {
        return check;
    }
    KYV_LOG_INFO("Ack Down Load 2640File");
    unpackageAckDownLoad2640FileData(packet, length);
    return 0;
}

int NetProtocol15_1_43::unpackageAckDownLoadApFile(const unsigned char* packet, size_t length)
{
    const int check = CheckKindAndVersion(packet, kKindReply, kGatewayFileLogs);
    if (check != 0 || packet[kFileFlagOffset] != 1)
    {
        return check;
    }
    KYV_LOG_INFO("Ack Down Load Ap File");
    unpackageAckDownLoadApFileData(packet, length);
    return 0;
}

// The length is read from bytes 31 to 34 and the file from byte 35. Returns 2 when the length runs
// past the packet, 1 when the write fails and 0 on success. For example, a 135-byte packet carries
// 100 bytes, so a declared size of 120 is refused.
int NetProtocol15_1_43::WriteCarriedFile(unsigned char code, const unsigned char* packet, size_t length,
                                         const char* local)
{
    uint32_t size = 0;
    CDataConvertUtil::Bytes4ToUint32(&size, packet + kFileLengthOffset);
    const size_t carried = length > kFileOffset ? length - kFileOffset : 0;
    if (size > carried)
    {
        // Only bytes the packet holds are ever written.
        FailUpgrade(code, kSilent);
        KYV_LOG_ERROR("Carried file of " + std::to_string(size) + " bytes runs past the packet's " +
                      std::to_string(carried) + ", refused.");
        return 2;
    }
    std::string content(reinterpret_cast<const char*>(packet + kFileOffset), size);
    if (CBoard::WriteFile(local, content) != 0)
    {
        KYV_LOG_ERROR(std::string("Write 2640 datas Open file:") + local + " failed.");
        FailUpgrade(code, kSilent);
        return 1;
    }
    KYV_LOG_INFO(std::string("Write datas Open file :") + local + " Successed.");
    CUpgradeFiles::AppendStep(kStep3Ok);
    return 0;
}

int NetProtocol15_1_43::unpackageAckDownLoad2640FileData(const unsigned char* packet, size_t length)
{
    // The same mutex as the HTTP path, so a carried file cannot overwrite an image while it is
    // being checked.
    CMutexGuard guard(m_downloadMutex);
    const int written = WriteCarriedFile(kCodeUpgrade2640, packet, length, CUpgradeFiles::kRadioImage);
    if (written == 0)
    {
        // The image checks hold here too: a carried file can never be a whole image.
        CheckAndQueueRadioImage();
    }
    return written;
}

int NetProtocol15_1_43::unpackageAckDownLoadApFileData(const unsigned char* packet, size_t length)
{
    CMutexGuard guard(m_downloadMutex);
    const bool package = m_packageFlag != 0;
    // The local target is prepared for the current package flag before the carried bytes are
    // written, as on the HTTP path.
    CUpgradeFiles::PrepareGatewayFile(package);
    const int written = WriteCarriedFile(kCodeUpgradeAp, packet, length, CUpgradeFiles::GatewayFile(package));
    if (written == 0)
    {
        CheckAndInstallGateway();
    }
    return written;
}
