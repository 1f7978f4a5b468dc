/*
 * Drives a device's serial boot loader from the host side. SendCmd frames each command as size
 * byte, checksum and command byte, followed by the payload. GetCmdResponse waits for the device's
 * two-byte ACK or NACK, and GetResponseData reads a size-and-checksum framed reply, which the host
 * then answers with SendCmdResponse. The higher operations build on these: memory reads and writes
 * in word groups, CRC, page and bank erase, and a download of a command, a status read and then
 * chunk after chunk. I/O goes to a channel set by UseChannel, else to the slave or master serial
 * that Init chose. ReadFlashSize and ReadRamSize must run first, because the range checks use the
 * sizes they store.
 */
#include "kyv_lora/firmware/sbl_cc2640.h"

#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/kyv_lora_serial_slave.h"
#include "kyv_lora/serial_exchange.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/mutex.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Guards g_answerWait, which is shared by every instance. GetCmdResponse copies the hook out under
// this lock so that the hook itself runs unlocked.
CMutex g_answerWaitMutex;
// Empty unless SetAnswerWait is called; while it is empty, GetCmdResponse just sleeps
// kAnswerPollMs per poll.
SblCC2640::AnswerWait g_answerWait;

// Addresses in error lines: the hex digits of the four bytes, least
// significant first.
std::string AddressText(uint32_t address)
{
    // Going by the comment above, 0x12345678 would print as 78563412.
    unsigned char bytes[4] = {};
    CDataConvertUtil::Uint32ToBytes4(&address, bytes);
    return CDataConvertUtil::BytesToHexString(bytes, 4);
}

// Only the low byte is shown; for example 0x140 and 0x40 both print as "0x40".
std::string StatusText(uint32_t status)
{
    const uint8_t byte = static_cast<uint8_t>(status);
    return "0x" + CDataConvertUtil::BytesToHexString(&byte, 1);
}

// Command payloads: 32-bit fields big-endian, one after the other.
class CPayload
{
public:
    // Fields land in call order, so the chain sets the layout. ReadMemory32's chain of address,
    // access byte and word count gives a 6-byte payload.
    CPayload& Word(uint32_t value)
    {
        char bytes[4];
        CDataConvertUtil::UlToCharArray(value, bytes);
        m_bytes.insert(m_bytes.end(), bytes, bytes + 4);
        return *this;
    }
    CPayload& Byte(uint8_t value)
    {
        m_bytes.push_back(value);
        return *this;
    }
    // The pointer stays valid only until the next append, since the vector may reallocate.
    const uint8_t* Data() const { return m_bytes.data(); }
    uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
};

