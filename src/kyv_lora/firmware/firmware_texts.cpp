// What each link's download prints, word for word as the board's engineers
// know it from the console: the configurator stack's links and the MQTT
// stack's, master and slave.
#include "kyv_lora/firmware/firmware_download.h"

// The three rule lines differ only in width: KYV_SEPARATOR frames the steps, KYV_LONG_LINE the
// write-back and done lines, and KYV_SAVE_LINE opens the parameter-save banner.
#define KYV_SEPARATOR "+-------------------------------------------------------------+\n"
#define KYV_LONG_LINE "+--------------------------------------------------------------------------+\n"
#define KYV_SAVE_LINE "+----------------------------------------------------------------+\n"

// Aggregate initialisation is positional. The fields follow SFirmwareTexts' declaration order, and
// the steps entries follow EFirmwareStep. A step added to the enum needs an entry at its position
// in every table here; otherwise the trailing entries are null pointers, which RunStep would hand
// to std::string.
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

// The configurator stack's slave link words everything as its master link
// but the restart script it names.
SFirmwareTexts Mode0SlaveSteps()
{
    // Copying the master table shares all of its string pointers; only the Reset failure line is
    // replaced, because it names the slave's restart script.
    SFirmwareTexts texts = kMasterFirmwareTexts;
    texts.steps[static_cast<int>(EFirmwareStep::Reset)].failure =
        "| Bootloader Reset CC2640 is failed, Use reboot2640_slave.sh to reset success......\n";
    return texts;
}

// Built once at static initialisation from the function above, then referenced by pointer from
// kLinkTexts.
const SFirmwareTexts kMode0SlaveSteps = Mode0SlaveSteps();

// The MQTT stack's master wording. Unlike the configurator master table, its beforeStep has no
// blank line between the two separators, and its Reset success tail closes with a further
// separator.
const SFirmwareTexts kMode1MasterSteps = {
    KYV_SEPARATOR KYV_SEPARATOR,
    "|Master Serial Bootloader Open File : ",
    "\n",
    "<ERROR>\t<Bootloader>\tMaster Open file : ",
    "<INFO>\t<Bootloader>\tMaster File Length is 0, the bootloader.bin is empty!!!.\n",
    "<INFO>\t<Bootloader>\tMaster Read error.close file now.\n",
    KYV_SEPARATOR,
    {
        {"| Master Serial Bootloader Start Auto Check Baud..........           |\n",
         "| Master Auto Check Baud Success, BaudRate is: ", "\n", "| Master Auto Check Baud is failed\n"},
        {"| Master Serial Bootloader Start Ping CC2640..........               |\n", "| Master Ping CC2640 is OK......", "\n",
         "| Master Ping CC2640 is failed......\n"},
        {"| Master Serial Bootloader Start Read CC2640 Flash Size..........    |\n",
         "|Master  Read CC2640 Flash Size is OK, The Flash Size is: ", "KB\n",
         "| Master Read CC2640 Flash Size is failed......\n"},
        {"| Master Serial Bootloader Start Read CC2640 Ram Size..........      |\n",
         "| Master Read CC2640 Ram Size is OK, The Ram Size is: ", "KB\n", "| Master Read CC2640 Ram Size is failed......\n"},
        {"| Master Serial Bootloader Start Erase Flash Bank..........          |\n", "| Erase Flash Bank is OK...... ", "\n",
         "| Master Erase Flash Bank is failed......\n"},
        {"| Master Serial Bootloader Start Read CC2640 Status..........        |\n",
         "| Master Read CC2640 Status is OK, The Status is: ", "\n", "| Master Read CC2640 Status is failed......\n"},
        {"| Master Serial Bootloader Start Read CC2640 Chip Id..........       |\n",
         "| Master Read CC2640 Chip Id is OK, The Id is: ", "\n", "| Read CC2640 Chip Id is failed......\n"},
        {"| Master Serial Bootloader Get File Crc ..........                   |\n", "| Master Get File Crc is OK, File Crc: ",
         "\n", ""},
        {"| Serial Bootloader Start Write Flash Range ..........        |\n", "|Master  Write Flash Range is OK...... ", "\n",
         "|Master  Write Flash Range is failed......\n"},
        {"| Master Serial Bootloader Start CaculataCrc32 ..........            |\n",
         "| Master CaculataCrc32 is OK, CC2640 Crc is: ", "\n", "| Master CaculataCrc32 is failed......\n"},
        {"| Master Serial Bootloader Locking the debug interface ..........    |\n",
         "| Master Locking the debug interface is Ok........                   |\n", "",
         "| Master Locking the debug interface is failed......\n"},
        {"| Master Serial Bootloader Start Reset CC2640 ..........             |\n",
         "|Master  Reset CC2640 is Ok........                                  |\n",
         KYV_SEPARATOR "|Master  CC2640 Serial Bootloader OK..........                       |\n" KYV_SEPARATOR,
         "| Master Bootloader Reset CC2640 is failed, Use reboot2640.sh to reset success......\n"},
    },
    ", fileCrc is: ",
    "| Master CaculataCrc32 is failed, CC2640 Crc is: ",
};

