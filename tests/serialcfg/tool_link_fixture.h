#ifndef KYV_TESTS_SERIALCFG_TOOL_LINK_FIXTURE_H
#define KYV_TESTS_SERIALCFG_TOOL_LINK_FIXTURE_H

// The tool's link on its own board root, talking to a simulated module (with
// the tool's own handlers) over a pseudo terminal at /dev/ttyS1.
#include "kyv_lora/serial_exchange.h"
#include "module/module_sim.h"
#include "module/serialcfg_handlers.h"
#include "serialcfg/serialcfg_serial.h"
#include "support/board_root.h"
#include "util/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kyvtest {

using kyvsim::Bytes;
using serialcfg::CKyvLoraSerial;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// bytes, then their 8-bit sum.
inline Bytes Summed(Bytes bytes)
{
    bytes.push_back(kyvsim::Sum8(bytes, bytes.size()));
    return bytes;
}

class ToolLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CBoard::SetSleepHook([](uint32_t) {});
        m_sim = std::make_unique<kyvsim::CModuleSim>(m_board.Path("/dev/ttyS1"));
        ASSERT_TRUE(m_sim->Ok());
        m_tool = std::make_unique<kyvsim::CSerialCfgModule>(*m_sim);
        // The tool's 66 6C is 11 bytes long.
        kyvsim::SHandler download;
        download.name = "tool download";
        download.prefix = {0x66, 0x6C};
        download.length = [](const Bytes&) { return size_t{11}; };
        download.reply = [](kyvsim::SModuleState&, const Bytes&) { return Summed({0x88, 0x6C, 0x00, 0x00}); };
        m_sim->AddHandler(download);
        StretchWaits();
        ASSERT_EQ(m_link.Init(1), 0);
    }

    void TearDown() override
    {
        CSerialExchange::SetWaitHook(nullptr);
        CBoard::SetSleepHook(nullptr);
    }

    // A reply window of 5 polls of 10 ms is tight for a simulator on a
    // loaded machine: answered requests wait four times as long.
    void StretchWaits()
    {
        CSerialExchange::SetWaitHook([](uint32_t us) { std::this_thread::sleep_for(std::chrono::microseconds(4 * us)); });
    }

    void RecordWaits()
    {
        m_waits.clear();
        CSerialExchange::SetWaitHook([this](uint32_t us) { m_waits.push_back(us); });
    }

    int Send(const Bytes& request) { return m_link.Send(request, m_reply); }
    Bytes Reply(int length) const { return Bytes(m_reply.begin(), m_reply.begin() + std::max(length, 0)); }

    BoardRoot m_board;
    std::unique_ptr<kyvsim::CModuleSim> m_sim;
    std::unique_ptr<kyvsim::CSerialCfgModule> m_tool;
    CKyvLoraSerial m_link;
    serialcfg::ReplyBuffer m_reply{};
    std::vector<uint32_t> m_waits;
};

} // namespace kyvtest

#endif
