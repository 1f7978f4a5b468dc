// The white-list map has writers in two threads (the server link's single
// read and the configuration job); a third reads copies. Each read swaps in
// a whole list, so every copy seen is a whole list and the engine and the
// store agree at the end.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "protocol_fixture.h"

#include <atomic>
#include <thread>

namespace kyvtest {
namespace {

TEST_F(ProtocolTest, WhiteListReadsFromTwoThreadsLeaveWholeLists)
{
    Protocol2640_15_43 engine;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    auto writer = [&] {
        for (int i = 0; i < 3; ++i)
        {
            if (engine.readMasterBeaconWhitelist() != 0)
            {
                ++failures;
            }
        }
    };
    std::thread reader([&] {
        while (!done.load())
        {
            const auto map = engine.MasterWhitelist();
            if (!map.empty() && map.size() != 2u)
            {
                ++failures;
            }
        }
    });
    std::thread first(writer);
    std::thread second(writer);
    first.join();
    second.join();
    done = true;
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    const auto map = engine.MasterWhitelist();
    ASSERT_EQ(map.size(), 2u);
    const auto stored = ListOf(Active().m_beaconUuidWhiteList);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].second, Bytes(map.at(1).begin(), map.at(1).end()));
    EXPECT_EQ(stored[1].second, Bytes(map.at(2).begin(), map.at(2).end()));
}

} // namespace
} // namespace kyvtest
