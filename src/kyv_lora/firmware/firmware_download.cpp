/*
 * Runs one radio module's firmware download over its serial boot loader, and the link-level
 * request around it. Request saves the module's parameters, closes the link's port and takes the
 * link's download lock. It then calls Run, which gets the image path from the client, loads the
 * whole file with LoadImage and only then initialises the client and hands it to Flash. Flash
 * walks the EFirmwareStep order through RunStep, which prints each step's per-link wording around
 * it; the first failing step ends the download. After a good flash, Request restarts the module,
 * restores its parameters, pulses the start lines and writes a three-byte reply frame.
 */
#include "kyv_lora/firmware/firmware_download.h"

#include "kyv_lora/firmware/sbl_cc2640.h"
#include "kyv_lora/serial_store_seam.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/mutex.h"
#include "util/stdio_file.h"

#include <cstdio>
#include <limits>

#define KYV_SEPARATOR "+-------------------------------------------------------------+\n"

namespace {

// Indexes the steps array by the enum's value, so the array's entries must follow EFirmwareStep's
// order.
const SFirmwareStepTexts& Texts(const SFirmwareTexts& texts, EFirmwareStep step)
{
    return texts.steps[static_cast<int>(step)];
}

// Prints the step's start line, runs it and prints its outcome; value gives
// the text between the success head and tail.
template <typename Step, typename Value>
bool RunStep(const SFirmwareTexts& texts, EFirmwareStep step, Step run, Value value)
{
    const SFirmwareStepTexts& lines = Texts(texts, step);
    CConsoleOut::Write(std::string(texts.beforeStep) + lines.start);
    // value() runs only after run() succeeded; the lambdas capture by reference, so value reads
    // what run just stored (a size, a status, the CRC).
    if (run() != 0)
    {
        CConsoleOut::Write(lines.failure);
        return false;
    }
    CConsoleOut::Write(std::string(lines.success) + value() + lines.successEnd);
    return true;
}

// The value for steps that print nothing between their success head and tail.
std::string Nothing()
{
    return std::string();
}

} // namespace

int CFirmwareDownload::LoadImage(const std::string& path, std::vector<uint8_t>& image, const SFirmwareTexts& texts)
{
    CStdioFile file = path.empty() ? CStdioFile() : OpenStdioFile(path, "rb");
    if (!file)
    {
        CConsoleOut::Write(std::string(texts.openFailed) + Logger::Escape(path) + " failed.\n");
        return -1;
    }
    // A failed seek gives -1 here, and ftello gives -1 on its own failure; both fall into the
    // read-error branch below rather than the empty-file one.
    const off_t length = std::fseek(file.get(), 0, SEEK_END) == 0 ? ftello(file.get()) : -1;
    if (length == 0)
    {
        CConsoleOut::Write(std::string(texts.emptyFile) + texts.fileFailureEnd);
        return -1;
    }
    // Read from the start every time: an earlier attempt's position never
    // carries over.
    if (length < 0 || static_cast<uint64_t>(length) > std::numeric_limits<uint32_t>::max() ||
        std::fseek(file.get(), 0, SEEK_SET) != 0)
    {
        CConsoleOut::Write(std::string(texts.readError) + texts.fileFailureEnd);
        return -1;
    }
    // The whole file is read in one call. A short read is an error, so the caller never flashes a
    // partly filled image.
    image.resize(static_cast<size_t>(length));
    if (std::fread(image.data(), 1, image.size(), file.get()) != image.size())
    {
        CConsoleOut::Write(std::string(texts.readError) + texts.fileFailureEnd);
        return -1;
    }
    return 0;
}

int CFirmwareDownload::Run(unsigned char module, const SFirmwareTexts& texts)
{
    SblCC2640 client;
    // The image is found and read before the module is switched to its boot
    // loader: without one the module is never touched.
    std::string path;
    // The client supplies the image path; whatever it names is printed escaped and then loaded.
    client.ReadFileList(path);
    std::printf("<INFO>\t<Bootloader>\tFilename: %s\n", Logger::Escape(path).c_str());
    CConsoleOut::Write(std::string(KYV_SEPARATOR) + texts.openFile + Logger::Escape(path) + texts.openFileEnd);
    std::vector<uint8_t> image;
    if (LoadImage(path, image, texts) != 0)
    {
        return -1;
    }
    client.Init(module);
    client.ClearBuffer();
    return Flash(client, image, texts);
}

