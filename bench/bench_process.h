#ifndef KYV_BENCH_BENCH_PROCESS_H
#define KYV_BENCH_BENCH_PROCESS_H

// What the benchmark drivers share: the daemon started on its board root,
// its CPU time and status fields read from /proc, percentiles, and the tag
// reports handed to the simulated modules with the time of each.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include "module/module_pair.h"
#include "module/tag_reports.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kyvbench {

using Clock = std::chrono::steady_clock;

// "--name value" pairs of a driver's command line.
class Options
{
public:
    Options(int argc, char** argv)
    {
        for (int i = 1; i + 1 < argc; i += 2)
        {
            m_values[argv[i]] = argv[i + 1];
        }
    }
    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    std::string Text(const std::string& name) const { return Has(name) ? m_values.at(name) : std::string(); }
    int Number(const std::string& name, int fallback) const
    {
        return Has(name) ? std::atoi(m_values.at(name).c_str()) : fallback;
    }

private:
    std::map<std::string, std::string> m_values;
};

// The phases' lengths and rate: --idle, --rate, --steady, --flood.
struct SPhases
{
    SPhases(const Options& options, int floodDefault)
        : idleSeconds(options.Number("--idle", 20)), rate(std::max(1, options.Number("--rate", 20))),
          steadySeconds(options.Number("--steady", 30)), floodSeconds(options.Number("--flood", floodDefault))
    {
    }
    int idleSeconds;
    int rate;
    int steadySeconds;
    int floodSeconds;
};

inline double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline pid_t StartGateway(const std::string& binary, const std::string& log)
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

// Sum of the numbered fields (1-based, as proc(5) counts them) of a stat
// file, in clock ticks; -1 when the file cannot be read.
inline long StatTicks(const std::string& statPath, int first, int last)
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
    long ticks = 0;
    for (int index = 3; index <= last && fields >> field; ++index)
    {
        ticks += index >= first ? std::atol(field.c_str()) : 0;
    }
    return ticks;
}

// User + system CPU time of a process or thread (utime, stime).
inline long CpuTicks(const std::string& statPath)
{
    return StatTicks(statPath, 14, 15);
}

inline long CpuTicks(pid_t pid)
{
    return CpuTicks("/proc/" + std::to_string(pid) + "/stat");
}

inline std::string StatusField(const std::string& path, const std::string& name)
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

inline std::string StatusField(pid_t pid, const std::string& name)
{
    return StatusField("/proc/" + std::to_string(pid) + "/status", name);
}

// User + system CPU time of the children a process waited for (cutime,
// cstime), in clock ticks.
inline long ChildCpuTicks(pid_t pid)
{
    return StatTicks("/proc/" + std::to_string(pid) + "/stat", 16, 17);
}

// Lines of a file (the stand-ins' call log: one line per board command run).
inline long LineCount(const std::string& path)
{
    std::ifstream file(path);
    return static_cast<long>(std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

// Per thread: name, CPU ticks and wake-ups (voluntary context switches:
// each is a sleep the thread wakes from; preemptions on a busy machine are
// not counted).
struct SThread
{
    std::string name;
    long ticks = 0;
    long wakeUps = 0;
};

inline std::map<std::string, SThread> Threads(pid_t pid)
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
        thread.wakeUps = std::atol(StatusField(task + tid + "/status", "voluntary_ctxt_switches").c_str());
        threads[tid] = thread;
    }
    closedir(list);
    return threads;
}

