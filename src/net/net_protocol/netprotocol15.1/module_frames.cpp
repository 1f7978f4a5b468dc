/*
 * Builds the byte frames sent to the radio modules and the record that carries them. Parameter
 * frames are FF, command, values and an 8-bit sum of every byte after the FF. Flag and time frames
 * start with 67, and their sum covers every byte before it. CModuleRecord owns a CControlParas
 * from construction. Add appends each frame to the master's or the slave's list and logs it. Push
 * then releases ownership to the asynchronous send queue, so Add and Frames need a record that has
 * not yet been pushed.
 */
#include "net/net_protocol/netprotocol15.1/module_frames.h"

#include "data_container/asynchronous_send_queue.h"
#include "kyv_lora/serial_exchange.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstdio>

namespace module_frames {

Frame Parameter(unsigned char command, const unsigned char* values, size_t count)
{
    Frame frame;
    frame.reserve(count + 3);
    frame.push_back(kParameterHead);
    frame.push_back(command);
    frame.insert(frame.end(), values, values + count);
    // The FF head is left out of the sum, for example Parameter(0x78, {0x05}) gives FF 78 05 7D.
    frame.push_back(SerialSum8(frame.data() + 1, static_cast<int>(frame.size() - 1)));
    return frame;
}

Frame Parameter(unsigned char command, std::initializer_list<unsigned char> values)
{
    return Parameter(command, values.begin(), values.size());
}

Frame Flag(unsigned char command, unsigned char value)
{
    Frame frame = {kFlagHead, command, value};
    // Unlike Parameter, the 67 head is summed too, for example Flag(0x47, 0x05) gives 67 47 05 B3
    // (0x67 + 0x47 + 0x05).
    frame.push_back(SerialSum8(frame.data(), static_cast<int>(frame.size())));
    return frame;
}

Frame Save()
{
    // Three FF bytes, with no command byte and no sum.
    return Frame(3, kParameterHead);
}

Frame ServerTime(const unsigned char* time)
{
    constexpr size_t kTimeBytes = 6;
    // Sized once and appended to: growing a two-byte list by insert trips
    // GCC 12's -Warray-bounds at -O3 inside the vector's move.
    Frame frame;
    frame.reserve(2 + kTimeBytes + 1);
    frame.push_back(kFlagHead);
    frame.push_back(0xA3);
    // Exactly six bytes are read from `time`, so the caller must pass at least six.
    frame.insert(frame.end(), time, time + kTimeBytes);
    frame.push_back(SerialSum8(frame.data(), static_cast<int>(frame.size())));
    return frame;
}

} // namespace module_frames

CModuleRecord::CModuleRecord(ServerPacketType kind, bool master)
    : m_paras(new CControlParas()), m_kind(kind), m_master(master)
{
    // The packet kind is also stamped into the record that goes to the queue.
    m_paras->m_type = kind;
}

void CModuleRecord::Add(const module_frames::Frame& frame, const std::string& prefix, Log log)
{
    const int size = static_cast<int>(frame.size());
    if (m_master)
    {
        m_paras->AddMasterFrame(frame.data(), size);
    }
    else
    {
        m_paras->AddSlaveFrame(frame.data(), size);
    }
    const std::string line = prefix + CDataConvertUtil::BytesToHexString(frame.data(), size);
    switch (log)
    {
    case Log::Debug:
        KYV_LOG_DEBUG(line);
        break;
    case Log::Info:
        KYV_LOG_INFO(line);
        break;
    case Log::Console:
        std::printf("<DEBUG>\t<Configurator>\t%s\n", line.c_str());
        break;
    case Log::None:
        break;
    }
}

size_t CModuleRecord::Frames() const
{
    // Counts only the list this record fills; the other module's list is not looked at.
    return m_master ? m_paras->m_masterFrames.size() : m_paras->m_slaveFrames.size();
}

void CModuleRecord::Push()
{
    // After a Push the pointer is null, so a second Push does nothing.
    if (!m_paras)
    {
        return;
    }
    CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
    // Ownership passes to the queue here, so the destructor no longer frees the record.
    CControlParas* paras = m_paras.release();
    if (m_master)
    {
        queue->PushBackRecvKyvLora(paras);
    }
    else
    {
        queue->PushBackRecvKyvLoraThrough(paras);
    }
}
