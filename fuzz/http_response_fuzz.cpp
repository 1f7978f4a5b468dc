// Arbitrary HTTP responses through the downloader's parser, cut into blocks
// at points the input chooses. The body handed on must never exceed the
// expected length and must be a piece of the input.
#include "net/net_interface/http_download/HttpDownload.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
    {
        return 0;
    }
    const uint64_t expected = (static_cast<uint64_t>(data[0]) << 8) | data[1];
    const size_t cut = data[2] == 0 ? size : data[2];
    data += 3;
    size -= 3;
    uint64_t delivered = 0;
    CHttpResponseParser parser(expected, [&](const unsigned char*, size_t count) {
        delivered += count;
        return true;
    });
    for (size_t at = 0; at < size; at += cut)
    {
        const size_t count = size - at < cut ? size - at : cut;
        parser.Feed(data + at, count);
    }
    if (delivered > expected || delivered != parser.BodyReceived() || delivered > size)
    {
        abort();
    }
    if (parser.GetState() == CHttpResponseParser::kComplete && parser.Status() != 200)
    {
        abort();
    }
    return 0;
}
