#ifndef KYV_UTIL_FRAMED_HEAD_H
#define KYV_UTIL_FRAMED_HEAD_H

#include <cstddef>

// The first nine bytes of every framed server packet, in both stacks:
// 19 18, key state, four length bytes (filled when the frame is sealed),
// 49 28. The one writer of that start.
namespace FramedHead {

constexpr unsigned char kMark0 = 0x19;
constexpr unsigned char kMark1 = 0x18;
constexpr unsigned char kProtocolMark0 = 0x49;
constexpr unsigned char kProtocolMark1 = 0x28;
constexpr size_t kStateOffset = 2;
constexpr size_t kStartLength = 9;

inline void WriteStart(unsigned char* out, unsigned char keyState)
{
    out[0] = kMark0;
    out[1] = kMark1;
    out[kStateOffset] = keyState;
    out[3] = out[4] = out[5] = out[6] = 0;
    out[7] = kProtocolMark0;
    out[8] = kProtocolMark1;
}

} // namespace FramedHead

#endif
