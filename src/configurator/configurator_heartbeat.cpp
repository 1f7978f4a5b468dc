// Heartbeat timers and senders: the outer timer in every form (classic and
// new heartbeats over one-shot connections below 21, with the housekeeping
// below 20), and from 21 the framed heartbeats of slots 1, 2 and 3, each
// sender repairing its slot (reopen and re-key) when the server went quiet or
// a send failed.
#include "configurator/configurator_api.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "configurator/system_time.h"
#include "net/net_business/network_workers.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <algorithm>
#include <chrono>
#include <cstring>

// Milliseconds per period unit. The default of 1000 makes m_heartbeat_seconds real seconds, and
// half a unit is the shortest sleep.
std::atomic<int> CConfiguratorApi::s_heartUnitMs{1000};

namespace {

using ConfiguratorConsole::kDebug;
using ConfiguratorConsole::kError;
using ConfiguratorConsole::kInfo;

// Each cycle builds its heartbeat frame in a zeroed buffer of this size.
constexpr int kHeartBuffer = 256;
// Pause that SendFramedHeart takes between closing and reopening a slot after a failed send.
constexpr uint32_t kResendPauseMs = 1000;
constexpr unsigned int kClassicOuterTimeoutSeconds = 10;
constexpr unsigned int kClassicInnerTimeoutSeconds = 1;
// Feed lines of the master and the slave module.
constexpr int kMasterFeedLine = 5;
constexpr int kSlaveFeedLine = 1;
// The classic timer refreshes the LAN address every 31st cycle.
constexpr unsigned kLanRefreshCycles = 30;
// Run when FRP is running and the network flag is not 1.
const std::vector<std::string> kStopFrp = {"killall", "frpc"};
// Below this version the outer timer also runs ClassicHousekeeping.
constexpr unsigned kHousekeepingBelowVersion = 20;

// A monotonic clock keeps the measured cycle time free of wall-clock steps.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// What differs between the three framed senders.
struct CConfiguratorApi::SHeartSlot
{
    char slot;
    std::atomic<uint8_t> CConfiguratorApi::*alive;
    std::atomic<uint8_t> CConfiguratorApi::*sent;
    const char* server; // "Outer server", "Inner server", "datas server"
    const char* send;   // "Outer send", "Inner send", "Data send"
    // The outer and inner rows clear the alive flag after a failed first send too; the data row
    // clears it only after a success.
    bool clearAliveOnFailure;
    // The inner row pauses before closing the slot; the others close first and then pause.
    bool sleepBeforeClose;
    char heartSelector; // SetOuterOrInnerHeart on success, 0: none
    // ORed into HeartBeatSendStatus after every attempt, whether it failed or not.
    uint8_t statusBit;
};

namespace {

// Selector 1 for outer and 2 for inner go to SetOuterOrInnerHeart on success. The data row has
// selector 0, so it never sets one.
const CConfiguratorApi::SHeartSlot kOuterHeart = {CSocketTcp::kOuterKey, &CConfiguratorApi::m_outer_heart_alive,
                                &CConfiguratorApi::m_outer_heart_sent, "Outer server", "Outer send", true, false, 1,
                                CConfiguratorApi::kOuterHeartHasSend};
const CConfiguratorApi::SHeartSlot kInnerHeart = {CSocketTcp::kInnerKey, &CConfiguratorApi::m_inner_heart_alive,
                                &CConfiguratorApi::m_inner_heart_sent, "Inner server", "Inner send", true, true, 2,
                                CConfiguratorApi::kInnerHeartHasSend};
const CConfiguratorApi::SHeartSlot kDataHeart = {CSocketTcp::kDataKey, &CConfiguratorApi::m_data_heart_alive,
                               &CConfiguratorApi::m_data_heart_sent, "datas server", "Data send", false, false, 0,
                               CConfiguratorApi::kDataHeartHasSend};

} // namespace

// With a 1000 ms unit the shortest sleep is 500 ms. For an 11000 ms period, an elapsed time of 300
// leaves 10700; 10800 leaves 200, which becomes 500; -2000 leaves 13000, which is capped to 11000.
int64_t CConfiguratorApi::HeartSleepMs(int64_t periodMs, int64_t elapsedMs)
{
    // A rest of half a second or less, or a period that short, waits half a
    // second; a rest never waits longer than the period (a clock step or a
    // long period must neither stall nor hurry the heartbeat).
    const int64_t shortest = s_heartUnitMs / 2;
    const int64_t rest = periodMs - elapsedMs;
    if (rest <= shortest || periodMs <= shortest)
    {
        return shortest;
    }
    return std::min(rest, periodMs);
}

// Both feed lines are raised once before the loop. Each cycle stamps the tick, runs and times the
// work, and sleeps the rest of the period. The period is (heartbeat seconds + offset) × unit, so
// 30 s with an offset of +1 gives 31000 ms. Pause watches the timer flag, so a stop cuts the sleep
// short.
void CConfiguratorApi::RunHeartTimer(std::atomic<uint64_t>& stamp, int periodOffset, const char* name,
                                     const char* stampName, const std::function<void()>& cycle)
{
    CBoard::WriteGpio(kMasterFeedLine, 1);
    CBoard::WriteGpio(kSlaveFeedLine, 1);
    while (m_tid_flag_timer != 0)
    {
        stamp = GetTickCount_ms();
        const int64_t start = SteadyMs();
        cycle();
        const int64_t elapsed = SteadyMs() - start;
        const int64_t period = (static_cast<int64_t>(m_heartbeat_seconds.load()) + periodOffset) * s_heartUnitMs;
        const int64_t sleepMs = HeartSleepMs(period, elapsed);
        CConsoleOut::Printf("%sHeart beat time %s, diff_millisecond=%lld,sleep_microsecond=%lld, %s = %llu\n", kDebug,
                            name, static_cast<long long>(elapsed), static_cast<long long>(sleepMs * 1000), stampName,
                            static_cast<unsigned long long>(stamp.load()));
        Pause(m_tid_flag_timer, static_cast<int>(sleepMs));
    }
}

// The protocol version picks the frame builder and the sender. lanCycles and feedPhase are
// captured by reference, so their values carry over from cycle to cycle.
int CConfiguratorApi::ThreadTimer()
{
    const unsigned version = CConfigProtocol::SendProtocolVersion();
    unsigned lanCycles = 0;
    int feedPhase = 0;
    RunHeartTimer(OuterTickTime, 1, "Outer Heart", "OuterTickTime", [&] {
        char frame[kHeartBuffer] = {};
        int length = 0;
        if (version >= CConfigProtocol::kFramedFormVersion)
        {
            m_config_protocol->GetHeartThrough(frame, length);
        }
        else if (version >= CConfigProtocol::kNewFormVersion)
        {
            m_config_protocol->GetHeartNew(frame, length);
        }
        else
        {
            m_config_protocol->GetHeart(frame, length);
        }
        // An empty frame skips the send, but housekeeping still runs.
        if (length > 0)
        {
            if (version < CConfigProtocol::kFramedFormVersion)
            {
                SendHeartBeforeAP14(frame, length);
            }
            else
            {
                SendHeartThrough(frame, length);
            }
        }
        // Version 20 only sends; below it the timer keeps the house as the
        // check-and-config thread does from 21.
        if (version < kHousekeepingBelowVersion && m_bootloader_on_flag != 1)
        {
            ClassicHousekeeping(lanCycles, feedPhase);
        }
    });
    return 0;
}

// lanCycles exceeds 30 on the 31st call, which refreshes the LAN address and resets the count.
// feedPhase drives the master feed line low in one cycle and high in the next.
void CConfiguratorApi::ClassicHousekeeping(unsigned& lanCycles, int& feedPhase)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    if (++lanCycles > kLanRefreshCycles)
    {
        lanCycles = 0;
        config->InitIP();
        unsigned char lan[4] = {};
        config->GetLanIp(lan);
        m_config_protocol->InitIP(lan);
    }
    // The master's feed line blinks: 0 in one cycle, 1 in the next.
    if (feedPhase == 0)
    {
        CBoard::WriteGpio(kMasterFeedLine, 0);
    }
    // Phase 0 writes 0 and becomes 1; on the next call phase 1 becomes 2, writes 1 and wraps to 0.
    if (++feedPhase >= 2)
    {
        CBoard::WriteGpio(kMasterFeedLine, 1);
        feedPhase = 0;
    }
    m_config_protocol->GetKYVStatus();
    CConsoleOut::Printf("%sIn Heart beat GetKYVStatus(m_config_protocol->GetKYVStatus)! \n", kDebug);
    Config2640Willess();
}

