// Arbitrary module replies through every parser of the mode-0 codec, from a
// buffer of exactly the reply's size (ASan sees any read past it).
// Input: byte 0 picks the parser, bytes 1-3 are the module version (the
// dispatchers' choice), the rest is the reply. Beyond memory safety: a
// refused reply appends nothing, results stay in each parser's set, every
// acknowledgement header carries its sum, gate data lengths fit their slots.
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

// Traps instead of returning, so a broken property stops the run at once; the fuzzer then keeps
// the input just as it does for a sanitizer finding.
void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

// A linear scan over the allowed values; an empty list never matches.
bool InSet(int result, std::initializer_list<int> allowed)
{
    for (int value : allowed)
    {
        if (result == value)
        {
            return true;
        }
    }
    return false;
}

// Works for any record type with an m_ackHeader, so the zib and MW4 acknowledgement lists share
// one check.
template <typename Record>
void CheckAcks(const std::vector<Record>& acks)
{
    for (const Record& ack : acks)
    {
        // The sum of four bytes can reach 1020, so it is cut to its low byte before the
        // comparison: 0x80+0x80+0x01+0x02 = 0x103 must be matched by 0x03 in byte 4.
        const unsigned sum = ack.m_ackHeader[0] + ack.m_ackHeader[1] + ack.m_ackHeader[2] + ack.m_ackHeader[3];
        Check(ack.m_ackHeader[4] == static_cast<unsigned char>(sum));
    }
}

// Only the even indexes 0 to 14 are filled, each entry with its own index as every byte. Entry 4
// is 8 bytes long and the others 23, so the parsers meet both a short and a long entry.
CBeaconUuidTable Table()
{
    CBeaconUuidTable table;
    for (int i = 0; i < 15; i += 2)
    {
        table[i] = std::vector<unsigned char>(i == 4 ? 8 : 23, static_cast<unsigned char>(i));
    }
    return table;
}

void ZibParsers(const CPacketProtocolKyvLora& codec, int which, const char* version, const std::vector<char>& reply)
{
    std::vector<CZibInfo> records;
    std::vector<CZibInfo> acks;
    // -7 is outside every range the parsers write, so the later check can tell an untouched value
    // from a written one.
    int pending = -7;
    const int length = static_cast<int>(reply.size());
    int result = 0;
    // The caller passes only 0 to 7 here, so the default branch is reached only by 7.
    switch (which)
    {
    case 0:
        // Only this entry takes the version, so the version bytes choose which form of reply it
        // parses.
        result = codec.HandleKyvLoraZibInfo(version, Table(), reply.data(), length, records, acks, pending);
        break;
    case 1:
        result = codec.HandleKyvLoraZibInfoV50(reply.data(), length, records, acks, pending);
        break;
    case 2:
        result = codec.HandleKyvLoraZibInfoV51(Table(), reply.data(), length, records, acks, pending);
        break;
    case 3:
        result = codec.HandleKyvLoraZibInfoV52(Table(), reply.data(), length, records, acks, pending);
        break;
    case 4:
        result = codec.HandleKyvLoraZibInfoV53(Table(), reply.data(), length, records, acks, pending);
        break;
    case 5:
        result = codec.HandleKyvLoraZibInfoV5301(Table(), reply.data(), length, records, acks, pending);
        break;
    case 6:
        result = codec.HandleKyvLoraZibInfoV5302(Table(), reply.data(), length, records, acks, pending);
        break;
    default:
        result = codec.HandleKyvLoraZibInfoV5306(Table(), reply.data(), length, records, acks, pending);
        break;
    }
    // Every zib parser must answer -1, 0 or 5 and nothing else.
    Check(InSet(result, {-1, 0, 5}));
    // A refused reply must leave both output lists empty, with no partly built record.
    Check(result == 0 || (records.empty() && acks.empty()));
    Check(pending == -7 || (pending >= 0 && pending <= 255));
    for (const CZibInfo& record : records)
    {
        // Each record must be marked valid and hold at most 7 beacons and 5 net test entries.
        Check(record.m_valid == 1 && record.m_ibeaconInfos.size() <= 7 && record.m_netTestInfos.size() <= 5);
    }
    Check(acks.size() <= 5);
    CheckAcks(acks);
}

