#ifndef KYV_START_APP_LINK_LOSS_H
#define KYV_START_APP_LINK_LOSS_H

#include <cstdint>
#include <string>

// What the link-loss policies of both stacks share: the version gate, the
// clock of a loss on the 32-bit millisecond tick, the restart order and the
// modem power cut before an exit.
namespace link_loss {

// A link lost this long ends the daemon.
constexpr uint32_t kLimitMs = 480000;
// Every 8th restart is a reboot of the board.
constexpr uint32_t kRebootEvery = 8;
constexpr int kGpioModemPower = 3;

// The policy applies from send-protocol 19, or to modules of hardware family
// 4 whose hardware byte 1 and software bytes 2 and 3 read at least 41 53 05.
bool GatePasses(unsigned sendProtocol, const unsigned char* hardware2, const unsigned char* software4);

// True when restart number `restarts` (the stored count plus one) reboots.
inline bool IsRebootTurn(uint32_t restarts)
{
    return restarts % kRebootEvery == 0;
}

// Holds the modem's power line low for that long, then high again.
void CutModemPower(uint32_t ms);

// Ends the daemon with that status at once: other threads may still run,
// so standard output is flushed and no destructor runs. The watchdog starts
// the daemon again.
[[noreturn]] void EndDaemon(int status);

// Appends "<words> <local date and time>" to the restart log
// (/home/zelmor_kyv/reboot_times.txt on the board); false when it cannot.
bool AppendRestartLog(const std::string& words);
constexpr const char* kRestartLog = "/home/zelmor_kyv/reboot_times.txt";

// The time since the first failed check. A tick of 0 is a valid start, so
// a flag tells whether a loss is being timed; the difference is taken modulo
// 2^32, so the tick's wrap after 49.7 days is no early restart.
class CLossClock
{
public:
    bool Timing() const { return m_timing; }
    uint32_t StartTick() const { return m_start; }
    void Start(uint32_t tick)
    {
        m_timing = true;
        m_start = tick;
    }
    void Clear()
    {
        m_timing = false;
        m_start = 0;
    }
    uint32_t Elapsed(uint32_t now) const { return now - m_start; }
    bool Over(uint32_t now) const { return Elapsed(now) >= kLimitMs; }

private:
    bool m_timing = false;
    uint32_t m_start = 0;
};

} // namespace link_loss

#endif
