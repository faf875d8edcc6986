// Show that the share done is shown on a terminal only, grows with the run
// and is erased before the next text. Each test runs in a fresh folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "capture.h"
#include "expected.h"
#include "kavro_emulator.h"
#include "reference_list.h"
#include "tool_io.h"

// Show that the share done is shown on a terminal and erased before the
// next text, so that the screen holds the tool's texts alone, and that
// output that is no terminal does not change by one byte.
TEST(Progress, OnlyOnATerminal) {
    std::string dir = make_temp_dir();
    write_file(dir + "/BIG.BIN", std::string(5 << 20, '\0') + "Hello world");
    std::string want = banner("BIG.BIN", "L.LST") + done;

    outcome tty = finish_tool(start_tool_on_terminal({"L.LST", "BIG.BIN"}, dir));
    EXPECT_EQ(tty.status, 0);
    EXPECT_NE(tty.out.find("%"), std::string::npos) << "no share shown";
    EXPECT_EQ(screen(tty.out), screen(want));
    EXPECT_EQ(read_file(dir + "/L.LST"), "Hello world\r\n");

    outcome piped = run_tool({"L.LST", "BIG.BIN"}, dir);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, want);

    // A list on the terminal itself: the share would stay before its lines.
    outcome shared = finish_tool(start_tool_on_terminal({"/dev/stdout", "BIG.BIN"}, dir));
    EXPECT_EQ(shared.status, 0);
    EXPECT_EQ(screen(shared.out),
              screen(banner("BIG.BIN", "/dev/stdout") + "Hello world\r\n" + done));
    EXPECT_TRUE(remove_dir(dir));
}
// Show that the share shown on a terminal grows as the source is read, up
// to the end. The list is a FIFO whose reader takes 64 KiB each 10 ms, so
// that the run takes most of a second however fast the machine, and the
// share is shown anew each quarter second.
TEST(Progress, GrowsWithTheRun) {
    std::string dir = make_temp_dir();
    std::string want;
    write_file(dir + "/SRC", text_lines(300000, &want));
    ASSERT_EQ(mkfifo((dir + "/L").c_str(), 0666), 0);
    int reader = open((dir + "/L").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    running t = start_tool_on_terminal({"L", "SRC"}, dir);
    std::string got;
    std::atomic<bool> ended{false};
    std::thread slow([&] {
        char buf[65536];
        // Until the tool opens the FIFO, a read finds no writer: the end
        // comes once it has written and closed it.
        for (bool seen = false;;) {
            ssize_t n = read(reader, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, n), seen = true;
                usleep(10000);
            } else if ((n == 0 && seen) || ended) {
                break;
            } else {
                usleep(1000);
            }
        }
    });
    outcome o = finish_tool(t);
    ended = true;
    slow.join();
    close(reader);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(screen(o.out), screen(banner("SRC", "L") + done));
    EXPECT_TRUE(got == want) << got.size() << " bytes of " << want.size();
    // Each share as shown, " N%", in order.
    std::vector<int> shares;
    for (size_t at = 0; (at = o.out.find('%', at)) != std::string::npos; at++) {
        size_t from = o.out.find_last_not_of("0123456789", at - 1) + 1;
        if (from < at) shares.push_back(std::stoi(o.out.substr(from, at - from)));
    }
    ASSERT_FALSE(shares.empty()) << "no share shown";
    EXPECT_EQ(shares.front(), 0);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end())) << "a share went back";
    EXPECT_TRUE(std::any_of(shares.begin(), shares.end(), [](int s) { return s > 0 && s < 100; }))
        << "the share never moved from " << shares.back() << "%";
    EXPECT_TRUE(remove_dir(dir));
}
// Show that with the list "-" on a pipe the share done is shown on standard
// error when that is a terminal, and erased, and that none is shown where
// the list shares the terminal; and that a source "-" redirected from a
// big file is sized, so that its share is shown.
TEST(Progress, WithStandardStreams) {
    std::string dir = make_temp_dir();
    const std::string path = dir + "/BIG.BIN";
    write_file(path, std::string(5 << 20, '\0') + "Hello world");
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    int w = p[1];
    running t = start_tool_on_terminal({"-", "BIG.BIN"}, dir, [w] {
        if (dup2(w, 1) != 1) _exit(125);
    });
    close(p[1]);
    outcome tty = finish_tool(t);
    std::string list;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) list.append(buf, n);
    close(p[0]);
    EXPECT_EQ(tty.status, 0);
    EXPECT_NE(tty.out.find("%"), std::string::npos) << "no share shown";
    EXPECT_EQ(screen(tty.out), screen(banner("BIG.BIN", "-") + done));
    EXPECT_EQ(list, "Hello world\r\n");

    outcome shared = finish_tool(start_tool_on_terminal({"-", "BIG.BIN"}, dir));
    EXPECT_EQ(shared.status, 0);
    EXPECT_EQ(shared.out.find("%"), std::string::npos) << "a share among the lines";
    EXPECT_EQ(screen(shared.out), screen(banner("BIG.BIN", "-") + "Hello world\r\n" + done));

    outcome in = finish_tool(
        start_tool_on_terminal({"L.LST", "-"}, dir, [&path] { open_onto(path, O_RDONLY, 0); }));
    EXPECT_EQ(in.status, 0);
    EXPECT_NE(in.out.find("%"), std::string::npos) << "no share shown";
    EXPECT_EQ(screen(in.out), screen(banner("-", "L.LST") + done));
    EXPECT_EQ(read_file(dir + "/L.LST"), "Hello world\r\n");
    EXPECT_TRUE(remove_dir(dir));
}
