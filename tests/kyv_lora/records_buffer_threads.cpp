/*
 * Runs a producer thread that pushes numbered tag reports into a CDatasBuffer while the test
 * thread drains it, and in the second test a third thread keeps changing the capacity. Each
 * record's beacons and first master-report byte repeat its sequence number, so Whole can spot a
 * record that was torn by a racing copy. The first test sizes the buffer to hold every record, so
 * the drain must see all of them in order. The second checks order, wholeness, that the newest
 * record survives and that the buffer ends empty.
 */
#include "kyv_lora/datas_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Large enough that push and drain interleave many times. The first test also uses it as the
// capacity, so nothing is dropped there.
constexpr int kRecords = 20000;

// A tag report whose beacons repeat its sequence number, so a record torn by
// a racing copy shows as a mismatch.
CZibInfo Numbered(int sequence)
{
    CZibInfo info;
    info.m_frameCounter = sequence;
    info.m_masterReport[0] = static_cast<unsigned char>(sequence);
    // sequence % 4 gives 0 to 3 beacons, so records differ in list length: sequence 7 carries
    // three beacons, each with rssi 7.
    for (int i = 0; i < sequence % 4; ++i)
    {
        CIbeaconInfo beacon;
        beacon.m_rssi = sequence;
        info.m_ibeaconInfos.push_back(beacon);
    }
    return info;
}

bool Whole(const CZibInfo& info)
{
    // The report byte holds only the low 8 bits, so it is compared with the sequence truncated the
    // same way. Sequence 300 stores 44.
    if (info.m_masterReport[0] != static_cast<unsigned char>(info.m_frameCounter) ||
        info.m_ibeaconInfos.size() != static_cast<size_t>(info.m_frameCounter % 4))
    {
        return false;
    }
    for (const CIbeaconInfo& beacon : info.m_ibeaconInfos)
    {
        if (beacon.m_rssi != info.m_frameCounter)
        {
            return false;
        }
    }
    return true;
}

// The serial thread pushes while the timer thread drains (and, in the second
// run, the capacity changes under both); returns what the drain received.
std::vector<CZibInfo> RunProducerAndDrain(CDatasBuffer& buffer, bool changeCapacity)
{
    std::atomic<bool> producing{true};
    std::vector<CZibInfo> received;
    std::thread producer([&] {
        for (int i = 0; i < kRecords; ++i)
        {
            buffer.PushZibInfo(Numbered(i));
        }
        producing = false;
    });
    // Alternates capacities 3 and 50 every 100 µs while the producer runs. Without changeCapacity
    // the loop body never runs and the thread ends at once.
    std::thread resizer([&] {
        for (int i = 0; changeCapacity && producing; ++i)
        {
            buffer.Init(i % 2 == 0 ? 3 : 50);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // Drains in passes while the producer runs. Records pushed after the last pass are collected
    // by the final GetZibInfos after both joins.
    while (producing)
    {
        buffer.GetZibInfos(received);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    producer.join();
    resizer.join();
    buffer.GetZibInfos(received);
    return received;
}

TEST(DatasBufferThreads, DrainReceivesEveryRecordWholeAndInOrder)
{
    CDatasBuffer buffer;
    buffer.Init(kRecords);
    const std::vector<CZibInfo> received = RunProducerAndDrain(buffer, false);
    ASSERT_EQ(received.size(), static_cast<size_t>(kRecords));
    for (int i = 0; i < kRecords; ++i)
    {
        ASSERT_EQ(received[i].m_frameCounter, i);
        ASSERT_TRUE(Whole(received[i])) << "record " << i;
    }
}

TEST(DatasBufferThreads, DropsUnderAChangingCapacityKeepOrderAndTheNewest)
{
    CDatasBuffer buffer;
    const std::vector<CZibInfo> received = RunProducerAndDrain(buffer, true);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().m_frameCounter, kRecords - 1);
    for (size_t i = 0; i < received.size(); ++i)
    {
        ASSERT_TRUE(Whole(received[i])) << "record " << i;
        if (i > 0)
        {
            ASSERT_GT(received[i].m_frameCounter, received[i - 1].m_frameCounter);
        }
    }
    EXPECT_EQ(buffer.IsZibDatasEmpty(), 1);
}

} // namespace
