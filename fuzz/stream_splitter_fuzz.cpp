// Outside bytes through the stream splitter, cut into receives at places the
// input chooses: every byte is either in a whole frame, discarded or held;
// every frame has its marks and the length its header gives; and a stream
// of good frames comes out whole however it is cut.
#include "util/stream_splitter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

// Feeds `stream` in receives whose sizes come from `cuts` (cycled).
std::vector<std::string> Feed(CStreamSplitter& splitter, const std::string& stream, const uint8_t* cuts,
                              size_t cutCount)
{
    std::vector<std::string> frames;
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i)
    {
        size_t step = cutCount > 0 ? cuts[i % cutCount] * 8 + 1 : stream.size();
        step = std::min(step, stream.size() - at);
        splitter.Push(reinterpret_cast<const unsigned char*>(stream.data()) + at, step,
                      [&](const unsigned char* frame, size_t length) {
                          frames.emplace_back(reinterpret_cast<const char*>(frame), length);
                      });
        at += step;
    }
    return frames;
}

std::string Frame(const std::string& payload, unsigned char kind)
{
    const uint32_t length = static_cast<uint32_t>(payload.size());
    std::string frame = {0x19, 0x18, 0x02, static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                         static_cast<char>(length >> 8), static_cast<char>(length), 0x49,
                         static_cast<char>(kind)};
    return frame + payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 16384)
    {
        return 0;
    }
    // The diagnostic lines of each refused input would drown the fuzzer's own.
    static FILE* const quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    const size_t cutCount = data[0] % 8;
    if (size < 1 + cutCount)
    {
        return 0;
    }
    const uint8_t* cuts = data + 1;
    const std::string raw(reinterpret_cast<const char*>(data + 1 + cutCount), size - 1 - cutCount);

    // Raw bytes: accounted for, frames well formed.
    CStreamSplitter splitter;
    const long discardedBefore = CStreamSplitter::DiscardedTotal();
    size_t inFrames = 0;
    for (const std::string& frame : Feed(splitter, raw, cuts, cutCount))
    {
        Check(frame.size() >= CStreamSplitter::kHeaderLen && frame.size() <= CStreamSplitter::kMaxFrame);
        Check(frame[0] == 0x19 && frame[1] == 0x18 && frame[7] == 0x49 && (frame[8] == 0x28 || frame[8] == 0x29));
        Check(static_cast<int>(frame.size()) ==
              CStreamSplitter::FrameLength(reinterpret_cast<const unsigned char*>(frame.data())));
        inFrames += frame.size();
    }
    const long discarded = CStreamSplitter::DiscardedTotal() - discardedBefore;
    Check(inFrames + static_cast<size_t>(discarded) + splitter.Held() == raw.size());
    Check(splitter.Held() < CStreamSplitter::kMaxFrame);

    // The same bytes as payloads of good frames: all come out, in order.
    std::vector<std::string> sent;
    std::string stream;
    for (size_t at = 0; at < raw.size();)
    {
        const size_t length = std::min<size_t>(
            {static_cast<unsigned char>(raw[at]) * 4u, CStreamSplitter::kMaxPayload, raw.size() - at});
        sent.push_back(Frame(raw.substr(at, length), (length & 1) ? 0x28 : 0x29));
        stream += sent.back();
        at += length > 0 ? length : 1;
    }
    CStreamSplitter clean;
    const long cleanBefore = CStreamSplitter::DiscardedTotal();
    Check(Feed(clean, stream, cuts, cutCount) == sent);
    Check(CStreamSplitter::DiscardedTotal() == cleanBefore);
    Check(clean.Held() == 0);
    return 0;
}
