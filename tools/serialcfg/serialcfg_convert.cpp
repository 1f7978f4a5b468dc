/*
 * Wraps the shared conversion, then keeps only the low 48 bits of *out; it always returns 0.
 */
#include "serialcfg/serialcfg_convert.h"

#include "util/data_convert_util.h"

namespace serialcfg {

int BytesToUint64(uint64_t* out, const unsigned char* in, int n)
{
    constexpr uint64_t kLow48 = 0xFFFFFFFFFFFFULL;
    CDataConvertUtil::BytesToUint64(out, in, n);
    *out &= kLow48;
    return 0;
}

} // namespace serialcfg
