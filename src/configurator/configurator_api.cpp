// The configurator service object and its start-up: Init, StartConfigurator,
// the init thread (outer port, server connections and their keys, worker
// threads, module threads), the stop operations and the small services.
#include "configurator/configurator_api.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <chrono>
#include <cstring>

// Set once by GetInstance under m_mutex and read without the lock afterwards; it is never reset
// here, so the service lives for the rest of the process.
std::atomic<CConfiguratorApi*> CConfiguratorApi::m_instance{nullptr};
CMutex CConfiguratorApi::m_mutex;
// 15 s of slot time-out as milliseconds (15 × 1000 = 15000); SetKeyReplyTimeoutMs overwrites it.
std::atomic<int> CConfiguratorApi::s_keyReplyTimeoutMs{static_cast<int>(kSlotTimeoutSeconds) * 1000};

namespace {

using ConfiguratorConsole::kError;
using ConfiguratorConsole::kInfo;
using ConfiguratorConsole::kInof;

// Outer ports: the hardware defaults, and a configured port that stands for
// "take the hardware default" (0 too: no port configured).
constexpr uint32_t kPortDefault = 27000;
constexpr uint32_t kPortVelkV2 = 8081;
constexpr uint32_t kPortFamily9 = 28000;
// Never returned by HardwareDefaultPort; it only marks a configured port that falls back to the
// hardware default.
constexpr uint32_t kPortWatchdog = 10001;
// The one family-9 byte that keeps the general default instead of 28000.
constexpr unsigned char kFamily9Exception = 0x99;
constexpr unsigned int kClassicInnerTimeoutSeconds = 1;
constexpr unsigned int kClassicOuterTimeoutSeconds = 10;

// Chooses by the upper nibble of the second hardware byte: 0x63 gives 8081, 0x92 gives 28000, and
// both 0x99 and 0x41 give 27000.
uint32_t HardwareDefaultPort(unsigned char hardwareByte)
{
    if ((hardwareByte & 0xF0) == 0x60)
    {
        return kPortVelkV2;
    }
    if ((hardwareByte & 0xF0) == 0x90 && hardwareByte != kFamily9Exception)
    {
        return kPortFamily9;
    }
    return kPortDefault;
}

// Starts one thread and prints the init thread's own line when that failed.
void StartOrSay(int result, const char* name)
{
    // Only a negative result is reported; the name is glued after "StartThread", so "Timer" prints
    // "StartThreadTimer failed!".
    if (result < 0)
    {
        CConsoleOut::Printf("%sStartThread%s failed! ret = %d\n", kError, name, result);
    }
}

} // namespace

// The unlocked test skips the mutex once the object exists; the second test under the lock stops
// two first callers from each creating one.
CConfiguratorApi* CConfiguratorApi::GetInstance()
{
    if (m_instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance == nullptr)
        {
            m_instance = new CConfiguratorApi();
        }
    }
    return m_instance;
}

// The reader is given the object m_socket_through points to, so it is built in the body, after the
// initialiser list has set that pointer.
CConfiguratorApi::CConfiguratorApi()
    : m_config_protocol(new CConfigProtocol()), m_socket_through(new CSocketTcp()), m_aes(new CAES())
{
    m_reader.reset(new CFramedReader(*m_socket_through));
}

CConfiguratorApi::~CConfiguratorApi()
{
    // Clears the run flags and joins every thread before the members go, so no thread outlives the
    // sockets it uses.
    DestroyConfigurator();
}

int CConfiguratorApi::Init()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    config->Init();
    // Narrowed to int8_t; the protocol object then gets the same value as unsigned char.
    m_heartbeat_seconds = static_cast<int8_t>(config->GetSystemHeartBeat());
    CConsoleOut::Printf("%sIn Api Init, Get Heartbeat Success, heartbeat = %d\n", kInof,
                        static_cast<int>(m_heartbeat_seconds.load()));
    unsigned char mac[6] = {};
    unsigned char ip[4] = {};
    config->GetDeviceMac(mac);
    config->GetLanIp(ip);
    m_config_protocol->Init(mac, ip, static_cast<unsigned char>(m_heartbeat_seconds.load()));
    // The result of an upgrade started before the restart; a failed store
    // write of its next step fails the start-up.
    return ProcessSystemFlags();
}

