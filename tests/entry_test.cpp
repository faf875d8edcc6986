// Show that a run becomes its list entry byte for byte: control codes, DEL,
// 0xFF and the escape byte as escape sequences with upper-case digits, the
// rest copied.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "capture.h"
#include "entry.h"
#include "messages.h"

static std::string encode(const std::string& run, uint8_t esc) {
    int n = -1;
    const char* e = esc_string(reinterpret_cast<const unsigned char*>(run.data()),
                               static_cast<int>(run.size()), esc, &n);
    EXPECT_EQ(e[n], '\0');
    return std::string(e, n);
}

TEST(Hex2char, GivesUpperCaseDigits) {
    const char want[] = "0123456789ABCDEF";
    for (int v = 0; v < 16; v++) EXPECT_EQ(hex2char(v), want[v]) << v;
}

// The library only reports the error, through the program's report; left
// unset, the report aborts without a word.
TEST(Hex2char, AboveFifteenIsInternalError) {
    for (int v : {16, 255}) {
        outcome o = run_in_child([v] { hex2char(static_cast<uint8_t>(v)); });
        EXPECT_EQ(o.status, -1) << v << ": not killed by abort";
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        o = run_in_child([v] {
            on_internal_error = report_internal_error;
            hex2char(static_cast<uint8_t>(v));
        });
        EXPECT_EQ(o.status, 255);
        EXPECT_EQ(o.out, console_text("Internal Error - hex2char()\n"));
        EXPECT_EQ(o.err, "");
    }
}

struct entry_case {
    const char* name;
    uint8_t esc;
    std::string run;
    std::string entry;
};

TEST(EscString, EncodesEachByte) {
    // Laid out by hand, one row per case; the formatter would break up
    // the split literals ("\x82" "09") and the rows.
    // clang-format off
    const entry_case cases[] = {
        {"nothing to escape", 0x82, "Hello", "Hello"},
        {"worked example", 0x82, "Name:\tValue", "Name:\x82" "09Value"},
        {"ESC", 0x82, "a\x1b", "a\x82" "1B"},
        {"0x1F", 0x82, "a\x1f", "a\x82" "1F"},
        {"0x01", 0x82, "\x01", "\x82" "01"},
        {"DEL", 0x82, "a\x7f", "a\x82" "7F"},
        {"0xFF", 0x82, "a\xff", "a\x82" "FF"},
        {"0x80 copied", 0x82, "a\x80", "a\x80"},
        {"0x82 itself", 0x82, "a\x82", "a\x82" "82"},
        {"printable escape", 0x5C, "TEMP\\LOG", "TEMP\\5CLOG"},
        {"blank as escape", 0x20, "TWO WORDS", "TWO 20WORDS"},
        {"LF as escape", 0x0A, "Name:\tValue", "Name:\n09Value"},
        {"NUL as escape", 0x00, "Name:\tValue",
         std::string("Name:\0" "09Value", 13)},
        {"DEL as escape", 0x7F, "ab\tc", "ab\x7f" "09c"},
        {"0xFF as escape", 0xFF, "ab\tc\xff", "ab\xff" "09c\xff" "FF"},
        {"empty run", 0x82, "", ""},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(encode(c.run, c.esc), c.entry) << c.name;
}

TEST(EscString, LongestRunAllEscapedFits) {
    std::string run(1023, '\\'), want;
    for (int i = 0; i < 1023; i++) want += "\\5C";
    EXPECT_EQ(encode(run, 0x5C), want);
    EXPECT_EQ(want.size(), 3069u);
}

// The parallel pass's workers escape their entries at once: each thread has
// a buffer of its own, whatever the scheduling.
TEST(EscString, EachThreadHasItsOwnBuffer) {
    const unsigned char run[] = {'a', '\t', 'b'};
    int n;
    const char* main_buf = esc_string(run, 3, 0x82, &n);
    const char* other_buf = nullptr;
    std::thread([&] { other_buf = esc_string(run, 3, 0x82, &n); }).join();
    EXPECT_NE(main_buf, other_buf);
}
