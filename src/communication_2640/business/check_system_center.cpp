/*
 * Runs the supervision worker: a singleton whose tick, radio-access and end-process hooks can be
 * swapped, which by default use the board tick, a stub that only logs, and link_loss::EndDaemon.
 * Every 10 s, unless the bootloader flag is set, it steps the feed lines. It then rereads the
 * configuration, checks it against the link_loss gate, and applies policy A (close mode 0) or
 * policy B (close mode 3). Both policies time a lost link with m_lossClock and, past the limit,
 * end the daemon or reboot. With 4G, policy A closes radio access on every 4th lost check and
 * opens it again when the link returns.
 */
#include "communication_2640/business/check_system_center.h"

#include "configurator/parameters_config.h"
#include "configurator/system_time.h"
#include "start_app/link_loss.h"
#include "start_app/restart_script.h"
#include "start_app/status_manager.h"
#include "util/board.h"
#include "util/logger.h"

#include <cstdio>

namespace {
constexpr int kPolicyA = 0;
constexpr int kPolicyB = 3;
// The slave module gets radio access commands only from this send protocol version up, together
// with at least 4 channels.
constexpr int kSlaveSendProtocol = 21;
constexpr int kSlaveChannels = 4;

// The default radio access hook sends nothing and returns -1.
int NoRadioEngine(unsigned char module, char flag)
{
    KYV_LOG_ERROR("radio access %d for module %d not sent: no radio engine", flag, module);
    return -1;
}
} // namespace

std::atomic<CheckSystemCenter*> CheckSystemCenter::m_instance{nullptr};
CMutex CheckSystemCenter::m_mutex;

struct CheckSystemCenter::Settings
{
    int sendProtocolVersion = 0;
    int channels = 0;
    int support4G = 0;
    uint32_t restartCount = 0;
    uint32_t rebootCount = 0;
    unsigned char hardware[2] = {};
    unsigned char software[4] = {};
    int closeMode = 0;
    int onOffFlag = 0;
};

CheckSystemCenter* CheckSystemCenter::GetInstance()
{
    if (m_instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance == nullptr)
        {
            m_instance = new CheckSystemCenter();
        }
    }
    return m_instance;
}

CheckSystemCenter::CheckSystemCenter() : CWorkerThread("CheckSystemCenter")
{
    m_hooks.tick = GetTickCount_ms;
    m_hooks.radioAccess = NoRadioEngine;
    m_hooks.endProcess = link_loss::EndDaemon;
}

// An empty member keeps the current hook, so a partial Hooks replaces only the parts it sets.
void CheckSystemCenter::SetHooks(const Hooks& hooks)
{
    if (hooks.tick)
    {
        m_hooks.tick = hooks.tick;
    }
    if (hooks.radioAccess)
    {
        m_hooks.radioAccess = hooks.radioAccess;
    }
    if (hooks.endProcess)
    {
        m_hooks.endProcess = hooks.endProcess;
    }
}

void CheckSystemCenter::Loop()
{
    // Both feed lines start high before the first check.
    CBoard::WriteGpio(kGpioMasterFeed, 1);
    CBoard::WriteGpio(kGpioSlaveFeed, 1);
    int phase = 0;
    while (Running())
    {
        // Sleeping comes first, so the first check runs 10 s after the loop starts.
        CBoard::SleepMs(kCheckPeriodMs);
        // RestartStep sets the bootloader flag before rebooting, which stops the checks that
        // follow.
        if (Working() && !StatusManager::GetInstance()->getBootloaderFlag())
        {
            feedDog(phase);
            changeNetOr4G();
        }
    }
}

void CheckSystemCenter::feedDog(int& phase)
{
    // The slave feed line needs only the channel count, while SetRadioAccess also needs the
    // protocol version.
    const bool slave = CParametersConfig::GetInstance()->GetKyv1pChannelNumber() >= kSlaveChannels;
    // The phase alternates 1 (low) and 2 (high, then reset to 0), so one full low-high cycle takes
    // two checks, or 20 s. A phase outside 0–1 on entry writes nothing.
    ++phase;
    int level = -1;
    if (phase == 1)
    {
        KYV_LOG_DEBUG("feed Dag ---->0");
        level = 0;
    }
    else if (phase == 2)
    {
        phase = 0;
        KYV_LOG_DEBUG("feed Dag ---->1");
        level = 1;
    }
    if (level >= 0)
    {
        CBoard::WriteGpio(kGpioMasterFeed, level);
        if (slave)
        {
            CBoard::WriteGpio(kGpioSlaveFeed, level);
        }
    }
}

