#ifndef KYV_KYV_LORA_KYV_LORA_API_MODULE_EXCHANGE_TEXTS_H
#define KYV_KYV_LORA_KYV_LORA_API_MODULE_EXCHANGE_TEXTS_H

#include "kyv_lora/serial_exchange.h"

#include <string>
#include <vector>

// What the module API's reads, writes and controls share: whole request
// frames, the reply buffer and the console lines of one exchange.
namespace kyv_lora_api {

using ModuleBytes = std::vector<unsigned char>;

// The module tags of the console lines (both spellings are the system's).
constexpr const char* kTag = "Kyv Lora";
constexpr const char* kTagUpper = "KYV Lora";

// The frame with its 8-bit sum appended: the sum of the bytes after a
// leading 0xFF (register frames, whose 0xFF the module never receives), of
// every byte otherwise.
ModuleBytes WithSum(ModuleBytes frame);

// A reply as the link hands it back: the link's whole buffer, zeroed before
// the request, and its result (the byte count, or a negative code).
struct SModuleReply
{
    unsigned char bytes[kSerialReplyBufferSize] = {};
    int count = 0;
    bool Has(int length) const { return count == length; }
};

// The two debug lines of one exchange.
struct SExchangeTexts
{
    const char* tag;
    std::string request; // followed by the request in hex
    std::string reply;   // followed by the reply in hex, "\tlength:" and the count
};

// label + " instruction datas: " and label + " return datas: ".
SExchangeTexts Texts(const char* tag, const std::string& label);

// A whole answer to the instruction list request (66 56): 88 53, the
// command count, the remaining count and their sum.
bool IsCommandCountsReply(const SModuleReply& reply);

} // namespace kyv_lora_api

#endif
