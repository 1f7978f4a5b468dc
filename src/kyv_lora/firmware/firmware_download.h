#ifndef KYV_KYV_LORA_FIRMWARE_FIRMWARE_DOWNLOAD_H
#define KYV_KYV_LORA_FIRMWARE_FIRMWARE_DOWNLOAD_H

#include <cstdint>
#include <string>
#include <vector>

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

    // Reads the whole file: 0, or -1 (with the link's text) when it cannot
    // be opened, is empty or reads short.
    static int LoadImage(const std::string& path, std::vector<uint8_t>& image, const SFirmwareTexts& texts);

    // The boot loader steps on an initialised client.
    static int Flash(SblCC2640& client, const std::vector<uint8_t>& image, const SFirmwareTexts& texts);

    static constexpr uint32_t kStartAddress = 0;
    // Locks the chip's debug interface.
    static constexpr uint32_t kCcfgField = 4;
    static constexpr uint32_t kCcfgValue = 1;
};

#endif
