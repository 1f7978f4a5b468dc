/*
 * Holds the shared link-loss steps: a version check, a timed power cut on the modem line, an
 * immediate process exit and a time-stamped line appended to the restart log.
 */
#include "start_app/link_loss.h"

#include "util/board.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace link_loss {

namespace {
constexpr unsigned kGateSendProtocol = 19;
constexpr int kGateHardwareFamily = 4;
constexpr uint32_t kGateVersionStamp = 0x415305;
} // namespace

bool GatePasses(unsigned sendProtocol, const unsigned char* hardware2, const unsigned char* software4)
{
    // E.g. hardware byte 41 with software bytes 53 05 gives stamp 0x415305; its high nibble 4 is
    // the family, so it passes.
    const uint32_t stamp = (static_cast<uint32_t>(hardware2[1]) << 16) | (static_cast<uint32_t>(software4[2]) << 8) |
                           software4[3];
    const bool family = (hardware2[1] >> 4) == kGateHardwareFamily && stamp >= kGateVersionStamp;
    return family || sendProtocol >= kGateSendProtocol;
}

void CutModemPower(uint32_t ms)
{
    CBoard::WriteGpio(kGpioModemPower, 0);
    CBoard::SleepMs(ms);
    CBoard::WriteGpio(kGpioModemPower, 1);
}

void EndDaemon(int status)
{
    fflush(stdout);
    _exit(status);
}

bool AppendRestartLog(const std::string& words)
{
    const std::time_t now = std::time(nullptr);
    struct tm local = {};
    // The reentrant form is used, as other threads may be running.
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d-%H:%M:%S", &local);
    return CBoard::WriteFile(kRestartLog, words + ' ' + stamp + '\n', true) == 0;
}

} // namespace link_loss
