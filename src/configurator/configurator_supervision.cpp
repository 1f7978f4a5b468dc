// Link supervision of the configurator service: the check-and-config thread
// (framed form) and the link-loss policy it runs once per heartbeat period.
#include "configurator/configurator_api.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_console.h"
#include "configurator/modem_at.h"
#include "configurator/parameters_config.h"
#include "configurator/system_time.h"
#include "kyv_lora/kyv_lora_api/slave_served.h"
#include "start_app/restart_script.h"
#include "util/board.h"
#include "util/console.h"
#include "util/logger.h"
#include "util/sync_timer.h"

#include <string>

namespace {

using ConfiguratorConsole::kDebug;
using ConfiguratorConsole::kInfo;

// Prefix of the console lines that trace the loss clock and the choice between ending the process
// and rebooting the board.
constexpr const char* kReboot = "<DEBUG>\t<Debug Ap Reboot>\t";

// Outputs driven high at thread start and then toggled once per cycle while the bootloader flag is
// clear; the slave one is driven only with at least kSlaveChannels channels.
constexpr int kGpioMasterFeed = 5;
constexpr int kGpioSlaveFeed = 1;
constexpr int kSlaveChannels = 4;
// The LAN address is read again every 31st cycle, or while none is held.
constexpr uint32_t kLanRefreshCycles = 31;
// A heartbeat timer that began its cycle this long ago has stalled.
constexpr uint32_t kStalledMs = 30000;
// Bits of HeartBeatSendStatus.
constexpr uint8_t kOuterSent = 1;
constexpr uint8_t kInnerSent = 2;
constexpr uint8_t kDataSent = 4;
// Radio switch records and the on/off flag.
constexpr int kRadioOff = 4;
constexpr int kRadioOn = 5;
// After this many failed checks, counted in HeartFailedCnt, modes 0 to 2 close the radios, and
// mode 3 with 4G only switches the net mode; the count then starts again from 0.
constexpr uint32_t kFailedChecksPerSwitch = 5;
// Passed to link_loss::CutModemPower before the process ends, only on boards that report 4G
// support.
constexpr uint32_t kModemPowerCutMs = 3000;
// Sleep of a cycle: the rest of the period when it lies in this range.
constexpr int64_t kRestMinUs = 500001;
constexpr int64_t kRestMaxUs = 30000000;
// Used whenever the computed rest falls outside the range; for example, a cycle that overran the
// period gives a negative rest and so sleeps 500 ms.
constexpr int64_t kRestDefaultUs = 500000;
// Steps of the 4G re-dial.
constexpr int kRedialAddress = 3;
constexpr int kRedialReadBack = 4;
// The result of the data-call query that counts as dialed; any other result stops the re-dial
// before the reset flag is cleared.
constexpr int kModemDialed = 1;

// The failure line of each close mode (0 to 3).
const char* const kFailureLines[] = {
    "In mode 0 Heart beat All Fialed HeartFailedCnt = ",
    "In mode 1 Heart beat Outer Fialed HeartFailedCnt = ",
    "In mode 2 Heart beat Inner Fialed HeartFailedCnt = ",
    "In mode 3 Heart beat never close wireless HeartFailedCnt = ",
};

// The restart log's words for an event in a close mode; the first failure
// says "Start time" in modes 1 and 2 only.
std::string RestartWords(int mode, const char* event)
{
    // For example, (1, "Start") gives "In Mode 1 Start time", (0, "Start") gives "In Mode 0
    // Start", and (2, "Reboot") gives "In Mode 2 Reboot".
    std::string words = "In Mode " + std::to_string(mode) + " " + event;
    if (std::string(event) == "Start" && (mode == 1 || mode == 2))
    {
        words += " time";
    }
    return words;
}

} // namespace

// Only non-empty hooks are copied, so a hooks value with an empty member keeps the hook set
// earlier; nothing here resets a hook to empty.
void CConfiguratorApi::SetSupervisionHooks(const SupervisionHooks& hooks)
{
    if (hooks.tick)
    {
        m_supervision_hooks.tick = hooks.tick;
    }
    if (hooks.endProcess)
    {
        m_supervision_hooks.endProcess = hooks.endProcess;
    }
}

