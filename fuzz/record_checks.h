#ifndef KYV_FUZZ_RECORD_CHECKS_H
#define KYV_FUZZ_RECORD_CHECKS_H

// Takes every module record the server-request parsers queued for one module
// and aborts on one the gateway could not have built: frames in the other
// module's list, a frame under 3 bytes, a parameter write (FF) or switch
// frame (67) with a wrong sum; tag commands are the server's own bytes.
// allowEmpty: records without frames are legal for the parser under test.
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

inline uint8_t FuzzFrameSum(const std::vector<unsigned char>& frame, size_t from, size_t to)
{
    uint8_t sum = 0;
    for (size_t i = from; i < to; ++i)
    {
        sum = static_cast<uint8_t>(sum + frame[i]);
    }
    return sum;
}

inline void CheckQueuedRecords(bool master, bool allowEmpty)
{
    CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
    CControlParas* paras = nullptr;
    while ((master ? queue->GetFrontRecvKyvLora(paras) : queue->GetFrontRecvKyvLoraThrough(paras)) == 0)
    {
        const auto& frames = master ? paras->m_masterFrames : paras->m_slaveFrames;
        const auto& other = master ? paras->m_slaveFrames : paras->m_masterFrames;
        if ((frames.empty() && !allowEmpty) || !other.empty())
        {
            abort();
        }
        for (const auto& frame : frames)
        {
            if (frame.size() < 3)
            {
                abort();
            }
            if (paras->m_type == RECORD_TAG_COMMAND)
            {
                continue;
            }
            const bool save = frame.size() == 3 && frame[0] == 0xFF && frame[1] == 0xFF && frame[2] == 0xFF;
            if (frame[0] == 0xFF && !save && FuzzFrameSum(frame, 1, frame.size() - 1) != frame.back())
            {
                abort();
            }
            if (frame[0] == 0x67 && FuzzFrameSum(frame, 0, frame.size() - 1) != frame.back())
            {
                abort();
            }
        }
        delete paras;
    }
}

#endif