int CFirmwareDownload::Flash(SblCC2640& client, const std::vector<uint8_t>& image, const SFirmwareTexts& texts)
{
    // The cast cannot lose bits when the image came through LoadImage, which refuses files over
    // the 32-bit maximum. A caller passing its own image must keep that bound.
    const uint32_t length = static_cast<uint32_t>(image.size());
    bool ack = false;
    uint32_t flashSize = 0;
    uint32_t ramSize = 0;
    uint32_t status = 0;
    uint8_t chipId[4] = {};
    uint32_t fileCrc = 0;

    // The && chain short-circuits: the first step returning false stops all later steps and their
    // console lines. CheckImage sits after both size reads and before the erase, so a refused
    // image leaves the module's firmware in place; it prints no line of its own here.
    const bool written =
        RunStep(texts, EFirmwareStep::AutoBaud, [&] { return client.SendAutoBaud(ack); },
                [&] { return std::to_string(client.Baud()); }) &&
        RunStep(texts, EFirmwareStep::Ping, [&] { return client.Ping(); }, Nothing) &&
        RunStep(texts, EFirmwareStep::FlashSize, [&] { return client.ReadFlashSize(&flashSize); },
                [&] { return std::to_string(flashSize / 1024); }) &&
        RunStep(texts, EFirmwareStep::RamSize, [&] { return client.ReadRamSize(&ramSize); },
                [&] { return std::to_string(ramSize / 1024); }) &&
        client.CheckImage(kStartAddress, length, image.data()) == 0 &&
        RunStep(texts, EFirmwareStep::Erase, [&] { return client.EraseFlashBank(); }, Nothing) &&
        // Every status lets the download go on: it is only shown.
        RunStep(texts, EFirmwareStep::Status, [&] { return client.ReadStatus(&status); },
                [&] { return std::string(SblCC2640::GetCmdStatusString(status)); }) &&
        RunStep(texts, EFirmwareStep::ChipId, [&] { return client.ReadDeviceId(chipId); },
                [&] { return CDataConvertUtil::BytesToHexString(chipId, 4); }) &&
        RunStep(texts, EFirmwareStep::FileCrc,
                [&] {
                    // The host CRC covers exactly the bytes written from kStartAddress, so it can
                    // be compared one-to-one with the chip's CRC over the same range.
                    fileCrc = SblCC2640::CalcCrcLikeChip(image.data(), length);
                    return 0;
                },
                [&] { return std::to_string(fileCrc); }) &&
        RunStep(texts, EFirmwareStep::Write,
                [&] { return client.WriteFlashRange(kStartAddress, length, reinterpret_cast<const char*>(image.data())); },
                Nothing);
    if (!written)
    {
        return -1;
    }

    // Verify is done by hand rather than through RunStep. A CRC mismatch prints its own line
    // carrying both values, while the step's failure line covers only a failed CRC call.
    const SFirmwareStepTexts& verify = Texts(texts, EFirmwareStep::Verify);
    CConsoleOut::Write(std::string(texts.beforeStep) + verify.start);
    uint32_t chipCrc = 0;
    if (client.CalculateCrc32(kStartAddress, length, &chipCrc) != 0)
    {
        CConsoleOut::Write(verify.failure);
        return -1;
    }
    // Example: chip and file CRC both 1000 give "1000, fileCrc is: 1000" in the master wording,
    // which is then wrapped in the success head and tail.
    const std::string crcs = std::to_string(chipCrc) + texts.crcFile + std::to_string(fileCrc);
    if (chipCrc != fileCrc)
    {
        CConsoleOut::Write(texts.crcMismatch + crcs + "\n");
        return -1;
    }
    CConsoleOut::Write(verify.success + crcs + verify.successEnd);

    // The debug interface is locked only after the CRCs match, so an image that failed
    // verification is never locked in; reset comes last.
    const bool finished =
        RunStep(texts, EFirmwareStep::Lock, [&] { return client.SetCCFG(kCcfgField, kCcfgValue); }, Nothing) &&
        RunStep(texts, EFirmwareStep::Reset, [&] { return client.ResetCC2640(); }, Nothing);
    return finished ? 0 : -1;
}