// The clock compared with the heartbeat stamps and the loss clock; a set tick hook replaces
// GetTickCount_ms for both.
uint32_t CConfiguratorApi::SupervisionTick()
{
    return m_supervision_hooks.tick ? m_supervision_hooks.tick() : GetTickCount_ms();
}

// Runs cycles until m_tid_flag_check is 0 and sleeps the rest of each heartbeat period. For
// example, a 10 s period and a 200 ms cycle give 10,000,000 − 200,000 = 9,800,000 µs, so Pause
// gets 9800 ms. A 60 s period gives a rest above 30 s, so the thread falls back to 500 ms.
int CConfiguratorApi::ThreadCheckAndConfig()
{
    // Read once per thread start; a changed channel count only takes effect when the thread is
    // started again.
    const int channels = CParametersConfig::GetInstance()->GetKyv1pChannelNumber();
    CBoard::WriteGpio(kGpioMasterFeed, 1);
    CBoard::WriteGpio(kGpioSlaveFeed, 1);
    m_lan_cycles = 0;
    m_feed_phase = 0;
    m_redial_count = 0;
    while (m_tid_flag_check != 0)
    {
        const uint64_t start = GetCurrentTimeMillisecond();
        CheckAndConfigCycle(channels);
        const int64_t elapsed = static_cast<int64_t>(GetCurrentTimeMillisecond() - start);
        int64_t rest = static_cast<int64_t>(m_heartbeat_seconds.load()) * 1000000 - elapsed * 1000;
        CConsoleOut::Printf("%sCheck And Config, diff_millisecond=%lld,sleep_microsecond=%lld\n", kDebug,
                            static_cast<long long>(elapsed), static_cast<long long>(rest));
        if (rest < kRestMinUs || rest > kRestMaxUs)
        {
            rest = kRestDefaultUs;
        }
        Pause(m_tid_flag_check, static_cast<int>(rest / 1000));
    }
    return 0;
}

