// Arbitrary modem reply lines through the AT line classifier and the final
// result test: nothing is read past the line, the ICCID fits its field and
// is the line's own text, and the numbers stay in their ranges.
#include "configurator/modem_at.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

const char* const kCommands[] = {
    ModemCommand::kCardReady, ModemCommand::kSignal,   ModemCommand::kIccidCat1, ModemCommand::kIccidCat4,
    ModemCommand::kNetMode,   ModemCommand::kEchoOff,  ModemCommand::kDialMode,  ModemCommand::kAttached,
    ModemCommand::kDataCall,
};
const size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > CModemAt::kLineMax + 1)
    {
        return 0;
    }
    static FILE* const quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    const int type = (data[0] & 0x80) != 0 ? kModemCat4 : kModemCat1;
    const std::string command = kCommands[(data[0] & 0x7F) % kCommandCount];
    // The reader hands over lines without a NUL in them.
    std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));

    SModemLine parsed;
    if (CModemAt::ClassifyLine(type, command, line, parsed))
    {
        switch (parsed.kind)
        {
        case SModemLine::kSignal:
            Check(parsed.csq >= 0 && parsed.csq <= 99);
            Check(parsed.rssi == static_cast<int8_t>(2 * parsed.csq - 113));
            break;
        case SModemLine::kIccid:
            Check(parsed.iccid.size() <= SModemLine::kIccidMax);
            Check(parsed.iccid.empty() || line.compare(8, parsed.iccid.size(), parsed.iccid) == 0);
            Check(parsed.operatorCode == 1 || parsed.operatorCode == 2 || parsed.operatorCode == 3 ||
                  parsed.operatorCode == 0xFF);
            break;
        case SModemLine::kNetMode:
            Check(parsed.netMode <= 99);
            break;
        default:
            break;
        }
        Check(CModemAt::Describe(type, parsed, data[0] & 1 ? 1 : 2).size() < 256);
    }
    const int final = CModemAt::IsFinalResult(line.c_str());
    Check(final == 0 || final == 1);
    return 0;
}
