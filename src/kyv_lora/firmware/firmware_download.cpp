#include "kyv_lora/firmware/firmware_download.h"

#include "kyv_lora/firmware/sbl_cc2640.h"
#include "util/data_convert_util.h"

#include <cstdio>
#include <fstream>
#include <limits>

#define KYV_SEPARATOR "+-------------------------------------------------------------+\n"

const SFirmwareTexts kMasterFirmwareTexts = {
    KYV_SEPARATOR "\n" KYV_SEPARATOR,
    "| Serial Bootloader Open File : ",
    "      \n",
    "<ERROR>\t<Bootloader>\tOpen file : ",
    "<INFO>\t<Bootloader>\tFile Length is 0, the bootloader.bin is empty!!!.\n",
    "<INFO>\t<Bootloader>\tRead error.close file now.\n",
    KYV_SEPARATOR "\n",
    {
        {"| Serial Bootloader Start Auto Check Baud..........           |\n",
         "| Auto Check Baud Success, BaudRate is: ", "\n", "| Auto Check Baud is failed\n"},
        {"| Serial Bootloader Start Ping CC2640..........               |\n", "| Ping CC2640 is OK......", " \n",
         "| Ping CC2640 is failed......\n"},
        {"| Serial Bootloader Start Read CC2640 Flash Size..........    |\n",
         "| Read CC2640 Flash Size is OK, The Flash Size is: ", "KB \n", "| Read CC2640 Flash Size is failed......\n"},
        {"| Serial Bootloader Start Read CC2640 Ram Size..........      |\n",
         "| Read CC2640 Ram Size is OK, The Ram Size is: ", "KB\n", "| Read CC2640 Ram Size is failed......\n"},
        {"| Serial Bootloader Start Erase Flash Bank..........          |\n", "| Erase Flash Bank is OK...... ",
         "  \n", "| Erase Flash Bank is failed......\n"},
        {"| Serial Bootloader Start Read CC2640 Status..........        |\n",
         "| Read CC2640 Status is OK, The Status is: ", " \n", "| Read CC2640 Status is failed......\n"},
        {"| Serial Bootloader Start Read CC2640 Chip Id..........       |\n",
         "| Read CC2640 Chip Id is OK, The Id is: ", " \n", "| Read CC2640 Chip Id is failed......\n"},
        {"| Serial Bootloader Get File Crc ..........                   |\n", "| Get File Crc is OK, File Crc: ", " \n",
         ""},
        {"| Serial Bootloader Start Write Flash Range ..........        |\n", "| Write Flash Range is OK...... ",
         "   \n", "| Write Flash Range is failed......\n"},
        {"| Serial Bootloader Start CaculataCrc32 ..........            |\n",
         "| CaculataCrc32 is OK, CC2640 Crc is: ", "\n", "| CaculataCrc32 is failed......\n"},
        {"| Serial Bootloader Locking the debug interface ..........    |\n",
         "| Locking the debug interface is Ok........                   |\n", "",
         "| Locking the debug interface is failed......\n"},
        {"| Serial Bootloader Start Reset CC2640 ..........             |\n",
         "| Reset CC2640 is Ok........                                  |\n",
         KYV_SEPARATOR "| CC2640 Serial Bootloader OK..........                       |\n",
         "| Bootloader Reset CC2640 is failed, Use reboot2640.sh to reset success......\n"},
    },
    ", fileCrc is: ",
    "| CaculataCrc32 is failed, CC2640 Crc is: ",
};

namespace {

void Print(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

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
    Print(std::string(texts.beforeStep) + lines.start);
    if (run() != 0)
    {
        Print(lines.failure);
        return false;
    }
    Print(std::string(lines.success) + value() + lines.successEnd);
    return true;
}

std::string Nothing()
{
    return std::string();
}

} // namespace

int CFirmwareDownload::LoadImage(const std::string& path, std::vector<uint8_t>& image, const SFirmwareTexts& texts)
{
    std::ifstream file(path, std::ios::binary);
    if (path.empty() || !file)
    {
        Print(std::string(texts.openFailed) + path + " failed.\n");
        return -1;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    if (length == 0)
    {
        Print(std::string(texts.emptyFile) + texts.fileFailureEnd);
        return -1;
    }
    // Read from the start every time: an earlier attempt's position never
    // carries over.
    file.seekg(0, std::ios::beg);
    if (length < 0 || length > std::numeric_limits<uint32_t>::max())
    {
        Print(std::string(texts.readError) + texts.fileFailureEnd);
        return -1;
    }
    image.resize(static_cast<size_t>(length));
    file.read(reinterpret_cast<char*>(image.data()), length);
    if (file.gcount() != length)
    {
        Print(std::string(texts.readError) + texts.fileFailureEnd);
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
    client.ReadFileList(path);
    std::printf("<INFO>\t<Bootloader>\tFilename: %s\n", path.c_str());
    Print(std::string(KYV_SEPARATOR) + texts.openFile + path + texts.openFileEnd);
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
    const uint32_t length = static_cast<uint32_t>(image.size());
    bool ack = false;
    uint32_t flashSize = 0;
    uint32_t ramSize = 0;
    uint32_t status = 0;
    uint8_t chipId[4] = {};
    uint32_t fileCrc = 0;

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

    const SFirmwareStepTexts& verify = Texts(texts, EFirmwareStep::Verify);
    Print(std::string(texts.beforeStep) + verify.start);
    uint32_t chipCrc = 0;
    if (client.CalculateCrc32(kStartAddress, length, &chipCrc) != 0)
    {
        Print(verify.failure);
        return -1;
    }
    const std::string crcs = std::to_string(chipCrc) + texts.crcFile + std::to_string(fileCrc);
    if (chipCrc != fileCrc)
    {
        Print(texts.crcMismatch + crcs + "\n");
        return -1;
    }
    Print(verify.success + crcs + verify.successEnd);

    const bool finished =
        RunStep(texts, EFirmwareStep::Lock, [&] { return client.SetCCFG(kCcfgField, kCcfgValue); }, Nothing) &&
        RunStep(texts, EFirmwareStep::Reset, [&] { return client.ResetCC2640(); }, Nothing);
    return finished ? 0 : -1;
}