CheckSystemCenter::Settings CheckSystemCenter::ReadSettings() const
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    Settings settings;
    settings.sendProtocolVersion = static_cast<unsigned char>(config->GetApSendProtocolVersion());
    settings.channels = config->GetKyv1pChannelNumber();
    settings.support4G = config->GetIsSupport4G();
    settings.restartCount = static_cast<uint32_t>(config->GetRestKyvTimes());
    settings.rebootCount = static_cast<uint32_t>(config->GetSystemRestartFlag());
    config->GetHardwareVersion(settings.hardware);
    config->GetSoftWareVersion(settings.software);
    // The signed char casts turn stored values from 128 up into negative numbers.
    settings.closeMode = static_cast<signed char>(config->GetConfigOpenOrClose2640Mode());
    settings.onOffFlag = static_cast<signed char>(config->GetOnOffFlag());
    return settings;
}

bool CheckSystemCenter::GatePasses(const Settings& settings)
{
    return link_loss::GatePasses(static_cast<unsigned>(settings.sendProtocolVersion), settings.hardware,
                                 settings.software);
}

int CheckSystemCenter::config2640Willess()
{
    const Settings settings = ReadSettings();
    // A failed gate skips both policies, so the loss clock is neither started nor cleared.
    if (!GatePasses(settings))
    {
        return 0;
    }
    const bool lost = StatusManager::GetInstance()->getChangeNetFlag();
    KYV_LOG_DEBUG("In Config2640Willess Mode =%d,is_support_4g =%d,StatusManager::GetInstance()->getChangeNetFlag() = %d ",
                  settings.closeMode, settings.support4G, lost ? 1 : 0);
    // Modes other than 0 and 3 take no action.
    if (settings.closeMode == kPolicyA)
    {
        PolicyA(settings, lost);
    }
    else if (settings.closeMode == kPolicyB)
    {
        PolicyB(settings, lost);
    }
    return 0;
}

void CheckSystemCenter::TimeLoss(const Settings& settings, bool logged)
{
    // The first lost check only starts the clock, so the restart step cannot run on the same
    // check.
    if (!m_lossClock.Timing())
    {
        m_lossClock.Start(m_hooks.tick());
        if (logged)
        {
            KYV_LOG_DEBUG("In mode 1 Reboot RebootStartTime_ms = 0, GetCurrentTimeMillisecond = %lld",
                          static_cast<long long>(m_lossClock.StartTick()));
        }
        else
        {
            printf("<DEBUG>\t<Debug Ap Reboot>\tIn mode 1 Reboot RebootStartTime_ms = 0, GetCurrentTimeMillisecond = %u\n",
                   m_lossClock.StartTick());
        }
        return;
    }
    const uint32_t now = m_hooks.tick();
    const uint32_t elapsed = m_lossClock.Elapsed(now);
    if (logged)
    {
        KYV_LOG_DEBUG("In mode 1 Reboot RebootDiffTime_ms = %lld-%lld-%lld", static_cast<long long>(now),
                      static_cast<long long>(m_lossClock.StartTick()), static_cast<long long>(elapsed));
    }
    else
    {
        printf("<DEBUG>\t<Debug Ap Reboot>\tIn mode 1 Reboot RebootDiffTime_ms = %u - %u = %u\n", now,
               m_lossClock.StartTick(), elapsed);
    }
    if (m_lossClock.Over(now))
    {
        RestartStep(settings, logged);
    }
}

