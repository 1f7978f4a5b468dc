#include "kyv_lora/serial_exchange.h"
#include "serialcfg/serialcfg_console.h"
#include "serialcfg/serialcfg_tool.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

// Test-only, honoured only on a stand-in board: KYV_SERIALCFG_WAIT_SCALE=N
// stretches every wait of the module exchanges N times (2 to 10), so a
// simulated module on a loaded test machine answers within them.
void StretchWaitsForTests()
{
    const char* root = std::getenv("KYV_BOARD_ROOT");
    const char* scale = std::getenv("KYV_SERIALCFG_WAIT_SCALE");
    if (root == nullptr || *root == '\0' || scale == nullptr)
    {
        return;
    }
    const long factor = std::strtol(scale, nullptr, 10);
    if (factor < 2 || factor > 10)
    {
        return;
    }
    CSerialExchange::SetWaitHook(
        [factor](uint32_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us * factor)); });
}

} // namespace

int main()
{
    StretchWaitsForTests();
    serialcfg::CConsole console(std::cin, std::cout, STDIN_FILENO);
    serialcfg::CSerialCfgTool tool(console);
    return tool.Run();
}
