/*
 * Checks that CStreamSplitter rebuilds frames from bytes pushed in arbitrary pieces, skips bytes
 * before a valid frame mark, drops what it holds on an impossible length and keeps a trailing
 * fragment only while it could begin a frame. Split feeds a stream in pieces and collects each
 * completed frame through the callback. DiscardedTotal is a running count shared by all splitters,
 * so tests compare it before and after. The last test checks that CSocketTcp::PushDatasToQueue
 * splits bytes per key into the shared socket frame queue.
 */
#include "util/stream_splitter.h"

#include "data_container/asynchronous_send_queue.h"
#include "util/socket_tcp.h"
#include "loopback_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kyvtest::FramedPacket;

namespace {

// Feeds the stream cut at the given offsets; returns the frames in order.
std::vector<std::string> Split(CStreamSplitter& splitter, const std::string& stream, std::vector<size_t> cuts)
{
    std::vector<std::string> frames;
    // The stream's end is appended as the last cut, so an empty list pushes the whole stream at
    // once and each cut marks a piece boundary.
    cuts.push_back(stream.size());
    size_t from = 0;
    for (size_t cut : cuts)
    {
        splitter.Push(reinterpret_cast<const unsigned char*>(stream.data()) + from, cut - from,
                      [&](const unsigned char* frame, size_t length) {
                          frames.emplace_back(reinterpret_cast<const char*>(frame), length);
                      });
        from = cut;
    }
    return frames;
}

} // namespace

// Frames cut at awkward places come out whole and in order.
TEST(StreamSplitter, ReassemblesFramesCutAcrossReceives)
{
    const std::string a = FramedPacket(2, std::string(32, 'a'));
    const std::string b = FramedPacket(0, "bb", 0x28);
    const std::string c = FramedPacket(2, std::string(1015, 'c'));
    const std::string stream = a + b + c;
    const struct
    {
        const char* name;
        std::vector<size_t> cuts;
    } cases[] = {
        {"whole stream in one receive", {}},
        {"mid-header", {4, a.size() + 8}},
        {"one byte at a time", {}},
        {"mid-payload", {20, a.size() + b.size() + 500}},
        {"two frames and a head in one read", {a.size() + b.size() + 3}},
        {"cut right after the marks", {2, 9, a.size() + 1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<size_t> cuts = c.cuts;
        // This case is built here: a cut at every offset from 1 to size - 1 pushes one byte at a
        // time.
        if (std::string(c.name) == "one byte at a time")
        {
            for (size_t i = 1; i < stream.size(); ++i)
            {
                cuts.push_back(i);
            }
        }
        CStreamSplitter splitter;
        const long discarded = CStreamSplitter::DiscardedTotal();
        // Inside the loop c names the case, not the third frame, so the expected third frame is
        // taken from the stream after a and b.
        EXPECT_EQ((std::vector<std::string>{a, b, stream.substr(a.size() + b.size())}), Split(splitter, stream, cuts));
        // Whole frames leave nothing held and nothing discarded.
        EXPECT_EQ(0u, splitter.Held());
        EXPECT_EQ(discarded, CStreamSplitter::DiscardedTotal());
    }
}

TEST(StreamSplitter, SkipsToTheNextFrameMark)
{
    const std::string frame = FramedPacket(2, "payload-1");
    // Stray bytes, a false start (0x19 0x18 with a wrong protocol mark), then a frame.
    const std::string falseStart = FramedPacket(2, "xx").replace(7, 1, "\x50");
    const std::string stream = "junk" + falseStart + frame;
    CStreamSplitter splitter;
    const long discarded = CStreamSplitter::DiscardedTotal();
    // Cuts at 3 and 6 split the junk and break the false start across pieces.
    EXPECT_EQ(std::vector<std::string>{frame}, Split(splitter, stream, {3, 6}));
    // The count grows by the 4 junk bytes plus the whole false start, not just its first bytes, so
    // the splitter resumes at the real frame.
    EXPECT_EQ(discarded + 4 + static_cast<long>(falseStart.size()), CStreamSplitter::DiscardedTotal());
}

TEST(StreamSplitter, ImpossibleLengthDropsWhatIsHeld)
{
    std::string tooLong = FramedPacket(2, "");
    tooLong[5] = 0x07; // length 2000
    tooLong[6] = static_cast<char>(0xD0);
    const std::string frame = FramedPacket(2, "after");
    CStreamSplitter splitter;
    // The frame in the same receive goes with the bad header.
    EXPECT_TRUE(Split(splitter, tooLong + frame, {}).empty());
    EXPECT_EQ(0u, splitter.Held());
    // The next receive starts clean.
    EXPECT_EQ(std::vector<std::string>{frame}, Split(splitter, frame, {}));
}

TEST(StreamSplitter, StrayTailWaitsOnlyWhileItCanStartAFrame)
{
    const std::string frame = FramedPacket(3, "x");
    CStreamSplitter splitter;
    // Ten trailing z bytes cannot begin a frame, so none are held.
    EXPECT_EQ(std::vector<std::string>{frame}, Split(splitter, frame + std::string(10, 'z'), {}));
    EXPECT_EQ(0u, splitter.Held());
    EXPECT_EQ(std::vector<std::string>{frame}, Split(splitter, frame + frame.substr(0, 5), {}));
    // A 5-byte head of a frame could still complete, so all 5 are held for the next push.
    EXPECT_EQ(5u, splitter.Held());
}

// The socket key's splitter feeds the socket frame queue, key and length kept.
TEST(StreamSplitter, PushDatasToQueueQueuesWholeFramesUnderTheKey)
{
    CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
    queue->Clear();
    CSocketTcp tcp;
    const std::string a = FramedPacket(2, std::string(16, 'a'));
    const std::string b = FramedPacket(2, std::string(32, 'b'));
    const std::string stream = a + b;
    // 12 bytes are less than frame a (9 header bytes plus 16), so nothing is queued yet; the
    // second push completes both frames.
    tcp.PushDatasToQueue(stream.data(), 12, CSocketTcp::kDataKey);
    EXPECT_EQ(0u, queue->Size(AsyncQueue::SocketDatas));
    tcp.PushDatasToQueue(stream.data() + 12, static_cast<int>(stream.size() - 12), CSocketTcp::kDataKey);
    for (const std::string& expected : {a, b})
    {
        char* packet = nullptr;
        char key = 0;
        const int length = queue->GetSocketDatasQueue(packet, &key);
        // Each queued frame is the whole frame, header included, tagged with kDataKey.
        ASSERT_EQ(static_cast<int>(expected.size()), length);
        EXPECT_EQ(CSocketTcp::kDataKey, key);
        EXPECT_EQ(expected, std::string(packet, static_cast<size_t>(length)));
        delete[] packet;
    }
    // Keys other than 1 to 3 have no connection to split for.
    tcp.PushDatasToQueue(a.data(), static_cast<int>(a.size()), 4);
    EXPECT_EQ(0u, queue->Size(AsyncQueue::SocketDatas));
}