void CConfiguratorApi::CheckAndConfigCycle(int channels)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    ++m_lan_cycles;
    // m_lan_cycles keeps counting while a download is running, so once the download flag clears,
    // the next cycle refreshes the address as soon as 31 cycles have passed. The LAN address read
    // back is handed to the protocol object each time.
    if ((m_lan_cycles >= kLanRefreshCycles || config->GetIPInitFlag() != 1) && m_download_flag != 1)
    {
        m_lan_cycles = 0;
        config->InitIP();
        unsigned char lan[4] = {};
        config->GetLanIp(lan);
        m_config_protocol->InitIP(lan);
    }
    // With the bootloader flag set, the feed toggling and heartbeat checks stop; only the 4G reset
    // check below still runs.
    if (m_bootloader_on_flag == 1)
    {
        CConsoleOut::Printf("%sIn Check and config bootloader flag = ture\n", kDebug);
    }
    else
    {
        // An odd phase gives 0 and an even phase gives 1, so the first cycle pulls the outputs low
        // after the high level set at thread start, and each later cycle flips them.
        const int level = (++m_feed_phase & 1) != 0 ? 0 : 1;
        CBoard::WriteGpio(kGpioMasterFeed, level);
        if (channels >= kSlaveChannels)
        {
            CBoard::WriteGpio(kGpioSlaveFeed, level);
        }
        m_config_protocol->GetKYVStatus();
        // Not for a slave the serial thread does not serve: its queue is
        // never drained there.
        if (channels >= kSlaveChannels && kyv_lora_api::SlaveServed())
        {
            m_config_protocol->GetKYVStatusThrough();
            CConsoleOut::Printf("%sIn Check and config "
                                "GetKYVStatusSlave(m_config_protocol->GetKYVStatusSlave)!\n",
                                kDebug);
        }
        // Read through signed char, so a stored 0xFF becomes -1; no branch below matches it and
        // run stays false.
        const int mode = static_cast<signed char>(config->GetConfigOpenOrClose2640Mode());
        const uint32_t now = SupervisionTick();
        // Stamps are 32-bit ticks: differences modulo 2^32.
        const uint32_t outerDiff = now - static_cast<uint32_t>(OuterTickTime.load());
        const uint32_t innerDiff = now - static_cast<uint32_t>(InnerHeartSendTimeStamp_ms.load());
        const uint32_t dataDiff = now - static_cast<uint32_t>(DatasHeartSendTimeStamp_ms.load());
        CConsoleOut::Printf("%sIn Check and config Mode = %d\tGetTickCount = %u\tOuterDiff = %u\tInnerDiff = "
                            "%u\tDatasDiff = %u\n",
                            kDebug, mode, now, outerDiff, innerDiff, dataDiff);
        const uint8_t sent = HeartBeatSendStatus.load();
        // A sender that has not stamped for 30 s forces a check anyway, so a silent sender cannot
        // hold off the link-loss policy.
        const bool outerStalled = outerDiff >= kStalledMs;
        const bool innerStalled = innerDiff >= kStalledMs;
        const bool dataStalled = dataDiff >= kStalledMs;
        bool run = false;
        std::string line;
        if (mode == 1)
        {
            // Mode 1 waits for the outer and data bits only; mode 2 waits for the inner and data
            // bits; modes 0 and 3 wait for all three.
            run = (sent & (kOuterSent | kDataSent)) == (kOuterSent | kDataSent) || outerStalled || dataStalled;
            line = "In Check and config Mode 1 HeartBeatSendStatus == (OuterHeartHasSend|DataHeartHasSend)!";
        }
        else if (mode == 2)
        {
            run = (sent & (kInnerSent | kDataSent)) == (kInnerSent | kDataSent) || innerStalled || dataStalled;
            line = "In Check and config Mode 2 HeartBeatSendStatus == (InnerHeartHasSend|DataHeartHasSend)!";
        }
        else if (mode == 0 || mode == 3)
        {
            const uint8_t all = kOuterSent | kInnerSent | kDataSent;
            run = (sent & all) == all || outerStalled || innerStalled || dataStalled;
            line = "In Check and config Mode = " + std::to_string(mode) + " HeartBeatSendStatus == AllHeartHasSend!";
        }
        if (run)
        {
            CConsoleOut::Line(kDebug + line);
            Config2640Willess();
            // Only the bits seen: one a sender sets meanwhile counts next time.
            HeartBeatSendStatus.fetch_and(static_cast<uint8_t>(~sent));
        }
        else
        {
            CConsoleOut::Printf("%sIn Else event Check and config Mode = %d HeartBeatSendStatus = %u\n", kDebug, mode,
                                static_cast<unsigned>(sent));
        }
    }
    // The 4G reset is handled every cycle while the flag stays 1; Redial4G only acts on some of
    // those calls.
    if (config->CheckIsReset4GMode() == 1)
    {
        Redial4G();
    }
}

// Each call zeroes HeartFailedCnt and advances m_redial_count; calls 1 and 2 return at once. For
// Cat4, a data call not reported as dialed returns with the flag still set, so counting goes on.
// Both steps read signal, ICCID and net mode and clear the flag, and only step 3 runs udhcpc. For
// Cat1, step 3 runs udhcpc and step 4 clears the flag. Any other SIM type clears nothing here.
void CConfiguratorApi::Redial4G()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    const unsigned char card = static_cast<unsigned char>(config->Get4GNowUsingCardNumber());
    HeartFailedCnt = 0;
    ++m_redial_count;
    const int step = m_redial_count;
    if (step != kRedialAddress && step != kRedialReadBack)
    {
        return;
    }
    if (step == kRedialReadBack)
    {
        m_redial_count = 0;
    }
    const int type = config->getSIMType();
    if (type == kModemCat4)
    {
        if (config->Read4GInfoFromSIM(ModemCommand::kDataCall, card) != kModemDialed)
        {
            CConsoleOut::Printf("%sQcrmCall failed, no execute udhcpc -i wwan0\n", kInfo);
            return;
        }
        if (step == kRedialAddress)
        {
            config->my_system({"udhcpc", "-i", "wwan0", "-n", "-q"});
        }
        for (const char* command : {ModemCommand::kSignal, ModemCommand::kIccidCat4, ModemCommand::kNetMode})
        {
            config->Read4GInfoFromSIM(command, card);
        }
        config->ClearIsReset4GMode();
    }
    else if (type == kModemCat1)
    {
        if (step == kRedialAddress)
        {
            Logger::GetInstance()->logDebug("configurator_api.cpp", __LINE__, "ThreadCheckAndConfig",
                                            std::string("------------------>restart 4G getip"));
            CBoard::Run({"udhcpc", "-i", "usb0"});
        }
        else
        {
            Logger::GetInstance()->logDebug("configurator_api.cpp", __LINE__, "ThreadCheckAndConfig",
                                            std::string("------------------>restart 4G read"));
            config->ClearIsReset4GMode();
        }
    }
}