// Reply words come least significant byte first, the reverse of CPayload's order. For example,
// bytes 01 02 03 04 give 0x04030201.
uint32_t LittleEndianWord(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The reflected CRC-32 polynomial, a nibble at a time.
constexpr std::array<uint32_t, 16> NibbleTable()
{
    // Entry n is the CRC register after the value n has been shifted through four bit steps.
    std::array<uint32_t, 16> table{};
    for (uint32_t nibble = 0; nibble < 16; ++nibble)
    {
        uint32_t crc = nibble;
        for (int bit = 0; bit < 4; ++bit)
        {
            // Shifts right and XORs the polynomial when the bit that fell out was 1, which
            // processes the least significant bit first.
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        table[nibble] = crc;
    }
    return table;
}
// Built at compile time. CalcCrcLikeChip takes two lookups from it per byte instead of using a
// 256-entry table.
constexpr std::array<uint32_t, 16> kCrcNibbles = NibbleTable();

struct SName
{
    uint32_t code;
    const char* name;
};

// GetCmdString's table; each text is returned exactly as written here.
const SName kCommandNames[] = {
    {SblCC2640::CMD_PING, "CMD_PING"},
    {SblCC2640::CMD_DOWNLOAD, "CMD_DOWNLOAD"},
    {SblCC2640::CMD_GET_STATUS, "CMD_GET_STATUS"},
    {SblCC2640::CMD_SEND_DATA, "CMD_SENG_DATA"},
    {SblCC2640::CMD_RESET, "CMD_RESET"},
    {SblCC2640::CMD_SECTOR_ERASE, "CMD_SECTOR_ERASE"},
    {SblCC2640::CMD_CRC32, "CMD_CRC32"},
    {SblCC2640::CMD_GET_CHIP_ID, "CMD_GET_CHIP_ID"},
    {SblCC2640::CMD_MEMORY_READ, "CMD_MEMORY_READ"},
    {SblCC2640::CMD_MEMORY_WRITE, "CMD_MEMORY_WRITE"},
    {SblCC2640::CMD_BANK_ERASE, "CMD_BANK_ERASE"},
    {SblCC2640::CMD_SET_CCFG, "CMD_SET_CCFG"},
};

// GetCmdStatusString's table of status byte values; any code not listed falls back to the unknown
// text.
const SName kStatusNames[] = {
    {0x40, "SUCCESS"}, {0x41, "UNKNOWN_CMD"}, {0x42, "INVALID_CMD"}, {0x43, "INVALID_ADR"}, {0x44, "FLASH_FAIL"},
};

// Scans linearly and the first match wins. N is deduced from the array, so no end marker is
// needed.
template <size_t N>
const char* NameOf(const SName (&table)[N], uint32_t code, const char* unknown)
{
    for (const SName& entry : table)
    {
        if (entry.code == code)
        {
            return entry.name;
        }
    }
    return unknown;
}

// RAM size by bits 1-0 of its word.
constexpr uint32_t kRamSizes[4] = {4096, 10240, 16384, 20480};
// The leading 0x00 is part of both answers, so GetCmdResponse compares both bytes. SendCmdResponse
// echoes the same pairs back to the device.
constexpr uint8_t kAck[2] = {0x00, 0xCC};
constexpr uint8_t kNack[2] = {0x00, 0x33};
// ClearBuffer keeps reading this many bytes at a time until a read returns fewer.
constexpr int kDrainSize = 512;
// The access byte put after the address in memory read and write payloads; the reply then carries
// 4 bytes per requested word.
constexpr uint8_t kAccess32 = 1;
// 63 words make a 252-byte reply, and ReadMemory32's buffer is sized from this constant.
constexpr uint32_t kReadWordsPerPacket = 63;
// 61 words give a payload of 4 + 1 + 244 = 249 bytes. A larger group would be refused by SendCmd
// once the payload passed kMaxPayload.
constexpr uint32_t kWriteWordsPerPacket = 61;
// These pauses come before the ACK wait for a bank erase, a data chunk and a CRC, on top of the
// polling in GetCmdResponse.
constexpr uint32_t kBankErasePauseMs = 20;
constexpr uint32_t kSendDataPauseMs = 20;
constexpr uint32_t kCrcPauseMs = 60;
// The boot loader's own RAM: stacks and buffers it needs while it runs.
constexpr uint32_t kWorkMemoryLowEnd = 0x20000170;
// The windows are treated as half-open, so 0x20001000 itself lies outside the upper one.
constexpr uint32_t kWorkMemoryHighStart = 0x20000FC0;
constexpr uint32_t kWorkMemoryHighEnd = 0x20001000;

} // namespace

// Both serial objects exist from construction; Init decides which of them is opened and used.
SblCC2640::SblCC2640()
    : m_masterSerial(std::make_unique<CKyvLoraSerial>()), m_slaveSerial(std::make_unique<CKyvLoraSerialSlave>())
{
}

SblCC2640::~SblCC2640() {}

// Replaces the hook for every instance; passing an empty function goes back to plain sleeping.
void SblCC2640::SetAnswerWait(AnswerWait wait)
{
    CMutexGuard guard(g_answerWaitMutex);
    g_answerWait = std::move(wait);
}

// Once a channel is set, Write, Read, the fd and the baud all come from it and m_slave no longer
// matters for I/O. A null pointer switches back to the serials.
void SblCC2640::UseChannel(std::unique_ptr<CSblChannel> channel)
{
    m_channel = std::move(channel);
}

// Returns the byte count written, or 0 or less on failure. SendCmd only rejects 0 or less, while
// SendAutoBaud and SendCmdResponse require exactly 2.
int SblCC2640::Write(const uint8_t* bytes, int count)
{
    const char* text = reinterpret_cast<const char*>(bytes);
    if (m_channel)
    {
        return m_channel->Write(bytes, count);
    }
    return m_slave ? m_slaveSerial->SerialWriteControlSlave(text, count) : m_masterSerial->SerialWriteControl(text, count);
}

// Can return fewer bytes than asked, or 0 or less when nothing came. Every caller loops or counts
// calls around it.
int SblCC2640::Read(uint8_t* buffer, int size)
{
    if (m_channel)
    {
        return m_channel->Read(buffer, size);
    }
    return m_slave ? m_slaveSerial->SerialReadControlSlave(buffer, size) : m_masterSerial->SerialReadControl(buffer, size);
}

// A nonzero slave selects the slave serial for all later I/O that does not go through a channel.
// The result is always 0, whatever the script does.
int SblCC2640::Init(unsigned char slave)
{
    m_slave = slave != 0;
    if (m_slave)
    {
        m_slaveSerial->InitSlave();
    }
    else
    {
        m_masterSerial->Init();
    }
    // The script's outcome shows at the auto-baud step.
    CBoard::Run({CBoard::Path(m_slave ? kSlaveScript : kMasterScript)});
    return 0;
}

// Returns 1 only when the directory cannot be opened. When no file qualifies, or several do and
// none has the expected name, path is left as it was and 0 is returned, so the caller has to check
// path. lstat with S_ISREG skips symbolic links and subdirectories. For example, {a.bin} picks
// a.bin, while {a.bin, b.bin} only logs.
int SblCC2640::ReadFileList(std::string& path)
{
    // The directory every image download writes into, not one relative to
    // the working directory (the same on the board, where the daemon runs
    // in /home/zelmor_kyv).
    const std::string directory = CBoard::Path(kImageDirectory) + "/";
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tOpen Directory faied......" + directory);
        return 1;
    }
    std::vector<std::string> files;
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        struct stat info = {};
        if (name != "." && name != ".." && lstat((directory + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
        {
            files.push_back(name);
        }
    }
    closedir(dir);
    // Never chosen by directory order: the expected name, else the only file.
    if (std::find(files.begin(), files.end(), kImageName) != files.end())
    {
        path = directory + kImageName;
    }
    else if (files.size() == 1)
    {
        path = directory + files.front();
    }
    else if (files.size() > 1)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tSeveral files and no " + std::string(kImageName) + " in " + directory);
    }
    return 0;
}

// Standard reflected CRC-32 with the register preset to all ones and complemented at the end. Each
// byte takes two nibble steps, matching a byte-table CRC. Zero length gives ~0xFFFFFFFF = 0.
uint32_t SblCC2640::CalcCrcLikeChip(const uint8_t* data, unsigned long length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned long i = 0; i < length; ++i)
    {
        crc ^= data[i];
        crc = (crc >> 4) ^ kCrcNibbles[crc & 0x0F];
        crc = (crc >> 4) ^ kCrcNibbles[crc & 0x0F];
    }
    return ~crc;
}