// The +1 offset gives the inner heartbeat the same period as the outer one.
int CConfiguratorApi::ThreadTimerInnerHeart()
{
    RunHeartTimer(InnerHeartSendTimeStamp_ms, 1, "Inner Heart", "InnerHeartSendTimeStamp_ms", [this] {
        char frame[kHeartBuffer] = {};
        int length = 0;
        m_config_protocol->GetHeartThrough(frame, length);
        if (length > 0)
        {
            SendHeartThroughInnerHeart(frame, length);
        }
    });
    return 0;
}

int CConfiguratorApi::ThreadTimerDataHeart()
{
    // The -1 offset makes the data heartbeat one unit shorter: 30 s gives 29000 ms.
    RunHeartTimer(DatasHeartSendTimeStamp_ms, -1, "Data Heart", "DatasHeartSendTimeStamp_ms", [this] {
        char frame[kHeartBuffer] = {};
        int length = 0;
        m_config_protocol->GetHeartThrough(frame, length);
        if (length > 0)
        {
            SendHeartThroughDataHeart(frame, length);
        }
    });
    return 0;
}

// An empty sealed result counts as a failure without any send. Success needs SendDatasNew to
// return 0.
bool CConfiguratorApi::SendSealed(char slot, const std::vector<unsigned char>& plain)
{
    const std::vector<unsigned char> sealed = SealReply(slot, plain);
    return !sealed.empty() && m_socket_through->SendDatasNew(slot, reinterpret_cast<const char*>(sealed.data()),
                                                             static_cast<int>(sealed.size())) == 0;
}

