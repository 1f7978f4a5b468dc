#ifndef KYV_TEST_CONFIGURATOR_NETWORK_FIXTURE_H
#define KYV_TEST_CONFIGURATOR_NETWORK_FIXTURE_H

#include "configurator/store_fixture.h"

#include "modem/modem_sim.h"
#include "util/board.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kyvtest {

// A stand-in board for the network code: interfaces for the ifconfig
// stand-in, a recording /etc/init.d/network, and instant waits that leave
// a line "sleep <ms> gpio6=<v> gpio3=<v>" in the call log, so the log shows
// commands, waits and the SIM-select / modem-power lines in order.
class NetBoard
{
public:
    NetBoard()
    {
        const char* sim = std::getenv("KYV_SIM_DIR");
        const std::string recorder = std::string(sim != nullptr ? sim : "") + "/board/bin/_recorder";
        std::filesystem::create_directories(board.Path("/etc/init.d"));
        std::filesystem::create_symlink(recorder, board.Path("/etc/init.d/network"));
        CBoard::SetSleepHook([this](uint32_t ms) {
            sleeps.push_back(ms);
            const std::string line = "sleep\t" + std::to_string(ms) + "\t" + Gpio();
            const std::string log = board.ReadFile("/board_calls.log");
            board.WriteFile("/board_calls.log", log + line + "\n");
        });
    }
    ~NetBoard() { CBoard::SetSleepHook(nullptr); }

    // The interface in BusyBox's ifconfig form; an empty address gives an
    // interface that is up with only its IPv6 link address.
    void Interface(const std::string& iface, const std::string& address) const
    {
        std::string text = iface + "    Link encap:Ethernet  HWaddr 02:4B:59:56:00:09  \n";
        if (!address.empty())
        {
            text += "          inet addr:" + address + "  Bcast:" + address + "  Mask:255.255.255.0\n";
        }
        text += "          inet6 addr: fe80::4b:59ff:fe56:9/64 Scope:Link\n"
                "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n";
        board.WriteFile("/sim/ifconfig/" + iface, text);
    }
    void RemoveInterface(const std::string& iface) const
    {
        std::filesystem::remove(board.Path("/sim/ifconfig/" + iface));
    }

    // Marks both lines unwritten ("-"), so a trace shows every write.
    void ClearGpio() const
    {
        board.WriteFile("/sys/class/gpio/gpio6/value", "-");
        board.WriteFile("/sys/class/gpio/gpio3/value", "-");
    }
    std::string GpioValue(int line) const
    {
        std::string value = board.ReadFile("/sys/class/gpio/gpio" + std::to_string(line) + "/value");
        return value.substr(0, value.find('\n'));
    }
    std::string Gpio() const { return "gpio6=" + GpioValue(6) + "\tgpio3=" + GpioValue(3); }

    // The call log and waits, then the lines' final values.
    std::vector<std::string> Trace() const
    {
        std::vector<std::string> trace = board.Calls();
        trace.push_back("end gpio6=" + GpioValue(6) + " gpio3=" + GpioValue(3));
        return trace;
    }
    void Restart()
    {
        board.ClearCalls();
        sleeps.clear();
    }

    // A simulated modem on the AT port of the Cat1 (1) or Cat4 (4) modem.
    std::unique_ptr<kyvsim::CModemSim> Modem(int type) const
    {
        auto modem = std::make_unique<kyvsim::CModemSim>(board.Path(type == 1 ? "/dev/ttyUSB1" : "/dev/ttyUSB3"));
        EXPECT_TRUE(modem->Ok());
        return modem;
    }

    BoardRoot board;
    std::vector<uint32_t> sleeps;
};

} // namespace kyvtest

#endif