// Always returns 0; only the master serial is closed.
int SblCC2640::closeMasterSerial()
{
    CConsoleOut::Line("<DEBUG>\t<Bootloader>\tclose master serial");
    m_masterSerial->Close();
    return 0;
}

int SblCC2640::closeSlaveSerial()
{
    CConsoleOut::Line("<DEBUG>\t<Bootloader>\tclose slave serial");
    m_slaveSerial->CloseSlave();
    return 0;
}

// Throws away bytes left from earlier exchanges so that a stale ACK is not taken as the next
// answer. A short, empty or failed read ends the loop, but a link that keeps filling 512 bytes
// keeps it running.
void SblCC2640::ClearBuffer()
{
    uint8_t buffer[kDrainSize];
    while (Read(buffer, kDrainSize) == kDrainSize)
    {
    }
}

// The sum is truncated to 8 bits. SendCmd passes the command byte as start, so the checksum covers
// the command as well as the payload; replies are checked with start 0.
uint8_t SblCC2640::GenerateCheckSum(uint32_t start, const uint8_t* data, uint32_t length)
{
    return static_cast<uint8_t>(start + SerialSum8(data, static_cast<int>(length)));
}

// The packet is [length + 3][checksum][command][payload]. For example, a Ping is 3 bytes and
// ReadMemory32's 6-byte payload gives a size byte of 9. Oversized payloads are refused before
// anything is sent.
int SblCC2640::SendCmd(uint8_t command, const uint8_t* payload, uint32_t length)
{
    if (length > kMaxPayload)
    {
        CConsoleOut::Line("<DEBUG>\t<Bootloader>\tSendCmd failed!!!");
        return 1;
    }
    std::vector<uint8_t> packet;
    packet.reserve(length + 3);
    packet.push_back(static_cast<uint8_t>(length + 3));
    packet.push_back(GenerateCheckSum(command, payload, length));
    packet.push_back(command);
    if (length > 0)
    {
        packet.insert(packet.end(), payload, payload + length);
    }
    // The drain has to come before the write; after it, the command's own ACK could be drained
    // away.
    ClearBuffer();
    // Any positive count is taken as sent.
    if (Write(packet.data(), static_cast<int>(packet.size())) <= 0)
    {
        CConsoleOut::Line("<DEBUG>\t<Bootloader>\tSendCmd failed!!!");
        return 1;
    }
    return 0;
}

