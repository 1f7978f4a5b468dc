#ifndef KYV_TOOLS_SERIALCFG_CONVERT_H
#define KYV_TOOLS_SERIALCFG_CONVERT_H

#include <cstdint>

namespace serialcfg {

// The tool's own form of CDataConvertUtil::BytesToUint64: adds the n bytes,
// read big-endian, into *out and keeps the low 48 bits of the result (the
// width of the modules' times). Callers clear *out first.
int BytesToUint64(uint64_t* out, const unsigned char* in, int n);

} // namespace serialcfg

#endif