// Mode 1 needs outer, mode 2 needs inner, and modes 0 and 3 need either one; all of them also need
// the data flag from framed versions on. For example, mode 2 below the framed version with only
// inner sent gives true.
bool CConfiguratorApi::LinkGood(int mode, unsigned version) const
{
    // Below the framed form only the framed data heartbeat would set the data
    // flag, so the data server is not asked for there.
    const bool data = version < CConfigProtocol::kFramedFormVersion || m_data_heart_sent == 1;
    const bool outer = m_outer_heart_sent == 1;
    const bool inner = m_inner_heart_sent == 1;
    if (mode == 1)
    {
        return outer && data;
    }
    if (mode == 2)
    {
        return inner && data;
    }
    return (outer || inner) && data;
}

// The through request goes only to framed-form versions with at least kSlaveChannels channels.
void CConfiguratorApi::SwitchRadios(int mode, unsigned version, int channels)
{
    m_config_protocol->CloseOrOpenKYV2640(mode);
    if (version >= CConfigProtocol::kFramedFormVersion && channels >= kSlaveChannels)
    {
        m_config_protocol->CloseOrOpenKYV2640Through(mode);
    }
}

// Called once the loss clock is over. When IsRebootTurn says no, the restart count is confirmed
// and the process ends. It returns false only when the endProcess hook took that exit; otherwise
// it calls EndDaemon, and if that returns, execution continues into the reboot branch. That branch
// confirms the count, stores reboots + 1, logs, and returns true.
bool CConfiguratorApi::EndOfLoss(int mode, uint32_t now, uint32_t restarts, uint32_t reboots, bool support4G)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    if (!link_loss::IsRebootTurn(restarts))
    {
        CConsoleOut::Printf("%sIn mode %d Reboot RebootDiffTime_ms = %u - %u = %u\tRestKyvTimes = "
                            "%uApRebootTimes = %u\texit kyv\n",
                            kReboot, mode, now, m_loss_clock.StartTick(), m_loss_clock.Elapsed(now), restarts, reboots);
        config->ConfirmRestKyvTimes(restarts);
        link_loss::AppendRestartLog(RestartWords(mode, "exit_kyv"));
        if (support4G)
        {
            link_loss::CutModemPower(kModemPowerCutMs);
        }
        if (m_supervision_hooks.endProcess)
        {
            m_supervision_hooks.endProcess(0);
            return false;
        }
        link_loss::EndDaemon(0);
    }
    CConsoleOut::Printf("\n%sRebootDiffTime_ms >= 8 min, Set ApRebootTimes = %u\tAP Reboot Now\n", kReboot, reboots + 1);
    config->ConfirmRestKyvTimes(restarts);
    config->SetSystemRestartFlag(reboots + 1);
    // No further supervision while the board goes down.
    m_bootloader_on_flag = 1;
    link_loss::AppendRestartLog(RestartWords(mode, "Reboot"));
    RunBoardReboot();
    return true;
}

