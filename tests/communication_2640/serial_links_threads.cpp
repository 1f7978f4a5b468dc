// Threads on the mode-1 links: one request at a time per module, opening
// and closing wait for a request in flight, one router for the process.
#include "serial_router_fixture.h"
#include "support/own_process.h"

#include <atomic>
#include <thread>

namespace kyvtest {

namespace {

using kyvsim::SModuleState;
using kyvsim::SReplyFault;

// Every request the module saw was whole, alone on the line, and answered.
void ExpectOneAtATime(const kyvsim::CModuleSim& sim, size_t count)
{
    const auto requests = sim.Requests();
    EXPECT_EQ(requests.size(), count);
    for (const auto& request : requests)
    {
        EXPECT_FALSE(request.handler.empty());
        EXPECT_TRUE(request.sumOk);
        EXPECT_FALSE(request.overlapped);
    }
}

TEST_F(SerialRouterTest, ThreadsHammeringOneLinkNeverShareTheLine)
{
    MakeRouter(3);
    // Each thread reads its own register, holding its own value on each module.
    const std::vector<uint8_t> registers = {0x46, 0x4C, 0x4E};
    for (size_t i = 0; i < registers.size(); ++i)
    {
        const uint8_t code = registers[i];
        m_master->WithState([&](SModuleState& s) { s.registers[code] = {static_cast<uint8_t>(0x10 + i)}; });
        m_slave->WithState([&](SModuleState& s) { s.registers[code] = {static_cast<uint8_t>(0x20 + i)}; });
    }
    // A late reply leaves time for another request to slip in.
    SReplyFault late;
    late.delayMs = 2;
    m_master->SetFault(late, -1);
    m_slave->SetFault(late, -1);

    constexpr int kRounds = 15;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (bool slave : {false, true})
    {
        for (size_t i = 0; i < registers.size(); ++i)
        {
            threads.emplace_back([&, slave, i] {
                const Bytes request = Request({0xFF, static_cast<uint8_t>(registers[i] + 1)});
                const uint8_t value = static_cast<uint8_t>((slave ? 0x20 : 0x10) + i);
                for (int round = 0; round < kRounds; ++round)
                {
                    char reply[kSerialReplyBufferSize] = {};
                    const char* bytes = reinterpret_cast<const char*>(request.data());
                    const int result = slave ? m_router->slaveSerialControl(bytes, 3, reply)
                                             : m_router->masterSerialControl(bytes, 3, reply);
                    if (result != 2 || static_cast<uint8_t>(reply[0]) != value || static_cast<uint8_t>(reply[1]) != value)
                    {
                        ++wrong;
                    }
                }
            });
        }
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    ExpectOneAtATime(*m_master, registers.size() * kRounds);
    ExpectOneAtATime(*m_slave, registers.size() * kRounds);
}

TEST_F(SerialRouterTest, ClosingAndOpeningWaitForTheRequestInFlight)
{
    MakeRouter(3);
    for (bool slave : {false, true})
    {
        kyvsim::CModuleSim& sim = slave ? *m_slave : *m_master;
        sim.ClearRequests();
        SReplyFault late;
        late.delayMs = 15;
        sim.SetFault(late);
        std::atomic<int> result{0};
        std::thread request([&] {
            char reply[kSerialReplyBufferSize];
            const Bytes read = Request({0xFF, 0x47});
            const char* bytes = reinterpret_cast<const char*>(read.data());
            result = slave ? m_router->slaveSerialControl(bytes, 3, reply) : m_router->masterSerialControl(bytes, 3, reply);
        });
        ASSERT_TRUE(sim.WaitForRequests(1, 1000));
        // The request is on the line: closing waits for its reply, which a
        // closed port would never bring.
        EXPECT_EQ(slave ? m_router->closeSlaveSerial() : m_router->closeMsaterSerial(), 0);
        request.join();
        EXPECT_EQ(result.load(), 2) << "slave " << slave;
        EXPECT_EQ(slave ? m_router->SlaveSerialInit() : m_router->MasterSerialInit(), 0);
    }

    // Requests while another thread closes and reopens: each one either gets
    // its own reply or fails; none shares the line or reads a stale port.
    // Master only, at its real pace (a request on the closed port waits 150 ms).
    CSerialExchange::SetWaitHook(nullptr);
    m_master->ClearRequests();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    m_master->WithState([](SModuleState& s) { s.registers[0x46] = {0x33}; });
    std::thread requests([&] {
        const Bytes read = Request({0xFF, 0x47});
        while (!stop)
        {
            char reply[kSerialReplyBufferSize] = {};
            const int result = m_router->masterSerialControl(reinterpret_cast<const char*>(read.data()), 3, reply);
            if (result != -46 && (result != 2 || reply[0] != 0x33 || reply[1] != 0x33))
            {
                ++wrong;
            }
            // Like the radio threads, pause between requests.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 5; ++i)
    {
        m_router->closeMsaterSerial();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        EXPECT_EQ(m_router->MasterSerialInit(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    stop = true;
    requests.join();
    EXPECT_EQ(wrong.load(), 0);
    for (const auto& request : m_master->Requests())
    {
        EXPECT_FALSE(request.handler.empty());
        EXPECT_FALSE(request.overlapped);
    }
}

int DescriptorsOn(const std::string& device)
{
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd)
    {
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        if (length > 0 && device == target)
        {
            ++count;
        }
    }
    return count;
}

TEST(SerialRouterInstance, FirstCallsFromTwoThreadsShareOneRouter)
{
    KYV_REQUIRE_OWN_PROCESS("the router is made once per process");
    BoardRoot board;
    CBoard::SetSleepHook([](uint32_t) {});
    kyvsim::CModuleSim master(board.Path("/dev/ttyS1"));
    ASSERT_TRUE(master.Ok());
    ASSERT_EQ(DescriptorsOn(master.SlaveName()), 1); // the simulator's own hold

    CSerialCall* seen[2] = {nullptr, nullptr};
    std::thread first([&] { seen[0] = CSerialCall::GetInstance(); });
    std::thread second([&] { seen[1] = CSerialCall::GetInstance(); });
    first.join();
    second.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(CSerialCall::GetInstance(), seen[0]);
    // One master link, opened once; two channels by default: no slave link.
    EXPECT_EQ(DescriptorsOn(master.SlaveName()), 2);
    EXPECT_EQ(seen[0]->SlaveLink(), nullptr);
    // The router outlives the test; its port goes with the simulator.
    seen[0]->closeMsaterSerial();
    CBoard::SetSleepHook(nullptr);
}

} // namespace

} // namespace kyvtest