int CConfiguratorApi::StartConfigurator()
{
    // Only creates the init thread; the connections and the other threads are set up by ThreadInit
    // on that thread.
    return StartThreadInit();
}

void CConfiguratorApi::ChooseOuterPort()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    // Reads m_hardware_version, so this needs the version bytes ThreadInit loads first.
    uint32_t port = HardwareDefaultPort(m_hardware_version[1]);
    const uint32_t configured = config->GetServerPortOuter();
    // 0 (none configured) and the four known ports take the hardware default.
    if (configured != 0 && configured != kPortDefault && configured != kPortVelkV2 && configured != kPortFamily9 &&
        configured != kPortWatchdog)
    {
        port = configured;
        CConsoleOut::Printf("%sm_port is not 8081 27000 28000 10001, change to : %u\n", kInfo, port);
    }
    m_port = port;
    unsigned char bytes[2];
    // Only the low 16 bits are stored, then confirmed so the setting takes effect.
    CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(port), bytes);
    config->SetKyvLoraSendPortOuter(bytes);
    config->ConfirmKyvLoraSendPortOuter();
}

int CConfiguratorApi::ThreadInit()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    // Raised before any thread starts so the search thread's first pass sees 1; both connection
    // paths rely on it.
    SetRunFlag(m_tid_flag_search, 1);
    const unsigned version = CConfigProtocol::SendProtocolVersion();
    // Old senders read the short version fields; newer ones read the long fields and copy their
    // first 2 and 4 bytes into the short arrays, so the port choice and other readers use one
    // place for either form.
    if (version < CConfigProtocol::kNewFormVersion)
    {
        config->GetHardwareVersion(m_hardware_version);
        config->GetSoftWareVersion(m_software_version);
    }
    else
    {
        config->GetHardwareVersionNew(m_hardware_version_new);
        config->GetSoftWareVersionNew(m_software_version_new);
        std::memcpy(m_hardware_version, m_hardware_version_new, sizeof(m_hardware_version));
        std::memcpy(m_software_version, m_software_version_new, sizeof(m_software_version));
    }
    ChooseOuterPort();
    CConsoleOut::Printf("%sOuter server InitIP:%s,Port:%u\n", kInof, Logger::Escape(config->GetServerIPOuter()).c_str(),
                                config->GetServerPortOuter());
    CConsoleOut::Printf("%sInner server InitIP:%s,Port:%u\n", kInof, Logger::Escape(config->GetServerIPInner()).c_str(),
                                config->GetServerPortInner());
    CConsoleOut::Printf("%sDatas server InitIP:%s,Port:%d\n", kInof,
                                Logger::Escape(config->GetSendIPPublicZibSniffer()).c_str(), config->GetSendPortPublicZibSniffer());
    // Versions below the framed form use the classic sockets only and never start the radio API;
    // both paths return 0 whatever their threads did.
    if (version < CConfigProtocol::kFramedFormVersion)
    {
        StartClassicConnections();
        return 0;
    }
    StartFramedConnections();
    // Started after all framed threads; its result is only printed.
    const int started = CKyvLoraApi::GetInstance()->StartKyvLora();
    CConsoleOut::Line(started == 0 ? "************************* Start KyvLora Success ***********************"
                                   : "************************* Start KyvLora Failed  ***********************");
    return 0;
}

