/*
 * An installed tap sees raw line bytes before framing; returning true consumes them, and any
 * answer it fills in is sent unfaulted once the tap lock is released.
 */
#include "module/module_sim.h"

namespace kyvsim {

void CModuleSim::SetLineTap(LineTap tap)
{
    std::lock_guard<std::mutex> lock(m_tapMutex);
    m_lineTap = std::move(tap);
}

bool CModuleSim::TapLine(const uint8_t* bytes, size_t count)
{
    Bytes answer;
    {
        std::lock_guard<std::mutex> lock(m_tapMutex);
        if (!m_lineTap || !m_lineTap(Bytes(bytes, bytes + count), answer))
        {
            return false;
        }
    }
    if (!answer.empty())
    {
        Send(answer, SReplyFault());
    }
    return true;
}

} // namespace kyvsim
