// The uplink timer thread of the module API: the pass that drains the
// record buffer, batches the records by server and kind, packs and sends them.
#include "kyv_lora/kyv_lora_api/uplink_timer.h"

#include "configurator/configurator_api.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/datas_buffer.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "util/board.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/socket_tcp.h"
#include "util/socket_udp.h"
#include "util/sync_timer.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Address that marks a server as switched off: Pass compares both send addresses with it, and a
// server set to it is neither filled nor sent to.
const char* const kOff = "127.0.0.1";
// Pass counters stop here instead of wrapping, so a counter waiting on a long interval never falls
// back to zero.
constexpr unsigned kPassCounterMax = 65535;
constexpr unsigned int kTcpTimeoutSeconds = 10;
constexpr unsigned int kKeyedTimeoutSeconds = 15;
constexpr uint32_t kKeyedReopenPauseMs = 1000;
// Target length of one pass in microseconds; Pass returns what is left of it, clamped between the
// two bounds below.
constexpr int64_t kPassUs = 1000000;
constexpr int64_t kShortestSleepUs = 10000;
constexpr int64_t kLongestSleepUs = 5000000;

enum EWorkMode
{
    kTags = 1,
    kSecondFamily = 2,
    kGate = 3,
    kWearables = 4,
};

// Below these send-protocol versions: the classic tag forms, the scan-data
// tag cycle, the public tag socket (the keyed link from 21 on).
constexpr unsigned kNewForms = 19;
constexpr unsigned kScanTagCycleBelow = 20;
constexpr unsigned kKeyedFrom = 21;

// Records per package slice for each list; the tag batches depend on the protocol version and the
// gate batch on the scan mode.
constexpr size_t kQelPublicBatch = 10;
constexpr size_t kQelScanBatch = 40;
constexpr size_t kTriggerBatch = 20;
constexpr size_t kMw4PublicBatch = 1;
constexpr size_t kMw4ScanBatch = 10;

template <typename T>
void Append(std::vector<T>& to, const std::vector<T>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// Once the list holds more than kListLimit records, the warning is logged and the whole list is
// cleared, not just its excess.
template <typename T>
void Overflow(std::vector<T>& list, const std::string& warning)
{
    if (list.size() > CUplinkTimer::kListLimit)
    {
        CConsoleOut::Line(warning);
        list.clear();
    }
}

bool IsAddress(const std::string& text)
{
    return CDatasCheck::IsIPAddress(text) == 0;
}

} // namespace

// Example: version 18 gives 3, 19 gives 2, 20 gives 7, 21 gives 5, and any version from 22 on
// gives 2.
size_t CUplinkTimer::PublicTagBatch(unsigned version)
{
    if (version <= 18)
    {
        return 3;
    }
    return version == 20 ? 7 : (version == 21 ? 5 : 2);
}

size_t CUplinkTimer::ScanTagBatch(unsigned version)
{
    // Versions up to 18 take 20 records per scan slice; later versions take 14.
    return version <= 18 ? 20 : 14;
}

// Scan mode 1 gives 50, mode 2 gives 25, mode 5 gives 5, and every other mode, 0 included, gives
// 10.
size_t CUplinkTimer::GateBatch(int scanMode)
{
    switch (scanMode)
    {
    case 1:
        return 50;
    case 2:
        return 25;
    case 5:
        return 5;
    default:
        return 10;
    }
}

// The send intervals and tag batch sizes are read only once, here, so a parameter change reaches
// them only through a new timer, which the next ThreadTimer call builds.
CUplinkTimer::CUplinkTimer(CKyvLoraApi& api) : m_api(api)
{
    const unsigned version = static_cast<unsigned char>(CParametersConfig::GetInstance()->GetApSendProtocolVersion());
    {
        std::lock_guard<std::mutex> lock(m_api.m_uplink_mutex);
        m_publicInterval = m_api.m_parameter_kyv_lora->m_sendFrequentPublic;
        m_scanInterval = m_api.m_parameter_kyv_lora->m_sendFrequentZibSniffer;
    }
    m_publicTagBatch = PublicTagBatch(version);
    m_scanTagBatch = ScanTagBatch(version);
}

