#ifndef KYV_DATA_CONTAINER_CONTROL_PARAS_H
#define KYV_DATA_CONTAINER_CONTROL_PARAS_H

#include <cstdint>
#include <utility>
#include <vector>

// The kind of a CControlParas record: which server command made it, and so
// which acknowledgement its outcome raises.
enum ServerPacketType : int32_t
{
    kPacketDownlink = 56,        // 0x62 downlink data, 0x63 MAC commands
    kPacketWireless = 57,        // 0x53
    kPacketWorkingMode = 58,     // 0x54
    kPacketTerminal = 59,        // 0x55
    kPacketStationStatus = 60,   // 0x56
    kPacketSelfCheck = 61,       // 0x57
    kPacketPower = 63,           // 0x61
    kPacketTimeRecord = 64,      // running message acknowledgement
};

// One batch of ready radio-module frames made from one server request. A
// record queued for the master carries its frames in m_masterFrames, one for
// the slave in m_slaveFrames; the taker deletes it, which frees the frames.
class CControlParas
{
public:
    using Frame = std::vector<unsigned char>;

    CControlParas() {}

    void AddMasterFrame(const unsigned char* bytes, int length) { Add(m_masterFrames, bytes, length); }
    void AddSlaveFrame(const unsigned char* bytes, int length) { Add(m_slaveFrames, bytes, length); }

    // A ServerPacketType value; the consumers choose the acknowledgement by it.
    int32_t m_type = 0;
    std::vector<Frame> m_masterFrames;
    std::vector<Frame> m_slaveFrames;
    // Filled by no producer.
    std::vector<std::pair<Frame, uint8_t>> m_taggedFrames;

private:
    static void Add(std::vector<Frame>& frames, const unsigned char* bytes, int length)
    {
        if (bytes != nullptr && length > 0)
        {
            frames.emplace_back(bytes, bytes + length);
        }
        else
        {
            frames.emplace_back();
        }
    }
};

#endif
