// The body of the x86 kernels, written once over the vector width: each
// kernel file gives it the loads, adds, compares and masks of its own
// instruction set, and is the only file built with that set.
#pragma once

#include <cstdint>

#include "scan_fast.h"

// V: the vector operations of one instruction set, with lanes bytes a
// vector; 64 / lanes loads make a word. The NULs only with with_nul.
template <class V, bool with_nul>
inline void classify_words(const unsigned char* p, int words, word_masks* out) {
    constexpr int lanes = V::lanes;
    for (word_masks* m = out; m < out + words; m++, p += 64) {
        uint64_t print = 0, ctrl = 0, letter = 0, nul = 0;
        // 64 / lanes loads within the word, which the caller guarantees.
        for (int j = 0; j < 64 / lanes; j++) {
            auto v = V::load(p + lanes * j);
            // 0x20..0x7E: adding 0x60 maps them onto -128..-34, signed.
            auto pr = V::below(V::add(v, 0x60), -33);
            // 0x01..0x1F: adding 0x7F maps them onto -128..-98, signed, so
            // NUL needs no test of its own.
            auto low = V::below(V::add(v, 0x7F), -97);
            auto ends = V::either(V::either(V::eq(v, 0x0A), V::eq(v, 0x0D)), V::eq(v, 0x1A));
            // 0x41..0x7A: adding 0x3F maps them onto -128..-71, signed.
            auto le = V::below(V::add(v, 0x3F), -70);
            print |= V::bits(pr) << (lanes * j);
            ctrl |= V::bits(V::and_not(ends, low)) << (lanes * j);
            letter |= V::bits(V::either(le, V::eq(v, 0x20))) << (lanes * j);
            if (with_nul) nul |= V::bits(V::eq(v, 0)) << (lanes * j);
        }
        *m = word_masks{print, ctrl, letter, nul};
    }
}
