// Tag-info replies 88 50 of modules whose version byte 1 is 0x51 or 0x52:
// a 30-bit tag number and up to seven difference-coded beacon entries. V52
// is V51 with three bytes after byte 9 that carry a 4-bit frame counter.
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"

#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

using namespace packet_reply;

namespace {

// Holds what differs between V51 and V52: the two frame lengths, where the beacon area starts,
// whether byte 11 holds a frame counter, and the log texts. The single Parse below handles both
// versions.
struct SV5xForm
{
    int normalLength;
    int specialLength;
    // 10 for V51 and 13 for V52, shifted by V52's three extra bytes. Both lengths grow by 3 for
    // the same reason.
    int beaconAt;
    bool frameCounter;
    const char* headerFalse;
    const char* checksumFalse;
    const char* specialLengthFalse;
    const char* empty;
    const char* falseType;
};

const SV5xForm kV51 = {
    53,
    57,
    10,
    false,
    "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV51 length false or header false! len = %d, header1 = %02x, header2 = "
    "%02x\n",
    "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV51 checksum  false!checksum_raw = %02x, checksum_c = %02x\n",
    "<ERROR>\t<Kyv Lora>\tUnpackage Zib special datas v2 length false, len =",
    "<DEBUG>\t<Kyv Lora>\tUnpackage Zib v51 empty info!",
    "<DEBUG>\t<Kyv Lora>\tUnpackage false data type v51! data_type=",
};

const SV5xForm kV52 = {
    56,
    60,
    13,
    true,
    "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV52 length false or header false! len = %d, header1 = %02x, header2 = "
    "%02x\n",
    "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV52 checksum  false!checksum_raw = %02x, checksum_c = %02x\n",
    "<ERROR>\t<Kyv Lora>\tUnpackage Zib special datas v52 length false, len =",
    "<DEBUG>\t<Kyv Lora>\tUnpackage Zib v52 empty info!",
    "<DEBUG>\t<Kyv Lora>\tUnpackage false data type v52! data_type=",
};

// Checks come in this order: envelope, empty length, data type, then exact length. Only then is
// the record decoded. Return values follow the V50 handler: -1, kTagEmptyLength, or 0.
int Parse(const SV5xForm& form, const CBeaconUuidTable& table, const unsigned char* f, int length,
          std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending)
{
    if (!TagEnvelopeOk(f, length, 0x50, form.headerFalse, form.checksumFalse, pending))
    {
        return -1;
    }
    if (length == kTagEmptyLength)
    {
        return kTagEmptyLength;
    }
    const unsigned char type = f[3];
    if (type == 2)
    {
        CConsoleOut::Line(form.empty);
        return 0;
    }
    // Type 2 was handled above, so this branch catches types 3 to 255.
    if (type > 1)
    {
        CConsoleOut::Line(form.falseType + std::to_string(type));
        return 0;
    }
    const bool special = type == 1;
    // The length must match exactly. For V51 that is 53 for normal frames or 57 for special ones.
    if (length != (special ? form.specialLength : form.normalLength))
    {
        CConsoleOut::Line((special ? form.specialLengthFalse
                                   : "<ERROR>\t<Kyv Lora>\tUnpackage Zib normal datas v2 length false, len =") +
                          std::to_string(length));
        return 0;
    }

    CZibInfo record;
    SetMac(TagNumber30(f, 4), record.m_macValue, record.m_mac);
    record.m_battery = static_cast<unsigned char>(Bits(f[6], 7, 6));
    record.m_workStatus = static_cast<unsigned char>(Bits(f[6], 5, 3));
    record.m_retry = static_cast<unsigned char>(Bits(f[7], 7, 5));
    record.m_valid = 1;
    if (form.frameCounter)
    {
        // Only V52 sets this. The top nibble of byte 11 gives a counter from 0 to 15.
        record.m_frameCounter = static_cast<int32_t>(Bits(f[11], 7, 4));
    }
    const int count = static_cast<int>(Bits(f[6], 2, 0));
    // DecodeBeaconEntries takes the beacon area from beaconAt to beaconAt + kBeaconAreaSize and
    // the count from byte 6. The special and normal text sets only change its log lines.
    DecodeBeaconEntries(f, form.beaconAt, form.beaconAt + kBeaconAreaSize, count, table,
                        special ? kZibSpecialBeaconTexts : kZibNormalBeaconTexts, record.m_ibeaconInfos);
    record.m_timeStamp = GetCurrentTimeMillisecond();

    if (!special)
    {
        records.push_back(record);
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Normal:\tMac:" +
                          CDataConvertUtil::BytesToHexString(record.m_mac, 6) + TagFieldsText(record, count, ""));
        return 0;
    }
    // H0..H3 sit before the sum; stored H1 H2 H0 H3. H0 = 0 keeps the report.
    const unsigned char* h = f + form.normalLength - 1;
    const CZibInfo ack = AckRecord(record, true, h[1], h[2], h[0], h[3]);
    acks.push_back(ack);
    // The ack is pushed either way. A nonzero H0 keeps only the ack and logs its header.
    if (h[0] == 0)
    {
        records.push_back(record);
        CConsoleOut::Line(
            "<DEBUG>\t<Kyv Lora>\tUnpackage Zib sepcial:\tMac:" + CDataConvertUtil::BytesToHexString(record.m_mac, 6) +
            HeaderText(ack.m_ackHeader) + TagFieldsText(record, count, ""));
    }
    else
    {
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage Zib sepcial:" + HeaderText(ack.m_ackHeader));
    }
    return 0;
}

const unsigned char* Frame(const char* reply)
{
    return reinterpret_cast<const unsigned char*>(reply);
}

} // namespace

// The table is taken by value and then passed on to Parse by const reference.
int CPacketProtocolKyvLora::HandleKyvLoraZibInfoV51(CBeaconUuidTable table, const char* reply, int length,
                                                    std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks,
                                                    int& pending) const
{
    return Parse(kV51, table, Frame(reply), length, records, acks, pending);
}

int CPacketProtocolKyvLora::HandleKyvLoraZibInfoV52(CBeaconUuidTable table, const char* reply, int length,
                                                    std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks,
                                                    int& pending) const
{
    return Parse(kV52, table, Frame(reply), length, records, acks, pending);
}