// The restart count is the stored value plus one, and it is confirmed only when the loss clock
// runs out. A gate refusal or a mode outside 0 to 3 returns before any counter or radio is
// touched.
void CConfiguratorApi::Config2640Willess()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    const unsigned version = CConfigProtocol::SendProtocolVersion();
    const int channels = config->GetKyv1pChannelNumber();
    const bool support4G = config->GetIsSupport4G() == 1;
    const uint32_t restarts = static_cast<uint32_t>(config->GetRestKyvTimes()) + 1;
    const uint32_t reboots = static_cast<uint32_t>(config->GetSystemRestartFlag());
    if (!link_loss::GatePasses(version, m_hardware_version, m_software_version))
    {
        return;
    }
    const int mode = static_cast<signed char>(config->GetConfigOpenOrClose2640Mode());
    const int onOff = static_cast<signed char>(config->GetOnOffFlag());
    CConsoleOut::Printf("%sIn Config2640Willess Mode = %d\tOnOffFlag = %d\n", kDebug, mode, onOff);
    if (mode < 0 || mode > 3)
    {
        return;
    }
    const bool neverClose = mode == 3;
    // A good link stops the loss clock. In modes 0 to 2 it also zeroes the failure count and
    // reopens radios that this code closed. In any mode, an on/off flag of kRadioOff reopens them.
    // Mode 3 leaves HeartFailedCnt as it is.
    if (LinkGood(mode, version))
    {
        m_loss_clock.Clear();
        CConsoleOut::Printf("%sIn mode %d Reboot Clear RebootStartTime_ms = 0\n", kReboot, mode);
        if (!neverClose)
        {
            HeartFailedCnt = 0;
            CConsoleOut::Printf("%sIn Mode %d Heart beat Nomal Action!\n", kDebug, mode);
        }
        if ((!neverClose && m_radio_closed == 1) || onOff == kRadioOff)
        {
            m_radio_closed = 0;
            SwitchRadios(kRadioOn, version, channels);
            if (!neverClose)
            {
                CConsoleOut::Printf("%sIn Heart beat Open2640!\n", kDebug);
            }
        }
        if (neverClose)
        {
            CConsoleOut::Printf("%sIn mode 3 Heart beat never close wireless!\n", kDebug);
        }
        return;
    }

    // The first failure starts the loss clock and logs the start; each later failure compares the
    // clock with now, and may end the process or reboot the board.
    const uint32_t failed = ++HeartFailedCnt;
    const uint32_t now = SupervisionTick();
    if (!m_loss_clock.Timing())
    {
        m_loss_clock.Start(now);
        CConsoleOut::Printf("%sIn mode %d Reboot RebootStartTime_ms = 0, GetCurrentTimeMillisecond = %u\n", kReboot, mode,
                            now);
        link_loss::AppendRestartLog(RestartWords(mode, "Start"));
    }
    else
    {
        CConsoleOut::Printf("%sIn mode %d Reboot RebootDiffTime_ms = %u - %u = %u\n", kReboot, mode, now,
                            m_loss_clock.StartTick(), m_loss_clock.Elapsed(now));
        if (m_loss_clock.Over(now) && !EndOfLoss(mode, now, restarts, reboots, support4G))
        {
            return;
        }
    }
    CConsoleOut::Printf("%s%s%u\n", kDebug, kFailureLines[mode], failed);
    if (!neverClose)
    {
        // For example, with 4G, failures 1 to 4 only log, and the fifth closes the radios,
        // switches the net mode, re-inits the host, and resets the count to 0.
        if (HeartFailedCnt >= kFailedChecksPerSwitch)
        {
            m_radio_closed = 1;
            SwitchRadios(kRadioOff, version, channels);
            CConsoleOut::Printf("%sIn Heart beat Close2640!\n", kDebug);
            if (support4G)
            {
                config->AutoSwitchNetMode();
                InitHostAfterSwitchNet();
            }
            else
            {
                CConsoleOut::Printf("%sDo not support 4g do not need switch net!\n", kDebug);
            }
            HeartFailedCnt = 0;
        }
        return;
    }
    // Mode 3 never closes the radios; with 4G, the fifth failure only switches the net mode and
    // restarts the count.
    if (support4G && HeartFailedCnt > kFailedChecksPerSwitch - 1)
    {
        config->AutoSwitchNetMode();
        InitHostAfterSwitchNet();
        HeartFailedCnt = 0;
    }
    if (onOff == kRadioOff)
    {
        m_radio_closed = 0;
        SwitchRadios(kRadioOn, version, channels);
    }
    CConsoleOut::Printf("%sIn mode 3 Heart beat never close wireless!\n", kDebug);
}