int64_t CUplinkTimer::Pass()
{
    // The uplink lock is held for the whole pass, sends and reconnects included, so anything else
    // that takes it waits until the pass ends.
    std::lock_guard<std::mutex> lock(m_api.m_uplink_mutex);
    const CParameterKyvLora& set = *m_api.m_parameter_kyv_lora;
    const unsigned version = static_cast<unsigned char>(CParametersConfig::GetInstance()->GetApSendProtocolVersion());
    // The frame-counter map is bounded by the serial thread that owns it.
    const uint64_t start = GetCurrentTimeMillisecond();
    const bool publicOn = set.m_sendIpPublic != kOff;
    const bool scanOn = set.m_sendIpZibSniffer != kOff;
    Drain(publicOn, scanOn);
    DropOverflows();
    SendCycles(version, set.m_workMode, publicOn, scanOn);
    // After a send the counter is set to 1 and this step makes it 2. An interval of N (N ≥ 2)
    // therefore sends every N−1 passes, and intervals of 0, 1 or 2 send every pass.
    if (m_publicPasses < kPassCounterMax)
    {
        ++m_publicPasses;
    }
    if (m_scanPasses < kPassCounterMax)
    {
        ++m_scanPasses;
    }
    // The elapsed time is in milliseconds and is converted to microseconds: 30 ms leaves 1000000 −
    // 30000 = 970000 µs.
    const int64_t elapsed = static_cast<int64_t>(GetCurrentTimeMillisecond() - start);
    int64_t rest = kPassUs - 1000 * elapsed;
    // A zero public interval below version 20, or a zero scan interval, asks for the shortest
    // sleep; setting rest to 0 sends it through the clamp below.
    if ((version < kScanTagCycleBelow && set.m_sendFrequentPublic == 0) || set.m_sendFrequentZibSniffer == 0)
    {
        rest = 0;
    }
    // A rest at or below 10000 µs, including a negative rest from a pass longer than one second,
    // or a rest above 5000000 µs becomes 10000 µs.
    return rest > kShortestSleepUs && rest <= kLongestSleepUs ? rest : kShortestSleepUs;
}

// Reads every record list from the shared buffer and copies each list into the lists of every
// server that is on. Beacons, net tests and MW4 beacons go only to the public side. With both
// servers off, what was read is kept nowhere.
void CUplinkTimer::Drain(bool publicOn, bool scanOn)
{
    CDatasBuffer& buffer = *m_api.m_datas_buffer;
    std::vector<CZibInfo> zibs;
    buffer.GetZibInfos(zibs);
    std::vector<CQelInfo> qels;
    buffer.GetQelInfos(qels);
    std::vector<CIbeaconInfo> beacons;
    buffer.GetIbeaconInfos(beacons);
    std::vector<CTriggerLf> triggers;
    buffer.GetTriggerLfs(triggers);
    std::vector<CNetTestInfo> netTests;
    buffer.GetNetTestInfos(netTests);
    std::vector<CMW4BeaconInfo> mw4Beacons;
    buffer.GetMW4BeaconInfos(mw4Beacons);
    std::vector<CMW4Info> mw4s;
    buffer.GetMW4Infos(mw4s);
    if (publicOn)
    {
        Append(m_zibPublic, zibs);
        Append(m_qelPublic, qels);
        Append(m_gateBeacons, beacons);
        Append(m_netTests, netTests);
        Append(m_mw4Beacons, mw4Beacons);
        Append(m_mw4Public, mw4s);
    }
    if (scanOn)
    {
        Append(m_zibScan, zibs);
        Append(m_qelScan, qels);
        Append(m_mw4Scan, mw4s);
        // Triggers go only to the scan-data server: kept only while it is on.
        Append(m_triggers, triggers);
    }
}

