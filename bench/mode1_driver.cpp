// kyv_mode1_bench: the figures of bench/mode1_bench.sh. Runs the simulated
// master and slave modules and the server's side in one process, starts the
// gateway on the given board root (whose configuration names the broker),
// and prints: idle CPU, report-to-subscriber latency at a steady rate, loss
// at the highest rate the gateway's polling takes, peak RSS. Prints figures
// only; it judges nothing.
//   kyv_mode1_bench --gateway BIN --board DIR --port P [--idle S] [--rate R]
//                   [--steady S] [--flood S]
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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const std::string kMac = "024B59560002"; // the sandbox's eth0.2

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
    // Arrival times of the sequences received so far (first arrival; a
    // repeat is counted apart).
    std::map<uint32_t, Clock::time_point> Arrivals()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals;
    }
    int Repeats()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_repeats;
    }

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
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const kyvsim::ReportGroup& group : report.groups)
        {
            for (const kyvsim::ReportEntry& entry : group.entries)
            {
                uint32_t sequence = 0;
                if (kyvsim::EntrySequence(entry.data, sequence) && !m_arrivals.emplace(sequence, now).second)
                {
                    ++m_repeats;
                }
            }
        }
    }

    kyvsim::PeerClient m_client{"kyv-bench-server"};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_keyRequest{false};
    std::mutex m_mutex;
    std::map<uint32_t, Clock::time_point> m_arrivals;
    int m_repeats = 0;
};

