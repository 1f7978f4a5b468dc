#ifndef KYV_COMMUNICATION_2640_PROTOCOL_RUN_MESSAGE_H
#define KYV_COMMUNICATION_2640_PROTOCOL_RUN_MESSAGE_H

// The run message 66 6D D3 both mode-1 engines poll: the reply's check and
// its hand-over to the server link as a running message.
#include "kyv_lora/device_type.h"

namespace run_message {

constexpr unsigned char kRequest[3] = {0x66, 0x6D, 0xD3};
// Room for the longest reply the link hands back for 66 6D (its length byte).
constexpr int kCapacity = 256;

// 0 for 88 6D ... whose last byte is the sum of the others; -2 for another
// header (or no reply), -1 for a wrong sum or a reply longer than kCapacity.
int Check(const unsigned char* reply, int length);

// A checked reply to the server link as a running message of `module`;
// with setClock its module time (bytes 52 to 57) sets the synchronised
// clock when the frame holds all six bytes before its sum.
void Forward(const char* source, const char* name, const unsigned char* reply, int length, DeviceType module, bool setClock);

} // namespace run_message

#endif