// The idle phase: waits, then prints the daemon's CPU, the CPU of the child
// processes it ran (and how many board commands the stand-ins recorded),
// wake-ups per second of every thread and in total, and the floor: the
// wake-ups of the threads whose cadence the serial lines and sockets set
// (names starting with one of `cadence`), with the ratio of the total to it.
inline void IdlePhase(pid_t gateway, const std::string& board, int idleSeconds, const std::vector<std::string>& cadence)
{
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const std::string calls = board + "/board_calls.log";
    const auto threadsBefore = Threads(gateway);
    const long cpuBefore = CpuTicks(gateway);
    const long childBefore = ChildCpuTicks(gateway);
    const long callsBefore = LineCount(calls);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double elapsed = MsSince(start) / 1000.0;
    const auto threadsAfter = Threads(gateway);
    auto percent = [&](long ticks) {
        return 100.0 * static_cast<double>(ticks) / static_cast<double>(ticksPerSecond) / elapsed;
    };
    std::printf("idle CPU (%d s, no reports): %.2f %% of one core; child processes: %.2f %%, %ld board commands run\n",
                idleSeconds, percent(CpuTicks(gateway) - cpuBefore), percent(ChildCpuTicks(gateway) - childBefore),
                LineCount(calls) - callsBefore);
    struct SRow
    {
        double wakeUps;
        std::string name;
        double cpu;
    };
    std::vector<SRow> rows;
    double total = 0;
    double floor = 0;
    for (const auto& [tid, after] : threadsAfter)
    {
        const auto before = threadsBefore.find(tid);
        const bool known = before != threadsBefore.end();
        const double perSecond = static_cast<double>(after.wakeUps - (known ? before->second.wakeUps : 0)) / elapsed;
        total += perSecond;
        const std::string& name = after.name; // a lambda may not capture a structured binding in C++17
        const bool paced = std::any_of(cadence.begin(), cadence.end(),
                                       [&](const std::string& prefix) { return name.rfind(prefix, 0) == 0; });
        floor += paced ? perSecond : 0;
        rows.push_back({perSecond, after.name + (paced ? " *" : ""), percent(after.ticks - (known ? before->second.ticks : 0))});
    }
    std::sort(rows.begin(), rows.end(), [](const SRow& a, const SRow& b) { return a.wakeUps > b.wakeUps; });
    std::printf("idle wake-ups per thread (/s, CPU %%; * paced by the wire):\n");
    for (const SRow& row : rows)
    {
        std::printf("  %-18s %7.1f  %5.2f\n", row.name.c_str(), row.wakeUps, row.cpu);
    }
    std::printf("idle wake-ups: %.0f/s in all; floor (paced threads) %.0f/s; ratio %.2f\n", total, floor,
                floor > 0 ? total / floor : 0.0);
    std::fflush(stdout);
}

inline double Percentile(std::vector<double> values, double fraction)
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
// was handed to its module and, from the modules' request records, how
// each was handed out to the gateway.
class Reports
{
public:
    // How a module handed a report out: its reply delay (request framed to
    // reply written) and whether the gateway's next request was already on
    // the line then (the gateway had given the poll up: answered late).
    struct SHandOut
    {
        double replyDelayMs = 0;
        bool late = false;
    };

