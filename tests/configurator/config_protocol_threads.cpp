// Several service threads build frames on one protocol object: every number
// of each counter is drawn once, and version refreshes never tear a frame.
#include "configurator/config_protocol_fixture.h"

#include "util/data_convert_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace kyvtest {
namespace {

// Each of the three builder threads builds this many frames of each kind. That makes 900 heartbeat
// numbers and 1800 uplink numbers, since each loop builds two uplink frames.
const int kFramesPerThread = 300;

// Reads the sequence number from the eight bytes that start at offset 9 of a built frame. It does
// this the same way for every frame kind the test builds.
uint64_t SequenceOf(const char* frame)
{
    uint64_t value = 0;
    CDataConvertUtil::BytesToUint64(&value, reinterpret_cast<const unsigned char*>(frame) + 9, 8);
    return value;
}

TEST_F(ConfigProtocolTest, ThreadsDrawEveryNumberOnce)
{
    // Each thread writes only its own index, so collecting needs no lock. The vectors are read
    // only after every thread has been joined.
    std::vector<uint64_t> heart[3];
    std::vector<uint64_t> uplink[3];
    std::vector<size_t> lengths[3];
    CaptureOutput([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
        {
            threads.emplace_back([&, t] {
                char out[CConfigProtocol::kBuiltFrameMax];
                int length = 0;
                for (int i = 0; i < kFramesPerThread; ++i)
                {
                    m_protocol->GetHeartThrough(out, length);
                    heart[t].push_back(SequenceOf(out));
                    lengths[t].push_back(static_cast<size_t>(length));
                    // Both the AES key request and the through ack go into uplink. The test
                    // therefore expects these two frame kinds to share one counter, while
                    // heartbeats have their own.
                    m_protocol->ApRequestAESKeyThrough(out, length, static_cast<char>(t + 1));
                    uplink[t].push_back(SequenceOf(out));
                    m_protocol->GetThroughAck(57, out, length, 0, true);
                    uplink[t].push_back(SequenceOf(out));
                }
            });
        }
        // The store's versions change meanwhile: each frame has one form.
        threads.emplace_back([&] {
            // Runs alongside the builders. It flips the stored version 300 times, and each
            // InitVersion makes the protocol object read the new version while frames are being
            // built.
            for (int i = 0; i < kFramesPerThread; ++i)
            {
                CParametersConfig::GetInstance()->SetSoftWareVersionNew(i % 2 == 0 ? kMacFormVersion
                                                                                   : kPlainFormVersion);
                m_protocol->InitVersion();
            }
        });
        for (std::thread& thread : threads)
        {
            thread.join();
        }
    });
    // For each counter, the set must hold as many distinct numbers as were drawn, running from 1
    // to that count. For heartbeats that means 900 distinct values from 1 to 900: no number is
    // repeated and none is skipped.
    for (const std::vector<uint64_t>* counter : {heart, uplink})
    {
        std::set<uint64_t> numbers;
        size_t drawn = 0;
        for (int t = 0; t < 3; ++t)
        {
            numbers.insert(counter[t].begin(), counter[t].end());
            drawn += counter[t].size();
        }
        EXPECT_EQ(numbers.size(), drawn);
        EXPECT_EQ(*numbers.begin(), 1u);
        EXPECT_EQ(*numbers.rbegin(), drawn);
    }
    for (int t = 0; t < 3; ++t)
    {
        // Only these two heartbeat lengths are accepted. With the version flipping between two
        // forms, any other length would show a frame built partly under each form.
        EXPECT_TRUE(std::all_of(lengths[t].begin(), lengths[t].end(), [](size_t n) { return n == 41 || n == 49; }));
    }
}

} // namespace
} // namespace kyvtest
