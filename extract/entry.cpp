// Builds list entries in out_buf, one for each scanning thread; see entry.h.
#include "entry.h"

#include <cstdlib>
#include <cstring>

#include "char_rules.h"

// Each scanning thread encodes into its own.
static thread_local char out_buf[out_size];
static thread_local char line_buf[offset_size + out_size];

static void abort_on_error() { std::abort(); }

internal_error_fn on_internal_error = abort_on_error;

char hex2char(uint8_t v) {
    if (v > 15) {
        // Unreachable from our callers, which pass a nibble; the guard stays
        // so that a wrong digit can never be written silently. Should the
        // report return after all, abort.
        on_internal_error();
        std::abort();
    }
    return static_cast<char>(v <= 9 ? 0x30 + v : 0x37 + v);
}

// Printable bytes are the common case, so they are tested first.
static bool needs_escape(unsigned char b, uint8_t esc) {
    if (b - 0x20u < 0x5Fu) return b == esc;
    return b < 0x20 || b == 0x7F || b == 0xFF || b == esc;
}

const char* esc_string(const unsigned char* run, int len, uint8_t esc, int* out_len) {
    char* w = out_buf;
    for (int i = 0; i < len; i++) {
        unsigned char b = run[i];
        if (needs_escape(b, esc)) {
            *w++ = static_cast<char>(esc);
            *w++ = hex2char(b / 16);
            *w++ = hex2char(b % 16);
        } else {
            *w++ = static_cast<char>(b);
        }
    }
    *w = '\0';
    *out_len = static_cast<int>(w - out_buf);
    return out_buf;
}

static char* put_escaped(char* w, unsigned char b, uint8_t esc) {
    *w++ = static_cast<char>(esc);
    *w++ = hex2char(b / 16);
    *w++ = hex2char(b % 16);
    return w;
}

// Whether any of the eight bytes in x may need an escape as ASCII: below
// 0x20, DEL or esc. A byte from 0x80 up may pass for one; never one that
// does go unseen.
static bool may_escape(uint64_t x, uint8_t esc) {
    constexpr uint64_t ones = 0x0101010101010101u, tops = 0x8080808080808080u;
    auto zero = [](uint64_t v) { return (v - ones) & ~v & tops; };
    return ((x - ones * 0x20) & ~x & tops) | zero(x ^ ones * 0x7F) | zero(x ^ ones * esc);
}

// A run of characters with no format character: only its ASCII bytes may
// need an escape; a byte from 0x80 up is in a character, which stays whole.
// Text needs few, so eight bytes go at a time while none does.
static const char* esc_ascii(const unsigned char* run, int len, uint8_t esc, int* out_len) {
    char* w = out_buf;
    int i = 0;
    while (i < len) {
        uint64_t x;
        if (i + 8 <= len && (std::memcpy(&x, run + i, 8), !may_escape(x, esc))) {
            std::memcpy(w, run + i, 8);
            w += 8, i += 8;
            continue;
        }
        unsigned char b = run[i++];
        if (b < 0x80 && needs_escape(b, esc))
            w = put_escaped(w, b, esc);
        else
            *w++ = static_cast<char>(b);
    }
    *w = '\0';
    *out_len = static_cast<int>(w - out_buf);
    return out_buf;
}

// The code point of the well-formed sequence of n bytes at p.
static uint32_t code_point(const unsigned char* p, int n) {
    uint32_t cp = n == 1 ? p[0] : p[0] & (0x7F >> n);
    for (int k = 1; k < n; k++) cp = cp << 6 | (p[k] & 0x3F);
    return cp;
}

const char* esc_chars(const unsigned char* run, int len, uint8_t esc, int* out_len, bool formats) {
    if (!formats) return esc_ascii(run, len, esc, out_len);
    char* w = out_buf;
    for (int i = 0; i < len;) {
        int n = run[i] < 0x80 ? 1 : utf8_length(run[i]);
        bool escaped =
            n == 1 ? needs_escape(run[i], esc) : formats && char_formats(code_point(run + i, n));
        for (int end = i + n; i < end; i++) {
            if (escaped)
                w = put_escaped(w, run[i], esc);
            else
                *w++ = static_cast<char>(run[i]);
        }
    }
    *w = '\0';
    *out_len = static_cast<int>(w - out_buf);
    return out_buf;
}

// How many digits of radix 1 << bits at takes, at least least.
static int digits_of(unsigned long long at, int bits, int least) {
    int used = at ? 64 - __builtin_clzll(at) : 1;
    int n = (used + bits - 1) / bits;
    return n > least ? n : least;
}

// Shifts, or a division by a constant, each digit written in its place: a
// division by a radix known only at run time costs more than the rest of
// the line.
int offset2str_any(unsigned long long at, uint8_t radix, char* out) {
    static const char digit[] = "0123456789ABCDEF";
    int n;
    if (radix == 16 || radix == 8) {
        int bits = radix == 16 ? 4 : 3;
        n = digits_of(at, bits, radix == 16 ? 8 : 1);
        for (int i = n - 1; i >= 0; i--, at >>= bits) out[i] = digit[at & (radix - 1)];
    } else {
        char rev[offset_size];
        int k = 0;
        do rev[k++] = digit[at % 10], at /= 10;
        while (at > 0);
        for (n = 0; n < k; n++) out[n] = rev[k - 1 - n];
    }
    out[n] = '\t';
    return n + 1;
}

const char* with_offset(unsigned long long at, uint8_t radix, const char* entry, int len,
                        int* out_len) {
    int n = offset2str(at, radix, line_buf);
    std::memcpy(line_buf + n, entry, len);
    line_buf[n + len] = '\0';
    *out_len = n + len;
    return line_buf;
}
