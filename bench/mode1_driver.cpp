// kyv_mode1_bench: the figures of bench/mode1_bench.sh. Runs the simulated
// master and slave modules and the server's side in one process, starts the
// gateway on the given board root (whose configuration names the broker),
// and prints: idle CPU, report-to-subscriber latency at a steady rate, loss
// at the highest rate the gateway's polling takes, peak RSS. Prints figures
// only; it judges nothing.
//   kyv_mode1_bench --gateway BIN --board DIR --port P [--idle S] [--rate R]
//                   [--steady S] [--flood S]
#include "bench_process.h"
#include "module/module_pair.h"
#include "server/peer_client.h"
#include "server/server_codec.h"
#include "server/server_payloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyvbench::Clock;
using kyvbench::CpuTicks;
using kyvbench::MsSince;
using kyvbench::Percentile;
using kyvbench::Reports;
using kyvbench::StartGateway;
using kyvbench::StatusField;
const std::string kMac = "024B59560002"; // the sandbox's eth0.2

// The server's side: answers the gateway like a server and notes when each
// report sequence arrived.
class Subscriber
{
public:
    bool Open(int port)
    {
        return m_client.Connect("127.0.0.1", port) && m_client.Subscribe(kyvsim::UpTopic(kMac));
    }
    void Start()
    {
        m_thread = std::thread([this] { Loop(); });
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }
    bool KeyRequestSeen() const { return m_keyRequest; }
    std::map<uint32_t, Clock::time_point> Arrivals() { return m_log.Arrivals(); }
    int Repeats() { return m_log.Repeats(); }

private:
    void Loop()
    {
        kyvsim::Codec codec;
        uint64_t sequence = 0;
        while (!m_stop)
        {
            kyvsim::Bytes payload;
            std::string topic;
            if (!m_client.NextMessage(payload, topic, 100))
            {
                continue;
            }
            const auto now = Clock::now();
            std::vector<kyvsim::Bytes> packets;
            std::string error;
            kyvsim::SplitPackets(payload, packets, error);
            for (const kyvsim::Bytes& bytes : packets)
            {
                kyvsim::Packet packet;
                if (!codec.Decode(bytes, packet, error))
                {
                    continue;
                }
                m_keyRequest = m_keyRequest || packet.code == kyvsim::code::kKeyRequest;
                kyvsim::DataReport report;
                if (packet.code == kyvsim::code::kDataReport && kyvsim::DecodeDataReport(packet.payload, report, error))
                {
                    Note(report, now);
                }
                kyvsim::Packet reply;
                if (kyvsim::MakeAnswer(packet, codec.SessionKey(), kyvsim::WallClockMs(), sequence + 1, reply))
                {
                    ++sequence;
                    m_client.Publish(kyvsim::DownTopic(kMac), codec.Encode(reply), 1);
                }
            }
        }
    }
    void Note(const kyvsim::DataReport& report, Clock::time_point now)
    {
        for (const kyvsim::ReportGroup& group : report.groups)
        {
            for (const kyvsim::ReportEntry& entry : group.entries)
            {
                m_log.Note(entry.data, now);
            }
        }
    }

    kyvsim::PeerClient m_client{"kyv-bench-server"};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_keyRequest{false};
    kyvbench::ArrivalLog m_log;
};

// CPU time one sleep-and-wake-up costs a thread on this machine, in us.
double WakeUpCostUs()
{
    constexpr int kWakeUps = 200;
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    for (int i = 0; i < kWakeUps; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double us = (after.tv_sec - before.tv_sec) * 1e6 + (after.tv_nsec - before.tv_nsec) / 1e3;
    return us / kWakeUps;
}

} // namespace

int main(int argc, char** argv)
{
    const kyvbench::Options options(argc, argv);
    if (!options.Has("--gateway") || !options.Has("--board") || !options.Has("--port"))
    {
        std::fprintf(stderr, "usage: %s --gateway BIN --board DIR --port P [--idle S] [--rate R] [--steady S] [--flood S]\n",
                     argv[0]);
        return 2;
    }
    const std::string board = options.Text("--board");
    const kyvbench::SPhases phases(options, 60);
    const int idleSeconds = phases.idleSeconds;
    const int rate = phases.rate;
    const int steadySeconds = phases.steadySeconds;
    const int floodSeconds = phases.floodSeconds;

    const double wakeUpUs = WakeUpCostUs();
    std::printf("machine: one thread sleep and wake-up costs %.0f us of CPU (100 wake-ups/s: %.2f %% of one core)\n",
                wakeUpUs, wakeUpUs * 100 / 1e4);
    std::fflush(stdout);

    kyvsim::CModulePair modules(board);
    Subscriber subscriber;
    if (!modules.Ok() || !subscriber.Open(options.Number("--port", 0)))
    {
        std::fprintf(stderr, "bench: modules or broker not ready\n");
        return 1;
    }
    subscriber.Start();
    const pid_t gateway = StartGateway(options.Text("--gateway"), board + "/gateway.log");
    if (gateway <= 0)
    {
        std::fprintf(stderr, "bench: cannot start the gateway\n");
        return 1;
    }
    // Start-up: the key request, then the first report through.
    Reports reports(modules);
    const auto startUp = Clock::now();
    const uint32_t first = reports.Queue(false);
    while (subscriber.Arrivals().count(first) == 0 && MsSince(startUp) < 20000)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (subscriber.Arrivals().count(first) == 0)
    {
        std::fprintf(stderr, "bench: no report reached the server within 20 s (log: %s/gateway.log)\n", board.c_str());
        kill(gateway, SIGTERM);
        waitpid(gateway, nullptr, 0);
        subscriber.Stop();
        return 1;
    }
    std::printf("start-up: key request %s, first report after %.0f ms\n", subscriber.KeyRequestSeen() ? "seen" : "MISSING",
                MsSince(startUp));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    reports.TakeRecords();

    // Idle: the modules answer every poll with "nothing waiting". Paced by
    // the wire: the main thread (the 100 ms alarm), the MQTT network thread
    // (keepalive), the report polls, heartbeat, run-message reads, the
    // system and address checks.
    kyvbench::IdlePhase(gateway, board, idleSeconds,
                        {"kyv_gateway", "mosquitto loop", "TerminalDataRep", "HeartBeatCenter", "GetKYVStatusCen",
                         "CheckSystemCent", "IpCheackCenter"});
    reports.TakeRecords();

    const kyvbench::Arrivals arrivals = [&subscriber] { return subscriber.Arrivals(); };
    kyvbench::SteadyPhase(reports, arrivals, rate, steadySeconds, 2);
    kyvbench::FloodPhase(reports, arrivals, floodSeconds);
    std::printf(", repeated %d\n", subscriber.Repeats());
    reports.PrintLoss(subscriber.Arrivals(), board + "/gateway.log");
    std::printf("peak RSS: %s (now %s)\n", StatusField(gateway, "VmHWM").c_str(), StatusField(gateway, "VmRSS").c_str());
    std::printf("gateway threads: %s\n", StatusField(gateway, "Threads").c_str());
    std::fflush(stdout);

    kill(gateway, SIGTERM);
    waitpid(gateway, nullptr, 0);
    subscriber.Stop();
    return 0;
}
