// Show that every console text is the tool's own to the byte, and that
// report_error fills a text and ends with its code as the status.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "capture.h"
#include "messages.h"

// One row at least for every code in the table, each placeholder filled;
// then the edges of the fill: raw bytes in a name, a missing hex digit, a
// negative number.
TEST(Messages, ReportErrorFillsAndEnds) {
    struct row {
        int code;
        std::function<void()> call;
        std::string out;
    } rows[] = {
        {0, [] { report_error(0); }, "\n\nDone find text.\n\n"},
        {1, [] { report_error(1); }, "\n*** Insufficient memory ***\n"},
        {2, [] { report_error(2, "a b\x82.lst"); }, "\n*** Can't open file : a b\x82.lst ***\n"},
        {3, [] { report_error(3, "C.LST"); }, "\n*** Can't close file : C.LST ***\n"},
        {4, [] { report_error(4, "R.EXE"); }, "\n*** Can't read file : R.EXE ***\n"},
        {5, [] { report_error(5, "W.LST"); }, "\n*** Can't write file : W.LST ***\n"},
        {6, [] { report_error(6, "S.EXE"); }, "\n*** Can't seek file : S.EXE ***\n"},
        {7, [] { report_error(7, "D.TMP"); }, "\n*** Can't delete file : D.TMP ***\n"},
        {8, [] { report_error(8, "N.TMP"); }, "\n*** Can't rename file : N.TMP ***\n"},
        {9, [] { report_error(9, "/Q"); }, "\n*** Invalid command : /Q ***\n"},
        {10, [] { report_error(10, "C:\\X"); }, "\n*** Invalid path : C:\\X ***\n"},
        {11, [] { report_error(11, 'g', '1'); }, "\n*** Invalid HEX digit : g1 ***\n"},
        {11, [] { report_error(11, '4', 0); }, "\n*** Invalid HEX digit : 4 ***\n"},
        {12, [] { report_error(12, 64); }, "\n*** diff_file too many lines. Max 64 pairs ***"},
        {12, [] { report_error(12, -7); }, "\n*** diff_file too many lines. Max -7 pairs ***"},
    };
    std::set<int> codes;
    for (auto& r : rows) {
        outcome o = run_in_child(r.call);
        EXPECT_EQ(o.status, r.code);
        EXPECT_EQ(o.out, console_text(r.out)) << "code " << r.code;
        EXPECT_EQ(o.err, "") << "code " << r.code;
        codes.insert(r.code);
    }
    for (int code = 0; code < msg_count; code++)
        EXPECT_TRUE(codes.count(code)) << "no row for code " << code;
}