// Polls up to `polls` times. Each poll waits through the hook with (fd, kAnswerPollMs) or sleeps,
// then reads the bytes still missing. It returns 0 with ack set for 00 CC or 00 33, and 1 on
// timeout or any other pair, leaving ack untouched. The third parameter is ignored.
int SblCC2640::GetCmdResponse(bool& ack, int polls, bool)
{
    AnswerWait wait;
    {
        CMutexGuard guard(g_answerWaitMutex);
        wait = g_answerWait;
    }
    // The same transport Read uses, so the hook waits on the descriptor the bytes will come from.
    const int fd = m_channel ? m_channel->Fd() : (m_slave ? m_slaveSerial->Fd() : m_masterSerial->Fd());
    uint8_t answer[2] = {};
    int received = 0;
    // A byte that came alone is kept for the next read, never dropped.
    for (int poll = 0; poll < polls && received < 2; ++poll)
    {
        if (wait)
        {
            wait(fd, kAnswerPollMs);
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerPollMs));
        }
        const int got = Read(answer + received, 2 - received);
        if (got > 0)
        {
            received += got;
        }
    }
    if (received < 2)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tGetCmdResponse failed!!! bytesRecv: " + std::to_string(received) + "," +
                          CDataConvertUtil::BytesToHexString(answer, 2));
        return 1;
    }
    if (answer[0] == kAck[0] && answer[1] == kAck[1])
    {
        ack = true;
        return 0;
    }
    if (answer[0] == kNack[0] && answer[1] == kNack[1])
    {
        ack = false;
        return 0;
    }
    CConsoleOut::Line(
        "<DEBUG>\t<Bootloader>\tGetCmdResponse ACK/NAK not received. Expected 0x00 0xCC or 0x00 0x33, received: " +
        CDataConvertUtil::BytesToHexString(answer, 2));
    return 1;
}

// A reply is [size][checksum][data], where size counts its own two header bytes. length is the
// buffer capacity on entry and the byte count on exit. maxReads caps the Read calls for header and
// body together. On every path the caller still owes the device a SendCmdResponse.
int SblCC2640::GetResponseData(uint8_t* data, uint32_t& length, int maxReads)
{
    uint8_t header[2] = {};
    int received = 0;
    int reads = 0;
    while (received < 2 && reads < maxReads)
    {
        const int got = Read(header + received, 2 - received);
        ++reads;
        if (got > 0)
        {
            received += got;
        }
    }
    // A size below the header's own two bytes announces no valid packet.
    if (received < 2 || header[0] < 2)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tGet Response Data Header Failed,Header: " +
                          CDataConvertUtil::BytesToHexString(header, 2));
        return 1;
    }
    // For example, a header size of 0x06 announces 4 data bytes.
    const uint32_t announced = header[0] - 2u;
    if (announced > length)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tDevice sending more data than expect,Max expected was: " +
                          std::to_string(length) + ", send was: " + std::to_string(announced));
        return 1;
    }
    uint32_t got = 0;
    while (got < announced && reads < maxReads)
    {
        const int count = Read(data + got, static_cast<int>(announced - got));
        ++reads;
        if (count > 0)
        {
            got += static_cast<uint32_t>(count);
        }
    }
    // length is updated on this path too, so the caller can see how far the data got.
    if (got < announced)
    {
        length = got;
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tGet Response Data fewer than expected,expected was: " +
                          std::to_string(got) + ", Getdata was: " + std::to_string(announced) +
                          ", data:" + CDataConvertUtil::BytesToHexString(data, static_cast<int>(got)));
        return 1;
    }
    const uint8_t sum = GenerateCheckSum(0, data, got);
    if (sum != header[1])
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tGet Response Data checksum error,Headerchecksum: " +
                          CDataConvertUtil::BytesToHexString(&header[1], 1) +
                          ", Datachecksum: " + CDataConvertUtil::BytesToHexString(&sum, 1));
        return 1;
    }
    length = got;
    return 0;
}

// Returns 1 unless exactly 2 bytes were written. The callers ignore the result and carry on.
int SblCC2640::SendCmdResponse(bool ack)
{
    if (Write(ack ? kAck : kNack, 2) != 2)
    {
        CConsoleOut::Line("<DEBUG>\t<Bootloader>\tSendCmdRespinse to bootloader failed!!!");
        return 1;
    }
    return 0;
}

// Returns 0 only on ACK. It returns 1 when no valid answer came, logging noAnswer if non-null, and
// 1 on NACK, logging nacked if non-empty.
int SblCC2640::Acknowledged(const char* noAnswer, const std::string& nacked)
{
    bool ack = false;
    if (GetCmdResponse(ack, kAnswerPolls, true) != 0)
    {
        if (noAnswer != nullptr)
        {
            CConsoleOut::Line(noAnswer);
        }
        return 1;
    }
    if (!ack && !nacked.empty())
    {
        CConsoleOut::Line(nacked);
    }
    return ack ? 0 : 1;
}

// Sends 0x55 0x55 for the device's baud detection. A NACK still returns 0 with ack false, so the
// caller must test ack. m_baud is recorded from the active transport only on ACK.
int SblCC2640::SendAutoBaud(bool& ack)
{
    static const uint8_t kAutoBaud[2] = {0x55, 0x55};
    ClearBuffer();
    if (Write(kAutoBaud, 2) != 2)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tSendAutoBaud SerialWriteControl failed");
        return 1;
    }
    if (GetCmdResponse(ack, kAnswerPolls, true) != 0)
    {
        CConsoleOut::Line(
            "<ERROR>\t<Bootloader>\tNo response from device. Device may not be in bootloader mode. Reset device and "
            "try again.");
        return 1;
    }
    if (ack)
    {
        m_baud = m_channel ? m_channel->Baud() : (m_slave ? m_slaveSerial->Baud() : m_masterSerial->Baud());
    }
    return 0;
}

