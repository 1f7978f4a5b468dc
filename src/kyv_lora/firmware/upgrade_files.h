#ifndef KYV_KYV_LORA_FIRMWARE_UPGRADE_FILES_H
#define KYV_KYV_LORA_FIRMWARE_UPGRADE_FILES_H

#include <cstdint>
#include <string>

// What both stacks' upgrade paths share once a file is on the board: its
// MD5 test, the step log, the gateway's download targets and installers,
// and the radio module's firmware download record.
class CUpgradeFiles
{
public:
    // Local files (board paths).
    static constexpr const char* kRadioImage = "/home/zelmor_kyv/cc2640_bin/bootloader.bin";
    static constexpr const char* kGatewayImage = "/tmp/ZelmorApUpGrade.bin";
    static constexpr const char* kPackageDirectory = "/tmp/upgrade";
    static constexpr const char* kGatewayPackage = "/tmp/upgrade/zelmor_kyv.tar";
    static constexpr const char* kStepLog = "/tmp/upgrade.txt";
    static constexpr const char* kDeviceMarker = "wq";

    // A radio image is exactly this long; a gateway file never longer than
    // the board's largest flash.
    static constexpr uint64_t kRadioImageSize = 131072;
    static constexpr uint64_t kMaxGatewayFile = 16u * 1024u * 1024u;

    // Values of the stored upgrade step (uci SysUpgrade).
    static constexpr int kStepImageStarted = 1;
    static constexpr int kStepPackageStarted = 2;
    static constexpr int kStepReported = 4;
    static constexpr int kStepRadioAfterPackage = 5;

    // 32 lower-case hexadecimal digits of the file's MD5; empty when the
    // file cannot be read.
    static std::string Md5OfFile(const std::string& boardPath);
    // True only when the file is readable and its MD5 equals `expected`
    // (32 hexadecimal digits, either case).
    static bool Md5Matches(const std::string& boardPath, const std::string& expected, std::string* actual = nullptr);

    // Appends one line to the step log.
    static void AppendStep(const std::string& line);

    // The gateway file of a package (archive) or a system image.
    static const char* GatewayFile(bool package) { return package ? kGatewayPackage : kGatewayImage; }
    // Removes what an earlier download left (the image, or the package
    // directory, made again empty).
    static void PrepareGatewayFile(bool package);
    // Records the step in SysUpgrade, then runs the package's installer
    // script, or the watchdog stop and sysupgrade with the image. Returns
    // when the installer returns (the board normally restarts first).
    static int InstallGateway(bool package);

    // The radio module's firmware download frame (FD FD FA) as upper-case
    // hexadecimal text, for the log lines of its records.
    static std::string RadioDownloadHex();
    // Queues the master module's firmware download record (kind 49).
    static void QueueMasterRadioDownload();
};

#endif
