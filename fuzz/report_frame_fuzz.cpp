// Arbitrary module replies through the report-frame parser, from a buffer of
// exactly the reply's size: nothing is read past it, a record is produced
// only for an accepted frame and its raw area length stays within the area.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 512)
    {
        return 0;
    }
    static Protocol2640_15_43* engine = new Protocol2640_15_43();
    const std::vector<char> reply(data + 1, data + size);
    std::vector<CZibInfo> records;
    int pending = 0;
    const int result = engine->unpackageTerminalDataReports(reply.data(), static_cast<int>(reply.size()), records, pending, data[0] & 1);
    if ((result == 0) != (records.size() == 1) ||
        (result == 0 && (records[0].m_masterReport[0] > CZibInfo::kRawReportPayloadMax || records[0].m_slaveReport[0] > CZibInfo::kRawReportPayloadMax)))
    {
        __builtin_trap();
    }
    return 0;
}