int SblCC2640::Ping()
{
    if (SendCmd(CMD_PING, nullptr, 0) != 0)
    {
        return 1;
    }
    return Acknowledged("<ERROR>\t<Bootloader>\tPing CC2640 failed!!!");
}

int SblCC2640::EraseFlashBank()
{
    if (SendCmd(CMD_BANK_ERASE, nullptr, 0) != 0)
    {
        return 1;
    }
    // The erase is given this pause before the ACK polling starts.
    CBoard::SleepMs(kBankErasePauseMs);
    return Acknowledged("<ERROR>\t<Bootloader>\tErase Flash Bank failed.");
}

// Sequence: command, ACK, one-byte reply, then the host's ACK or NACK of that reply. Callers
// compare the byte with kStatusSuccess.
int SblCC2640::ReadStatus(uint32_t* status)
{
    if (SendCmd(CMD_GET_STATUS, nullptr, 0) != 0 || Acknowledged(nullptr) != 0)
    {
        return 1;
    }
    uint8_t byte = 0;
    uint32_t length = 1;
    if (GetResponseData(&byte, length, kDataReads) != 0 || length != 1)
    {
        SendCmdResponse(false);
        return 1;
    }
    SendCmdResponse(true);
    *status = byte;
    return 0;
}

// id must hold 4 bytes, which are copied in the order received without conversion.
int SblCC2640::ReadDeviceId(uint8_t* id)
{
    if (SendCmd(CMD_GET_CHIP_ID, nullptr, 0) != 0 || Acknowledged(nullptr) != 0)
    {
        return 1;
    }
    uint8_t bytes[4] = {};
    uint32_t length = 4;
    if (GetResponseData(bytes, length, kDataReads) != 0)
    {
        SendCmdResponse(false);
        return 1;
    }
    if (length != 4)
    {
        SendCmdResponse(false);
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tDidn't receive 4 Bytes!!!");
        return 1;
    }
    SendCmdResponse(true);
    std::copy(bytes, bytes + 4, id);
    return 0;
}

// Returns 2 for an unaligned address and 1 for any link failure. words must hold count entries,
// and on failure the groups already read stay in it. For example, 100 words take a group of 63,
// then 37 read from address + 252. A count of 0 sends nothing.
int SblCC2640::ReadMemory32(uint32_t address, uint32_t count, uint32_t* words)
{
    if (address % 4 != 0)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tReadMemory32(): Start address (0x" + AddressText(address) +
                          ") must be a multiple of 4.");
        return 2;
    }
    uint32_t done = 0;
    while (done < count)
    {
        const uint32_t group = std::min(count - done, kReadWordsPerPacket);
        CPayload payload;
        payload.Word(address + done * 4).Byte(kAccess32).Byte(static_cast<uint8_t>(group));
        if (SendCmd(CMD_MEMORY_READ, payload.Data(), payload.Size()) != 0 || Acknowledged(nullptr) != 0)
        {
            return 1;
        }
        uint8_t bytes[kReadWordsPerPacket * 4] = {};
        uint32_t length = group * 4;
        if (GetResponseData(bytes, length, kDataReads) != 0)
        {
            SendCmdResponse(false);
            return 1;
        }
        // GetResponseData already refuses longer replies; this catches a correctly checksummed
        // reply that is shorter than asked for.
        if (length != group * 4)
        {
            SendCmdResponse(false);
            CConsoleOut::Line("<ERROR>\t<Bootloader>\tReadMemory32(),Did not receive 4Bytes");
            return 1;
        }
        for (uint32_t i = 0; i < group; ++i)
        {
            words[done + i] = LittleEndianWord(bytes + i * 4);
        }
        SendCmdResponse(true);
        done += group;
    }
    return 0;
}

