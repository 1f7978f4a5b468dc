// Records of any shape into every report packager, into a heap buffer of
// exactly the capacity given (ASan sees any write past it).
// Input: byte 0 picks the packager, bytes 1-2 the capacity (0-1279), byte 3
// the module version byte 2 / scan mode / send-protocol version; then per
// record four bytes: beacon or payload counts and lengths, flags.
// Beyond memory safety: a packet never exceeds its capacity, takes records
// only from the front of the batch, and a refusal leaves nothing to send.
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

struct SShape
{
    uint8_t a, b, c, d;
};

CZibInfo Tag(const SShape& s)
{
    CZibInfo r;
    r.m_ibeaconInfos.resize(s.a % 9);
    r.m_netTestInfos.resize(s.b % 7);
    r.m_netTestFlag = s.c & 1;
    // Raw areas with any length byte, even past the area.
    r.m_masterReport[0] = (s.c & 2) != 0 ? s.d : 0;
    r.m_slaveReport[0] = (s.c & 4) != 0 ? static_cast<uint8_t>(s.a ^ s.d) : 0;
    return r;
}

CMW4Info Wearable(const SShape& s)
{
    CMW4Info r;
    r.m_mw4BeaconInfos.resize(s.a);
    r.m_beaconNum = s.b;
    return r;
}

CIbeaconInfo Sighting(const SShape& s)
{
    CIbeaconInfo b;
    b.m_adverDataLength = s.a;
    b.m_responseDataLength = s.b;
    return b;
}

template <typename Record, typename Make>
std::vector<Record> Records(const std::vector<SShape>& shapes, Make make)
{
    std::vector<Record> records;
    for (const SShape& s : shapes)
    {
        records.push_back(make(s));
    }
    return records;
}

int Run(CPacketProtocolKyvLora& codec, int which, uint8_t selector, const std::vector<SShape>& shapes,
        SReportBuffer& out, size_t& batch)
{
    const char version[3] = {0x41, static_cast<char>("PQRS"[selector % 4]), static_cast<char>(selector >> 2)};
    const std::vector<CZibInfo> tags = Records<CZibInfo>(shapes, Tag);
    batch = shapes.size();
    switch (which)
    {
    case 0: return codec.PackageZib(version, tags, out);
    case 1: return codec.PackageZibBeacons(version, tags, out);
    case 2: return codec.PackageZibNew(static_cast<uint8_t>(18 + selector % 4), tags, out, selector & 3);
    case 3: return codec.PackageZibBeaconsNew(static_cast<uint8_t>(18 + selector % 3), tags, out, selector & 3);
    case 4: return codec.PackageZibAndBeaconsThrough(tags, out);
    case 5: return codec.PackageMW4Beacons(Records<CMW4Info>(shapes, Wearable), out);
    case 6: return codec.PackageMW4(Records<CMW4Info>(shapes, Wearable), out);
    case 7: return codec.PackageVelkV2Beacons(selector % 7, Records<CIbeaconInfo>(shapes, Sighting), out);
    case 8: return codec.PackageVelkV2Triggers(std::vector<CTriggerLf>(shapes.size()), out);
    case 9: return codec.PackageQelBeacons(std::vector<CQelInfo>(shapes.size()), out);
    default: return codec.PackageQel(std::vector<CQelInfo>(shapes.size()), out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 4 + 4 * 64)
    {
        return 0;
    }
    static FILE* const quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    static CPacketProtocolKyvLora* codec = new CPacketProtocolKyvLora();
    const int which = data[0] % 11;
    const int capacity = (data[1] << 8 | data[2]) % 1280;
    std::vector<SShape> shapes;
    for (size_t at = 4; at + 4 <= size; at += 4)
    {
        shapes.push_back({data[at], data[at + 1], data[at + 2], data[at + 3]});
    }
    std::vector<char> buffer(static_cast<size_t>(capacity));
    SReportBuffer out(buffer.data(), capacity);
    size_t batch = 0;
    const int result = Run(*codec, which, data[3], shapes, out, batch);
    if (result != 0)
    {
        Check(out.length == 0 && out.packed == 0);
        return 0;
    }
    Check(out.length >= 0 && out.length <= capacity);
    Check(out.packed <= batch);
    Check(out.packed > 0 || batch == 0);
    return 0;
}