pid_t StartGateway(const std::string& binary, const std::string& log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* args[] = {binary.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, const_cast<char* const*>(args), environ) != 0)
    {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// User + system CPU time of a process or thread (its stat file), in clock ticks.
long CpuTicks(const std::string& statPath)
{
    std::ifstream stat(statPath);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold spaces) start at ") ".
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
    {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int index = 3; fields >> field; ++index)
    {
        if (index == 14)
        {
            utime = std::atol(field.c_str());
        }
        else if (index == 15)
        {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

long CpuTicks(pid_t pid)
{
    return CpuTicks("/proc/" + std::to_string(pid) + "/stat");
}

std::string StatusField(const std::string& path, const std::string& name)
{
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind(name + ":", 0) == 0)
        {
            const size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return "?";
}

std::string StatusField(pid_t pid, const std::string& name)
{
    return StatusField("/proc/" + std::to_string(pid) + "/status", name);
}

// Per thread: name, CPU ticks and context switches (voluntary and not).
struct SThread
{
    std::string name;
    long ticks = 0;
    long switches = 0;
};

std::map<std::string, SThread> Threads(pid_t pid)
{
    std::map<std::string, SThread> threads;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/";
    DIR* list = opendir(task.c_str());
    if (list == nullptr)
    {
        return threads;
    }
    while (const dirent* entry = readdir(list))
    {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == "..")
        {
            continue;
        }
        SThread thread;
        std::ifstream comm(task + tid + "/comm");
        std::getline(comm, thread.name);
        thread.ticks = CpuTicks(task + tid + "/stat");
        thread.switches = std::atol(StatusField(task + tid + "/status", "voluntary_ctxt_switches").c_str()) +
                          std::atol(StatusField(task + tid + "/status", "nonvoluntary_ctxt_switches").c_str());
        threads[tid] = thread;
    }
    closedir(list);
    return threads;
}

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

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
    {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Reports of both modules, numbered in one sequence; remembers when each
// was handed to its module.
class Reports
{
public:
    explicit Reports(kyvsim::CModulePair& modules) : m_modules(modules) {}
    uint32_t Queue(bool slave)
    {
        const uint32_t sequence = ++m_next;
        kyvsim::QueueTagReport(slave ? m_modules.slave : m_modules.master, (slave ? 0xB1B2C300 : 0xA1B2C300) + sequence % 8,
                               sequence);
        m_queued[sequence] = Clock::now();
        m_fromSlave[sequence] = slave;
        return sequence;
    }
    size_t Waiting(bool slave)
    {
        size_t waiting = 0;
        (slave ? m_modules.slave : m_modules.master).WithState([&](kyvsim::SModuleState& s) {
            waiting = s.newTagReports.size();
        });
        return waiting;
    }
    const std::map<uint32_t, Clock::time_point>& Queued() const { return m_queued; }
    // Up to five sequences of [first, last] that never arrived, with their
    // module, for a look into the gateway's log.
    std::string Missing(const std::map<uint32_t, Clock::time_point>& arrivals, uint32_t first, uint32_t last) const
    {
        std::string text;
        int shown = 0;
        for (uint32_t sequence = first; sequence <= last && shown < 5; ++sequence)
        {
            if (arrivals.count(sequence) == 0)
            {
                text += std::string(shown++ == 0 ? " (" : ", ") + std::to_string(sequence) +
                        (m_fromSlave.at(sequence) ? " slave" : " master");
            }
        }
        return shown == 0 ? text : text + ")";
    }
    uint32_t Last() const { return m_next; }

private:
    kyvsim::CModulePair& m_modules;
    uint32_t m_next = 0;
    std::map<uint32_t, Clock::time_point> m_queued;
    std::map<uint32_t, bool> m_fromSlave;
};

// The modules' request records would grow with every poll.
void DropRecords(kyvsim::CModulePair& modules)
{
    modules.master.TakeRequests();
    modules.slave.TakeRequests();
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        options[argv[i]] = argv[i + 1];
    }
    if (options.count("--gateway") == 0 || options.count("--board") == 0 || options.count("--port") == 0)
    {
        std::fprintf(stderr, "usage: %s --gateway BIN --board DIR --port P [--idle S] [--rate R] [--steady S] [--flood S]\n",
                     argv[0]);
        return 2;
    }
    auto number = [&](const char* name, int fallback) {
        return options.count(name) != 0 ? std::atoi(options[name].c_str()) : fallback;
    };
    const std::string board = options["--board"];
    const int idleSeconds = number("--idle", 20);
    const int rate = std::max(1, number("--rate", 20));
    const int steadySeconds = number("--steady", 30);
    const int floodSeconds = number("--flood", 60);

    const double wakeUpUs = WakeUpCostUs();
    std::printf("machine: one thread sleep and wake-up costs %.0f us of CPU (100 wake-ups/s: %.2f %% of one core)\n",
                wakeUpUs, wakeUpUs * 100 / 1e4);
    std::fflush(stdout);

    kyvsim::CModulePair modules(board);
    Subscriber subscriber;
    if (!modules.Ok() || !subscriber.Open(number("--port", 0)))
    {
        std::fprintf(stderr, "bench: modules or broker not ready\n");
        return 1;
    }
    subscriber.Start();
    const pid_t gateway = StartGateway(options["--gateway"], board + "/gateway.log");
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
    DropRecords(modules);

    // Idle: the modules answer every poll with "nothing waiting".
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const auto threadsBefore = Threads(gateway);
    const long idleBefore = CpuTicks(gateway);
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double idleElapsed = MsSince(idleStart) / 1000.0;
    const double idleCpu = 100.0 * static_cast<double>(CpuTicks(gateway) - idleBefore) /
                           static_cast<double>(ticksPerSecond) / idleElapsed;
    const auto threadsAfter = Threads(gateway);
    std::vector<std::pair<double, std::string>> wakeUps;
    double totalWakeUps = 0;
    for (const auto& [tid, after] : threadsAfter)
    {
        const auto before = threadsBefore.find(tid);
        const double perSecond =
            static_cast<double>(after.switches - (before == threadsBefore.end() ? 0 : before->second.switches)) /
            idleElapsed;
        totalWakeUps += perSecond;
        wakeUps.emplace_back(perSecond, after.name);
    }
    std::sort(wakeUps.rbegin(), wakeUps.rend());
    std::printf("idle CPU (%d s, no reports): %.2f %% of one core; %.0f thread wake-ups/s (", idleSeconds, idleCpu,
                totalWakeUps);
    for (size_t i = 0; i < wakeUps.size() && i < 3; ++i)
    {
        std::printf("%s%s %.0f", i == 0 ? "" : ", ", wakeUps[i].second.c_str(), wakeUps[i].first);
    }
    std::printf(")\n");
    std::fflush(stdout);
    DropRecords(modules);

    // Steady rate: reports spread evenly, master and slave in turn.
    const uint32_t steadyFirst = reports.Last() + 1;
    const auto period = std::chrono::microseconds(1000000 / rate);
    auto due = Clock::now();
    const auto steadyEnd = Clock::now() + std::chrono::seconds(steadySeconds);
    for (int i = 0; Clock::now() < steadyEnd; ++i)
    {
        reports.Queue(i % 2 == 1);
        due += period;
        std::this_thread::sleep_until(due);
        if (i % rate == 0)
        {
            DropRecords(modules);
        }
    }
    const uint32_t steadyLast = reports.Last();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<double> latencies;
    size_t steadyLost = 0;
    {
        const auto arrivals = subscriber.Arrivals();
        for (uint32_t sequence = steadyFirst; sequence <= steadyLast; ++sequence)
        {
            const auto arrived = arrivals.find(sequence);
            if (arrived == arrivals.end())
            {
                ++steadyLost;
                continue;
            }
            latencies.push_back(
                std::chrono::duration<double, std::milli>(arrived->second - reports.Queued().at(sequence)).count());
        }
    }
    std::printf("report latency at %d reports/s for %d s (%zu reports): p50 %.1f ms, p99 %.1f ms, max %.1f ms, lost %zu%s\n",
                rate, steadySeconds, static_cast<size_t>(steadyLast - steadyFirst + 1), Percentile(latencies, 0.5),
                Percentile(latencies, 0.99), latencies.empty() ? -1.0 : *std::max_element(latencies.begin(), latencies.end()),
                steadyLost, reports.Missing(subscriber.Arrivals(), steadyFirst, steadyLast).c_str());
    std::fflush(stdout);

    // Flood: both modules always hold reports, so every poll takes one:
    // the highest rate the 10 ms polling allows.
    const uint32_t floodFirst = reports.Last() + 1;
    const auto floodStart = Clock::now();
    const auto floodEnd = floodStart + std::chrono::seconds(floodSeconds);
    while (Clock::now() < floodEnd)
    {
        for (bool slave : {false, true})
        {
            while (reports.Waiting(slave) < 4)
            {
                reports.Queue(slave);
            }
        }
        DropRecords(modules);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Let the modules hand out what they hold, then the tail arrive.
    const auto drainEnd = Clock::now() + std::chrono::seconds(5);
    while ((reports.Waiting(false) > 0 || reports.Waiting(true) > 0) && Clock::now() < drainEnd)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double handedOutSeconds = MsSince(floodStart) / 1000.0;
    const size_t stillHeld = reports.Waiting(false) + reports.Waiting(true);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const uint32_t floodLast = reports.Last();
    size_t floodLost = 0;
    {
        const auto arrivals = subscriber.Arrivals();
        for (uint32_t sequence = floodFirst; sequence <= floodLast; ++sequence)
        {
            floodLost += arrivals.count(sequence) == 0 ? 1 : 0;
        }
    }
    const size_t sent = static_cast<size_t>(floodLast - floodFirst + 1) - stillHeld;
    std::printf("highest rate (%d s, both modules always holding reports): %zu reports sent, %.1f reports/s, lost %zu%s",
                floodSeconds, sent, static_cast<double>(sent) / handedOutSeconds, floodLost - stillHeld,
                stillHeld == 0 ? reports.Missing(subscriber.Arrivals(), floodFirst, floodLast).c_str() : "");
    if (stillHeld != 0)
    {
        std::printf(" (%zu never polled out of the modules)", stillHeld);
    }
    std::printf(", repeated %d\n", subscriber.Repeats());
    std::printf("peak RSS: %s (now %s)\n", StatusField(gateway, "VmHWM").c_str(), StatusField(gateway, "VmRSS").c_str());
    std::printf("gateway threads: %s\n", StatusField(gateway, "Threads").c_str());
    std::fflush(stdout);

    kill(gateway, SIGTERM);
    waitpid(gateway, nullptr, 0);
    subscriber.Stop();
    return 0;
}