void CConfiguratorApi::StartClassicConnections()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    const std::string inner = config->GetServerIPInner();
    const uint32_t innerPort = config->GetServerPortInner();
    m_socket_heart_inner.InitIp(inner.c_str(), innerPort, kClassicInnerTimeoutSeconds);
    // The heartbeat socket's result is dropped; m_open_result keeps the asynchronous socket's, and
    // the outer open below overwrites it, so the outer result is what remains.
    m_open_result = m_socket_asynch_inner.InitIp(inner.c_str(), innerPort, kClassicInnerTimeoutSeconds);
    if (m_open_result != 0)
    {
        CConsoleOut::Printf("%sInner server InitIP failed! ret=%d\n", kInof, m_open_result.load());
    }
    else
    {
        CConsoleOut::Printf("%sInner server InitIP success!\n", kInof);
    }
    // The classic form reaches the outer server by its host setting, not
    // by the configured outer address.
    const std::string host = config->GetClassicOuterHost();
    const uint32_t outerPort = config->GetServerPortOuter();
    CConsoleOut::Printf("%sOuter server host: %s, Port: %u\n", kInfo, Logger::Escape(host).c_str(), outerPort);
    m_socket_heart_outer.InitHost(host.c_str(), outerPort, kClassicOuterTimeoutSeconds);
    m_open_result = m_socket_asynch_outer.InitHost(host.c_str(), outerPort, kClassicOuterTimeoutSeconds);
    CConsoleOut::Printf("%sInitHost return: %d\n", kInfo, m_open_result.load());
    // The search flag was set in ThreadInit; the timer's flag is set just before its thread so the
    // loop does not end at once.
    StartOrSay(StartThreadSearch(), "Search");
    SetRunFlag(m_tid_flag_timer, 1);
    StartOrSay(StartThreadTimer(), "Timer");
    StartOrSay(StartThreadHandle(), "Handle");
}

void CConfiguratorApi::StartFramedConnections()
{
    // Every slot follows the same rule: a failed open closes that slot again, a good one asks at
    // once for its AES key, whose result is not checked here.
    if (OpenSlot(CSocketTcp::kOuterKey) != 0)
    {
        CConsoleOut::Printf("%sOpen Heart Outer socket failed!\n", kInof);
        m_socket_through->CloseNew(CSocketTcp::kOuterKey);
    }
    else
    {
        RequestAESKey(CSocketTcp::kOuterKey);
    }
    // The inner slot is opened only when this returns non-zero; otherwise it stays closed for the
    // whole run.
    if (CParametersConfig::GetInstance()->CheckIsUsing4GNet() != 0)
    {
        if (OpenSlot(CSocketTcp::kInnerKey) != 0)
        {
            CConsoleOut::Printf("%sOpen Heart Inner socket failed!\n", kInof);
            m_socket_through->CloseNew(CSocketTcp::kInnerKey);
        }
        else
        {
            RequestAESKey(CSocketTcp::kInnerKey);
        }
    }
    else
    {
        CConsoleOut::Printf("%sDo not need Open Heart Inner In 4G Net Mode!!!\n", kInof);
    }
    if (OpenSlot(CSocketTcp::kDataKey) != 0)
    {
        CConsoleOut::Printf("%sOpen receive datas socket failed!\n", kInof);
        m_socket_through->CloseNew(CSocketTcp::kDataKey);
    }
    else
    {
        RequestAESKey(CSocketTcp::kDataKey);
    }
    // Each run flag is set before its thread starts, because the wait helpers treat any value
    // other than 1 as a stop.
    SetRunFlag(m_tid_flag_receive, 1);
    StartOrSay(StartThreadReceiveDatas(), " Receive Datas");
    SetRunFlag(m_tid_flag_timer, 1);
    StartOrSay(StartThreadTimer(), "Timer");
    StartOrSay(StartThreadTimerInnerHeart(), "TimerInnerHeart");
    StartOrSay(StartThreadTimerDataHeart(), "TimerDataHeart");
    StartOrSay(StartThreadSearch(), "Search");
    StartOrSay(StartThreadHandle(), "Handle");
    StartOrSay(StartThreadHandleOuter(), "HandleOuter");
    StartOrSay(StartThreadHandleInner(), "HandleInner");
    SetRunFlag(m_tid_flag_check, 1);
    StartOrSay(StartThreadCheckAndConfig(), "CheckAndConfig");
}

