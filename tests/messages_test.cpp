// Show that every console text is the tool's own to the byte, and that
// report_error fills a text and ends with its code as the status.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "messages.h"

TEST(Messages, TableHoldsEachTextUnderItsCode) {
    const char* want[] = {
        "\n\nDone find text.\n\n",
        "\n*** Insufficient memory ***\n",
        "\n*** Can't open file : %s ***\n",
        "\n*** Can't close file : %s ***\n",
        "\n*** Can't read file : %s ***\n",
        "\n*** Can't write file : %s ***\n",
        "\n*** Can't seek file : %s ***\n",
        "\n*** Can't delete file : %s ***\n",
        "\n*** Can't rename file : %s ***\n",
        "\n*** Invalid command : %s ***\n",
        "\n*** Invalid path : %s ***\n",
        "\n*** Invalid HEX digit : %c%c ***\n",
        "\n*** diff_file too many lines. Max %d pairs ***",
    };
    for (int i = 0; i < msg_count; i++) EXPECT_STREQ(msg_table[i], want[i]) << i;
}

TEST(Messages, ReportErrorFillsAndEnds) {
    struct row {
        int code;
        std::function<void()> call;
        std::string out;
    } rows[] = {
        {0, [] { report_error(0); }, "\n\nDone find text.\n\n"},
        {1, [] { report_error(1); }, "\n*** Insufficient memory ***\n"},
        {2, [] { report_error(2, "a b\x82.lst"); }, "\n*** Can't open file : a b\x82.lst ***\n"},
        {11, [] { report_error(11, 'g', '1'); }, "\n*** Invalid HEX digit : g1 ***\n"},
        {11, [] { report_error(11, '4', 0); }, "\n*** Invalid HEX digit : 4 ***\n"},
        {12, [] { report_error(12, -7); }, "\n*** diff_file too many lines. Max -7 pairs ***"},
    };
    for (auto& r : rows) {
        outcome o = run_in_child(r.call);
        EXPECT_EQ(o.status, r.code);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(o.err, "");
    }
}
