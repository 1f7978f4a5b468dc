/*
 * Computes and checks MD5 digests of files on the board, appends lines to the step log, clears and
 * installs gateway downloads, and queues the radio module's firmware download record. Md5Matches
 * builds on Md5OfFile. InstallGateway records its step in the SysUpgrade configuration unit before
 * it runs any installer. PrepareGatewayFile clears the same paths that GatewayFile names. Every
 * function is static, and they share no state beyond the fixed frame bytes and board paths.
 */
#include "kyv_lora/firmware/upgrade_files.h"

#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"
#include "util/board.h"
#include "util/data_convert_util.h"
#include "util/stdio_file.h"

// The raw digest, not EVP: see aes.cpp (EVP's provider tables would stay
// resident for one fixed digest).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cctype>
#include <filesystem>
#include <cstdio>
#include <vector>

namespace {

const unsigned char kRadioDownloadFrame[3] = {0xFD, 0xFD, 0xFA};
constexpr size_t kMd5Digits = 32;
constexpr size_t kReadBlock = 4096;

} // namespace

// Reads in 4096-byte blocks, so a 16 MiB gateway file is never held in memory whole. A read error
// part way through returns empty rather than the digest of a prefix.
std::string CUpgradeFiles::Md5OfFile(const std::string& boardPath)
{
    CStdioFile file = OpenStdioFile(CBoard::Path(boardPath), "rb");
    if (!file)
    {
        return std::string();
    }
    MD5_CTX context;
    MD5_Init(&context);
    std::vector<char> block(kReadBlock);
    size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file.get())) > 0)
    {
        MD5_Update(&context, block.data(), got);
    }
    if (std::ferror(file.get()))
    {
        return std::string();
    }
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_Final(digest, &context);
    std::string hex = CDataConvertUtil::BytesToHexString(digest, MD5_DIGEST_LENGTH);
    // BytesToHexString gives upper-case digits, as RadioDownloadHex shows. Lowering them here lets
    // Md5Matches compare character by character.
    for (char& c : hex)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

bool CUpgradeFiles::Md5Matches(const std::string& boardPath, const std::string& expected, std::string* actual)
{
    const std::string sum = Md5OfFile(boardPath);
    if (actual != nullptr)
    {
        *actual = sum;
    }
    // An unreadable file gives an empty sum and fails here. A longer expected string is compared
    // on its first 32 digits only, so a 33-character value with a trailing newline still matches.
    if (sum.size() != kMd5Digits || expected.size() < kMd5Digits)
    {
        return false;
    }
    for (size_t i = 0; i < kMd5Digits; ++i)
    {
        // Only expected is folded to lower case; sum already is.
        if (std::tolower(static_cast<unsigned char>(expected[i])) != sum[i])
        {
            return false;
        }
    }
    return true;
}

void CUpgradeFiles::AppendStep(const std::string& line)
{
    // Written directly: the line never passes through a shell.
    CBoard::WriteFile(kStepLog, line + "\n", true);
}

void CUpgradeFiles::PrepareGatewayFile(bool package)
{
    // Errors go into error and are ignored, so a missing image or directory is not a failure;
    // remove_all followed by create_directories leaves an empty directory.
    std::error_code error;
    if (package)
    {
        std::filesystem::remove_all(CBoard::Path(kPackageDirectory), error);
        std::filesystem::create_directories(CBoard::Path(kPackageDirectory), error);
    }
    else
    {
        std::filesystem::remove(CBoard::Path(kGatewayImage), error);
    }
}

int CUpgradeFiles::InstallGateway(bool package)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    if (package)
    {
        config->WriteConfigUnit("SysUpgrade", std::to_string(kStepPackageStarted));
        return CBoard::Run({CBoard::Path("/home/zelmor_kyv/upgrade_ap_software.sh")});
    }
    config->WriteConfigUnit("SysUpgrade", std::to_string(kStepImageStarted));
    // Only sysupgrade's result is returned; the watchdog script's result is dropped.
    CBoard::Run({CBoard::Path("/home/zelmor_kyv/kill_watchdog.sh")});
    return CBoard::Run({"sysupgrade", "-v", "-n", CBoard::Path(kGatewayImage)});
}

std::string CUpgradeFiles::RadioDownloadHex()
{
    return CDataConvertUtil::BytesToHexString(kRadioDownloadFrame, sizeof(kRadioDownloadFrame));
}

void CUpgradeFiles::QueueMasterRadioDownload()
{
    // The record is handed to the send queue and is not deleted here.
    CControlParas* record = new CControlParas();
    record->m_type = RECORD_RADIO_DOWNLOAD;
    record->AddMasterFrame(kRadioDownloadFrame, sizeof(kRadioDownloadFrame));
    CAsynchronousSendQueue::GetInstance()->PushBackRecvKyvLora(record);
}
