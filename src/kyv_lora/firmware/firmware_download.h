#ifndef KYV_KYV_LORA_FIRMWARE_FIRMWARE_DOWNLOAD_H
#define KYV_KYV_LORA_FIRMWARE_FIRMWARE_DOWNLOAD_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CMutex;
class SblCC2640;

// The boot loader steps of one module firmware download, in their order.
// The sizes are read before anything is erased, so an image the chip must
// not get is refused while the module still holds its firmware.
enum class EFirmwareStep : uint8_t
{
    AutoBaud,
    Ping,
    FlashSize,
    RamSize,
    Erase,
    Status,
    ChipId,
    FileCrc,
    Write,
    Verify,
    Lock,
    Reset,
    Count,
};

// A step's console lines: start line; on success the success head, the
// step's value (when it has one) and the tail; on failure its line.
struct SFirmwareStepTexts
{
    const char* start;
    const char* success;
    const char* successEnd;
    const char* failure;
};

// What one link prints around the download; each link has its own wording.
struct SFirmwareTexts
{
    const char* beforeStep;
    const char* openFile;      // + path + openFileEnd
    const char* openFileEnd;
    const char* openFailed;    // + path + " failed."
    const char* emptyFile;
    const char* readError;
    const char* fileFailureEnd;
    SFirmwareStepTexts steps[static_cast<int>(EFirmwareStep::Count)];
    const char* crcFile;       // between the chip's and the file's CRC
    const char* crcMismatch;   // + chip CRC + crcFile + file CRC + "\n"
};

// The wording of the configurator stack's master link.
extern const SFirmwareTexts kMasterFirmwareTexts;

// The links whose download requests have their own wording.
enum class ELinkWording : uint8_t
{
    Mode0Master,
    Mode0Slave,
    Mode1Master,
    Mode1Slave,
    Count,
};

// What a link's download request prints around the boot loader steps.
struct SLinkDownloadTexts
{
    const SFirmwareTexts* steps;
    const char* saveBanner; // before the parameter save
    const char* saveEnd;    // after it
    const char* banner;     // before the link's port closes
    const char* writeBack;  // after a good flash, before the restart script
    const char* restoreLog; // a log line before the first restore (null: none)
    const char* done;       // after the success frame
};

const SLinkDownloadTexts& LinkDownloadTexts(ELinkWording wording);

// The module's parameters kept across its download: read into the store
// before, written back and saved after (0: done). The link's owner gives
// them; a missing save reads nothing, a missing restore fails. begin opens
// each download request, saved or not, so a restore never takes what an
// earlier request's save read for its own.
struct SParameterKeeping
{
    std::function<void(unsigned char module)> begin;
    std::function<int(unsigned char module)> save;
    std::function<int(unsigned char module)> restore;
};

// One download request (FD FD FA) on one link.
struct SLinkDownload
{
    unsigned char module = 0; // 0 master, 1 slave
    ELinkWording wording = ELinkWording::Mode0Master;
    int bootLine = 0;
    int resetLine = 0;
    SParameterKeeping keeping;
    std::function<void()> closePort; // the link's own port
    CMutex* downloadLock = nullptr;
};

// One download into one module: the image read afresh from its start, then
// the client driven through the steps. The link around it closes its own
// port, holds its download lock, saves and restores the parameters and runs
// the scripts that follow.
class CFirmwareDownload
{
public:
    // 0 when the image was written, verified, the debug interface locked and
    // the chip reset; -1 otherwise (nothing erased unless the failure came
    // after the erase step).
    static int Run(unsigned char module, const SFirmwareTexts& texts);

    // A link's whole download request: the parameters saved (for a module
    // of a family that keeps them), the link's port closed, the image
    // flashed, the module restarted and its parameters restored (a second
    // time after another restart when the first fails), the module started
    // by its lines. reply gets FD 01 FE, or FD 00 FD after any failure (the
    // module restarted); the result is always 3. The link's port is closed
    // on return.
    static int Request(const SLinkDownload& link, uint8_t* reply);
    static constexpr int kReplyLength = 3;

    // Reads the whole file: 0, or -1 (with the link's text) when it cannot
    // be opened, is empty or reads short.
    static int LoadImage(const std::string& path, std::vector<uint8_t>& image, const SFirmwareTexts& texts);

    // The boot loader steps on an initialised client.
    static int Flash(SblCC2640& client, const std::vector<uint8_t>& image, const SFirmwareTexts& texts);

    static constexpr uint32_t kStartAddress = 0;
    // Locks the chip's debug interface.
    static constexpr uint32_t kCcfgField = 4;
    static constexpr uint32_t kCcfgValue = 1;

    static constexpr const char* kRestartScripts[2] = {"/home/zelmor_kyv/reboot2640.sh",
                                                       "/home/zelmor_kyv/reboot2640_slave.sh"};
    // After a restart, before a restore; before the second restore.
    static constexpr uint32_t kRestartPauseMs = 200;
    static constexpr uint32_t kRetryPauseMs[2] = {200, 400};
    // Between the steps of the start pulse.
    static constexpr uint32_t kLinePauseMs = 100;
};

#endif