// Close, open, then re-key. The key request needs the new connection.
void CConfiguratorApi::ReopenSlot(char slot)
{
    m_socket_through->CloseNew(slot);
    OpenSlot(slot);
    RequestAESKey(slot);
}

// Repairs the slot before sending if it was not marked alive, then sends once. A failure triggers
// close, pause, open, re-key and one resend. The result is -1 only when both sends fail.
int CConfiguratorApi::SendFramedHeart(const SHeartSlot& row, const char* frame, int len)
{
    std::atomic<uint8_t>& alive = this->*row.alive;
    std::atomic<uint8_t>& sent = this->*row.sent;
    CParametersConfig* config = CParametersConfig::GetInstance();
    // A download owns its slot: the heartbeat stays off it and counts as sent.
    if (m_download_flag == 1 && m_download_socket_key == static_cast<uint8_t>(row.slot))
    {
        sent = 1;
        HeartBeatSendStatus |= row.statusBit;
        return 0;
    }
    // The connection id goes in when the frame is sealed (it changes with
    // every key), so a resend after re-keying carries the new one.
    const std::vector<unsigned char> plain(frame, frame + len);
    const std::string hex = CDataConvertUtil::BytesToHexString(frame, len);
    // The alive flag is cleared after each send (and after a failed one for the outer and inner
    // rows). So unless a reply marks it 1 before the next cycle, that cycle reopens and re-keys
    // first.
    if (alive != 1 && m_download_flag != 1)
    {
        CConsoleOut::Printf("%sThrough %s failed Do not alive !\n", kError, row.server);
        ReopenSlot(row.slot);
    }
    const bool first = SendSealed(row.slot, plain);
    if (first || row.clearAliveOnFailure)
    {
        alive = 0;
    }
    int result = 0;
    if (first)
    {
        sent = 1;
        if (row.heartSelector != 0)
        {
            config->SetOuterOrInnerHeart(row.heartSelector);
        }
        CConsoleOut::Printf("%sThrough %s send heart beat datas: %s\tlenght: %d\n", kInfo, row.server, hex.c_str(), len);
    }
    else
    {
        sent = 0;
        CConsoleOut::Printf("%sThrough %s failed send heart beat datas: %s\tlenght: %d\n", kError, row.server, hex.c_str(),
                            len);
        // The only difference between the branches is the order of pause and close.
        if (row.sleepBeforeClose)
        {
            CBoard::SleepMs(kResendPauseMs);
            m_socket_through->CloseNew(row.slot);
        }
        else
        {
            m_socket_through->CloseNew(row.slot);
            CBoard::SleepMs(kResendPauseMs);
        }
        OpenSlot(row.slot);
        RequestAESKey(row.slot);
        if (SendSealed(row.slot, plain))
        {
            sent = 1;
            if (row.heartSelector != 0)
            {
                config->SetOuterOrInnerHeart(row.heartSelector);
            }
            CConsoleOut::Printf("%sThrough %s failed, but Reinit Success, server send heart beat datas: "
                                "%s\tlenght: %d\n",
                                kInfo, row.send, hex.c_str(), len);
        }
        else
        {
            result = -1;
            CConsoleOut::Printf("%sThrough %s failed and Reinit Failed, server failed send heart beat datas: "
                                "%s\tlenght: %d\n",
                                kError, row.send, hex.c_str(), len);
        }
    }
    // Set even when both sends failed; it records an attempt, not a success.
    HeartBeatSendStatus |= row.statusBit;
    return result;
}

