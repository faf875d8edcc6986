// Show that the list stream writes text-mode lines (LF as CR LF, nothing
// else changed) and that every end of the program keeps what was written.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "list_file.h"
#include "messages.h"

static const std::string Z(1, '\0');

TEST(ListFile, WritesTextModeLines) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/L.LST";
    outcome o = run_in_child([&] {
        if (!list_create(path.c_str(), nullptr)) std::exit(99);
        std::string with_lf = "a\nb" + Z + "\r\x1a\x82\xff";
        list_line(with_lf.data(), static_cast<int>(with_lf.size()));
        list_plain_line("plain", 5);
        list_line("", 0);
        list_close();
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(read_file(path), "a\r\nb" + Z + "\r\x1a\x82\xff\r\nplain\r\n\r\n");
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(ListFile, EveryEndKeepsTheLinesWritten) {
    for (int code : {0, 2, 4, 9}) {
        std::string dir = make_temp_dir();
        std::string path = dir + "/L.LST";
        outcome o = run_in_child([&] {
            if (!list_create(path.c_str(), nullptr)) std::exit(99);
            list_plain_line("kept line", 9);
            report_error(code, "x");
        });
        EXPECT_EQ(o.status, code);
        EXPECT_EQ(read_file(path), "kept line\r\n") << "status " << code;
        EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
}