void CheckSystemCenter::RestartStep(const Settings& settings, bool logged)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    // The count includes this restart. link_loss::IsRebootTurn decides between ending the daemon
    // and rebooting.
    const uint32_t restarts = settings.restartCount + 1;
    if (!link_loss::IsRebootTurn(restarts))
    {
        // The count is saved before the process ends, so the next run keeps counting from it.
        config->ConfirmRestKyvTimes(restarts);
        if (settings.support4G == 1)
        {
            // With 4G, the modem's power is cut for 30 s before the daemon ends.
            link_loss::CutModemPower(kModemPowerCutMs);
        }
        m_hooks.endProcess(0);
        return;
    }
    const uint32_t reboots = settings.rebootCount + 1;
    if (logged)
    {
        KYV_LOG_DEBUG("RebootDiffTime_ms >= 8 min, Set ApRebootTimes = %d,AP Reboot Now", static_cast<int>(reboots));
    }
    else
    {
        printf("\n<DEBUG>\t<Debug Ap Reboot>\tRebootDiffTime_ms >= 8 min, Set ApRebootTimes = %u\tAP Reboot Now\n",
               reboots);
    }
    // Both counts are saved, and the flag that stops the loop's checks is set, before the reboot.
    config->ConfirmRestKyvTimes(restarts);
    config->SetSystemRestartFlag(reboots);
    StatusManager::GetInstance()->setBootloaderFlag(true);
    RunBoardReboot();
}

void CheckSystemCenter::SetRadioAccess(const Settings& settings, char flag)
{
    // Module 0, the master, always gets the command.
    m_hooks.radioAccess(0, flag);
    if (settings.sendProtocolVersion >= kSlaveSendProtocol && settings.channels >= kSlaveChannels)
    {
        m_hooks.radioAccess(1, flag);
    }
}

void CheckSystemCenter::OpenRadioIfClosed(const Settings& settings)
{
    // Opens when this worker closed the radio, or when the configured on/off flag reads closed
    // (4).
    if (m_radioClosedFlag == 1 || settings.onOffFlag == kRadioAccessClosed)
    {
        m_radioClosedFlag = 0;
        SetRadioAccess(settings, kRadioAccessOpen);
    }
}

void CheckSystemCenter::PolicyA(const Settings& settings, bool lost)
{
    if (lost)
    {
        TimeLoss(settings, true);
        // The counter grows on every lost check, with or without 4G, and is reset only when the
        // radio is closed; a returning link leaves it. With 4G it closes at the 4th, 8th, 12th and
        // later lost checks.
        ++m_countAutoSwitchNetMode;
        if (settings.support4G == 1 && m_countAutoSwitchNetMode >= kLostChecksPerSwitch)
        {
            SetRadioAccess(settings, kRadioAccessClosed);
            m_radioClosedFlag = 1;
            KYV_LOG_DEBUG("------>changeNetOr4G");
            m_countAutoSwitchNetMode = 0;
        }
        else
        {
            KYV_LOG_ERROR("Do not support 4g do not need switch net!countAutoSwitchNetMode = %d",
                          m_countAutoSwitchNetMode);
        }
        return;
    }
    // With the link back, the clock is cleared so a later loss is timed from its own start.
    m_lossClock.Clear();
    KYV_LOG_DEBUG("In mode 1 Reboot Clear RebootStartTime_ms = 0");
    if (m_radioClosedFlag == 1 || settings.onOffFlag == kRadioAccessClosed)
    {
        OpenRadioIfClosed(settings);
        KYV_LOG_DEBUG("In Heart beat Open2640!");
    }
}

void CheckSystemCenter::PolicyB(const Settings& settings, bool lost)
{
    if (lost)
    {
        // Policy B logs its loss timing to the console rather than through the logger.
        TimeLoss(settings, false);
        ++m_countAutoSwitchNetMode;
        // Policy B counts lost checks like A but never closes radio access.
        if (settings.support4G == 1 && m_countAutoSwitchNetMode >= kLostChecksPerSwitch)
        {
            KYV_LOG_DEBUG("------>changeNetOr4G");
            m_countAutoSwitchNetMode = 0;
        }
        else
        {
            KYV_LOG_ERROR("Do not support 4g do not need switch net!");
        }
    }
    else
    {
        m_lossClock.Clear();
        KYV_LOG_DEBUG("In mode 3 Reboot Clear RebootStartTime_ms = 0");
    }
    // Runs on every check of policy B, whether the link is lost or not.
    OpenRadioIfClosed(settings);
}
