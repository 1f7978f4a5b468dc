/*
 * Three singleton worker threads keep the gateway reachable. Each loops while running, does one
 * pass while working and then sleeps its fixed period. The address check calls InitMqttIP when the
 * LAN address is missing, the init flag is not 1 or six passes have gone by. The frp pass starts
 * or stops the tunnel by comparing the network flag with the open flag. The re-dial pass acts only
 * on the change-net flag: it reads modem status, re-runs DHCP or a data call, power-cycles a Cat1
 * modem from the second re-dial on, and then clears the flag.
 */
#include "net/net_business/network_workers.h"

#include "configurator/modem_at.h"
#include "configurator/parameters_config.h"
#include "start_app/status_manager.h"
#include "util/board.h"
#include "util/logger.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kSecondMs = 1000;
constexpr const char* kCat1Port = "/dev/ttyUSB1";
constexpr unsigned char kCardOne = 1;
constexpr int kDialAnswered = 1;
const std::vector<std::string> kStopDhcpUsb0 = {"killall", "-9", "udhcpc", "-i", "usb0"};
const std::vector<std::string> kDhcpUsb0 = {"udhcpc", "-i", "usb0", "-n", "-q"};
const std::vector<std::string> kDhcpWwan0 = {"udhcpc", "-i", "wwan0", "-n", "-q"};
const std::vector<std::string> kStopFrp = {"killall", "frpc"};

bool InBootLoader()
{
    return StatusManager::GetInstance()->getBootloaderFlag();
}

// Creates the object on first use under the class's mutex.
template <typename T>
T* Instance(std::atomic<T*>& instance, CMutex& mutex)
{
    // Double-checked: the unlocked test skips the lock once the object exists, and the locked test
    // keeps two first callers from both constructing; the atomic pointer keeps the unlocked read
    // well defined.
    if (instance == nullptr)
    {
        CMutexGuard guard(mutex);
        if (instance == nullptr)
        {
            instance = new T();
        }
    }
    return instance;
}

} // namespace

std::atomic<IpCheackCenter*> IpCheackCenter::m_instance{nullptr};
CMutex IpCheackCenter::m_mutex;
std::atomic<FrpCenter*> FrpCenter::m_instance{nullptr};
CMutex FrpCenter::m_mutex;
std::atomic<NetworkCheck*> NetworkCheck::m_instance{nullptr};
CMutex NetworkCheck::m_mutex;

// ------------------------------------------------------------------ IP check

IpCheackCenter* IpCheackCenter::GetInstance()
{
    return Instance(m_instance, m_mutex);
}

void IpCheackCenter::setInterval(double interval)
{
    KYV_LOG_DEBUG("m_interval = %f", interval);
}

void IpCheackCenter::Pass()
{
    // Counted before the test, so with a valid address and init flag 1 the refresh comes on the
    // sixth pass, about 60 s at the 10 s period.
    ++m_passCounter;
    CParametersConfig* config = CParametersConfig::GetInstance();
    unsigned char address[4] = {};
    config->GetLanIp(address);
    // A first octet of 0 is taken as no address yet.
    const bool due = address[0] == 0 || m_passCounter >= kRefreshPasses || config->GetIPInitFlag() != 1;
    // In boot-loader mode the counter is not reset and keeps growing, so the refresh fires on the
    // first pass after the flag clears.
    if (due && !InBootLoader())
    {
        m_passCounter = 0;
        config->InitMqttIP();
    }
}

void IpCheackCenter::Loop()
{
    while (Running())
    {
        if (Working())
        {
            Pass();
        }
        CBoard::SleepMs(kPeriodMs);
    }
}

// ------------------------------------------------------------------ frp

FrpCenter* FrpCenter::GetInstance()
{
    return Instance(m_instance, m_mutex);
}

void FrpCenter::Pass()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    if (config->getFrpOpen() != 1)
    {
        return;
    }
    // Called on every pass while frp is enabled, ahead of the flag checks.
    config->InitMqttIP();
    KYV_LOG_DEBUG("--------------------->FrpCenter2 %d %d", config->GetFrpNetworkFlag(), config->GetFrpOpenFlag());
    // A nonzero network flag with open flag 0 starts the script; a network flag other than 1 with
    // open flag 1 stops the client; any other pair does nothing.
    if (config->GetFrpNetworkFlag() != 0 && config->GetFrpOpenFlag() == 0)
    {
        CBoard::Run({CBoard::Path(kRunScript)});
    }
    else if (config->GetFrpNetworkFlag() != 1 && config->GetFrpOpenFlag() == 1)
    {
        CBoard::Run(kStopFrp);
    }
}

void FrpCenter::Loop()
{
    while (Running())
    {
        if (Working())
        {
            Pass();
        }
        CBoard::SleepMs(kPeriodMs);
    }
}

// ------------------------------------------------------------------ 4G re-dial

NetworkCheck* NetworkCheck::GetInstance()
{
    return Instance(m_instance, m_mutex);
}

