// kyv_configurator_peer: the outer, inner and data servers of the
// configurator's framed form on loopback, for demos and by-hand runs.
//   kyv_configurator_peer --outer P --inner P --data P [--seconds S]
//       [--key-outer TEXT] [--key-inner TEXT] [--key-data TEXT]  (16 characters each)
//       [--encrypt]                 send requests encrypted with the slot's key
//       [--run-time]                answer run messages with the local time
//       [--request SLOT:CODE[:HEX]] once the slot's key is handed over (repeatable)
// Every frame the gateway sends is printed decoded, one line each.
#include "configurator/framed_server.h"

#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kyvsim;
using namespace kyvsim::framed;

namespace {

// Written only by the signal handler and read by the main loop; volatile sig_atomic_t is the type
// a handler may write.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: kyv_configurator_peer --outer P --inner P --data P [--seconds S] [--key-outer K]"
                         " [--key-inner K] [--key-data K] [--encrypt] [--run-time] [--request SLOT:CODE[:HEX]]...\n");
    return 2;
}

// One --request option; sent turns true only after SendRequest succeeds, and after that the
// request is not sent again.
struct Request
{
    int slot = 0;
    uint8_t code = 0;
    Bytes payload;
    bool sent = false;
};

// Splits SLOT:CODE[:HEX]: the slot is decimal and must be 1 to 3, the code is hexadecimal and,
// with no second colon, runs to the end of the text. A given payload goes through ParseHex.
// Example: "2:60:0A0B" gives slot 2 and code 0x60; "1:5" gives slot 1, code 0x05 and an empty
// payload.
bool ParseRequest(const std::string& text, Request& out)
{
    const size_t first = text.find(':');
    if (first == std::string::npos)
    {
        return false;
    }
    const size_t second = text.find(':', first + 1);
    out.slot = std::atoi(text.substr(0, first).c_str());
    out.code = static_cast<uint8_t>(std::strtol(text.substr(first + 1, second - first - 1).c_str(), nullptr, 16));
    return out.slot >= 1 && out.slot <= 3 &&
           (second == std::string::npos || ParseHex(text.substr(second + 1), out.payload));
}

// Wall-clock milliseconds since the epoch.
uint64_t NowMs()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    std::vector<Request> requests;
    // Flags take no value, --request takes the next argument, and any other --name takes the next
    // argument as its value. Anything else, or an option with nothing after it, prints the usage
    // and exits with 2.
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--encrypt" || arg == "--run-time")
        {
            options[arg] = "1";
        }
        else if (arg == "--request" && i + 1 < argc)
        {
            Request request;
            if (!ParseRequest(argv[++i], request))
            {
                return Usage();
            }
            requests.push_back(request);
        }
        else if (arg.rfind("--", 0) == 0 && i + 1 < argc)
        {
            options[arg] = argv[++i];
        }
        else
        {
            return Usage();
        }
    }
    const char* names[3] = {"outer", "inner", "data"};
    std::vector<std::unique_ptr<CFramedServer>> servers;
    for (int slot = 1; slot <= 3; ++slot)
    {
        const std::string name = names[slot - 1];
        // Each of the three port options is required; slot numbers 1 to 3 name outer, inner and
        // data.
        if (options.count("--" + name) == 0)
        {
            return Usage();
        }
        // Without a key option the key text is built from the name and cut to 16 characters, e.g.
        // "Slot key outer00" for outer.
        const std::string keyText = options.count("--key-" + name) ? options["--key-" + name]
                                                                      : std::string("Slot key ") + name + "0000000";
        auto server = std::make_unique<CFramedServer>(name, KeyFromText(keyText.substr(0, 16)));
        server->SetPrinter([](const std::string& line) {
            std::printf("configurator peer %s\n", line.c_str());
            std::fflush(stdout);
        });
        // Encryption byte 2 with --encrypt, 0 otherwise.
        server->SetEncryption(options.count("--encrypt") ? 2 : 0);
        if (!server->Start(static_cast<uint16_t>(std::atoi(options["--" + name].c_str()))))
        {
            std::fprintf(stderr, "cannot listen on port %s for the %s server\n", options["--" + name].c_str(),
                         name.c_str());
            return 1;
        }
        std::printf("configurator peer %s: listening on 127.0.0.1:%u\n", name.c_str(), server->Port());
        std::fflush(stdout);
        servers.push_back(std::move(server));
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // With no --seconds, or a value of 0 or less, the loop runs until SIGINT or SIGTERM.
    const long seconds = options.count("--seconds") ? std::atol(options["--seconds"].c_str()) : 0;
    const uint64_t end = seconds > 0 ? NowMs() + static_cast<uint64_t>(seconds) * 1000u : 0;
    while (!g_stop && (end == 0 || NowMs() < end))
    {
        for (auto& server : servers)
        {
            if (options.count("--run-time"))
            {
                // Refreshed each pass, so run-message answers carry a time at most about 100 ms
                // old.
                server->SetRunMessageTime(NowMs());
            }
        }
        for (Request& request : requests)
        {
            CFramedServer& server = *servers[static_cast<size_t>(request.slot - 1)];
            // A request waits until its slot has received at least one key request and has a
            // connection; a failed send is tried again on the next pass.
            if (!request.sent && server.CountOf(code::kKey, kDirectionRequest) > 0 && server.Connected())
            {
                request.sent = server.SendRequest(request.code, request.payload);
            }
        }
        usleep(100 * 1000);
    }
    for (auto& server : servers)
    {
        // Stop joins each server's thread and closes its sockets.
        server->Stop();
    }
    return 0;
}