int CConfiguratorApi::DestroyConfigurator()
{
    // Read once at entry; it only decides whether the receive thread's end line is printed.
    const unsigned version = CConfigProtocol::SendProtocolVersion();
    // The flags are cleared before the joins; SetRunFlag also wakes the pauses and blocking waits,
    // so a join does not wait out a sleep.
    SetRunFlag(m_tid_flag_timer, 0);
    SetRunFlag(m_tid_flag_search, 0);
    JoinThreadTimer();
    CConsoleOut::Printf("%sThread timer end!\n", kInfo);
    JoinThreadHandle();
    CConsoleOut::Printf("%sThread handle end!\n", kInfo);
    JoinThreadSearch();
    CConsoleOut::Printf("%sThread Search end!\n", kInfo);
    // The framed threads are joined whatever the version says now: a thread
    // that runs is never left behind.
    SetRunFlag(m_tid_flag_receive, 0);
    JoinThreadReceiveDatas();
    if (version >= CConfigProtocol::kFramedFormVersion)
    {
        CConsoleOut::Printf("%sThread Receive Datas end!\n", kInfo);
    }
    SetRunFlag(m_tid_flag_check, 0);
    JoinThreadCheckAndConfig();
    JoinThreadTimerInnerHeart();
    JoinThreadTimerDataHeart();
    JoinThreadHandleOuter();
    JoinThreadHandleInner();
    // The init thread is joined last, after the threads it may have started.
    JoinThreadInit();
    return 0;
}

int CConfiguratorApi::DestroyThreadTimer()
{
    // Stops only the timer thread; the others keep running.
    SetRunFlag(m_tid_flag_timer, 0);
    JoinThreadTimer();
    return 0;
}

int CConfiguratorApi::ClearParameters()
{
    // Both go back to 0, the state at start.
    m_radio_closed = 0;
    HeartFailedCnt = 0;
    return 0;
}

int CConfiguratorApi::SetHeartAliveFlag(unsigned char slot, bool value)
{
    // Slot 1 is outer, 2 inner, 3 data: slot 2 writes m_inner_heart_alive; any other slot changes
    // nothing and still returns 0.
    std::atomic<uint8_t>* const flags[] = {&m_outer_heart_alive, &m_inner_heart_alive, &m_data_heart_alive};
    if (slot >= 1 && slot <= 3)
    {
        *flags[slot - 1] = value ? 1 : 0;
    }
    return 0;
}

int CConfiguratorApi::SetRunMessageAliveFlag(unsigned char slot, bool value)
{
    // Slot 1 is outer, 2 inner; other slots are ignored.
    std::atomic<uint8_t>* const flags[] = {&m_outer_run_message_alive, &m_inner_run_message_alive};
    if (slot >= 1 && slot <= 2)
    {
        *flags[slot - 1] = value ? 1 : 0;
    }
    return 0;
}

int CConfiguratorApi::SystemHeartChange(unsigned char seconds)
{
    // The exchange swaps in the new value and returns the old one in a single atomic step, so a
    // racing writer is not lost between a read and a write.
    const int8_t before = m_heartbeat_seconds.exchange(static_cast<int8_t>(seconds));
    CConsoleOut::Printf("<DEBUG>\t<Configurator>\tIn ConfiguratorApi,heartbeat changed, before = %c, after = %c\n", before,
                        static_cast<char>(seconds));
    return 0;
}

void CConfiguratorApi::SetRunFlag(std::atomic<uint8_t>& flag, uint8_t value)
{
    {
        // Written under the pause mutex so a Pause that has just tested its flag cannot miss the
        // notify that follows.
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        flag = value;
    }
    m_pauseChanged.notify_all();
    // The threads that block until work comes look at their flags again.
    CAsynchronousSendQueue::GetInstance()->Wake();
    CFramedReader::Wake();
    m_search_wake.Signal();
}

void CConfiguratorApi::Pause(const std::atomic<uint8_t>& flag, int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    // The predicate is tested before waiting, so a flag already at 0 returns at once; unlike
    // Stopped, only 0 ends the pause early.
    m_pauseChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [&flag] { return flag == 0; });
}