// An unaligned address gives -1 here, unlike ReadMemory32's 2. An overlap with the boot loader's
// work memory only logs and the write goes ahead. Each group of up to 61 words needs only an ACK,
// with no status read. For example, 100 words go as 61, then 39 at address + 244.
int SblCC2640::WriteMemory32(uint32_t address, uint32_t count, const uint32_t* words)
{
    if (address % 4 != 0)
    {
        return -1;
    }
    if (AddressInBLWorkMemory(address, count * 4))
    {
        CConsoleOut::Line("<INFO>\t<Bootloader>\tWriteMemory32(): Warning: address range (0x" + AddressText(address) +
                          " + " + std::to_string(count * 4) + " bytes) lies in the boot loader's work memory");
    }
    uint32_t done = 0;
    while (done < count)
    {
        const uint32_t group = std::min(count - done, kWriteWordsPerPacket);
        const uint32_t groupAddress = address + done * 4;
        CPayload payload;
        payload.Word(groupAddress).Byte(kAccess32);
        for (uint32_t i = 0; i < group; ++i)
        {
            payload.Word(words[done + i]);
        }
        if (SendCmd(CMD_MEMORY_WRITE, payload.Data(), payload.Size()) != 0 ||
            Acknowledged(nullptr, "<ERROR>\t<Bootloader>\tWriteMemory32(): Device NACK command for address 0x" +
                                      AddressText(groupAddress)) != 0)
        {
            return 1;
        }
        done += group;
    }
    return 0;
}

int SblCC2640::ReadSizeWord(uint32_t address, const char* failure, uint32_t& word)
{
    const int result = ReadMemory32(address, 1, &word);
    if (result != 0)
    {
        CConsoleOut::Line(failure);
    }
    return result;
}

// The low byte counts pages; for example, 0x20 gives 32 * kPageSize. The result is also stored in
// m_flashsize, which AddressInFlash, DisablesBootloader and CheckImage depend on.
int SblCC2640::ReadFlashSize(uint32_t* size)
{
    uint32_t word = 0;
    const int result = ReadSizeWord(kFlashSizeWord, "<ERROR>\t<Bootloader>\tFailed to read device FLASH size!!!", word);
    if (result == 0)
    {
        m_flashsize = (word & 0xFF) * kPageSize;
        *size = m_flashsize;
    }
    return result;
}

// Bits 1-0 pick the entry, so a word whose low bits are 11 gives 20480. The value goes to
// m_ramsize for AddressInRam.
int SblCC2640::ReadRamSize(uint32_t* size)
{
    uint32_t word = 0;
    const int result = ReadSizeWord(kRamSizeWord, "<ERROR>\t<Bootloader>\tFailed to read device RAM size!!!", word);
    if (result == 0)
    {
        m_ramsize = kRamSizes[word & 0x03];
        *size = m_ramsize;
    }
    return result;
}

// Only the end of the range is tested, against the size last stored by ReadFlashSize.
bool SblCC2640::AddressInFlash(uint32_t address, uint32_t count)
{
    // Sums in 64 bits: a range never wraps into the flash.
    if (static_cast<uint64_t>(address) + count > static_cast<uint64_t>(kFlashStart) + m_flashsize)
    {
        CConsoleOut::Line(
            "<ERROR>\t<Bootloader>\tAddressInFlash EndAddr > (SBL_CC2640_FLASH_START_ADDRESS + m_flashsize)");
        return false;
    }
    return true;
}

// Unlike AddressInFlash, both ends are tested here, using m_ramsize from ReadRamSize.
bool SblCC2640::AddressInRam(uint32_t address, uint32_t count)
{
    if (address < kRamStart)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tAddressInRam StartAddress < SBL_CC2640_RAM_START_ADDRESS");
        return false;
    }
    if (static_cast<uint64_t>(address) + count > static_cast<uint64_t>(kRamStart) + m_ramsize)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tAddressInRam EndAddr > (SBL_CC2640_RAM_START_ADDRESS + m_flashsize)");
        return false;
    }
    return true;
}

// Uses a half-open overlap test computed in 64 bits. For example, 0x20000F00 with 0x100 bytes ends
// at 0x20001000, past 0x20000FC0, so it overlaps. 0x20001000 with 4 bytes does not overlap, and a
// count of 0 never does.
bool SblCC2640::AddressInBLWorkMemory(uint32_t address, uint32_t count)
{
    const uint64_t end = static_cast<uint64_t>(address) + count;
    const auto overlaps = [&](uint64_t low, uint64_t high) { return address < high && end > low; };
    return count > 0 && (overlaps(kRamStart, kWorkMemoryLowEnd) || overlaps(kWorkMemoryHighStart, kWorkMemoryHighEnd));
}

// The range must lie wholly in flash or wholly in RAM; when both tests fail, each one logs its own
// line before this. The payload is address, byte count and a zero word. The 4-byte reply is read
// with CharArrayToUL, the counterpart of the conversion CPayload uses, and can be compared with
// CalcCrcLikeChip over the same bytes.
int SblCC2640::CalculateCrc32(uint32_t address, uint32_t count, uint32_t* crc)
{
    if (!AddressInFlash(address, count) && !AddressInRam(address, count))
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tSpecified address range (0x" + AddressText(address) + " + " +
                          std::to_string(count) + " bytes) is not in device FLASH nor RAM");
        return 2;
    }
    CPayload payload;
    payload.Word(address).Word(count).Word(0);
    if (SendCmd(CMD_CRC32, payload.Data(), payload.Size()) != 0)
    {
        return 1;
    }
    CBoard::SleepMs(kCrcPauseMs);
    if (Acknowledged(nullptr, "<ERROR>\t<Bootloader>\tDevice NAKed CRC32 command.!!!") != 0)
    {
        return 1;
    }
    uint8_t bytes[4] = {};
    uint32_t length = 4;
    // A CRC of fewer than four bytes is no CRC: refused, never handed out.
    if (GetResponseData(bytes, length, kDataReads) != 0 || length != 4)
    {
        SendCmdResponse(false);
        return 1;
    }
    *crc = CDataConvertUtil::CharArrayToUL(reinterpret_cast<const char*>(bytes));
    SendCmdResponse(true);
    return 0;
}

