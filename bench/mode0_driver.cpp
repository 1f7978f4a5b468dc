// kyv_mode0_bench: the figures of bench/mode0_bench.sh. Runs the simulated
// master and slave modules (new-form versions, four channels) and the three
// framed server peers (outer, inner, data) in one process, starts the
// gateway on the given board root (whose configuration names the peers'
// ports, send-protocol 21), and prints: idle CPU, tag report latency from
// the module simulator to the data server's decoding at a steady rate,
// loss at the highest rate the polling allows, peak RSS. Prints figures
// only; it judges nothing.
//   kyv_mode0_bench --gateway BIN --board DIR --outer P --inner P --data P
//                   [--idle S] [--rate R] [--steady S] [--flood S]
#include "bench_process.h"
#include "configurator/data_upload.h"
#include "configurator/framed_server.h"
#include "module/module_pair.h"
#include "module/tag_reports.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

using kyvbench::Clock;
using kyvbench::CpuTicks;
using kyvbench::MsSince;
using kyvbench::StatusField;
using namespace kyvsim::framed;

// The data server's side: notes when each report sequence was decoded.
class DataArrivals
{
public:
    void Install(CFramedServer& data)
    {
        data.SetOnRequest([this](CFramedServer&, const kyvsim::Packet& packet) { Note(packet); });
    }
    kyvbench::ArrivalLog& Log() { return m_log; }
    // Device reports the strict decoder refused.
    int Refused() const { return m_refused; }

private:
    void Note(const kyvsim::Packet& packet)
    {
        const auto now = Clock::now();
        DataUpload upload;
        std::string error;
        if (!DecodeDataUpload(packet, upload, error))
        {
            ++m_refused;
            return;
        }
        for (const UploadGroup& group : upload.groups)
        {
            for (const kyvsim::Bytes& payload : group.payloads)
            {
                m_log.Note(payload, now);
            }
        }
    }

    kyvbench::ArrivalLog m_log;
    std::atomic<int> m_refused{0};
};

} // namespace

int main(int argc, char** argv)
{
    const kyvbench::Options options(argc, argv);
    const char* required[] = {"--gateway", "--board", "--outer", "--inner", "--data"};
    for (const char* name : required)
    {
        if (!options.Has(name))
        {
            std::fprintf(stderr,
                         "usage: %s --gateway BIN --board DIR --outer P --inner P --data P [--idle S] [--rate R] "
                         "[--steady S] [--flood S]\n",
                         argv[0]);
            return 2;
        }
    }
    const std::string board = options.Text("--board");
    const kyvbench::SPhases phases(options, 30);
    const int idleSeconds = phases.idleSeconds;
    const int rate = phases.rate;
    const int steadySeconds = phases.steadySeconds;
    const int floodSeconds = phases.floodSeconds;

    const char* names[3] = {"outer", "inner", "data"};
    const char* ports[3] = {"--outer", "--inner", "--data"};
    std::unique_ptr<CFramedServer> servers[3];
    for (int slot = 0; slot < 3; ++slot)
    {
        servers[slot].reset(
            new CFramedServer(names[slot], kyvsim::KeyFromText(std::string("Bench slot key ") + char('1' + slot))));
        servers[slot]->SetRunMessageTime(CFramedServer::kWallClock);
        if (!servers[slot]->Start(static_cast<uint16_t>(options.Number(ports[slot], 0))))
        {
            std::fprintf(stderr, "bench: the %s server cannot listen\n", names[slot]);
            return 1;
        }
    }
    DataArrivals data;
    data.Install(*servers[2]);
    kyvsim::CModulePair modules(board);
    if (!modules.Ok())
    {
        std::fprintf(stderr, "bench: the modules' pseudo terminals cannot be made\n");
        return 1;
    }
    const pid_t gateway = kyvbench::StartGateway(options.Text("--gateway"), board + "/gateway.log");
    if (gateway <= 0)
    {
        std::fprintf(stderr, "bench: cannot start the gateway\n");
        return 1;
    }
    auto stop = [&] {
        kill(gateway, SIGTERM);
        waitpid(gateway, nullptr, 0);
        for (auto& server : servers)
        {
            server->Stop();
        }
    };

    // Start-up: the module read-outs, the three keys, then the first report through.
    kyvbench::Reports reports(modules);
    const auto startUp = Clock::now();
    if (!servers[2]->WaitForCode(0x02, 0, 30000))
    {
        std::fprintf(stderr, "bench: the data slot asked for no key within 30 s (log: %s/gateway.log)\n", board.c_str());
        stop();
        return 1;
    }
    const double keyedMs = MsSince(startUp);
    const uint32_t first = reports.Queue(false);
    while (data.Log().Arrivals().count(first) == 0 && MsSince(startUp) < 40000)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (data.Log().Arrivals().count(first) == 0)
    {
        std::fprintf(stderr, "bench: no report reached the data server (log: %s/gateway.log)\n", board.c_str());
        stop();
        return 1;
    }
    std::printf("start-up: data slot keyed after %.0f ms, first report decoded after %.0f ms more\n", keyedMs,
                MsSince(startUp) - keyedMs);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    reports.TakeRecords();

    // Idle: the modules answer every poll with "nothing waiting"; heartbeats
    // go on. Paced by the wire: the main thread (the 100 ms alarm), the
    // serial polls, the uplink pass, the heartbeat timers, the link check.
    kyvbench::IdlePhase(gateway, board, idleSeconds,
                        {"kyv_gateway", "KyvLoraSerial", "KyvLoraTimer", "CfgTimer", "CfgInnerHeart", "CfgDataHeart",
                         "CfgCheck"});
    reports.TakeRecords();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);

    // The timer thread sends about once a second: give the tail three.
    const kyvbench::Arrivals arrivals = [&data] { return data.Log().Arrivals(); };
    const long loadBefore = CpuTicks(gateway);
    const auto loadStart = Clock::now();
    kyvbench::SteadyPhase(reports, arrivals, rate, steadySeconds, 3);
    kyvbench::FloodPhase(reports, arrivals, floodSeconds);
    std::printf(", repeated %d, device reports the data server refused %d\n", data.Log().Repeats(), data.Refused());
    std::printf("load CPU (steady and highest rate): %.2f %% of one core\n",
                100.0 * static_cast<double>(CpuTicks(gateway) - loadBefore) / static_cast<double>(ticksPerSecond) /
                    (MsSince(loadStart) / 1000.0));
    reports.PrintLoss(data.Log().Arrivals(), board + "/gateway.log");
    std::printf("peak RSS: %s (now %s)\n", StatusField(gateway, "VmHWM").c_str(), StatusField(gateway, "VmRSS").c_str());
    std::printf("gateway threads: %s\n", StatusField(gateway, "Threads").c_str());
    std::fflush(stdout);
    stop();
    return 0;
}
