// The framed report (send-protocol version 21 on): the raw module reports of
// a batch, grouped by module, under the framed head of the codec's own
// configurator object (its counter, its MAC) and sealed for the data server.
#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"
#include "kyv_lora/packet_protocol/report_packing.h"
#include "util/aes.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace packet_report;

namespace {

constexpr unsigned char kCodeDataUpload = 0x01;
constexpr size_t kGroups = 2;
constexpr size_t kConnectionIdMask = 0xFFFF;

const unsigned char* RawArea(const CZibInfo& r, size_t group)
{
    return group == 0 ? r.m_masterReport : r.m_slaveReport;
}

// The bytes a raw area holds after its length byte, never past the area.
size_t RawLength(const unsigned char* area)
{
    return std::min<size_t>(area[0], CZibInfo::kRawReportSize - 1);
}

struct SGroup
{
    size_t payloads = 0;
    unsigned total = 0;
};

} // namespace

int CPacketProtocolKyvLora::PackageZibAndBeaconsThrough(const std::vector<CZibInfo>& records, SReportBuffer& out)
{
    // The MAC form follows the store's new software version as it is now.
    m_config_protocol->InitVersion();
    const bool macForm = m_config_protocol->IsMacForm();
    // The head up to the group count, and room for the padding whatever the
    // key state turns out to be when the head is written.
    const size_t fixed = m_config_protocol->CodeOffset() + kUploadHeadSize + CAES::kBlockLen;

    SGroup groups[kGroups];
    const size_t room = Room(out, fixed);
    size_t used = 0;
    size_t n = 0;
    for (const CZibInfo& r : records)
    {
        size_t bytes = 0;
        for (size_t g = 0; g < kGroups; ++g)
        {
            const size_t length = RawLength(RawArea(r, g));
            if (length > 0)
            {
                bytes += kPayloadHeadSize + length + (groups[g].payloads == 0 ? kGroupHeadSize : 0);
            }
        }
        if (bytes > room - used)
        {
            break;
        }
        used += bytes;
        for (size_t g = 0; g < kGroups; ++g)
        {
            const size_t length = RawLength(RawArea(r, g));
            if (length > 0)
            {
                ++groups[g].payloads;
                groups[g].total += static_cast<unsigned>(length);
            }
        }
        ++n;
    }
    if (!Plannable(out, fixed, n, records.size()))
    {
        return Refused(out, "PackageZibAndBeaconsThrough");
    }

    auto* frame = reinterpret_cast<unsigned char*>(out.data);
    const int at = m_config_protocol->WriteThroughHead(frame, CConfigProtocol::Counter::Uplink,
                                                       CConfigProtocol::kControlRequest, kCodeDataUpload,
                                                       CConfigProtocol::kDirectionRequest);
    if (macForm)
    {
        // The report goes on the data link: that slot's connection id.
        CReportWriter id(out, CConfigProtocol::kConnectionIdOffset);
        id.U16(CParametersConfig::GetInstance()->GetSocketConnectID(CConfigProtocol::kSlotData) & kConnectionIdMask);
    }
    CReportWriter w(out, static_cast<size_t>(at));
    w.Byte(static_cast<unsigned>((groups[0].payloads > 0 ? 1 : 0) + (groups[1].payloads > 0 ? 1 : 0)));
    for (size_t g = 0; g < kGroups; ++g)
    {
        if (groups[g].payloads == 0)
        {
            continue;
        }
        w.Byte(static_cast<unsigned>(g));
        // Servers read the total as one byte: its low 8 bits.
        w.Byte(groups[g].total & 0xFF);
        w.Byte(Low8(groups[g].payloads));
        size_t index = 0;
        for (size_t i = 0; i < n; ++i)
        {
            const unsigned char* area = RawArea(records[i], g);
            const size_t length = RawLength(area);
            if (length > 0)
            {
                w.Byte(Low8(index++));
                w.Byte(static_cast<unsigned>(length));
                w.Put(area + 1, length);
            }
        }
    }
    int total = static_cast<int>(w.Position());
    if (!w.Failed() && m_debug)
    {
        // Report data only: the key never passes here.
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tBefore Encrypt Package Through data = " +
                          CDataConvertUtil::BytesToHexString(frame, total) + "    len = " + std::to_string(total));
    }
    if (w.Failed() ||
        m_aes->AES_CBC_encrypt_Datas(out.data, &total, out.capacity, static_cast<char>(CConfigProtocol::kSlotData)) !=
            CAES::kDone)
    {
        // No plain report is left behind for a sender to pick up.
        std::memset(out.data, 0, std::min(w.Position(), static_cast<size_t>(out.capacity)));
        return Refused(out, "PackageZibAndBeaconsThrough", "the report could not be sealed");
    }
    out.length = total;
    out.packed = n;
    return 0;
}