int CConfiguratorApi::SendHeartThrough(char* frame, int len)
{
    const int result = SendFramedHeart(kOuterHeart, frame, len);
    // FRP state is checked after every outer heartbeat, whatever the send result.
    FrpRule();
    return result;
}

int CConfiguratorApi::SendHeartThroughInnerHeart(char* frame, int len)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    // In 4G mode the function returns -1 without sending. During a download, sent stays 1 and
    // selector 2 is set, so the inner side does not count as lost.
    if (config->GetUsingNetMode() != 0)
    {
        // On 4G the inner server cannot be reached; each cycle looks whether
        // Ethernet is back.
        if (m_download_flag == 1)
        {
            m_inner_heart_sent = 1;
            m_inner_heart_alive = 0;
            config->SetOuterOrInnerHeart(2);
        }
        else
        {
            m_inner_heart_sent = 0;
            CConsoleOut::Printf("%sIn 4G Net Mode, do not need Through Inner server send heart beat datas\n", kInfo);
            config->CheckIsUsingEtherNet();
        }
        HeartBeatSendStatus |= kInnerHeartHasSend;
        return -1;
    }
    return SendFramedHeart(kInnerHeart, frame, len);
}

int CConfiguratorApi::SendHeartThroughDataHeart(char* frame, int len)
{
    return SendFramedHeart(kDataHeart, frame, len);
}

// Does nothing unless FRP is enabled. A network flag of 0 with FRP running stops it; a nonzero
// flag with FRP not running starts the run script.
void CConfiguratorApi::FrpRule()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    if (config->getFrpOpen() != 1)
    {
        return;
    }
    const int network = config->GetFrpNetworkFlag();
    const int running = config->GetFrpOpenFlag();
    if (network != 0 && running == 0)
    {
        CBoard::Run({CBoard::Path(FrpCenter::kRunScript)});
        CConsoleOut::Printf("<INFO>\t<Kyv Lora>\tGet Frp EtherNet or 4G Flag Successd : %d\n", network);
        CConsoleOut::Line("<INFO>\t<Kyv Lora>\tNetwork Connected, Start Fast Reverse Proxy(FRP)!!!");
    }
    else if (network != 1 && running == 1)
    {
        CBoard::Run(kStopFrp);
        CConsoleOut::Printf("Get Frp Network failured : %d\n", network);
        CConsoleOut::Line("<INFO>\t<Kyv Lora>\tNetwork Lost, Close Fast Reverse Proxy(FRP)!!!");
    }
    else
    {
        CConsoleOut::Printf("<INFO>\t<Kyv Lora>\tFrp Thread Exist, Get Frp Network Flag : %d\n", network);
    }
}

// Sends on the outer socket and then the inner one, each on its own. A failure re-points that
// socket for the next cycle without resending. The return value reflects only the inner send.
int CConfiguratorApi::SendHeartBeforeAP14(char* frame, int len)
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    const std::string hex = CDataConvertUtil::BytesToHexString(frame, len);
    if (SendTo(frame, len) == 0)
    {
        m_outer_heart_sent = 1;
        config->SetOuterOrInnerHeart(1);
        CConsoleOut::Printf("%sOuter sever Set Outer Or Inner Heart: 1\n", kInfo);
        CConsoleOut::Printf("%sOuter server send heart beat datas: %s\tlenght: %d\n", kInfo, hex.c_str(), len);
    }
    else
    {
        m_outer_heart_sent = 0;
        CConsoleOut::Printf("%sOuter server failed send heart beat datas: %s\tlenght: %d\n", kError, hex.c_str(), len);
        m_socket_heart_outer.InitHost(config->GetClassicOuterHost().c_str(), config->GetServerPortOuter(),
                                      kClassicOuterTimeoutSeconds);
    }
    if (SendToInner(frame, len) == 0)
    {
        m_inner_heart_sent = 1;
        config->SetOuterOrInnerHeart(2);
        CConsoleOut::Printf("%sInner sever Set Outer Or Inner Heart: 2\n", kInfo);
        CConsoleOut::Printf("%sInner server send heart beat datas: %s\tlenght: %d\n", kInfo, hex.c_str(), len);
        return 0;
    }
    m_inner_heart_sent = 0;
    CConsoleOut::Printf("%sInner server failed send heart beat datas: %s\tlenght: %d\n", kError, hex.c_str(), len);
    m_socket_heart_inner.InitIp(config->GetServerIPInner().c_str(), config->GetServerPortInner(),
                                kClassicInnerTimeoutSeconds);
    return -1;
}
