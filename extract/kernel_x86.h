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

// Each lane's byte and the three after it, loaded at offsets 1 to 3, give
// the sequence that may begin there: a lead byte and as many continuation
// bytes as it asks for. The rules of the second byte are left to the
// caller, which checks each place it looks at: these masks may mark a
// sequence too many, never one too few, and use few enough constants to
// stay in registers.
template <class V>
inline void utf8_words(const unsigned char* p, int words, utf8_masks* out) {
    constexpr int lanes = V::lanes;
    for (utf8_masks* m = out; m < out + words; m++, p += 64) {
        uint64_t ascii = 0, seq = 0, long3 = 0, long4 = 0;
        for (int j = 0; j < 64 / lanes; j++) {
            const unsigned char* q = p + lanes * j;
            auto v = V::load(q);
            // 0x80..0xBF are -128..-65, signed.
            auto c1 = V::below(V::load(q + 1), -64), c2 = V::below(V::load(q + 2), -64),
                 c3 = V::below(V::load(q + 3), -64);
            // 0xC2..0xF4: adding -0x42 maps them onto -128..-78, signed; of
            // those, 0xE0 up (-32) asks for three bytes, 0xF0 up (-16) four.
            auto lead = V::below(V::add(v, -0x42), -77);
            auto three = V::and_not(V::below(v, -32), lead),
                 four = V::and_not(V::below(v, -16), lead);
            auto cut = V::either(V::and_not(c2, three), V::and_not(c3, four));
            auto s = V::and_not(cut, V::both(lead, c1));
            // 0x01..0x7E: adding 0x7F maps them onto -128..-3, signed.
            auto low = V::below(V::add(v, 0x7F), -2);
            auto ends = V::either(V::either(V::eq(v, 0x0A), V::eq(v, 0x0D)), V::eq(v, 0x1A));
            int at = lanes * j;
            ascii |= V::bits(V::and_not(ends, low)) << at;
            seq |= V::bits(s) << at;
            long3 |= V::bits(V::both(s, three)) << at;
            long4 |= V::bits(V::both(s, four)) << at;
        }
        *m = utf8_masks{ascii, seq, long3, long4};
    }
}
