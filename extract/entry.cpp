// Builds list entries in out_buf, one for each scanning thread; see entry.h.
#include "entry.h"

#include <cstdlib>
#include <cstring>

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

int offset2str(unsigned long long at, uint8_t radix, char* out) {
    char digits[offset_size];
    int n = 0;
    int least = radix == 16 ? 8 : 1;
    while (at > 0 || n < least) {
        digits[n++] = hex2char(static_cast<uint8_t>(at % radix));
        at /= radix;
    }
    for (int i = 0; i < n; i++) out[i] = digits[n - 1 - i];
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
