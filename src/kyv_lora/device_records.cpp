/*
 * Gives a beacon record its 0xFF empty adverts and writes a raw module report into a tag record's
 * master or slave area.
 */
#include "kyv_lora/device_records.h"

#include "util/logger.h"

#include <algorithm>
#include <cstring>

// These two arrays have no member initialiser, so 0xFF is filled in here.
CIbeaconInfo::CIbeaconInfo()
{
    memset(m_adverData, 0xFF, sizeof(m_adverData));
    memset(m_responseData, 0xFF, sizeof(m_responseData));
}

int CZibInfo::SetRawReport(int module, const unsigned char* frame, int frameLength, int payloadLength)
{
    if (frame == nullptr || frameLength <= kFrameDataKindOffset || payloadLength < 0)
    {
        KYV_LOG_WARN("raw report refused: frame length %d, payload length %d", frameLength, payloadLength);
        return -1;
    }
    // Example: a 40-byte frame holds 35 payload bytes, so a claimed 50 stores 35; a 4-byte frame
    // stores 0.
    const int inFrame = std::max(frameLength - kFramePayloadOffset, 0);
    const int stored = std::min({payloadLength, inFrame, kRawReportPayloadMax});
    if (stored < payloadLength)
    {
        // The area holds 98 payload bytes; a longer report is cut, never
        // copied past the area or the frame.
        KYV_LOG_WARN("raw report of %d bytes cut to %d", payloadLength, stored);
    }
    unsigned char* area = module == 0 ? m_masterReport : m_slaveReport;
    // Cleared first, so a shorter report leaves none of the previous one's bytes.
    memset(area, 0, kRawReportSize);
    area[0] = static_cast<unsigned char>(stored);
    area[1] = frame[kFrameDataKindOffset];
    if (stored > 0)
    {
        memcpy(area + 2, frame + kFramePayloadOffset, static_cast<size_t>(stored));
    }
    return stored;
}