// The MQTT stack's slave wording, with the same shape as the MQTT master table. Its Reset failure
// line names the slave restart script, matching kRestartScripts[1], which Request runs for module
// 1.
const SFirmwareTexts kMode1SlaveSteps = {
    KYV_SEPARATOR KYV_SEPARATOR,
    "| Slave Serial Bootloader Open File : ",
    "      \n",
    "<ERROR>\t<Bootloader>\tSlave Open file : ",
    "<INFO>\t<Bootloader>\tSlave File Length is 0, the bootloader.bin is empty!!!.\n",
    "<INFO>\t<Bootloader>\tSlave Read error.close file now.\n",
    KYV_SEPARATOR,
    {
        {"| Slave Serial Bootloader Start Auto Check Baud..........           |\n",
         "| Slave Auto Check Baud Success, BaudRate is: ", "\n", "| Slave Auto Check Baud is failed\n"},
        {"| Slave Serial Bootloader Start Ping CC2640..........               |\n", "| Slave Ping CC2640 is OK......", "\n",
         "| Slave Ping CC2640 is failed......\n"},
        {"| Slave Serial Bootloader Start Read CC2640 Flash Size..........    |\n",
         "| Slave Read CC2640 Flash Size is OK, The Flash Size is: ", "KB \n", "| Slave Read CC2640 Flash Size is failed......\n"},
        {"| Slave Serial Bootloader Start Read CC2640 Ram Size..........      |\n",
         "| Slave Read CC2640 Ram Size is OK, The Ram Size is: ", "KB\n", "| Slave Read CC2640 Ram Size is failed......\n"},
        {"| Slave Serial Bootloader Start Erase Flash Bank..........          |\n", "| Slave Erase Flash Bank is OK...... ",
         "\n", "| Slave Erase Flash Bank is failed......\n"},
        {"| Slave Serial Bootloader Start Read CC2640 Status..........        |\n",
         "| Slave Read CC2640 Status is OK, The Status is: ", "\n", "| Slave Read CC2640 Status is failed......\n"},
        {"| Slave Serial Bootloader Start Read CC2640 Chip Id..........       |\n",
         "| Slave Read CC2640 Chip Id is OK, The Id is: ", "\n", "| Slave Read CC2640 Chip Id is failed......\n"},
        {"| Slave Serial Bootloader Get File Crc ..........                   |\n", "| Slave Get File Crc is OK, File Crc: ",
         "\n", ""},
        {"| Slave Serial Bootloader Start Write Flash Range ..........        |\n", "| Slave Write Flash Range is OK...... ",
         "\n", "| Slave Write Flash Range is failed......\n"},
        {"| Slave Serial Bootloader Start CaculataCrc32 ..........            |\n",
         "| Slave CaculataCrc32 is OK, CC2640 Crc is: ", "\n", "| Slave CaculataCrc32 is failed......\n"},
        {"| Slave Serial Bootloader Locking the debug interface ..........    |\n",
         "| Slave Locking the debug interface is Ok........                   |\n", "",
         "| Slave Locking the debug interface is failed......\n"},
        {"| Slave Serial Bootloader Start Reset CC2640 ..........             |\n",
         "| Slave Reset CC2640 is Ok........                                  |\n",
         KYV_SEPARATOR "| Slave CC2640 Serial Bootloader OK..........                       |\n" KYV_SEPARATOR,
         "| Slave Bootloader Reset CC2640 is failed, Use reboot2640_slave.sh to reset success......\n"},
    },
    ", fileCrc is: ",
    "| Slave CaculataCrc32 is failed, CC2640 Crc is: ",
};