// Only announces the start and byte count and waits for the ACK. Checking the status afterwards is
// left to the caller, as WriteFlashRange does.
int SblCC2640::CmdDownload(uint32_t address, uint32_t count)
{
    if (!AddressInFlash(address, count))
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tFlash download: address range (0x" + AddressText(address) + " + " +
                          std::to_string(count) + " bytes) is not in device FLASH nor RAM");
        return 2;
    }
    if (count % 4 != 0)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tFlash download: Byte count must be a multiple of 4");
        return 2;
    }
    CPayload payload;
    payload.Word(address).Word(count);
    if (SendCmd(CMD_DOWNLOAD, payload.Data(), payload.Size()) != 0)
    {
        return 1;
    }
    return Acknowledged(nullptr);
}

// Sends one chunk of at most kMaxPayload bytes, then pauses before waiting for the ACK.
int SblCC2640::CmdSendData(const uint8_t* data, uint32_t count)
{
    if (count > kMaxPayload)
    {
        CConsoleOut::Line("Error: Byte count exceeds maximum transfer size, ByteCount: " + std::to_string(count) +
                          ", MaxBytes: " + std::to_string(kMaxPayload));
        return 1;
    }
    if (SendCmd(CMD_SEND_DATA, data, count) != 0)
    {
        return 1;
    }
    CBoard::SleepMs(kSendDataPauseMs);
    return Acknowledged(nullptr);
}

// The payload is two big-endian words, field id then value, and only an ACK is expected back.
int SblCC2640::SetCCFG(uint32_t fieldId, uint32_t value)
{
    CPayload payload;
    payload.Word(fieldId).Word(value);
    if (SendCmd(CMD_SET_CCFG, payload.Data(), payload.Size()) != 0)
    {
        return 1;
    }
    return Acknowledged(nullptr, "<ERROR>\t<Bootloader>\tSet CCFG command NAKed by device.");
}

int SblCC2640::ResetCC2640()
{
    if (SendCmd(CMD_RESET, nullptr, 0) != 0)
    {
        return 1;
    }
    return Acknowledged(nullptr, "<ERROR>\t<Bootloader>\tReset CC2640 failed!!!");
}

// Gives the configuration byte's offset within the image. It is true only when that byte lies
// inside the image and differs from kBootloaderEnabled. The 64-bit arithmetic turns a start beyond
// the byte into a negative offset instead of a wrapped one. image must hold count bytes.
bool SblCC2640::DisablesBootloader(uint32_t start, uint32_t count, const uint8_t* image) const
{
    const int64_t offset = static_cast<int64_t>(m_flashsize) - kBootloaderByteFromEnd - start;
    return offset >= 0 && offset < static_cast<int64_t>(count) && image[offset] != kBootloaderEnabled;
}

// Refuses with 2 and passes with 0, testing in order: empty, not a multiple of 4, too big for
// flash, not covering the configuration byte, disabling it. This is stricter than
// DisablesBootloader, which also passes images that stop before the byte. m_flashsize must already
// have been read.
int SblCC2640::CheckImage(uint32_t start, uint32_t count, const uint8_t* image)
{
    if (count == 0)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tImage refused: it is empty.");
        return 2;
    }
    if (count % 4 != 0)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tImage refused: " + std::to_string(count) +
                          " bytes is not a multiple of 4.");
        return 2;
    }
    if (!AddressInFlash(start, count))
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tImage refused: " + std::to_string(count) + " bytes do not fit the " +
                          std::to_string(m_flashsize) + "-byte flash.");
        return 2;
    }
    // The bank erase leaves the configuration byte erased, which keeps the
    // boot loader off: the image must write the byte, and write it on.
    const int64_t offset = static_cast<int64_t>(m_flashsize) - kBootloaderByteFromEnd - start;
    if (offset < 0 || offset >= static_cast<int64_t>(count))
    {
        CConsoleOut::Line(
            "<ERROR>\t<Bootloader>\tImage refused: it ends before the bootloader configuration byte, which the "
            "erase would leave disabled.");
        return 2;
    }
    if (DisablesBootloader(start, count, image))
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tImage refused: it would disable the CC2650 bootloader.");
        return 2;
    }
    return 0;
}

