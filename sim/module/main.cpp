// kyv_module_sim: a simulated radio module for the demo. Links a pseudo
// terminal at the given path and answers the gateway until SIGINT/SIGTERM,
// printing every request it reads (report polls only when they carried a
// report).
//   kyv_module_sim --link $KYV_BOARD_ROOT/dev/ttyS1 [--role master|slave]
//                  [--version-form 6|9|8] [--version HEX]
//                  [--protocol 15.43|15.45 [--channels N]]
//                  [--report-every MS [--tag HEX]] [--reports FILE]
// --protocol 15.43 makes it a module of the gateway's mode 1: the 9-byte
// version reply (version 45 31 15 01 01 02 unless --version says otherwise)
// and the engine's list, flag and role commands answered from their own
// state (the role reply carries N channels, default 4: the gateway then
// polls the slave module too); 15.45 also answers the report polls as such
// a module does (CProtocol1545Module). --report-every queues one 4.1 tag
// report every MS milliseconds for the gateway's 66 75 polls. --reports
// serves the mode-0 report polls from a script file (report_module.h).
#include "module/module_pair.h"
#include "module/protocol_15_45_handlers.h"
#include "module/report_module.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

kyvsim::Bytes ParseHex(const std::string& text)
{
    kyvsim::Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
    {
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

std::string Hex(const kyvsim::Bytes& bytes)
{
    std::string text;
    char two[4];
    for (uint8_t byte : bytes)
    {
        std::snprintf(two, sizeof(two), " %02X", byte);
        text += two;
    }
    return text;
}

// A report poll's reply carries a report when it is longer than the empty
// one: 6 bytes for 66 75, at most 8 for the scripted mode-0 polls.
size_t EmptyReportReply(const kyvsim::SRequestRecord& record)
{
    if (record.handler == kyvsim::CModuleSim::CommandName(0x6675) ||
        record.handler == kyvsim::CModuleSim::CommandName(0x66F5))
    {
        return 6;
    }
    return record.handler.rfind("report ", 0) == 0 ? 8 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string link;
    int form = 0;
    kyvsim::Bytes version;
    kyvsim::EModuleRole role = kyvsim::EModuleRole::Master;
    std::string roleName = "master";
    std::string protocol;
    int channels = kyvsim::kChannelsWithSlave;
    long reportEveryMs = 0;
    uint32_t tag = 0xA1B2C301;
    std::string reports;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--link")
        {
            link = value;
        }
        else if (option == "--version-form")
        {
            form = std::atoi(value);
        }
        else if (option == "--role")
        {
            roleName = value;
            role = roleName == "slave" ? kyvsim::EModuleRole::Slave : kyvsim::EModuleRole::Master;
        }
        else if (option == "--version")
        {
            version = ParseHex(value);
        }
        else if (option == "--protocol")
        {
            protocol = value;
        }
        else if (option == "--channels")
        {
            channels = std::atoi(value);
        }
        else if (option == "--report-every")
        {
            reportEveryMs = std::atol(value);
        }
        else if (option == "--tag")
        {
            tag = static_cast<uint32_t>(std::strtoul(value, nullptr, 16));
        }
        else if (option == "--reports")
        {
            reports = value;
        }
    }
    if (form == 0)
    {
        form = protocol.empty() ? 6 : 9;
    }
    if (link.empty() || (form != 6 && form != 8 && form != 9) || (roleName != "master" && roleName != "slave") ||
        (!protocol.empty() && protocol != "15.43" && protocol != "15.45") || reportEveryMs < 0 || channels < 0 || channels > 255)
    {
        std::fprintf(stderr,
                     "usage: %s --link PATH [--role master|slave] [--version-form 6|9|8] [--version HEX]\n"
                     "       [--protocol 15.43|15.45 [--channels N]] [--report-every MS [--tag HEX]] [--reports FILE]\n",
                     argv[0]);
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    kyvsim::CModuleSim sim(link, role);
    if (!sim.Ok())
    {
        return 1;
    }
    std::unique_ptr<kyvsim::CProtocol1543Module> module;
    if (!protocol.empty())
    {
        module = std::make_unique<kyvsim::CProtocol1543Module>(sim);
        kyvsim::Make1543Module(*module, kyvsim::k1543Version, static_cast<uint8_t>(channels));
    }
    std::unique_ptr<kyvsim::CProtocol1545Module> module1545;
    if (protocol == "15.45")
    {
        module1545 = std::make_unique<kyvsim::CProtocol1545Module>(sim);
    }
    std::unique_ptr<kyvsim::CReportModule> scripted;
    if (!reports.empty())
    {
        scripted = std::make_unique<kyvsim::CReportModule>(sim);
        std::ifstream file(reports);
        std::string error = "cannot read " + reports;
        if (!file.is_open() || !kyvsim::LoadReportScript(file, *scripted, error))
        {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
    }
    sim.WithState([&](kyvsim::SModuleState& state) {
        state.versionForm = form;
        if (!version.empty())
        {
            state.version = version;
        }
    });
    std::printf("module sim (%s): %s -> %s\n", roleName.c_str(), link.c_str(), sim.SlaveName().c_str());
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    auto nextReport = Clock::now() + std::chrono::milliseconds(reportEveryMs);
    uint32_t sequence = 0;
    while (g_stop == 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (reportEveryMs > 0 && Clock::now() >= nextReport)
        {
            nextReport += std::chrono::milliseconds(reportEveryMs);
            kyvsim::QueueTagReport(sim, tag + sequence % 4, sequence + 1);
            ++sequence;
        }
        for (const kyvsim::SRequestRecord& record : sim.TakeRequests())
        {
            const size_t empty = EmptyReportReply(record);
            if (empty != 0)
            {
                if (record.reply.size() > empty)
                {
                    std::printf("module sim (%s): report sent:%s\n", roleName.c_str(), Hex(record.reply).c_str());
                }
                continue;
            }
            std::printf("module sim: %-14s%s\n", record.handler.empty() ? "(unknown)" : record.handler.c_str(),
                        Hex(record.bytes).c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