// Shared by all four write-back lines. Each link prefixes it with its own rule lines and, on the
// MQTT links, with "Master" or "Slave".
#define KYV_WRITE_BACK_TAIL " After Serial Bootloader success, Write the configuretion back to CC2640..|\n"

// The entries are positional by ELinkWording: Mode0Master, Mode0Slave, Mode1Master, Mode1Slave.
// Each entry gives its step table, the save banner and end, the banner printed before the port
// closes, the write-back line, the optional restore log line and the done line. Only the
// Mode1Master entry has a restoreLog, so Request logs before the first restore on that link alone.
// The Mode0 banners end with an extra blank line that the Mode1 banners lack.
const SLinkDownloadTexts kLinkTexts[static_cast<int>(ELinkWording::Count)] = {
    {&kMasterFirmwareTexts, KYV_SAVE_LINE "| Before Serial Bootloader Read the configuration from CC2640    |\n", KYV_SEPARATOR,
     KYV_SEPARATOR "| Master Serial Bootloader Library Example Application for Master CC2640    \n" KYV_SEPARATOR "\n",
     KYV_SEPARATOR KYV_LONG_LINE "|" KYV_WRITE_BACK_TAIL, nullptr, KYV_LONG_LINE},
    {&kMode0SlaveSteps, KYV_SAVE_LINE "| Before Serial Bootloader Read the configuration from CC2640    |\n", KYV_SEPARATOR,
     KYV_SEPARATOR "| Slave Serial Bootloader Library Example Application for Slave CC2640    \n" KYV_SEPARATOR "\n",
     KYV_SEPARATOR KYV_LONG_LINE "|" KYV_WRITE_BACK_TAIL, nullptr, KYV_LONG_LINE},
    {&kMode1MasterSteps, KYV_SAVE_LINE "| Master Before Serial Bootloader Read the configuration from CC2640    |\n", KYV_SEPARATOR,
     KYV_SEPARATOR "| Master Serial Bootloader Library Example Application for Master CC2640    \n" KYV_SEPARATOR,
     KYV_LONG_LINE "| Master" KYV_WRITE_BACK_TAIL, "--------------------->master3   0\n", KYV_LONG_LINE},
    {&kMode1SlaveSteps, KYV_SAVE_LINE "| Slave Before Serial Bootloader Read the configuration from CC2640    |\n", KYV_SEPARATOR,
     KYV_SEPARATOR "| Slave Serial Bootloader Library Example Application for Slave CC2640    \n" KYV_SEPARATOR,
     KYV_LONG_LINE "| Slave" KYV_WRITE_BACK_TAIL, nullptr, KYV_LONG_LINE},
};

} // namespace

// wording must be one of the four named values; Count or any larger value indexes past kLinkTexts.
const SLinkDownloadTexts& LinkDownloadTexts(ELinkWording wording)
{
    return kLinkTexts[static_cast<int>(wording)];
}
