// The switches after the two file names. A bad one ends the run before the
// banner, so no file is touched. A value that a switch does not take is
// refused as a switch that is none, and so is a path: an argument with a
// second slash (/media/usb/fw.bin would otherwise set the minimum length
// from "ed").
//
// Deviation from the classic behaviour, on purpose: a switch too short for
// its two digits is never read past its end; the message shows only the
// characters it has.
#include "switches.h"

#include <cstring>

#include "messages.h"
#include "settings.h"

// Plain ASCII folding: bytes from 0x80 up stay as they are.
static char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

uint8_t char2hex(char c) {
    c = fold(c);
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - 0x30);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 0x37);
    return 0xFF;
}

uint8_t hexpair2byte(const char* s) {
    uint8_t hi = char2hex(s[0]);
    // A NUL is no digit, so s[1] is only looked at when s[0] is there.
    uint8_t lo = hi == 0xFF ? 0xFF : char2hex(s[1]);
    if (lo == 0xFF) report_error(code_hex_digit, s[0], s[0] ? s[1] : 0);
    return static_cast<uint8_t>(hi * 16 + lo);
}

// The radix that the value of /O names: 16, 10 or 8, 0 for none; any
// other value is refused as the whole switch.
static uint8_t radix_of(uint8_t v, const char* a) {
    if (v == 0x10 || v == 0x0A || v == 0x08 || v == 0) return v;
    report_error(code_command, a);
}

// A value that must lie from 0 to top; any above it is refused.
static uint8_t at_most(uint8_t top, const char* a) {
    uint8_t v = hexpair2byte(a + 2);
    if (v > top) report_error(code_command, a);
    return v;
}

void apply_switches(int argc, char** argv) {
    for (int i = 3; i < argc; i++) {
        const char* a = argv[i];
        if (a[0] != '/' || std::strchr(a + 1, '/')) {
            put_usage();
            report_error(code_command, a);
        }
        char letter = fold(a[1]);
        if (letter == 'E')
            esc_code = hexpair2byte(a + 2), esc_given = true;
        else if (letter == 'M')
            min_len = static_cast<int8_t>(hexpair2byte(a + 2));
        else if (letter == 'W')
            wide_units = at_most(2, a);
        else if (letter == 'O')
            offset_radix = radix_of(hexpair2byte(a + 2), a);
        else if (letter == 'L')
            letter_share = at_most(99, a);
        else if (letter == 'U')
            text_chars = at_most(1, a);
        else
            report_error(code_command, a);
    }
}
