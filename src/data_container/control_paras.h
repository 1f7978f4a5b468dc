#ifndef KYV_DATA_CONTAINER_CONTROL_PARAS_H
#define KYV_DATA_CONTAINER_CONTROL_PARAS_H

#include <cstdint>
#include <utility>
#include <vector>

// The kind of server request a record carries out (CControlParas::m_type);
// the radio side picks the record's acknowledgement by it.
enum ServerPacketType : int32_t
{
    RECORD_OLD_TAG_COMMAND = 17,
    RECORD_WIRELESS_CLASSIC = 20,
    RECORD_WIRELESS_V53 = 26,
    RECORD_TAG_ALARM = 27,
    RECORD_RELEASE_ALARM = 28,
    RECORD_CANCEL_RELEASE_ALARM = 29,
    RECORD_CANCEL_ALL = 30,
    RECORD_ON_OFF_FLAG = 41,
    RECORD_OUT_FLAG = 42,
    RECORD_GATE_SETTINGS = 44,
    RECORD_CANCEL_DOWNLOAD = 46,
    RECORD_ALARM_LED = 47,
    RECORD_RADIO_DOWNLOAD = 49,
    RECORD_MODULE_STATUS = 51,
    RECORD_TAG_COMMAND_CLASSIC = 52,
    RECORD_WIRELESS_WEARABLE = 53,
    RECORD_BASE_STATION_STATUS_CLASSIC = 54,
    RECORD_SELF_CHECK_CLASSIC = 55,
    RECORD_DOWNLINK = 56,
    RECORD_WIRELESS = 57,
    RECORD_WORKING_MODE = 58,
    RECORD_TAG_COMMAND = 59,
    RECORD_BASE_STATION_STATUS = 60,
    RECORD_SELF_CHECK = 61,
    RECORD_RADIO_FIRMWARE = 62,
    RECORD_POWER = 63,
    RECORD_SERVER_TIME = 64,
    RECORD_MASTER_TIME = 65,
    RECORD_SLAVE_TIME = 66,
    RECORD_GATEWAY_UPGRADE = 67,
    RECORD_COMMAND_RESPONSE = 68,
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
