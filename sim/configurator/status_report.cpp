/*
 * Decodes a status reply into a StatusReport through a bounds-checked Reader. It reads the head
 * fields, two SIM blocks when 4G is supported, the report facts, and then zero, one or two module
 * blocks chosen by the channel count. The payload must end exactly after the last block. Each
 * module block is checked against its own size byte, which must fit the plain layout or the plain
 * layout plus the extension. DescribeStatus turns a decoded report into one console line.
 */
#include "configurator/status_report.h"

#include <sstream>

namespace kyvsim {
namespace framed {

namespace {

constexpr size_t kEntryLength = 23;
// Bytes in a module block with an empty white list: twelve single bytes from index to cellLow, 8
// of classA, two beacon bytes, the 2-byte offset, the count, uuidVersion and gpsFlag, 4 GPS bytes,
// three command and station bytes, the 2-byte self check and rxDelay.
constexpr int kBlockBase = 37;
constexpr int kBlockExtension = 6;

// Bounded reads of the payload: every read fails past its end.
class Reader
{
public:
    explicit Reader(const Bytes& bytes) : m_bytes(bytes) {}
    bool U8(uint8_t& value)
    {
        if (m_at + 1 > m_bytes.size())
        {
            return false;
        }
        value = m_bytes[m_at++];
        return true;
    }
    bool U16(uint16_t& value)
    {
        Bytes two;
        if (!Take(2, two))
        {
            return false;
        }
        // Big-endian: the bytes 12 34 give 0x1234.
        value = static_cast<uint16_t>(two[0] << 8 | two[1]);
        return true;
    }
    bool Take(size_t count, Bytes& out)
    {
        if (m_at + count > m_bytes.size())
        {
            return false;
        }
        out.assign(m_bytes.begin() + static_cast<long>(m_at), m_bytes.begin() + static_cast<long>(m_at + count));
        m_at += count;
        return true;
    }
    // One length byte, then that many bytes, so a text holds at most 255 characters; a zero length
    // gives an empty string.
    bool Text(std::string& text)
    {
        uint8_t length = 0;
        Bytes bytes;
        if (!U8(length) || !Take(length, bytes))
        {
            return false;
        }
        text.assign(bytes.begin(), bytes.end());
        return true;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }
    size_t Left() const { return m_bytes.size() - m_at; }

private:
    const Bytes& m_bytes;
    size_t m_at = 0;
};

bool Fail(std::string& error, const std::string& why)
{
    error = why;
    return false;
}

bool ReadSim(Reader& reader, StatusSim& sim)
{
    // The fifth byte of a SIM block is read and thrown away.
    uint8_t zero = 0;
    return reader.U8(sim.ready) && reader.U8(sim.operatorCode) && reader.U8(sim.rssi) && reader.U8(sim.cnsmod) &&
           reader.U8(zero) && reader.Text(sim.iccid);
}

bool ReadModule(Reader& reader, StatusModule& module, std::string& error)
{
    uint8_t count = 0;
    if (!(reader.U8(module.index) && reader.U8(module.size) && reader.U8(module.loraHigh) && reader.U8(module.lora) &&
          reader.U8(module.spreadingFactor) && reader.U8(module.communicationMode) && reader.U8(module.frequency1) &&
          reader.U8(module.frequency2) && reader.U8(module.directed1) && reader.U8(module.directed2) &&
          reader.U8(module.cellHigh) && reader.U8(module.cellLow) && reader.Take(8, module.classA) &&
          reader.U8(module.beaconFreq) && reader.U8(module.beaconInterval) && reader.U16(module.beaconOffset) &&
          reader.U8(count)))
    {
        return Fail(error, "module block cut short");
    }
    // The count byte allows up to 255 entries, each taken whole or the block fails.
    for (uint8_t i = 0; i < count; ++i)
    {
        Bytes entry;
        if (!reader.Take(kEntryLength, entry))
        {
            return Fail(error, "white list cut short");
        }
        module.whitelist.push_back(entry);
    }
    if (!(reader.U8(module.uuidVersion) && reader.U8(module.gpsFlag) && reader.Take(4, module.gpsOrAoa) &&
          reader.U8(module.restCommands) && reader.U8(module.commands) && reader.U8(module.baseStation) &&
          reader.U16(module.selfCheck) && reader.U8(module.rxDelay)))
    {
        return Fail(error, "module block tail cut short");
    }
    // The size byte holds only the low 8 bits of the length, so both sides are compared after
    // truncation: 10 entries give 267, which needs a size byte of 11, or 17 with the extension
    // (273).
    const int plain = kBlockBase + static_cast<int>(kEntryLength) * count;
    if (module.size == static_cast<uint8_t>(plain + kBlockExtension))
    {
        if (!reader.Take(kBlockExtension, module.extension))
        {
            return Fail(error, "module extension cut short");
        }
    }
    else if (module.size != static_cast<uint8_t>(plain))
    {
        return Fail(error, "module block size " + std::to_string(module.size) + " fits no layout");
    }
    return true;
}

} // namespace

bool DecodeStatusReport(const Packet& packet, StatusReport& out, std::string& error)
{
    if (packet.code != code::kStatus || packet.kind != kDirectionResponse || packet.version != 1)
    {
        return Fail(error, "not a status reply");
    }
    Reader reader(packet.payload);
    // The report is reset first, so on failure out holds only the fields read so far.
    out = StatusReport();
    if (!(reader.Text(out.scanAddress) && reader.U16(out.scanPort) && reader.U16(out.scanPeriod) &&
          reader.U8(out.kyvType) && reader.U8(out.backupBattery) && reader.U8(out.channels) &&
          reader.U8(out.support4G)))
    {
        return Fail(error, "report head cut short");
    }
    // Any value other than 1 means no SIM blocks, and sims stays empty.
    if (out.support4G == 1)
    {
        out.sims.resize(2);
        if (!ReadSim(reader, out.sims[0]) || !ReadSim(reader, out.sims[1]))
        {
            return Fail(error, "SIM blocks cut short");
        }
    }
    if (!(reader.U8(out.ethernetOr4G) && reader.U8(out.simOrder) && reader.U8(out.versionResult) &&
          reader.U8(out.closeMode) && reader.U8(out.blockCount)))
    {
        return Fail(error, "report facts cut short");
    }
    // Read as signed, so channel bytes of 128 and up count as negative and give no module blocks;
    // 4 or more give two blocks, 2 or 3 give one.
    const int channels = static_cast<int8_t>(out.channels);
    const int blocks = channels >= 4 ? 2 : (channels >= 2 ? 1 : 0);
    for (int i = 0; i < blocks; ++i)
    {
        StatusModule module;
        if (!ReadModule(reader, module, error))
        {
            return false;
        }
        // Blocks must come in order, module 0 first and then module 1.
        if (module.index != i)
        {
            return Fail(error, "module block " + std::to_string(i) + " names module " + std::to_string(module.index));
        }
        out.modules.push_back(module);
    }
    // Trailing bytes after the last expected block make the whole report fail.
    if (!reader.AtEnd())
    {
        return Fail(error, std::to_string(reader.Left()) + " bytes after the last block");
    }
    return true;
}

std::string DescribeStatus(const StatusReport& report)
{
    std::ostringstream line;
    line << "status: data server " << report.scanAddress << ":" << report.scanPort << " period " << report.scanPeriod
         << " type " << int(report.kyvType) << " channels " << int(report.channels) << " 4G " << int(report.support4G)
         << " version result " << int(report.versionResult) << " close mode " << int(report.closeMode) << " blocks "
         << int(report.blockCount);
    // Every module is appended to the same line after a " | " separator.
    for (const StatusModule& module : report.modules)
    {
        line << " | module " << int(module.index) << " lora " << int(module.loraHigh) << "/" << int(module.lora)
             << " sf " << int(module.spreadingFactor) << " freq " << int(module.frequency1) << "/"
             << int(module.frequency2) << " white list " << module.whitelist.size() << " base station "
             << int(module.baseStation) << (module.extension.empty() ? "" : " +ext");
    }
    return line.str();
}

} // namespace framed
} // namespace kyvsim
