#include "serialcfg/serialcfg_request_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace serialcfg {

namespace {

constexpr uint32_t kMs = 1000; // microseconds
constexpr uint16_t kToolPolls = 5;
constexpr uint16_t kDaemonPolls = 15;

// Codes the daemon's master link serves and the tool's link refuses.
const uint16_t kRefusedCodes[] = {0x6675, 0x66F5, 0x6733, 0x67A0, 0x67A1, 0x67A2, 0x67A3, 0x67A4,
                                  0x67A5, 0x9001, 0x9975, 0xFDFD, 0xFF7C, 0xFF7D};

// The version reply's length is decided by what is in at the header test:
// a short reply stores its bytes 2 to 4 (zeros where nothing came yet).
int VersionLength(const uint8_t* reply, int received, SExchangeContext& context)
{
    if (received >= 7)
    {
        return 9;
    }
    if (context.moduleVersion != nullptr)
    {
        std::memcpy(context.moduleVersion, reply + 2, 3);
    }
    return 6;
}

// GPS detail frames by data type (byte 3) and the stored module version.
int GpsTagLength(const uint8_t* reply, int, SExchangeContext& context)
{
    static const int kDefault[4] = {66, 69, 5, 93};
    static const int kVersion1[4] = {69, 72, 5, 93};
    static const int kVersion2[4] = {69, 85, 5, 93};
    const uint8_t* version = context.moduleVersion;
    const int* lengths = kDefault;
    if (version != nullptr && version[1] == 0x53 && version[2] == 1)
    {
        lengths = kVersion1;
    }
    else if (version != nullptr && version[1] == 0x53 && version[2] == 2)
    {
        lengths = kVersion2;
    }
    if (reply[3] < 4)
    {
        return lengths[reply[3]];
    }
    std::fputs("\n<ERROR>\t<Kyv Lora>\tcurrent_frame_length ERROR in ZIBv3!", stdout);
    std::fflush(stdout);
    return kLengthReject;
}

// Support functions: exactly four bytes and their sum. The caller's buffer
// is sized for that reply; a longer one is refused.
int SupportLength(const uint8_t*, int received, SExchangeContext&)
{
    return received == 5 ? 4 : kLengthReject;
}

SSerialRequestRow& Row(SerialRequestTable& table, uint16_t code)
{
    return *CSerialRequestTable::Find(table, code);
}

SerialRequestTable Build()
{
    SerialRequestTable table = CSerialRequestTable::Master();
    table.erase(std::remove_if(table.begin(), table.end(),
                               [](const SSerialRequestRow& row) {
                                   return std::find(std::begin(kRefusedCodes), std::end(kRefusedCodes), row.code) !=
                                          std::end(kRefusedCodes);
                               }),
                table.end());
    for (SSerialRequestRow& row : table)
    {
        if (row.setup.pollCount == kDaemonPolls)
        {
            row.setup.pollCount = kToolPolls;
        }
    }
    Row(table, 0x5556).setup.pollCount = 25;
    Row(table, 0x6663).setup.pollCount = 50;

    SExchangeSpec& status = Row(table, 0x666D).setup;
    status.lengthRule = nullptr;
    status.fixedLength = 26;
    status.pollCount = kToolPolls;

    SSerialRequestRow& download = Row(table, 0x666C);
    download.length = 11;
    download.setup.writeCount = 11;

    Row(table, 0x6746).setup.lengthRule = VersionLength;
    Row(table, 0x6665).setup.lengthRule = GpsTagLength;
    // No reset pulse after the access flag, whatever its value.
    SExchangeSpec& access = Row(table, 0x6747).setup;
    access.lengthRule = nullptr;
    access.fixedLength = 3;

    Row(table, 0xFF78).method = "SerialWriteBaseStationConfigStatus";
    Row(table, 0xFF79).method = "SerialReadBaseStationConfigStatus";
    SExchangeSpec& support = Row(table, 0xFF87).setup;
    support.testAt = 5;
    support.lengthRule = SupportLength;
    Row(table, 0xFFFF).setup.pollUs = 20 * kMs;

    // The CW test on channel 1 or 2: 67 Dn s, answered 89 56 and one byte.
    for (uint16_t code : {0x67D1, 0x67D2})
    {
        SSerialRequestRow cw;
        cw.code = code;
        cw.method = "SetCWChannel";
        cw.lengthTest = ELengthTest::Equal;
        cw.length = 3;
        cw.failureCode = -82;
        cw.setup = SExchangeSpec::Make(3, 0x89, 0x56, 3, 3).Poll(10 * kMs, kToolPolls);
        table.push_back(cw);
    }
    std::sort(table.begin(), table.end(),
              [](const SSerialRequestRow& a, const SSerialRequestRow& b) { return a.code < b.code; });
    return table;
}

} // namespace

const SerialRequestTable& ToolRequestTable()
{
    static const SerialRequestTable table = Build();
    return table;
}

} // namespace serialcfg
