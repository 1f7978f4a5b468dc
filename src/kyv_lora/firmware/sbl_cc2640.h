#ifndef KYV_KYV_LORA_FIRMWARE_SBL_CC2640_H
#define KYV_KYV_LORA_FIRMWARE_SBL_CC2640_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CKyvLoraSerial;
class CKyvLoraSerialSlave;

// The client's byte channel to the module: raw writes and non-blocking
// reads. The client's own port objects serve it; the fuzz target gives one
// that plays recorded module bytes.
class CSblChannel
{
public:
    virtual ~CSblChannel() {}
    virtual int Write(const uint8_t* bytes, int count) = 0;
    // At most size bytes of what is waiting; 0 or -1 when nothing is.
    virtual int Read(uint8_t* buffer, int size) = 0;
    // The descriptor the answer waits watch (-1: none).
    virtual int Fd() const { return -1; }
    // The line speed of the port.
    virtual int Baud() const { return 0; }
};

// Host side of the CC26xx ROM serial boot loader. One client per download:
// created, pointed at the master or slave module by Init, driven through the
// download's steps in the caller's thread, destroyed (its port closes).
// Results: 0 success, 1 failure, 2 a request refused before it was sent.
class SblCC2640
{
public:
    SblCC2640();
    ~SblCC2640();
    SblCC2640(const SblCC2640&) = delete;
    SblCC2640& operator=(const SblCC2640&) = delete;

    // Opens the module's port through the client's own port object and runs
    // the board script that starts the module's ROM boot loader. Always 0.
    int Init(unsigned char slave);
    // The firmware image in the image directory: "bootloader.bin" when it is
    // there, else the directory's only regular file. 1 when the directory
    // cannot be opened; 0 otherwise, path untouched when no file qualifies.
    int ReadFileList(std::string& path);
    // CRC-32 of IEEE 802.3 as the chip's CRC32 command computes it.
    static uint32_t CalcCrcLikeChip(const uint8_t* data, unsigned long length);
    int closeMasterSerial();
    int closeSlaveSerial();

    // Transport.
    int SendCmd(uint8_t command, const uint8_t* payload, uint32_t length);
    int GetCmdResponse(bool& ack, int polls, bool quiet);
    // length: room in data on entry, bytes received on return.
    int GetResponseData(uint8_t* data, uint32_t& length, int maxReads);
    int SendCmdResponse(bool ack);
    static uint8_t GenerateCheckSum(uint32_t start, const uint8_t* data, uint32_t length);
    // Reads and drops whatever input is waiting.
    void ClearBuffer();

    // Boot loader operations.
    int SendAutoBaud(bool& ack);
    int Ping();
    int EraseFlashBank();
    int ReadStatus(uint32_t* status);
    int ReadDeviceId(uint8_t* id);
    // Words as the device stores them (least significant byte first).
    int ReadMemory32(uint32_t address, uint32_t count, uint32_t* words);
    int WriteMemory32(uint32_t address, uint32_t count, const uint32_t* words);
    int ReadFlashSize(uint32_t* size);
    int ReadRamSize(uint32_t* size);
    bool AddressInFlash(uint32_t address, uint32_t count);
    bool AddressInRam(uint32_t address, uint32_t count);
    static bool AddressInBLWorkMemory(uint32_t address, uint32_t count);
    static uint32_t AddressToPage(uint32_t address) { return address / kPageSize; }
    int CalculateCrc32(uint32_t address, uint32_t count, uint32_t* crc);
    int CmdDownload(uint32_t address, uint32_t count);
    int CmdSendData(const uint8_t* data, uint32_t count);
    int SetCCFG(uint32_t fieldId, uint32_t value);
    int ResetCC2640();
    int WriteFlashRange(uint32_t start, uint32_t count, const char* image);
    int EraseFlashRange(uint32_t start, uint32_t count);

