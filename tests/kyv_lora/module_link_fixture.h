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
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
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

    // The next reply goes out in pieces (the sizes of the first ones; the
    // rest is one more), one for each wait of the link: the module writes a
    // piece only when the link waits, and the wait returns once the piece
    // can be read. So what each read of the link finds does not depend on
    // how fast the module's or the link's thread wakes. The pieces past
    // `onLooks` go out only with EndPacing(): a tail the link never sees.
    void PaceNextReply(const std::vector<size_t>& split, size_t onLooks = SIZE_MAX)
    {
        m_pace = std::make_shared<SPace>();
        m_pace->onLooks = onLooks;
        kyvsim::SReplyFault fault;
        fault.split = split;
        fault.beforePiece = [pace = m_pace](size_t piece, size_t pieces) { pace->Hold(piece, pieces); };
        m_sim->SetFault(fault);
        CSerialExchange::SetWaitHook([pace = m_pace, fd = m_link.Fd()](uint32_t us) { pace->Look(fd, us); });
    }
    // After the exchange: what was held back goes out and can be read (the
    // next request drains it), and the link waits as usual again.
    void EndPacing()
    {
        if (m_pace)
        {
            m_pace->ReleaseAll(m_link.Fd());
            m_pace.reset();
        }
        UsualWaits();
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

    // The hand-over between the module's pieces and the link's waits.
    struct SPace
    {
        static constexpr int kBoundMs = 5000;
        std::mutex mutex;
        std::condition_variable changed;
        size_t asked = 0;        // pieces the module has come to
        size_t released = 0;     // pieces it may write
        size_t total = SIZE_MAX; // known once the module comes to its first
        size_t onLooks = SIZE_MAX;
        bool all = false;

        // The module, before each piece.
        void Hold(size_t piece, size_t pieces)
        {
            std::unique_lock<std::mutex> lock(mutex);
            total = pieces;
            asked = piece + 1;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return all || released > piece; });
        }
        // The link, at each wait: lets the next piece out and returns once
        // it can be read; with none left to let out, a wait as usual.
        void Look(int fd, uint32_t us)
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (released < std::min(total, onLooks) &&
                changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return asked > released; }))
            {
                ++released;
                changed.notify_all();
                lock.unlock();
                Readable(fd);
                return;
            }
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        }
        void ReleaseAll(int fd)
        {
            std::unique_lock<std::mutex> lock(mutex);
            const bool held = released < total;
            all = true;
            changed.notify_all();
            lock.unlock();
            if (held)
            {
                Readable(fd);
            }
        }
        static void Readable(int fd)
        {
            pollfd input = {fd, POLLIN, 0};
            poll(&input, 1, kBoundMs);
        }
    };

    BoardRoot m_board;
    std::unique_ptr<kyvsim::CModuleSim> m_sim;
    std::shared_ptr<SPace> m_pace;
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