// Runs before sending, so no slice is ever cut from a list longer than kListLimit.
void CUplinkTimer::DropOverflows()
{
    Overflow(m_mw4Beacons, "<WARN>\t<Kyv Lora>\tmw4_public_public overflow!");
    Overflow(m_mw4Public, "<WARN>\t<Kyv Lora>\tmw4_public overflow!");
    Overflow(m_mw4Scan, "<WARN>\t<Kyv Lora>\tmw4_sniffer_public overflow!");
    Overflow(m_zibPublic, "<WARN>\t<Kyv Lora>\tzib_datas_public overflow!");
    Overflow(m_zibScan, "<WARN>\t<Kyv Lora>\tzib_datas_zib_sniffer_public overflow!");
    // The size in the message is taken before Overflow runs, so it is the size from before the
    // clear.
    Overflow(m_qelPublic,
             "<WARN>\t<Kyv Lora>\tqel_datas_public overflow! qel_datas_public.size=" + std::to_string(m_qelPublic.size()));
    Overflow(m_qelScan, "<WARN>\t<Kyv Lora>\tqel_datas_zib_sniffer_public overflow!");
    // Never packaged, nothing fills them: bounded all the same.
    Overflow(m_netTests, "<WARN>\t<Kyv Lora>\tnet_test_public overflow!");
    Overflow(m_triggers, "<WARN>\t<Kyv Lora>\tvelkv2_triggers overflow!");
    Overflow(m_gateBeacons, "<WARN>\t<Kyv Lora>\tvelkv2_beacons overflow!");
}

// Splits the list into slices of batch records and packs each slice repeatedly until it is empty.
// The packager reports in out.packed how many records fit; those are erased and the rest is packed
// again. A failed or empty package abandons only the rest of that slice. Example: 23 records with
// a batch of 10 make slices of 10, 10 and 3, sent with full set to true, true and false.
template <typename Record, typename Package, typename Send>
void CUplinkTimer::Batches(const std::vector<Record>& list, size_t batch, Package package, Send send)
{
    for (size_t first = 0; first < list.size(); first += batch)
    {
        std::vector<Record> rest(list.begin() + static_cast<long>(first),
                                 list.begin() + static_cast<long>(std::min(list.size(), first + batch)));
        // full describes the slice, not the package: every package cut from a full slice is sent
        // with full set.
        const bool full = rest.size() == batch;
        while (!rest.empty())
        {
            char buffer[kPacketBuffer] = {};
            SReportBuffer out(buffer, kPacketBuffer);
            if (package(rest, out) != 0 || out.length <= 0 || out.packed == 0)
            {
                break;
            }
            send(buffer, out.length, full);
            // packed is capped at the slice size, so a packager that reports more than it was
            // given still empties the slice.
            rest.erase(rest.begin(), rest.begin() + static_cast<long>(std::min(out.packed, rest.size())));
        }
    }
}