// Takes the selectors 8 to 12; 12 reaches the default branch.
void OtherParsers(const CPacketProtocolKyvLora& codec, int which, const char* version, const std::vector<char>& reply)
{
    const int length = static_cast<int>(reply.size());
    int pending = -7;
    switch (which)
    {
    case 8:
    {
        CQelInfo record;
        const int result = codec.HandleKyvLoraQelInfo(reply.data(), length, record, pending);
        Check(InSet(result, {-1, 0, 4, 5}));
        // Success and exactly one beacon in the record must go together; a refusal may leave no
        // beacon behind.
        Check((result == 0) == (record.m_ibeaconInfos.size() == 1));
        break;
    }
    case 9:
    case 10:
    {
        std::vector<CMW4Info> records;
        std::vector<CMW4Info> acks;
        // Selector 9 goes through the version dispatcher, and 10 calls the V01 parser directly.
        const int result = which == 9 ? codec.HandleKyvLoraMW4Info(version, reply.data(), length, records, acks, pending)
                                      : codec.HandleKyvLoraMW4InfoV01(reply.data(), length, records, acks, pending);
        Check(InSet(result, {-1, 0, 5}));
        Check(result == 0 || (records.empty() && acks.empty()));
        Check(pending == -7 || (pending >= 0 && pending <= 7));
        CheckAcks(acks);
        break;
    }
    case 11:
    {
        std::vector<CIbeaconInfo> beacons;
        std::vector<CTriggerLf> triggers;
        // The sequence starts from a value taken from the input, so a refusal can be checked to
        // leave it unchanged.
        unsigned char sequence = static_cast<unsigned char>(version[0]);
        int scanMode = -7;
        const int result = codec.HandleVelkV2ScanDatas(version, Table(), reply.data(), length, sequence, beacons, triggers,
                                                       pending, scanMode);
        Check(InSet(result, {-1, 0}));
        // On refusal, none of the five outputs may have been touched.
        Check(result == 0 || (beacons.empty() && triggers.empty() && scanMode == -7 && pending == -7 &&
                              sequence == static_cast<unsigned char>(version[0])));
        for (const CIbeaconInfo& beacon : beacons)
        {
            // A data length must fit its gate slot; 0xFF is the one value allowed beyond it.
            Check(beacon.m_adverDataLength <= CPacketProtocolKyvLora::kGateDataSlot || beacon.m_adverDataLength == 0xFF);
            Check(beacon.m_responseDataLength <= CPacketProtocolKyvLora::kGateDataSlot ||
                  beacon.m_responseDataLength == 0xFF);
        }
        break;
    }
    default:
    {
        // The same reply goes through all four small parsers in turn, and each must answer only -1
        // or 0.
        char out[6];
        int number = 0;
        CNodeParas paras;
        Check(InSet(codec.HandleKyvLoraVersion(reply.data(), length, out), {-1, 0}));
        Check(InSet(codec.HandleKyvLoraVersionNew(reply.data(), length, out), {-1, 0}));
        Check(InSet(codec.HandleKyvLoraNumber(reply.data(), length, number), {-1, 0}));
        Check(InSet(codec.HandleKyvLoraNodeParas(reply.data(), length, paras), {-1, 0}));
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Four header bytes plus at most 512 reply bytes; an empty reply is allowed.
    if (size < 4 || size > 4 + 512)
    {
        return 0;
    }
    // The parsers' console lines would only slow the run down.
    static FILE* const quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    // Built once and reused by every run, so a parser that left state in the codec would affect
    // later inputs.
    static const CPacketProtocolKyvLora* codec = new CPacketProtocolKyvLora();
    // Example: a first byte of 21 gives 21 % 13 = 8, the Qel parser.
    const int which = data[0] % 13;
    const char version[3] = {static_cast<char>(data[1]), static_cast<char>(data[2]), static_cast<char>(data[3])};
    // The copy is exactly as long as the reply, so any read past its end lands outside the
    // allocation.
    const std::vector<char> reply(data + 4, data + size);
    if (which < 8)
    {
        ZibParsers(*codec, which, version, reply);
    }
    else
    {
        OtherParsers(*codec, which, version, reply);
    }
    return 0;
}