namespace {

// Module version families that keep parameters worth saving: the stored
// hardware version byte 1 with the high nibble 4, 9 or A, but not 0x99 (the
// store's value before any module was read).
bool KeepsParameters(unsigned char hardwareByte)
{
    // Examples: 0x45 (family 4) and 0x9A (family 9) keep parameters; 0x99 is excluded even though
    // its family is 9; 0x30 does not.
    const unsigned char family = hardwareByte >> 4;
    return hardwareByte != 0x99 && (family == 0x4 || family == 0x9 || family == 0xA);
}

void RunScript(const char* script)
{
    CBoard::Run({CBoard::Path(script)});
}

void WriteFrame(uint8_t* reply, bool ok)
{
    reply[0] = 0xFD;
    reply[1] = ok ? 0x01 : 0x00;
    // The third byte is the byte sum of the first two: 0xFD+0x01 gives 0xFE, and 0xFD+0x00 gives
    // 0xFD.
    reply[2] = static_cast<uint8_t>(reply[0] + reply[1]);
}

} // namespace

int CFirmwareDownload::Request(const SLinkDownload& link, uint8_t* reply)
{
    const SLinkDownloadTexts& texts = LinkDownloadTexts(link.wording);
    // Any non-zero module maps to 1, so kRestartScripts and kRetryPauseMs are always indexed
    // within their two entries.
    const unsigned char m = link.module != 0 ? 1 : 0;
    const char* script = kRestartScripts[m];

    if (link.keeping.begin)
    {
        link.keeping.begin(m);
    }
    // The old firmware still answers: its parameters go to the store first.
    // A save that fails is no reason to stop: the store then holds what it
    // held before.
    if (KeepsParameters(CSerialStoreSeam::Read().hardware[1]))
    {
        CConsoleOut::Write(texts.saveBanner);
        if (link.keeping.save)
        {
            link.keeping.save(m);
        }
        CConsoleOut::Write(texts.saveEnd);
    }
    CConsoleOut::Write(texts.banner);
    link.closePort();

    // downloadLock must be non-null. The lock is held through the flash, the restores and the
    // start pulse, until return.
    CMutexGuard guard(*link.downloadLock);
    bool ok = Run(m, *texts.steps) == 0;
    bool restored = false;
    if (ok)
    {
        CConsoleOut::Write(texts.writeBack);
        RunScript(script);
        CBoard::SleepMs(kRestartPauseMs);
        if (texts.restoreLog != nullptr)
        {
            Logger::GetInstance()->logInfo(__FILE__, __LINE__, "SerialBootloaderV53", texts.restoreLog);
        }
        // A link without a restore callback counts as a failed restore, so the reply reports
        // failure.
        const auto restore = [&] { return link.keeping.restore ? link.keeping.restore(m) : -1; };
        // Set before the first restore attempt, so the port is closed again even when both
        // attempts fail.
        restored = true;
        ok = restore() == 0;
        if (!ok)
        {
            RunScript(script);
            CBoard::SleepMs(kRetryPauseMs[m]);
            ok = restore() == 0;
        }
    }
    if (ok)
    {
        // Start the new firmware: boot-loader line high, a reset pulse.
        CBoard::SleepMs(kRestartPauseMs);
        CBoard::WriteGpio(link.bootLine, 1);
        CBoard::SleepMs(kLinePauseMs);
        CBoard::WriteGpio(link.resetLine, 0);
        CBoard::SleepMs(kLinePauseMs);
        CBoard::WriteGpio(link.resetLine, 1);
        CBoard::SleepMs(kRestartPauseMs);
        WriteFrame(reply, true);
        CConsoleOut::Write(texts.done);
    }
    else
    {
        // After any failure the module is restarted by its script. The boot and reset lines are
        // not pulsed.
        WriteFrame(reply, false);
        RunScript(script);
    }
    // A restore opens the link's port again; callers find it closed.
    if (restored)
    {
        link.closePort();
    }
    // Always 3, whatever the outcome; success or failure is carried only in reply.
    return kReplyLength;
}