// A list is sent and cleared only when its server is on and its pass counter has reached the
// interval. The lists that the current work mode does not send keep filling and are bounded only
// by DropOverflows.
void CUplinkTimer::SendCycles(unsigned version, int workMode, bool publicOn, bool scanOn)
{
    const bool publicDue = publicOn && static_cast<int>(m_publicPasses) >= m_publicInterval;
    const bool scanDue = scanOn && static_cast<int>(m_scanPasses) >= m_scanInterval;
    CPacketProtocolKyvLora& codec = *m_api.m_packet_protocol;
    const char* udpPublic = "<ERROR>\t<Kyv Lora>\tm_socket_udp_public->Sendto failed!";
    const char* udpScan = "<ERROR>\t<Kyv Lora>\tm_socket_udp_zib_sniffer->Sendto failed!";
    switch (workMode)
    {
    case kTags:
        // Tag mode sends scan data only below version 20; from 20 on, m_zibScan keeps filling
        // until its overflow check clears it.
        TagCycles(version, publicDue, scanDue && version < kScanTagCycleBelow);
        return;
    case kSecondFamily:
        if (publicDue)
        {
            Batches(
                m_qelPublic, kQelPublicBatch,
                [&](const std::vector<CQelInfo>& r, SReportBuffer& o) { return codec.PackageQelBeacons(r, o); },
                [&](const char* d, int n, bool) {
                    CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tSend QelBeacons Public Datas:" +
                                      CDataConvertUtil::BytesToHexString(d, n));
                    SendTo(true, d, n, udpPublic, nullptr);
                });
            // The list is cleared even when packaging stopped early, so records left in an
            // abandoned slice are dropped, not kept for the next pass.
            m_qelPublic.clear();
            m_publicPasses = 1;
        }
        if (scanDue)
        {
            Batches(
                m_qelScan, kQelScanBatch,
                [&](const std::vector<CQelInfo>& r, SReportBuffer& o) { return codec.PackageQel(r, o); },
                [&](const char* d, int n, bool) {
                    CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tSend QelInfos Public Datas:" +
                                      CDataConvertUtil::BytesToHexString(d, n));
                    SendTo(false, d, n, udpScan, nullptr);
                });
            m_qelScan.clear();
            m_scanPasses = 1;
        }
        return;
    case kGate:
        if (publicDue)
        {
            // The live scan mode sizes the batch and steers the packager.
            const int scanMode = m_api.m_parameter_kyv_lora->m_velkV2Scanmode;
            Batches(m_gateBeacons, GateBatch(scanMode),
                    [&](const std::vector<CIbeaconInfo>& r, SReportBuffer& o) {
                        return codec.PackageVelkV2Beacons(scanMode, r, o);
                    },
                    [&](const char* d, int n, bool) {
                        if (SendTo(true, d, n, udpPublic, nullptr))
                        {
                            CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tIn Udp Send VelkV2Beacons Public Datas:" +
                                              CDataConvertUtil::BytesToHexString(d, n));
                        }
                    });
            m_gateBeacons.clear();
            m_publicPasses = 1;
        }
        if (scanDue)
        {
            Batches(m_triggers, kTriggerBatch,
                    [&](const std::vector<CTriggerLf>& r, SReportBuffer& o) { return codec.PackageVelkV2Triggers(r, o); },
                    [&](const char* d, int n, bool full) {
                        // Full slices go through SendTo with both messages, so a TCP failure is
                        // logged and reconnects. A short last slice passes a null TCP message, so
                        // over TCP a failure is silent and nothing reconnects.
                        if (full)
                        {
                            SendTo(false, d, n, "<ERROR>\t<Kyv Lora>\tm_socket_udp_public_zib_sniffer->Sendto failed!",
                                   "<ERROR>\t<Kyv Lora>\tm_socket_tcp_public_zib_sniffer->Sendto failed!");
                        }
                        else
                        {
                            CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tSend VelkV2Triggers Public Datas:" +
                                              CDataConvertUtil::BytesToHexString(d, n));
                            SendTo(false, d, n, udpScan, nullptr);
                        }
                    });
            m_triggers.clear();
            m_scanPasses = 1;
        }
        return;
    case kWearables:
        if (publicDue)
        {
            Batches(
                m_mw4Public, kMw4PublicBatch,
                [&](const std::vector<CMW4Info>& r, SReportBuffer& o) { return codec.PackageMW4Beacons(r, o); },
                [&](const char* d, int n, bool) {
                    CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tSend MW4Beacons Public1 Length: " + std::to_string(n) +
                                      " Datas:" + CDataConvertUtil::BytesToHexString(d, n));
                    SendTo(true, d, n, udpPublic, nullptr);
                });
            m_mw4Public.clear();
            m_publicPasses = 1;
        }
        if (scanDue)
        {
            Batches(
                m_mw4Scan, kMw4ScanBatch,
                [&](const std::vector<CMW4Info>& r, SReportBuffer& o) { return codec.PackageMW4(r, o); },
                [&](const char* d, int n, bool) {
                    CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tSend MW4Infos1 Public Length: " + std::to_string(n) +
                                      " Datas:" + CDataConvertUtil::BytesToHexString(d, n));
                    SendTo(false, d, n, udpScan, nullptr);
                });
            m_mw4Scan.clear();
            m_scanPasses = 1;
        }
        return;
    default:
        CConsoleOut::Line("<ERROR>\t<Kyv Lora>\tTimer work mode false! work_mode: " + std::to_string(workMode));
        return;
    }
}