bool NetworkCheck::hasTTYUsb1()
{
    // Used after a power cycle to tell when the modem has come back.
    return access(CBoard::Path(kCat1Port).c_str(), F_OK) == 0;
}

void NetworkCheck::Prepare()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    // Read once when the thread starts; later changes in the configuration are not seen by this
    // thread.
    config->Get4GSleepTime(m_sleepTime);
    config->GetHardwareVersionNew(m_hardwareVersion);
    KYV_LOG_DEBUG("sleepTime = %d", m_sleepTime);
}

void NetworkCheck::ReadModemStatus(int type)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    std::vector<const char*> commands;
    // An unknown SIM type leaves the list empty, so nothing is read.
    if (type == kCat1)
    {
        commands = {ModemCommand::kDialMode, ModemCommand::kSignal, ModemCommand::kIccidCat1, ModemCommand::kNetMode};
    }
    else if (type == kCat4)
    {
        commands = {ModemCommand::kSignal, ModemCommand::kIccidCat4, ModemCommand::kNetMode};
    }
    for (const char* command : commands)
    {
        config->Read4GInfoFromSIM(command, kCardOne);
    }
}

void NetworkCheck::DhcpOnUsb0()
{
    // Any DHCP client on usb0 is killed first, and the one-second pause gives it time to exit
    // before the new request.
    CBoard::Run(kStopDhcpUsb0);
    CBoard::SleepMs(kSecondMs);
    CBoard::Run(kDhcpUsb0);
    CBoard::SleepMs(kDhcpSettleMs);
    CParametersConfig::GetInstance()->ClearIsReset4GMode();
}

void NetworkCheck::DialCat4()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    // Only an answer of 1 leads to DHCP on wwan0 and clears the reset mode; any other answer
    // leaves the mode set.
    if (config->Read4GInfoFromSIM(ModemCommand::kDataCall, kCardOne) == kDialAnswered)
    {
        CBoard::SleepMs(kSecondMs);
        KYV_LOG_DEBUG("------>udhcpc -i wwan0 -n -q");
        config->my_system(kDhcpWwan0);
        CBoard::SleepMs(kDhcpSettleMs);
        config->ClearIsReset4GMode();
    }
}

void NetworkCheck::Pass()
{
    StatusManager* status = StatusManager::GetInstance();
    // The flag stays raised when the boot-loader flag is set, so the re-dial is retried every
    // second until that flag clears.
    if (!status->getChangeNetFlag() || InBootLoader())
    {
        return;
    }
    const int type = CParametersConfig::GetInstance()->getSIMType();
    ReadModemStatus(type);
    // m_redials only ever goes from 0 to 1, so every later re-dial takes the power-cycle branch.
    if (m_redials == 0)
    {
        // The first re-dial after start: no power cycle.
        m_redials = 1;
        KYV_LOG_DEBUG("------>udhcpc -i usb0 -n -q  no gpio3");
        if (type == kCat1)
        {
            KYV_LOG_DEBUG("------>udhcpc -i usb0 -n -q no gpio3");
            DhcpOnUsb0();
        }
        else if (type == kCat4)
        {
            DialCat4();
        }
        CBoard::SleepMs(kFirstRedialRestMs);
    }
    else
    {
        if (type == kCat1)
        {
            CBoard::SleepMs(2 * kSecondMs);
            // Drives the modem power line low for 3 s and then high, which power-cycles the modem.
            CBoard::WriteGpio(kModemPowerGpio, 0);
            CBoard::SleepMs(kPowerLowMs);
            CBoard::WriteGpio(kModemPowerGpio, 1);
            // Polls up to 40 times at 1 s for the AT port, about 40 s at most, then waits the
            // stored sleep time; a negative sleep time counts as 0.
            for (int wait = 0; wait < kPortWaits && !hasTTYUsb1(); ++wait)
            {
                CBoard::SleepMs(kSecondMs);
                KYV_LOG_DEBUG("------>hasTTYUsb1 sleep");
            }
            CBoard::SleepMs(static_cast<uint32_t>(m_sleepTime > 0 ? m_sleepTime : 0) * kSecondMs);
            KYV_LOG_DEBUG("sleepTime = %d", m_sleepTime);
            KYV_LOG_DEBUG("m_hardware_version_array_new ==0X%x", m_hardwareVersion[2]);
            KYV_LOG_DEBUG("------>udhcpc -i usb0 -n -q");
            DhcpOnUsb0();
        }
        else if (type == kCat4)
        {
            DialCat4();
        }
        // The rest blocks this thread, so a flag raised during it is cleared below without a
        // re-dial of its own.
        CBoard::SleepMs(kRedialRestMs);
    }
    // Cleared even when nothing could be done: the next re-dial waits for
    // the heartbeat to find the link lost again.
    status->setChangeNetFlag(false);
}

void NetworkCheck::Loop()
{
    // Runs once on the worker's own thread before the first pass.
    Prepare();
    while (Running())
    {
        if (Working())
        {
            Pass();
        }
        CBoard::SleepMs(kPeriodMs);
    }
}
