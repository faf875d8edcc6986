// Eight source bytes as one 64-bit word, for the scans that test them
// eight at a time.
#pragma once

#include <cstdint>
#include <cstring>

// The eight bytes at p, the first in the low byte whatever the byte order.
inline uint64_t load8(const unsigned char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap64(x);
#endif
    return x;
}