// From version 21 on, the public list goes through the keyed link; before that it goes through the
// public sockets. scanDue already includes the version test, so the scan half runs only below
// version 20.
void CUplinkTimer::TagCycles(unsigned version, bool publicDue, bool scanDue)
{
    CPacketProtocolKyvLora& codec = *m_api.m_packet_protocol;
    const char* moduleVersion = reinterpret_cast<const char*>(m_api.m_version);
    const auto onOff = static_cast<unsigned char>(CParametersConfig::GetInstance()->GetOnOffFlag());
    if (publicDue)
    {
        Batches(m_zibPublic, m_publicTagBatch,
                [&](const std::vector<CZibInfo>& r, SReportBuffer& o) {
                    // Below version 19 the classic form carries the module's version text; from 19
                    // on, the new form carries the protocol version and the on/off flag.
                    return version < kNewForms ? codec.PackageZibBeacons(moduleVersion, r, o)
                                               : codec.PackageZibBeaconsNew(static_cast<unsigned char>(version), r, o,
                                                                            onOff);
                },
                [&](const char* d, int n, bool full) {
                    if (version >= kKeyedFrom)
                    {
                        SendKeyed(d, n, full);
                    }
                    else if (SendTo(true, d, n, "<ERROR>\t<Kyv Lora>\tm_socket_udp_public->Sendto failed!",
                                    "<ERROR>\t<Kyv Lora>\tm_socket_tcp_public->Sendto failed!"))
                    {
                        CConsoleOut::Line(std::string("<DEBUG>\t<Kyv Lora>\tIn ") +
                                          (m_api.m_parameter_kyv_lora->m_sendSocketTypePublic == 0 ? "Udp" : "Tcp") +
                                          " Send ZibBeacons Public Length: " + std::to_string(n) +
                                          "  Datas: " + CDataConvertUtil::BytesToHexString(d, n));
                    }
                });
        m_zibPublic.clear();
        m_publicPasses = 1;
    }
    if (scanDue)
    {
        Batches(m_zibScan, m_scanTagBatch,
                [&](const std::vector<CZibInfo>& r, SReportBuffer& o) {
                    // Only version 19 uses the new scan form, and that form reads the protocol
                    // version from the store again for each package.
                    return version == kNewForms
                               ? codec.PackageZibNew(static_cast<unsigned char>(CParametersConfig::GetInstance()
                                                                                    ->GetApSendProtocolVersion()),
                                                     r, o, onOff)
                               : codec.PackageZib(moduleVersion, r, o);
                },
                [&](const char* d, int n, bool) {
                    // The debug line is written only after a successful send.
                    if (SendTo(false, d, n, "<ERROR>\t<Kyv Lora>\tm_socket_udp_zib_sniffer->Sendto failed!",
                               "<ERROR>\t<Kyv Lora>\tm_socket_tcp_zib_sniffer->Sendto failed!"))
                    {
                        CConsoleOut::Line(std::string("<DEBUG>\t<Kyv Lora>\tIn ") +
                                          (m_api.m_parameter_kyv_lora->m_sendSocketTypeZibSniffer == 0 ? "Udp" : "Tcp") +
                                          " Send ZibInfos Public Length: " + std::to_string(n) +
                                          "  Datas: " + CDataConvertUtil::BytesToHexString(d, n));
                    }
                });
        m_zibScan.clear();
        m_scanPasses = 1;
    }
}

// Socket type 0 picks UDP and any other value picks TCP, chosen on each call from the live
// parameters.
bool CUplinkTimer::SendTo(bool publicServer, const char* data, int length, const char* udpError, const char* tcpError)
{
    const CParameterKyvLora& set = *m_api.m_parameter_kyv_lora;
    const int type = publicServer ? set.m_sendSocketTypePublic : set.m_sendSocketTypeZibSniffer;
    if (type == 0)
    {
        return SendUdp(publicServer ? *m_api.m_socket_udp_public : *m_api.m_socket_udp_zib_sniffer, data, length,
                       udpError, publicServer);
    }
    return SendTcp(publicServer ? *m_api.m_socket_tcp_public : *m_api.m_socket_tcp_zib_sniffer, data, length,
                   tcpError, publicServer);
}

// UDP succeeds only when Sendto reports more than zero bytes. On failure the socket is aimed again
// at the configured server, and this package is lost.
bool CUplinkTimer::SendUdp(CSocketUdp& socket, const char* data, int length, const char* error, bool publicServer)
{
    if (socket.Sendto(data, length) > 0)
    {
        return true;
    }
    CConsoleOut::Line(error);
    const CParameterKyvLora& set = *m_api.m_parameter_kyv_lora;
    const std::string& address = publicServer ? set.m_sendIpPublic : set.m_sendIpZibSniffer;
    const auto port = static_cast<unsigned int>(publicServer ? set.m_sendPortPublic : set.m_sendPortZibSniffer);
    // Aiming again opens a new socket and closes the old one.
    if (IsAddress(address))
    {
        socket.InitIp(address.c_str(), port);
    }
    else
    {
        socket.InitHost(address.c_str(), port);
    }
    return false;
}

