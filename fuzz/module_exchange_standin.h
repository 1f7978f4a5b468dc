#ifndef KYV_FUZZ_MODULE_EXCHANGE_STANDIN_H
#define KYV_FUZZ_MODULE_EXCHANGE_STANDIN_H

// A link-time stand-in for the module exchange: the engines' requests get
// their replies from the fuzz input instead of a serial link. Each reply is
// a length byte (0xFF: a failed exchange, -1) and that many bytes; a
// request after the input ran out fails. Every request the engines sent is
// kept for the checks. Include it in one source of a fuzz target only: it
// replaces the whole of module_exchange.cpp, which is then never linked.
#include "communication_2640/protocol/module_exchange.h"
#include "util/data_convert_util.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz_exchange {

struct SInput
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    std::vector<std::vector<uint8_t>> requests;
};

inline SInput& Input()
{
    static SInput input;
    return input;
}

inline void Reset(const uint8_t* data, size_t size)
{
    Input() = SInput{data, size, 0, {}};
}

} // namespace fuzz_exchange

int CModuleExchange::Send(bool, const unsigned char* request, int length, unsigned char* reply, int replySize)
{
    fuzz_exchange::SInput& in = fuzz_exchange::Input();
    in.requests.emplace_back(request, request + std::max(length, 0));
    if (in.at >= in.size || in.data[in.at] == 0xFF)
    {
        ++in.at;
        return -1;
    }
    const size_t length0 = std::min<size_t>(in.data[in.at++], in.size - in.at);
    std::memcpy(reply, in.data + in.at, std::min<size_t>(length0, static_cast<size_t>(replySize)));
    in.at += length0;
    return static_cast<int>(length0);
}

std::string CModuleExchange::ReplyHex(const unsigned char* reply, int result, int size)
{
    return CDataConvertUtil::BytesToHexString(reply, std::min(result, size));
}

int CModuleExchange::RebootMaster()
{
    return 0;
}

int CModuleExchange::RebootSlave()
{
    return 0;
}

#endif
