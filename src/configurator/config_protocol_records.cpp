// Module command records of the link supervision and of the time
// synchronisation between the two modules: one frame each, queued for the
// master (first list) or the slave (second list).
#include "configurator/config_protocol.h"

#include "configurator/configurator_console.h"
#include "data_container/control_paras.h"
#include "kyv_lora/serial_exchange.h"
#include "net/net_protocol/netprotocol15.1/module_frames.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Two-byte head of the status request; WithSum appends its 8-bit sum, giving the 3-byte frame that
// GetKYVStatus and GetKYVStatusThrough queue.
const std::array<unsigned char, 2> kStatusHead = {0x66, 0x6D};
const std::array<unsigned char, 2> kMasterTimeHead = {0x67, 0xA4};
const unsigned char kSlaveTimeHead[2] = {0x67, 0xA5};
constexpr unsigned char kRadioSwitch = 0x47;
// Layout of the slave time frame: 2 head bytes, these 9 time bytes, 2 tail bytes and 1 sum byte,
// so 2 + 9 + 2 + 1 = kSlaveTimeLength (14).
constexpr int kSlaveTimeBytes = 9;
constexpr int kSlaveTimeLength = 14;
// Only the head of the slave time record is logged.
constexpr int kSlaveTimeLogged = 3;
const unsigned char kSlaveTimeTail[2] = {0x00, 0x01};

const char* const kStatusText = "GetKYVStatus Push back receive KYV-Lora datas:";
const char* const kStatusSlaveText = "GetKYVStatusSlave Push back receive KYV-Lora datas:";

// The bytes given, then their 8-bit sum.
template <size_t N>
std::array<unsigned char, N + 1> WithSum(const std::array<unsigned char, N>& bytes)
{
    // The result holds N + 1 bytes: the N given bytes, then one extra byte for the sum.
    std::array<unsigned char, N + 1> frame{};
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    // The sum covers only the N given bytes, never the sum byte itself.
    frame[N] = SerialSum8(bytes.data(), static_cast<int>(N));
    return frame;
}


} // namespace

// Returns -1 without queueing when MayQueue refuses; MayQueue has then already reported the
// failure for this kind. Otherwise one record holding the frame is pushed, the first loggedLength
// bytes are logged, and 0 is returned; loggedLength must not exceed length.
int CConfigProtocol::QueueModuleRecord(int kind, bool slave, const unsigned char* frame, int length, const char* text,
                                       int loggedLength)
{
    if (!MayQueue(slave, kind))
    {
        return -1;
    }
    // The second argument is true for a master record; QueueRecords reads it back through
    // Master().
    CModuleRecord record(static_cast<ServerPacketType>(kind), !slave);
    // The record is told to log nothing, since the console line below logs the frame instead.
    record.Add(module_frames::Frame(frame, frame + length), "", CModuleRecord::Log::None);
    record.Push();
    CConsoleOut::Line(std::string(ConfiguratorConsole::kDebug) + text +
                      CDataConvertUtil::BytesToHexString(frame, loggedLength));
    return 0;
}

int CConfigProtocol::GetKYVStatus()
{
    const auto frame = WithSum(kStatusHead);
    // The queueing result is not passed on, so callers always see 0.
    QueueModuleRecord(RECORD_MODULE_STATUS, false, frame.data(), 3, kStatusText, 3);
    return 0;
}

int CConfigProtocol::GetKYVStatusThrough()
{
    const auto frame = WithSum(kStatusHead);
    QueueModuleRecord(RECORD_MODULE_STATUS, true, frame.data(), 3, kStatusSlaveText, 3);
    return 0;
}

int CConfigProtocol::GetMasterSyncTimeStamp()
{
    const auto frame = WithSum(kMasterTimeHead);
    QueueModuleRecord(RECORD_MASTER_TIME, false, frame.data(), 3, kStatusText, 3);
    return 0;
}

int CConfigProtocol::SetSlaveSyncTimeStamp(const unsigned char* time)
{
    // Filled in order: head, time bytes, tail, then the sum in the last byte.
    unsigned char frame[kSlaveTimeLength];
    std::memcpy(frame, kSlaveTimeHead, 2);
    // time must point at no fewer than kSlaveTimeBytes (9) readable bytes.
    std::memcpy(frame + 2, time, kSlaveTimeBytes);
    std::memcpy(frame + 2 + kSlaveTimeBytes, kSlaveTimeTail, 2);
    // The sum covers bytes 0 to 12 and is written into byte 13.
    frame[kSlaveTimeLength - 1] = SerialSum8(frame, kSlaveTimeLength - 1);
    QueueModuleRecord(RECORD_SLAVE_TIME, true, frame, kSlaveTimeLength, kStatusSlaveText, kSlaveTimeLogged);
    return 0;
}

int CConfigProtocol::CloseOrOpenKYV2640(int mode)
{
    // mode is narrowed to one byte, so 256 becomes 0 and 257 becomes 1; four bytes of the flag
    // frame are then queued and logged.
    const module_frames::Frame frame = module_frames::Flag(kRadioSwitch, static_cast<unsigned char>(mode));
    QueueModuleRecord(RECORD_ON_OFF_FLAG, false, frame.data(), 4, "Close Or Open Push back KYV-Lora datas:", 4);
    return 0;
}

int CConfigProtocol::CloseOrOpenKYV2640Through(int mode)
{
    const module_frames::Frame frame = module_frames::Flag(kRadioSwitch, static_cast<unsigned char>(mode));
    QueueModuleRecord(RECORD_ON_OFF_FLAG, true, frame.data(), 4, "Slave Close Or Open Push back KYV-Lora datas:", 4);
    return 0;
}
