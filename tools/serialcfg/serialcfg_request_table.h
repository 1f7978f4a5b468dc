#ifndef KYV_TOOLS_SERIALCFG_REQUEST_TABLE_H
#define KYV_TOOLS_SERIALCFG_REQUEST_TABLE_H

#include "kyv_lora/serial_request_table.h"

namespace serialcfg {

// The tool's module command table: the daemon's master table with the tool's
// differences (shorter waits, fewer codes, its own version, status and GPS
// reply lengths, the CW test), run by the same dispatcher and exchange engine.
const SerialRequestTable& ToolRequestTable();

// The dispatcher's copy area holds 30 bytes, all of a request but byte 0.
constexpr int kToolMaxRequestLength = 31;

} // namespace serialcfg

#endif
