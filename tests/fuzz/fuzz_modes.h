// The modes that both fuzz targets read from bytes 4 and 5 of an input, so
// that a saved input is the same source under the same modes in both.
// Byte 4: bits 0-1 the byte order of units (3 as none), bits 2-3 the radix
// (none, 8, 10, 16), bits 4-5 where the kernels' pass starts (0, 1, just
// under 4 GiB, just past it), bit 6 characters beyond ASCII. Byte 5: the
// share, modulo 100.
#pragma once

#include <cstdint>

#include "scanner.h"

inline scan_modes fuzz_modes(uint8_t b, uint8_t share) {
    const uint8_t radix[] = {0, 8, 10, 16};
    return {static_cast<uint8_t>(share % 100), static_cast<uint8_t>((b & 3) % 3), radix[b >> 2 & 3],
            static_cast<uint8_t>(b >> 6 & 1)};
}

inline long long fuzz_from(uint8_t b) {
    const long long from[] = {0, 1, (1LL << 32) - 7, (1LL << 32) + 3};
    return from[b >> 4 & 3];
}
