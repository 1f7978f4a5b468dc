// kyv_module_sim: a simulated radio module for the demo. Links a pseudo
// terminal at the given path and answers the gateway until SIGINT/SIGTERM,
// printing every request it reads.
//   kyv_module_sim --link $KYV_BOARD_ROOT/dev/ttyS1 [--version-form 6|9|8] [--version HEX]
//                  [--role master|slave]
#include "module/module_sim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

} // namespace

int main(int argc, char** argv)
{
    std::string link;
    int form = 6;
    kyvsim::Bytes version;
    kyvsim::EModuleRole role = kyvsim::EModuleRole::Master;
    std::string roleName = "master";
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--link")
        {
            link = argv[i + 1];
        }
        else if (option == "--version-form")
        {
            form = std::atoi(argv[i + 1]);
        }
        else if (option == "--role")
        {
            roleName = argv[i + 1];
            role = roleName == "slave" ? kyvsim::EModuleRole::Slave : kyvsim::EModuleRole::Master;
        }
        else if (option == "--version")
        {
            version = ParseHex(argv[i + 1]);
        }
    }
    if (link.empty() || (form != 6 && form != 8 && form != 9) || (roleName != "master" && roleName != "slave"))
    {
        std::fprintf(stderr, "usage: %s --link PATH [--version-form 6|9|8] [--version HEX] [--role master|slave]\n",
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
    sim.WithState([&](kyvsim::SModuleState& state) {
        state.versionForm = form;
        if (!version.empty())
        {
            state.version = version;
        }
    });
    std::printf("module sim (%s): %s -> %s\n", roleName.c_str(), link.c_str(), sim.SlaveName().c_str());
    std::fflush(stdout);
    size_t shown = 0;
    while (g_stop == 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto requests = sim.Requests();
        for (; shown < requests.size(); ++shown)
        {
            std::printf("module sim: %-14s", requests[shown].handler.empty() ? "(unknown)" : requests[shown].handler.c_str());
            for (uint8_t byte : requests[shown].bytes)
            {
                std::printf(" %02X", byte);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
