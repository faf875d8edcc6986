// Show that the built tool's files are what their names say: closed
// standard streams, "-" as standard output and input, FIFOs, and a list
// that turns out to be the source. Each test runs in a fresh folder.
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

// Show that a closed standard stream and every late alias of the source
// end as the tool's own texts say, and that no console text reaches the list.
TEST(Streams, ClosedStreamsAndLateAliases) {
    struct row {
        const char* name;
        std::vector<std::string> args;
        std::function<void(const std::string&)> setup;  // the fixture, in the folder
        int closed;                                     // a descriptor closed at the start
        std::string out;  // the console; empty when standard output is closed
        int status;
        std::string list_name;  // the list file, if it is to be checked
        std::string list;
        std::string err = "";  // the console when the list is "-"
    };
    const std::string long_name(4000, 'n');
    auto none = [](const std::string&) {};
    // One row per case, laid out by hand; the formatter would put each
    // field of a row on a line of its own.
    // clang-format off
    const row rows[] = {
        {"closed stdout, long missing source", {"L.LST", long_name}, none, 1,
         "", 2, "L.LST", ""},
        {"closed stdin, source /dev/stdin", {"x.lst", "/dev/stdin"}, none, 0,
         banner("/dev/stdin", "x.lst") + done, 0, "x.lst", ""},
        {"closed stdin, list /dev/stdin", {"/dev/stdin", "PROG.EXE"}, none, 0,
         banner("PROG.EXE", "/dev/stdin") + done, 0, "", ""},
        // Mended: "-" named the /dev/null that stood in for the closed
        // stream, which emptied the list, or lost it, with status 0.
        {"closed stdin, source -", {"x.lst", "-"},
         [](const std::string& d) { write_file(d + "/x.lst", "old\r\n"); }, 0,
         banner("-", "x.lst") + msg("Can't open file", "-"), 2, "x.lst", "old\r\n"},
        {"closed stdout, list -", {"-", "PROG.EXE"}, none, 1,
         "", 2, "", "", banner("PROG.EXE", "-") + msg("Can't open file", "-")},
        {"one FIFO as both names", {"f", "f"},
         [](const std::string& d) { mkfifo((d + "/f").c_str(), 0666); }, -1,
         banner("f", "f") + msg("Can't open file", "f"), 2, "", ""},
        {"neither exists", {"new", "new"}, none, -1,
         banner("new", "new") + msg("Can't open file", "new"), 2, "new", ""},
        {"source is a dangling link to the list", {"t.lst", "dl"},
         [](const std::string& d) { EXPECT_EQ(symlink("t.lst", (d + "/dl").c_str()), 0); }, -1,
         banner("dl", "t.lst") + msg("Can't open file", "t.lst"), 2, "t.lst", ""},
        {"source is a link to the list, which must not be emptied", {"PROG.EXE", "LINK"},
         [](const std::string& d) { EXPECT_EQ(symlink("PROG.EXE", (d + "/LINK").c_str()), 0); }, -1,
         banner("LINK", "PROG.EXE") + msg("Can't open file", "PROG.EXE"), 2, "PROG.EXE", Z + "Hello world" + Z},
    };
    // clang-format on
    for (const row& r : rows) {
        std::string dir = make_temp_dir();
        write_file(dir + "/PROG.EXE", Z + "Hello world" + Z);
        r.setup(dir);
        int closed = r.closed;
        // A tool that hangs is ended by the alarm instead of the suite.
        outcome o = finish_tool(start_tool(r.args, dir, [closed] {
            alarm(20);
            if (closed >= 0) close(closed);
        }));
        EXPECT_EQ(o.status, r.status) << r.name;
        EXPECT_EQ(o.out, r.out) << r.name;
        EXPECT_EQ(o.err, r.err) << r.name;
        if (!r.list_name.empty()) {
            EXPECT_TRUE(file_exists(dir + "/" + r.list_name)) << r.name;
            EXPECT_EQ(read_file(dir + "/" + r.list_name), r.list) << r.name;
        }
        EXPECT_TRUE(remove_dir(dir));
    }
}
// Show that a list file refused by name as the source is never opened for
// writing, so that a file watcher does not see the source as written.
TEST(Streams, RefusedAliasIsNotOpenedForWriting) {
    // The list's name: by another path, a hard link, a symbolic link; and
    // the source itself, given as standard input ("-").
    const std::pair<const char*, const char*> names[] = {
        {"./PROG.EXE", "PROG.EXE"}, {"HARD", "PROG.EXE"}, {"SOFT", "PROG.EXE"}, {"PROG.EXE", "-"}};
    for (auto [list, source] : names) {
        std::string dir = make_temp_dir();
        std::string src = Z + "Hello world" + Z;
        write_file(dir + "/PROG.EXE", src);
        ASSERT_EQ(link((dir + "/PROG.EXE").c_str(), (dir + "/HARD").c_str()), 0);
        ASSERT_EQ(symlink("PROG.EXE", (dir + "/SOFT").c_str()), 0);
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, (dir + "/PROG.EXE").c_str(), IN_CLOSE_WRITE | IN_MODIFY),
                  0);
        std::string in = source[0] == '-' ? "PROG.EXE" : "";
        outcome o = run_tool({list, source}, dir, in);
        EXPECT_EQ(o.status, 2) << list;
        EXPECT_EQ(o.out, banner(source, list) + msg("Can't open file", list)) << list;
        char ev[4096];
        EXPECT_EQ(read(watch, ev, sizeof ev), -1) << list << ": the source was opened for writing";
        EXPECT_EQ(read_file(dir + "/PROG.EXE"), src) << list;
        close(watch);
        EXPECT_TRUE(remove_dir(dir));
    }
}
// Show that the banner is on the console before the source gives a byte.
TEST(Streams, BannerBeforeTheSourceIsRead) {
    std::string dir = make_temp_dir();
    ASSERT_EQ(mkfifo((dir + "/src").c_str(), 0666), 0);
    running t = start_tool({"L.LST", "src"}, dir);
    int feed = open_feed(dir + "/src");
    ASSERT_GE(feed, 0);
    std::string first = banner("src", "L.LST");
    EXPECT_EQ(read_for(t.out, first.size()), first);
    std::string data = Z + "Hello world" + Z;
    EXPECT_EQ(write(feed, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(feed);
    outcome o = finish_tool(t);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, done);
    EXPECT_EQ(read_file(dir + "/L.LST"), "Hello world\r\n");
    EXPECT_TRUE(remove_dir(dir));
}
// Show that a list named "-" is standard output as the shell opened it:
// written to a file opened afresh, appended to one opened to append, never
// emptied; refused with status 2 when it is the source, and status 5 when
// it fails a write, the console on standard error all the while.
TEST(Streams, ListOnStandardOutput) {
    struct row {
        const char* name;
        const char* out_path;  // standard output, in the folder or absolute
        int flags;
        int status;
        std::string err;
        std::string out_file;  // what the file of out_path holds after, if it is one
    };
    const std::string src = Z + "Hello world" + Z;
    const std::string list = "Hello world\r\n";
    const std::string first = banner("PROG.EXE", "-");
    const std::string old = "old line\r\nold line\r\n";
    // clang-format off
    const row rows[] = {
        {"a new file (>)", "OUT", O_WRONLY | O_CREAT | O_TRUNC, 0, first + done, list},
        {"a file appended to (>>)", "OLD", O_WRONLY | O_APPEND, 0, first + done, old + list},
        {"a file opened to read and write (1<>)", "OLD", O_RDWR, 0, first + done,
         list + old.substr(list.size())},
        {"the source appended to (>>)", "PROG.EXE", O_WRONLY | O_APPEND, 2,
         first + msg("Can't open file", "-"), src},
        {"the source opened to read and write (1<>)", "PROG.EXE", O_RDWR, 2,
         first + msg("Can't open file", "-"), src},
        {"a full disk", "/dev/full", O_WRONLY, 5, first + msg("Can't write file", "-"), ""},
    };
    // clang-format on
    for (const row& r : rows) {
        std::string dir = make_temp_dir();
        write_file(dir + "/PROG.EXE", src);
        write_file(dir + "/OLD", old);
        std::string path = r.out_path[0] == '/' ? r.out_path : dir + "/" + r.out_path;
        int flags = r.flags;
        outcome o = finish_tool(start_tool({"-", "PROG.EXE"}, dir, [&path, flags] {
            alarm(20);
            open_onto(path, flags, 1);
        }));
        EXPECT_EQ(o.status, r.status) << r.name;
        EXPECT_EQ(o.err, r.err) << r.name;
        EXPECT_EQ(o.out, "") << r.name;
        if (r.out_path[0] != '/') {
            EXPECT_EQ(read_file(path), r.out_file) << r.name;
        }
        EXPECT_EQ(read_file(dir + "/PROG.EXE"), src) << r.name;
        EXPECT_TRUE(remove_dir(dir));
    }
}
// Show that a list "-" on a pipe whose reader has gone ends the run as a
// list FIFO's does, by SIGPIPE, with nothing on the console after the
// banner. The source is a FIFO fed once the reader has gone.
TEST(Streams, ListOnStandardOutputReaderGone) {
    std::string dir = make_temp_dir();
    ASSERT_EQ(mkfifo((dir + "/src").c_str(), 0666), 0);
    running t = start_tool({"-", "src"}, dir, [] { alarm(20); });
    int feed = open_feed(dir + "/src");
    ASSERT_GE(feed, 0);
    close(t.out);
    t.out = -1;
    std::string data = Z + "Hello world" + Z;
    EXPECT_EQ(write(feed, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(feed);
    outcome o = finish_tool(t);
    EXPECT_EQ(o.signal, SIGPIPE);
    EXPECT_EQ(o.err, banner("src", "-"));
    EXPECT_TRUE(remove_dir(dir));
}
// Show that a source named "-" is standard input: a pipe fed in two parts,
// and a regular file, large enough for the parallel pass, read from its
// start or, when a script has read part of it already, on from where
// standard input stands, as the sequential pass reads it. Either way the
// offsets are the file's, and standard input is left at its end for the
// script to read on from.
TEST(Streams, SourceOnStandardInput) {
    std::string plain;
    const std::string big = text_lines(1500000, &plain);
    const size_t cut = big.find(Z + "text line 700000") + 1;
    scan_modes decimal;
    decimal.radix = 10;
    const std::string whole = reference_list(big, 5, 0x82, true, decimal);
    std::string head = "\n";
    head += std::to_string(cut);
    head += '\t';
    const std::string rest = whole.substr(whole.find(head) + 1);
    std::string dir = make_temp_dir();
    write_file(dir + "/BIG", big);
    for (long long at : {0LL, static_cast<long long>(cut)}) {
        int in = open((dir + "/BIG").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        ASSERT_EQ(lseek(in, at, SEEK_SET), at);
        // The child's standard input shares the file's offset with in.
        outcome o = finish_tool(start_tool({"L.LST", "-", "/O0A"}, dir, [in] {
            alarm(20);
            if (dup2(in, 0) != 0) _exit(125);
        }));
        EXPECT_EQ(o.status, 0) << "offset " << at;
        EXPECT_EQ(o.out, banner("\x82", "82", 5, "-", "L.LST", "Offsets = decimal.\n") + done)
            << "offset " << at;
        EXPECT_TRUE(read_file(dir + "/L.LST") == (at ? rest : whole)) << "offset " << at;
        EXPECT_EQ(lseek(in, 0, SEEK_CUR), static_cast<off_t>(big.size())) << "offset " << at;
        close(in);
    }
    int feed[2];
    ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
    int from = feed[0];
    running t = start_tool({"L.LST", "-"}, dir, [from] {
        alarm(20);
        if (dup2(from, 0) != 0) _exit(125);
    });
    close(feed[0]);
    // A tool that does not read its standard input fails the writes, not
    // the suite.
    signal(SIGPIPE, SIG_IGN);
    const std::string first = "first part" + Z, second = "second part" + Z;
    EXPECT_EQ(write(feed[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // The pause lets the tool's read return the first part alone.
    usleep(200 * 1000);
    EXPECT_EQ(write(feed[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
    close(feed[1]);
    signal(SIGPIPE, SIG_DFL);
    outcome o = finish_tool(t);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, banner("-", "L.LST") + done);
    EXPECT_EQ(read_file(dir + "/L.LST"), "first part\r\nsecond part\r\n");
    EXPECT_TRUE(remove_dir(dir));
}