// Neither erases nor calls CheckImage; a disabling image only draws a warning and is still
// written. The steps are CmdDownload, a status check, then CmdSendData and a status check for each
// chunk. Each chunk gets one resend on a bad status, and a second bad status aborts.
int SblCC2640::WriteFlashRange(uint32_t start, uint32_t count, const char* image)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(image);
    // Rounds up; for example, count = 2 * kMaxPayload + 1 makes 3 chunks. A count of 0 skips the
    // loop, so there is no division by zero.
    const uint32_t chunks = (count + kMaxPayload - 1) / kMaxPayload;
    if (DisablesBootloader(start, count, bytes))
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tWarning: CC2650 bootloader will be disabled.");
    }
    int result = CmdDownload(start, count);
    if (result != 0)
    {
        return result;
    }
    uint32_t status = 0;
    result = ReadStatus(&status);
    if (result != 0)
    {
        CConsoleOut::Line(
            "<ERROR>\t<Bootloader>\tError during download initialization. Failed to read device status after "
            "sending download command.");
        return result;
    }
    if (status != kStatusSuccess)
    {
        CConsoleOut::Line("<ERROR>\t<Bootloader>\tError during download initialization.Device return status(2): " +
                          StatusText(status));
        return 1;
    }
    uint32_t offset = 0;
    uint32_t attempts = 0;
    bool resent = false;
    while (offset < count)
    {
        const uint32_t size = std::min(count - offset, kMaxPayload);
        ++attempts;
        result = CmdSendData(bytes + offset, size);
        if (result != 0)
        {
            CConsoleOut::Line("<ERROR>\t<Bootloader>\tError during flash download. (3)");
            return result;
        }
        result = ReadStatus(&status);
        if (result != 0)
        {
            CConsoleOut::Line("<ERROR>\t<Bootloader>\tError during flash download. Failed to read device status(3).");
            return result;
        }
        if (status != kStatusSuccess)
        {
            CConsoleOut::Line("<ERROR>\t<Bootloader>\tDevice return status: " + StatusText(status));
            if (resent)
            {
                CConsoleOut::Line("<ERROR>\t<Bootloader>\tError during flash download. Failed to read device status.(4)");
                return 1;
            }
            // The same chunk once more.
            resent = true;
            // offset has not moved, so the same bytes go out again; the next success clears
            // resent.
            continue;
        }
        offset += size;
        resent = false;
        // The percentage is attempts * 100 / chunks; with 4 chunks and no resends it reads 25, 50,
        // 75 and 100.
        std::printf("<INFO>\t<Bootloader>\tDownLoading CC2640 Firmware: %2.2f%%\n",
                    static_cast<double>(attempts) * 100.0 / chunks);
        std::fflush(stdout);
    }
    return 0;
}

// Erases every page the range touches, one sector-erase command at a time, each needing an ACK and
// a success status. For example, a page-aligned start with kPageSize + 1 bytes erases two pages.
// The end address is clamped so that start + count - 1 cannot wrap.
int SblCC2640::EraseFlashRange(uint32_t start, uint32_t count)
{
    if (count == 0)
    {
        return 0;
    }
    const uint32_t first = AddressToPage(start);
    const uint32_t last = AddressToPage(static_cast<uint32_t>(std::min<uint64_t>(0xFFFFFFFFu, uint64_t(start) + count - 1)));
    for (uint32_t page = first; page <= last; ++page)
    {
        CPayload payload;
        payload.Word(page * kPageSize);
        if (SendCmd(CMD_SECTOR_ERASE, payload.Data(), payload.Size()) != 0 || Acknowledged(nullptr) != 0)
        {
            return 1;
        }
        uint32_t status = 0;
        const int result = ReadStatus(&status);
        if (result != 0)
        {
            CConsoleOut::Line("<ERROR>\t<Bootloader>\tErase Flash Range ReadStatus Failed, ret = " +
                              std::to_string(result) + ", SBL_SUCCESS: 0");
            return 1;
        }
        if (status != kStatusSuccess)
        {
            CConsoleOut::Line("<ERROR>\t<Bootloader>\tFlash erase failed. Flash pages may be locked.");
            return 1;
        }
        std::printf("<INFO>\t<Bootloader>\tErasing Flash Now: %2.2f%%\n",
                    static_cast<double>(page - first + 1) * 100.0 / (last - first + 1));
        std::fflush(stdout);
    }
    return 0;
}

// Returns the table text, or the fallback text when the code is not listed.
const char* SblCC2640::GetCmdString(uint32_t command)
{
    return NameOf(kCommandNames, command, "Unknown command");
}

const char* SblCC2640::GetCmdStatusString(uint32_t status)
{
    return NameOf(kStatusNames, status, "Unknown status");
}