bool CUplinkTimer::SendTcp(CSocketTcp& socket, const char* data, int length, const char* error, bool publicServer)
{
    // TCP counts a result of zero or more as sent, unlike UDP.
    if (socket.Sendto(data, length) >= 0)
    {
        return true;
    }
    // A null message means a failure is neither logged nor followed by a reconnect.
    if (error == nullptr)
    {
        return false;
    }
    CConsoleOut::Line(error);
    const CParameterKyvLora& set = *m_api.m_parameter_kyv_lora;
    const std::string& address = publicServer ? set.m_sendIpPublic : set.m_sendIpZibSniffer;
    const auto port = static_cast<unsigned int>(publicServer ? set.m_sendPortPublic : set.m_sendPortZibSniffer);
    if (IsAddress(address))
    {
        socket.InitIp(address.c_str(), port, kTcpTimeoutSeconds);
    }
    else
    {
        socket.InitHost(address.c_str(), port, kTcpTimeoutSeconds);
    }
    return false;
}

// Each package goes over the keyed data link. A failed send closes the link, reopens it toward the
// scan-data server's address and port, and asks for a new key; that package is not sent again.
void CUplinkTimer::SendKeyed(const char* data, int length, bool full)
{
    CSocketTcp& link = *m_api.m_tcp_send_socket_new;
    CConsoleOut::Line(
        std::string(full ? "<DEBUG>\t<Kyv Lora>\tAp Through In Tcp Send ZibBeacons Public Datas 1 : "
                            : "<DEBUG>\t<Kyv Lora>\tAp Through In Tcp Send ZibBeacons Public Lengths Datas 2 : ") +
        CDataConvertUtil::BytesToHexString(data, length) + "  Lengths = " + std::to_string(length));
    if (link.SendDatasNew(CSocketTcp::kDataKey, data, length) >= 0)
    {
        return;
    }
    CConsoleOut::Line(full ? "<ERROR>\t<Kyv Lora>\tm_tcp_send_socket_new->m_socket_datas_fd failed! 1"
                           : "<ERROR>\t<Kyv Lora>\tm_tcp_send_socket_new->m_socket_datas_fd failed! 2");
    link.CloseNew(CSocketTcp::kDataKey);
    const CParameterKyvLora& set = *m_api.m_parameter_kyv_lora;
    const auto port = static_cast<unsigned int>(set.m_sendPortZibSniffer);
    if (IsAddress(set.m_sendIpZibSniffer))
    {
        // Only a literal address waits one second before reopening; a host name reopens at once.
        CBoard::SleepMs(kKeyedReopenPauseMs);
        link.InitIpNew(set.m_sendIpZibSniffer.c_str(), port, kKeyedTimeoutSeconds, CSocketTcp::kDataKey);
    }
    else
    {
        link.InitHostNew(set.m_sendIpZibSniffer.c_str(), port, kKeyedTimeoutSeconds, CSocketTcp::kDataKey);
    }
    // The key is requested after every reopen, whichever form the address takes.
    CConfiguratorApi::GetInstance()->RequestAESKey(CSocketTcp::kDataKey);
}

// One call runs timer passes until the timer run flag is cleared; Entry then decides whether to
// call it again.
int CKyvLoraApi::ThreadTimer()
{
    // Sockets that no reset has aimed yet are aimed at the parameter copy
    // first: a first send on an unaimed socket would lose its batch.
    if (!m_sockets_aimed)
    {
        CParameterKyvLora set;
        {
            std::lock_guard<std::mutex> lock(m_state_mutex);
            set = *m_parameter_kyv_lora;
        }
        // Aimed from a copy taken under m_state_mutex, so the aiming itself runs without holding
        // that lock.
        AimSockets(set);
    }
    // Built on each call, so the intervals and batch sizes follow the parameters as they stood
    // when this call began.
    CUplinkTimer timer(*this);
    std::printf("<INFO>\t<Kyv Lora>\tTimer start! m_tid_flag_timer:%d \n", m_tid_flag_timer.load());
    std::fflush(stdout);
    while (m_tid_flag_timer != 0)
    {
        // Each pass returns its own sleep; clearing the flag through SetRunFlag cuts that sleep
        // short, and the loop ends at its next test.
        Pause(m_tid_flag_timer, timer.Pass());
    }
    return 0;
}
