#ifndef KYV_TESTS_KYV_LORA_MODULE_LINK_FIXTURE_H
#define KYV_TESTS_KYV_LORA_MODULE_LINK_FIXTURE_H

// A module link on its own board root, talking to a simulated module over a
// pseudo terminal linked at the link's port ($KYV_BOARD_ROOT/dev/ttyS1 for
// the master links, ttyS2 for the slave links).
#include "communication_2640/interface/CMasterSerial.h"
#include "communication_2640/interface/CSlaveSerial.h"
#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/kyv_lora_serial_slave.h"
#include "kyv_lora/serial_store_seam.h"
#include "module/module_sim.h"
#include "support/board_root.h"
#include "support/store_source.h"
#include "util/board.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

namespace kyvtest {

using Bytes = std::vector<uint8_t>;

// A request as callers build it: code, parameters, and the 8-bit sum (of
// the bytes after 0xFF for register codes).
inline Bytes Request(Bytes bytes)
{
    uint8_t sum = 0;
    for (size_t i = bytes[0] == 0xFF ? 1 : 0; i < bytes.size(); ++i)
    {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    bytes.push_back(sum);
    return bytes;
}

// Each link's own names for opening and for one request. The mode-1 slave
// link is opened without its channel-count test, which has tests of its own.
inline int OpenLink(CKyvLoraSerial& link) { return link.Init(); }
inline int OpenLink(CKyvLoraSerialSlave& link) { return link.InitSlave(); }
inline int OpenLink(CMasterSerial& link) { return link.Init(); }
inline int OpenLink(CSlaveSerial& link) { return link.InitSerial(); }
inline int Control(CKyvLoraSerial& link, const char* request, int length, char* reply)
{
    return link.SerialControl(request, length, reply);
}
inline int Control(CKyvLoraSerialSlave& link, const char* request, int length, char* reply)
{
    return link.SerialControlSlave(request, length, reply);
}
inline int Control(CMasterSerial& link, const char* request, int length, char* reply)
{
    return link.SerialControl(request, length, reply);
}
inline int Control(CSlaveSerial& link, const char* request, int length, char* reply)
{
    return link.SerialControlSlave(request, length, reply);
}

template <typename Link>
kyvsim::EModuleRole RoleOf()
{
    return std::string(Link::kDevice) == "/dev/ttyS2" ? kyvsim::EModuleRole::Slave : kyvsim::EModuleRole::Master;
}

// Test names carry the link's class.
struct LinkNames
{
    template <typename Link>
    static std::string GetName(int)
    {
        if (std::is_same<Link, CKyvLoraSerial>::value)
        {
            return "CKyvLoraSerial";
        }
        if (std::is_same<Link, CKyvLoraSerialSlave>::value)
        {
            return "CKyvLoraSerialSlave";
        }
        return std::is_same<Link, CMasterSerial>::value ? "CMasterSerial" : "CSlaveSerial";
    }
};

template <typename Link>
class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CSerialStoreSeam::SetReader(nullptr);
        CBoard::SetSleepHook([this](uint32_t ms) { m_boardSleeps.push_back(ms); });
        m_sim = std::make_unique<kyvsim::CModuleSim>(m_board.Path(Link::kDevice), RoleOf<Link>());
        UsualWaits();
        ASSERT_TRUE(m_sim->Ok());
        ASSERT_EQ(OpenLink(m_link), 0);
    }

    void TearDown() override
    {
        CSerialExchange::SetWaitHook(nullptr);
        CBoard::SetSleepHook(nullptr);
        PutBackStoreSource();
    }

    // Real waits; a slave link gives up after 50 ms, tight for a simulated
    // module on a busy test machine, so its waits are stretched to the
    // master's. Tests of the slave's own waits record them (RecordWaits).
    void UsualWaits()
    {
        CSerialExchange::SetWaitHook(nullptr);
        if (RoleOf<Link>() == kyvsim::EModuleRole::Slave)
        {
            CSerialExchange::SetWaitHook(
                [](uint32_t us) { std::this_thread::sleep_for(std::chrono::microseconds(3 * us)); });
        }
    }

    // From now on the exchanges' waits are recorded in m_waits, not slept.
    void RecordWaits()
    {
        m_waits.clear();
        CSerialExchange::SetWaitHook([this](uint32_t us) { m_waits.push_back(us); });
    }

    // Sends one request through the link's entry; the reply lands in m_reply.
    int Send(const Bytes& request)
    {
        m_reply.assign(kSerialReplyBufferSize, 0);
        const auto start = std::chrono::steady_clock::now();
        const int result = Control(m_link, reinterpret_cast<const char*>(request.data()),
                                   static_cast<int>(request.size()), reinterpret_cast<char*>(m_reply.data()));
        m_elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        return result;
    }

    Bytes Reply(int length) const { return Bytes(m_reply.begin(), m_reply.begin() + (length > 0 ? length : 0)); }

    // The last request the module saw.
    kyvsim::SRequestRecord LastSeen() const
    {
        const auto requests = m_sim->Requests();
        return requests.empty() ? kyvsim::SRequestRecord() : requests.back();
    }

    BoardRoot m_board;
    std::unique_ptr<kyvsim::CModuleSim> m_sim;
    Link m_link;
    Bytes m_reply;
    long m_elapsedMs = 0;
    std::vector<uint32_t> m_boardSleeps;
    std::vector<uint32_t> m_waits;
};

// Descriptors the process holds now.
inline int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (readdir(dir) != nullptr)
        {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// The waits of an unanswered request: the pause after the write, then polls.
inline std::vector<uint32_t> Waits(uint32_t pauseUs, uint32_t pollUs, int polls)
{
    std::vector<uint32_t> waits;
    if (pauseUs > 0)
    {
        waits.push_back(pauseUs);
    }
    waits.insert(waits.end(), static_cast<size_t>(polls), pollUs);
    return waits;
}

using ModuleLinkTest = LinkTest<CKyvLoraSerial>;

} // namespace kyvtest

#endif