    explicit Reports(kyvsim::CModulePair& modules) : m_modules(modules) {}
    uint32_t Queue(bool slave)
    {
        const uint32_t sequence = ++m_next;
        m_fromSlave[sequence] = slave;
        kyvsim::QueueTagReport(slave ? m_modules.slave : m_modules.master, Address(sequence), sequence);
        m_queued[sequence] = Clock::now();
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
    // Takes the modules' request records (they would grow with every poll),
    // noting the reports handed out.
    void TakeRecords()
    {
        for (kyvsim::CModuleSim* module : {&m_modules.master, &m_modules.slave})
        {
            for (const kyvsim::SRequestRecord& record : module->TakeAnsweredRequests())
            {
                uint32_t sequence = 0;
                if (ReportIn(record.reply, sequence))
                {
                    m_handedOut[sequence] = {static_cast<double>(record.replyDelayUs) / 1000.0, record.overlapped};
                }
            }
        }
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
    // The tag address the report of this sequence carries.
    uint32_t Address(uint32_t sequence) const
    {
        return (m_fromSlave.at(sequence) ? 0xB1B2C300 : 0xA1B2C300) + sequence % 8;
    }
    // Every report that never arrived, by how it was lost: never handed out
    // by its module; handed out but never read by the gateway (its poll had
    // given up: the simulator answered late, whether it was slow to read
    // the request or to write the reply; the delay it measured itself, from
    // the request framed to the reply written, is shown); or read by the
    // gateway (its log shows the report) and lost by it.
    void PrintLoss(const std::map<uint32_t, Clock::time_point>& arrivals, const std::string& logPath)
    {
        TakeRecords();
        std::ifstream file(logPath);
        const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t held = 0;
        std::vector<double> late;
        std::vector<double> byGateway;
        size_t overlapped = 0;
        for (uint32_t sequence = 1; sequence <= m_next; ++sequence)
        {
            if (arrivals.count(sequence) != 0)
            {
                continue;
            }
            const auto out = m_handedOut.find(sequence);
            if (out == m_handedOut.end())
            {
                ++held;
                continue;
            }
            char mark[24];
            std::snprintf(mark, sizeof(mark), "%08X%08X", Address(sequence), sequence);
            (log.find(mark) == std::string::npos ? late : byGateway).push_back(out->second.replyDelayMs);
            overlapped += out->second.late && log.find(mark) == std::string::npos ? 1 : 0;
        }
        auto delays = [](const std::vector<double>& values) {
            if (values.empty())
            {
                return std::string();
            }
            char text[64];
            std::snprintf(text, sizeof(text), " (simulator's reply delay max %.1f ms)",
                          *std::max_element(values.begin(), values.end()));
            return std::string(text);
        };
        std::printf("lost reports: %zu in all; %zu answered late by the module simulator, the gateway's poll over%s, "
                    "%zu of them with its next request already waiting; %zu read and lost by the gateway%s; %zu "
                    "never handed out\n",
                    held + late.size() + byGateway.size(), late.size(), delays(late).c_str(), overlapped,
                    byGateway.size(), delays(byGateway).c_str(), held);
    }

private:
    // The report sequence of an 88 70 reply: 88 70 n type L, then the body.
    static bool ReportIn(const kyvsim::Bytes& reply, uint32_t& sequence)
    {
        constexpr size_t kBodyAt = 5;
        if (reply.size() < kBodyAt + kyvsim::kTagReportBody || reply[0] != 0x88 || reply[1] != 0x70)
        {
            return false;
        }
        // Read as an entry (one byte, then the body): L stands in for the type byte.
        const kyvsim::Bytes entry(reply.begin() + static_cast<long>(kBodyAt - 1), reply.end());
        return kyvsim::EntrySequence(entry, sequence);
    }

    kyvsim::CModulePair& m_modules;
    uint32_t m_next = 0;
    std::map<uint32_t, Clock::time_point> m_queued;
    std::map<uint32_t, bool> m_fromSlave;
    std::map<uint32_t, SHandOut> m_handedOut;
};

using Arrivals = std::function<std::map<uint32_t, Clock::time_point>()>;

// When each report sequence reached the server's side (first arrival; a
// repeat is counted apart). Filled by the server's thread.
class ArrivalLog
{
public:
    // The sequence of a report entry as the server decoded it.
    void Note(const kyvsim::Bytes& entry, Clock::time_point at)
    {
        uint32_t sequence = 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (kyvsim::EntrySequence(entry, sequence) && !m_arrivals.emplace(sequence, at).second)
        {
            ++m_repeats;
        }
    }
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
    std::mutex m_mutex;
    std::map<uint32_t, Clock::time_point> m_arrivals;
    int m_repeats = 0;
};

// Reports at a steady rate, master and slave in turn, for the time; after
// `settleSeconds` prints their latency (queued at the module to arrival) and
// loss.
inline void SteadyPhase(Reports& reports, const Arrivals& arrivals, int rate,
                        int steadySeconds, int settleSeconds)
{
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
            reports.TakeRecords();
        }
    }
    const uint32_t steadyLast = reports.Last();
    std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));
    std::vector<double> latencies;
    size_t steadyLost = 0;
    {
        const auto arrived = arrivals();
        for (uint32_t sequence = steadyFirst; sequence <= steadyLast; ++sequence)
        {
            const auto at = arrived.find(sequence);
            if (at == arrived.end())
            {
                ++steadyLost;
                continue;
            }
            latencies.push_back(
                std::chrono::duration<double, std::milli>(at->second - reports.Queued().at(sequence)).count());
        }
    }
    std::printf("report latency at %d reports/s for %d s (%zu reports): p50 %.1f ms, p99 %.1f ms, max %.1f ms, lost %zu%s\n",
                rate, steadySeconds, static_cast<size_t>(steadyLast - steadyFirst + 1), Percentile(latencies, 0.5),
                Percentile(latencies, 0.99), latencies.empty() ? -1.0 : *std::max_element(latencies.begin(), latencies.end()),
                steadyLost, reports.Missing(arrivals(), steadyFirst, steadyLast).c_str());
    std::fflush(stdout);
}

// Both modules always hold reports, so every poll takes one, for the time;
// prints what was sent, its rate and loss (the line left open for the
// caller's own figures).
inline void FloodPhase(Reports& reports, const Arrivals& arrivals, int floodSeconds)
{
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
        reports.TakeRecords();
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
        const auto arrived = arrivals();
        for (uint32_t sequence = floodFirst; sequence <= floodLast; ++sequence)
        {
            floodLost += arrived.count(sequence) == 0 ? 1 : 0;
        }
    }
    const size_t sent = static_cast<size_t>(floodLast - floodFirst + 1) - stillHeld;
    std::printf("highest rate (%d s, both modules always holding reports): %zu reports sent, %.1f reports/s, lost %zu%s",
                floodSeconds, sent, static_cast<double>(sent) / handedOutSeconds, floodLost - stillHeld,
                stillHeld == 0 ? reports.Missing(arrivals(), floodFirst, floodLast).c_str() : "");
    if (stillHeld != 0)
    {
        std::printf(" (%zu never polled out of the modules)", stillHeld);
    }
}

} // namespace kyvbench

#endif
