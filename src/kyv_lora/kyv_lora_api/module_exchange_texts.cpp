/*
 * Builds request frames with their trailing 8-bit sum, the paired console labels of one exchange,
 * and the check of an instruction-count reply.
 */
#include "kyv_lora/kyv_lora_api/module_exchange_texts.h"

#include "util/data_convert_util.h"

#include <cstdio>

namespace kyv_lora_api {

ModuleBytes WithSum(ModuleBytes frame)
{
    // Example: FF 01 02 sums only 01 02, while 01 02 sums both bytes.
    const size_t first = !frame.empty() && frame[0] == 0xFF ? 1 : 0;
    frame.push_back(SerialSum8(frame.data() + first, static_cast<int>(frame.size() - first)));
    return frame;
}

SExchangeTexts Texts(const char* tag, const std::string& label)
{
    return {tag, label + " instruction datas: ", label + " return datas: "};
}

bool IsCommandCountsReply(const SModuleReply& reply)
{
    constexpr int kCountsReply = 5;
    const unsigned char* r = reply.bytes;
    return reply.Has(kCountsReply) && r[0] == 0x88 && r[1] == 0x53 && r[4] == SerialSum8(r, 4);
}

} // namespace kyv_lora_api