    // Refuses (2, with its reason) an image the chip must not get, before
    // anything is erased: empty, not whole words, past the flash, or one
    // that leaves the ROM boot loader off (its configuration byte not
    // written with the value that keeps it on). Needs the flash size.
    int CheckImage(uint32_t start, uint32_t count, const uint8_t* image);
    // True when the image covers the boot loader's configuration byte and
    // holds another value than the one that keeps the boot loader on.
    bool DisablesBootloader(uint32_t start, uint32_t count, const uint8_t* image) const;

    static const char* GetCmdString(uint32_t command);
    static const char* GetCmdStatusString(uint32_t status);

    int Baud() const { return m_baud; }
    uint32_t FlashSize() const { return m_flashsize; }
    uint32_t RamSize() const { return m_ramsize; }

    // The client talks through this channel instead of its port objects.
    void UseChannel(std::unique_ptr<CSblChannel> channel);

    // Every pause before an answer read (fd: the port watched) goes to the
    // hook when one is set instead of sleeping: tests wait for the simulator's
    // bytes instead, the fuzz target not at all. Fixed pauses go through
    // CBoard::SleepMs.
    using AnswerWait = std::function<void(int fd, uint32_t ms)>;
    static void SetAnswerWait(AnswerWait wait);

    static constexpr const char* kImageDirectory = "/home/zelmor_kyv/cc2640_bin";
    static constexpr const char* kImageName = "bootloader.bin";
    static constexpr const char* kMasterScript = "/home/zelmor_kyv/bootloader.sh";
    static constexpr const char* kSlaveScript = "/home/zelmor_kyv/bootloader_slave.sh";

    static constexpr uint8_t CMD_PING = 0x20;
    static constexpr uint8_t CMD_DOWNLOAD = 0x21;
    static constexpr uint8_t CMD_GET_STATUS = 0x23;
    static constexpr uint8_t CMD_SEND_DATA = 0x24;
    static constexpr uint8_t CMD_RESET = 0x25;
    static constexpr uint8_t CMD_SECTOR_ERASE = 0x26;
    static constexpr uint8_t CMD_CRC32 = 0x27;
    static constexpr uint8_t CMD_GET_CHIP_ID = 0x28;
    static constexpr uint8_t CMD_MEMORY_READ = 0x2A;
    static constexpr uint8_t CMD_MEMORY_WRITE = 0x2B;
    static constexpr uint8_t CMD_BANK_ERASE = 0x2C;
    static constexpr uint8_t CMD_SET_CCFG = 0x2D;

    static constexpr uint32_t kStatusSuccess = 0x40;
    static constexpr uint32_t kFlashStart = 0;
    static constexpr uint32_t kRamStart = 0x20000000;
    static constexpr uint32_t kPageSize = 4096;
    static constexpr uint32_t kMaxPayload = 252;
    static constexpr uint32_t kFlashSizeWord = 0x4003002C;
    static constexpr uint32_t kRamSizeWord = 0x40082250;
    // The boot loader's configuration byte lies this far below the flash
    // end; this value there keeps the ROM boot loader on.
    static constexpr uint32_t kBootloaderByteFromEnd = 37;
    static constexpr uint8_t kBootloaderEnabled = 0xC5;
    static constexpr int kAnswerPolls = 20;
    static constexpr uint32_t kAnswerPollMs = 10;
    static constexpr int kDataReads = 5;

private:
    int Write(const uint8_t* bytes, int count);
    int Read(uint8_t* buffer, int size);
    // The command's ACK or NACK after a sent packet: 0 ACK, 1 otherwise;
    // noAnswer is printed when nothing valid came, nacked after a NACK.
    int Acknowledged(const char* noAnswer, const std::string& nacked = std::string());
    // One word of a size register; failure is printed when it cannot be read.
    int ReadSizeWord(uint32_t address, const char* failure, uint32_t& word);

    int m_baud = 0;
    std::unique_ptr<CKyvLoraSerial> m_masterSerial;
    std::unique_ptr<CKyvLoraSerialSlave> m_slaveSerial;
    uint32_t m_flashsize = 0;
    uint32_t m_ramsize = 0;
    bool m_slave = false;
    std::unique_ptr<CSblChannel> m_channel;
};

#endif
