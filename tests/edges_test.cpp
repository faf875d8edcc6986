// Show that the built tool holds at the edges of its setting: closed
// standard streams, FIFOs, a list that turns out to be the source, a full
// disk, stop signals and a terminal. Each test runs in a fresh folder.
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

static const std::string Z(1, '\0');

// The write end of the FIFO at path, once the tool has opened it to read.
static int open_feed(const std::string& path) {
    for (int i = 0; i < 2000; i++) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        usleep(5000);
    }
    return -1;
}

// True once the tool has read all that was written to the FIFO feed,
// within ten seconds.
static bool wait_drained(int feed) {
    int left = 1;
    for (int i = 0; i < 2000 && left > 0; i++) {
        if (ioctl(feed, FIONREAD, &left) != 0) return false;
        if (left > 0) usleep(5000);
    }
    return left == 0;
}

// Up to want bytes of out, waiting at most ten seconds for them.
static std::string read_for(int out, size_t want) {
    std::string s;
    char buf[4096];
    struct pollfd p = {out, POLLIN, 0};
    while (s.size() < want && poll(&p, 1, 10000) > 0) {
        ssize_t n = read(out, buf, std::min(sizeof buf, want - s.size()));
        if (n <= 0) break;
        s.append(buf, n);
    }
    return s;
}

// Lines of text between NULs, count of them, and the list they make.
static std::string text_lines(int count, std::string* list) {
    std::string src;
    for (int i = 0; i < count; i++) {
        std::string line = "text line " + std::to_string(i);
        src += line + Z;
        *list += line + "\r\n";
    }
    return src;
}

// The text that stays on a screen after out is shown on it: a back-space
// moves left, later bytes overwrite earlier ones, blanks at line ends vanish.
static std::string screen(const std::string& out) {
    std::vector<std::string> lines(1);
    size_t col = 0;
    for (char c : out) {
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            col = 0;
        } else if (c == '\b') {
            col -= col > 0;
        } else {
            std::string& l = lines.back();
            if (l.size() <= col) l.resize(col + 1, ' ');
            l[col++] = c;
        }
    }
    std::string s;
    for (auto& l : lines) s += l.substr(0, l.find_last_not_of(' ') + 1) + "\n";
    return s;
}

// Show that a closed standard stream and every late alias of the source
// end as the tool's own texts say, and that no console text reaches the list.
TEST(Edges, ClosedStreamsAndLateAliases) {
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
TEST(Edges, RefusedAliasIsNotOpenedForWriting) {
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
TEST(Edges, BannerBeforeTheSourceIsRead) {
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

// Show that a list cut short by a full disk ends with a whole line. The
// disk is a tmpfs, mounted in a mount namespace of its own: one of 64 KiB
// takes only part of the first write, and one of 256 KiB takes the first
// whole, which ends inside a line, and refuses the second.
TEST(Edges, FullDiskLeavesWholeLines) {
    std::string full;
    const std::string src = text_lines(20000, &full);
    for (int kib : {64, 256}) {
        std::string dir = make_temp_dir();
        write_file(dir + "/PROG.EXE", src);
        ASSERT_EQ(mkdir((dir + "/disk").c_str(), 0755), 0);
        // Each list is measured as soon as its run ends, before the next takes
        // what room is left.
        write_file(dir + "/fill.sh", "mount -t tmpfs -o size=" + std::to_string(kib) +
                                         "k tmpfs disk || exit\n" + "cd disk\n" + tool_command() +
                                         " L.LST ../PROG.EXE > ../console\n"
                                         "echo $? > ../status\ncp L.LST ../list\n");
        std::string cmd = "cd '" + dir + "' && unshare -m sh fill.sh 2>/dev/null";
        if (std::system(cmd.c_str()) != 0 || !file_exists(dir + "/status")) {
            EXPECT_TRUE(remove_dir(dir));
            GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace of its own here";
        }
        EXPECT_EQ(read_file(dir + "/status"), "5\n") << kib << " KiB";
        EXPECT_EQ(read_file(dir + "/console"),
                  banner("../PROG.EXE", "L.LST") + msg("Can't write file", "L.LST"));
        std::string list = read_file(dir + "/list");
        EXPECT_GT(list.size(), kib * 1024U * 9 / 10) << kib << " KiB";
        EXPECT_EQ(list, full.substr(0, list.size())) << kib << " KiB";
        EXPECT_EQ(list.substr(list.size() - 2), "\r\n")
            << kib << " KiB: the list ends in a part line";
        EXPECT_TRUE(remove_dir(dir));
    }
}

// Show that the room set aside for the list is given back at every end
// that the tool controls, on a nearly full disk, where a reservation that
// is refused for want of room may keep what it found (ext4 does). The disk
// is a small ext4 image with 3 MiB free, mounted in a mount namespace of
// its own: a short list ends in success, a long one in a full disk, and one
// from a quiet FIFO in a stop signal.
TEST(Edges, NearlyFullDiskGetsItsRoomBack) {
    std::string list;
    std::string dir = make_temp_dir();
    write_file(dir + "/SHORT", text_lines(8000, &list));
    write_file(dir + "/MID", text_lines(60000, &list));
    write_file(dir + "/LONG", text_lines(300000, &list));
    ASSERT_EQ(mkfifo((dir + "/QUIET").c_str(), 0666), 0);
    ASSERT_EQ(mkdir((dir + "/disk").c_str(), 0755), 0);
    const std::string tool = tool_command();
    // Each list is measured as soon as its run ends, before the next run
    // takes what room is left.
    write_file(dir + "/fill.sh",
               "truncate -s 32M img && mkfs.ext4 -q -m 0 img && mount -o loop img disk || exit\n"
               "avail=$(df --output=avail -B1 disk | tail -n 1)\n"
               "fallocate -l $((avail - 3145728)) disk/fill || exit\n"
               "cd disk\n" +
                   tool + " S.LST ../SHORT > /dev/null; echo $? > ../short.status\n" +
                   "stat -c '%n %s %b' S.LST >> ../sizes\n"
                   "exec 3<>../QUIET\n" +
                   tool +
                   " Q.LST ../QUIET > /dev/null & pid=$!\n"
                   "timeout 20 cat ../MID >&3; sleep 1; kill -TERM $pid; wait $pid\n"
                   "echo $? > ../quiet.status\n"
                   "stat -c '%n %s %b' Q.LST >> ../sizes\n" +
                   tool + " L.LST ../LONG > /dev/null; echo $? > ../long.status\n" +
                   "stat -c '%n %s %b' L.LST >> ../sizes\n");
    std::string cmd = "cd '" + dir + "' && unshare -m sh fill.sh 2>/dev/null";
    if (std::system(cmd.c_str()) != 0 || !file_exists(dir + "/sizes")) {
        EXPECT_TRUE(remove_dir(dir));
        GTEST_SKIP() << "cannot make and mount an ext4 image in a mount namespace here";
    }
    EXPECT_EQ(read_file(dir + "/short.status"), "0\n");
    EXPECT_EQ(read_file(dir + "/long.status"), "5\n");
    EXPECT_EQ(read_file(dir + "/quiet.status"), std::to_string(128 + SIGTERM) + "\n");
    std::istringstream sizes(read_file(dir + "/sizes"));
    std::string name;
    long long size, blocks;
    int listed = 0;
    while (sizes >> name >> size >> blocks) {
        listed++;
        EXPECT_LE(blocks * 512, size + (64 << 10)) << name << ": room kept past the end";
    }
    EXPECT_EQ(listed, 3);
    EXPECT_TRUE(remove_dir(dir));
}

// Show that a stop signal keeps the lines found so far, whole, and ends
// the tool as that signal does, with nothing more on the console. The
// source is a FIFO that goes quiet, so the tool waits in a read.
TEST(Edges, StopSignalKeepsTheLinesFound) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        std::string dir = make_temp_dir();
        ASSERT_EQ(mkfifo((dir + "/src").c_str(), 0666), 0);
        // A tool that reads on through the signal is ended by the alarm.
        running t = start_tool({"L.LST", "src"}, dir, [] { alarm(20); });
        int feed = open_feed(dir + "/src");
        ASSERT_GE(feed, 0);
        // The open run at the end is no line yet, and must not be written.
        std::string data = Z + "Hello world" + Z + "Second line" + Z + "open run";
        EXPECT_EQ(write(feed, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        // Once the FIFO is empty the tool has the bytes; the signal comes after.
        EXPECT_TRUE(wait_drained(feed));
        kill(t.pid, sig);
        outcome o = finish_tool(t);
        close(feed);
        EXPECT_EQ(o.signal, sig);
        EXPECT_EQ(o.out, banner("src", "L.LST")) << "signal " << sig;
        EXPECT_EQ(read_file(dir + "/L.LST"), "Hello world\r\nSecond line\r\n") << "signal " << sig;
        EXPECT_TRUE(remove_dir(dir));
    }
}

// The id of a thread of process pid other than its first, or pid when it
// has no other (or the system does not list them).
static pid_t other_thread(pid_t pid) {
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d) return pid;
    pid_t found = pid;
    while (struct dirent* e = readdir(d)) {
        pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        if (tid > 0 && tid != pid) found = tid;
    }
    closedir(d);
    return found;
}

// Show that a stop signal ends a run whose list reader has stalled, reads
// slowly, or goes away: the write that waits for a stalled reader gives
// way, a slow reader is given whole lines for as long as it reads, an idle
// one that took nothing finds only whole lines in the pipe, a pipe
// that breaks during those writes is no SIGPIPE, and the tool ends as the
// signal does. The list is a FIFO; the sources are small enough for the
// sequential pass and large enough for the parallel one, and their lists
// far outgrow the pipe. For the stalled reader, and the one that goes away
// while the tool waits for it, the pipe is full before the tool writes, so
// that its first write waits before it has written a byte. A stop sent by
// the id of a worker of the parallel pass, as kill takes one that ps -L
// lists, must interrupt that write as one sent to the process does: a
// worker that took it would leave the write waiting for good.
TEST(Edges, StopEndsAWaitForTheListReader) {
    enum reader_kind { stalled, slow, gone, idle };
    const char* const kind_name[] = {"stalled reader", "slow reader", "reader gone", "idle reader"};
    std::string small_list, big_list;
    const std::string small = text_lines(150000, &small_list);
    const std::string big = text_lines(1500000, &big_list);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        for (bool big_source : {false, true})
            for (reader_kind kind : {stalled, slow, gone, idle})
                for (bool to_worker : {false, true}) {
                    // Each stop signal once; the sources and readers with one.
                    if ((big_source || kind == idle) && sig != SIGTERM) continue;
                    // Under an emulator the threads are the emulator's.
                    if (to_worker && (!big_source || kind != stalled || emulator_argv[0])) continue;
                    std::string what = "signal " + std::to_string(sig) +
                                       (big_source ? ", big source, " : ", small source, ") +
                                       kind_name[kind] + (to_worker ? ", sent to a worker" : "");
                    std::string dir = make_temp_dir();
                    write_file(dir + "/SRC", big_source ? big : small);
                    ASSERT_EQ(mkfifo((dir + "/L").c_str(), 0666), 0);
                    int reader = open((dir + "/L").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    ASSERT_GE(reader, 0);
                    size_t filled = 0;
                    if (kind == stalled || kind == gone) {
                        int filler = open((dir + "/L").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                        ASSERT_GE(filler, 0);
                        const std::string junk(4096, '#');
                        for (ssize_t n; (n = write(filler, junk.data(), junk.size())) > 0;)
                            filled += n;
                        close(filler);
                    }
                    // The row sent to a worker sooner, so that a hang there
                    // still leaves the test inside its timeout.
                    int deadline = to_worker ? 8 : 20;
                    running t = start_tool({"L", "SRC"}, dir, [deadline] { alarm(deadline); });
                    // The banner comes just before the tool takes the stop
                    // signals, however slowly an emulator starts it.
                    const std::string first = banner("SRC", "L");
                    EXPECT_EQ(read_for(t.out, first.size()), first) << what;
                    // The slow reader takes 64 KiB a millisecond, far less than
                    // the tool writes, and goes on through the tool's end.
                    std::string got;
                    std::atomic<bool> ended{false};
                    std::atomic<size_t> taken{0};
                    std::thread reading([&] {
                        char buf[65536];
                        while (kind == slow && !ended) {
                            ssize_t n = read(reader, buf, sizeof buf);
                            if (n > 0) got.append(buf, n), taken += n;
                            usleep(1000);
                        }
                    });
                    // The stop comes once the tool waits for the full pipe, or
                    // once the slow reader has taken a MiB, well short of the end.
                    for (int i = 0; i < 5000 && (kind != slow ? i < 200 : taken < (1U << 20)); i++)
                        usleep(1000);
                    pid_t to = to_worker ? other_thread(t.pid) : t.pid;
                    // One CPU: the sequential pass, and no worker to send it to.
                    if (to_worker && to == t.pid)
                        std::printf("%s: the tool has no worker\n", what.c_str());
                    kill(to, sig);
                    // Half the grace on, the tool has long taken the stop and
                    // still waits for room: the pipe breaks under that write.
                    if (kind == gone) {
                        usleep(500000);
                        close(reader);
                    }
                    outcome o = finish_tool(t);
                    ended = true;
                    reading.join();
                    if (kind != gone) {
                        fcntl(reader, F_SETFL, 0);
                        char buf[4096];
                        for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
                            got.append(buf, n);
                        close(reader);
                        got.erase(0, filled);
                    }
                    const std::string& want = big_source ? big_list : small_list;
                    EXPECT_EQ(o.signal, sig) << what;
                    EXPECT_EQ(o.out, "") << what;
                    // The parallel pass may have scanned all that a slow
                    // reader is yet to take, and writes it.
                    if (kind == stalled || kind == idle) {
                        EXPECT_LT(got.size(), want.size()) << what;
                    }
                    EXPECT_EQ(want.compare(0, got.size(), got), 0)
                        << what << ": not the start of the list";
                    // A reader that goes on reading gets whole lines, and so
                    // does one that has taken nothing from the pipe.
                    if (kind == slow || kind == idle) {
                        EXPECT_EQ(got.substr(got.size() - 2), "\r\n") << what;
                    }
                    EXPECT_TRUE(remove_dir(dir));
                }
}

// Show that a file-size limit (ulimit -f) is a write error like a full
// disk, not a signal that ends the tool in the middle of a line: entry 5,
// the list cut back to its last whole line, no room kept past its end.
TEST(Edges, FileSizeLimitIsAWriteError) {
    std::string small_list, big_list;
    const std::string small = text_lines(150000, &small_list);
    const std::string big = text_lines(1500000, &big_list);
    constexpr rlim_t limit = 1000 * 1024;
    for (bool big_source : {false, true}) {
        std::string dir = make_temp_dir();
        write_file(dir + "/SRC", big_source ? big : small);
        outcome o = finish_tool(start_tool({"L.LST", "SRC"}, dir, [] {
            struct rlimit rl = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
            signal(SIGXFSZ, SIG_DFL);
        }));
        const std::string& want = big_source ? big_list : small_list;
        std::string list = read_file(dir + "/L.LST");
        EXPECT_EQ(o.signal, 0) << "big source: " << big_source;
        EXPECT_EQ(o.status, 5) << "big source: " << big_source;
        EXPECT_EQ(o.out, banner("SRC", "L.LST") + msg("Can't write file", "L.LST"));
        EXPECT_GT(list.size(), limit * 9 / 10);
        EXPECT_EQ(want.compare(0, list.size(), list), 0) << "not the start of the list";
        EXPECT_EQ(list.substr(list.size() - 2), "\r\n") << "the list ends in a part line";
        struct stat st;
        ASSERT_EQ(stat((dir + "/L.LST").c_str(), &st), 0);
        EXPECT_LE(static_cast<long long>(st.st_blocks) * 512, st.st_size + (64 << 10));
        EXPECT_TRUE(remove_dir(dir));
    }
}

// Show that a stop signal ignored from the start, as nohup leaves SIGHUP,
// stays ignored: the tool reads on to the end and lists every string.
TEST(Edges, IgnoredStopSignalStaysIgnored) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        std::string dir = make_temp_dir();
        ASSERT_EQ(mkfifo((dir + "/src").c_str(), 0666), 0);
        running t = start_tool({"L.LST", "src"}, dir, [sig] {
            alarm(20);
            signal(sig, SIG_IGN);
        });
        int feed = open_feed(dir + "/src");
        ASSERT_GE(feed, 0);
        std::string data = Z + "Hello world" + Z + "Second line" + Z;
        EXPECT_EQ(write(feed, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        // The tool is reading, so past the point where it sets its handlers.
        EXPECT_TRUE(wait_drained(feed));
        kill(t.pid, sig);
        close(feed);
        outcome o = finish_tool(t);
        EXPECT_EQ(o.signal, 0) << "signal " << sig;
        EXPECT_EQ(o.status, 0) << "signal " << sig;
        EXPECT_EQ(o.out, banner("src", "L.LST") + done) << "signal " << sig;
        EXPECT_EQ(read_file(dir + "/L.LST"), "Hello world\r\nSecond line\r\n") << "signal " << sig;
        EXPECT_TRUE(remove_dir(dir));
    }
}

// Show that the share done is shown on a terminal and erased before the
// next text, so that the screen holds the tool's texts alone, and that
// output that is no terminal does not change by one byte.
TEST(Edges, ProgressOnlyOnATerminal) {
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

// What the tool writes to a terminal whose master side is out, up to its
// end, which closes the terminal; false when it has not ended within ms.
static bool read_to_end(int out, int ms, std::string* got) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    struct pollfd p = {out, POLLIN, 0};
    while (std::chrono::steady_clock::now() < until) {
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) return true;
        got->append(buf, n);
    }
    return false;
}

// Show that a stop ends the run soon while the console is a terminal whose
// output is stopped (XOFF, as Ctrl-S sends it): the share done, which the
// end would erase, stays as it is, and the tool ends by the signal without
// waiting for the terminal to resume. The list is a FIFO whose reader has
// stalled, so that the tool waits in a write when the stop comes.
TEST(Edges, StopWithTheTerminalStopped) {
    std::string list;
    // Over 4 MiB, so that the share is shown.
    const std::string src = text_lines(300000, &list);
    std::string dir = make_temp_dir();
    write_file(dir + "/SRC", src);
    ASSERT_EQ(mkfifo((dir + "/L").c_str(), 0666), 0);
    int reader = open((dir + "/L").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int filler = open((dir + "/L").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string junk(4096, '#');
    while (write(filler, junk.data(), junk.size()) > 0) {
    }
    close(filler);
    running t = start_tool_on_terminal({"L", "SRC"}, dir);
    std::string got;
    const std::string first = banner("SRC", "L");
    for (std::string c = " "; !c.empty() && got.find('%') == std::string::npos;)
        got += c = read_for(t.out, 1);
    ASSERT_NE(got.find('%'), std::string::npos) << "no share shown";
    const char xoff = '\x13', xon = '\x11';
    ASSERT_EQ(write(t.out, &xoff, 1), 1);
    // The terminal takes the XOFF in its own time.
    usleep(200000);
    kill(t.pid, SIGTERM);
    // The end takes two graces of a second, the list's and the console's;
    // the terminal resumes long after.
    bool ended = read_to_end(t.out, emulator_argv[0] ? 30000 : 10000, &got);
    EXPECT_TRUE(ended) << "the end waited for the terminal to resume";
    if (!ended) {
        EXPECT_EQ(write(t.out, &xon, 1), 1);
    }
    outcome o = finish_tool(t);
    got += o.out;
    close(reader);
    EXPECT_EQ(o.signal, SIGTERM);
    size_t share = got.find(" 0%");
    ASSERT_NE(share, std::string::npos);
    EXPECT_EQ(screen(got.substr(0, share)), screen(first));
    EXPECT_EQ(got.find_first_not_of("\b 0123456789%", share), std::string::npos)
        << "text after the share";
    EXPECT_TRUE(remove_dir(dir));
}

// Show that a stop ends the run soon while the completion text, or an
// error's, waits for a terminal whose output is stopped (XOFF): by the
// signal, within the grace, not with the text's status once the terminal
// resumes. The source is a FIFO, so that the text comes only once the
// terminal is stopped; a list on /dev/full fails its first write.
TEST(Edges, StopWhileATextWaitsOnAStoppedTerminal) {
    for (const char* list : {"L.LST", "/dev/full"}) {
        std::string dir = make_temp_dir();
        ASSERT_EQ(mkfifo((dir + "/src").c_str(), 0666), 0);
        running t = start_tool_on_terminal({list, "src"}, dir);
        int feed = open_feed(dir + "/src");
        ASSERT_GE(feed, 0);
        // The source is open once the banner is out.
        std::string got;
        for (std::string c = " "; !c.empty() && got.find("...") == std::string::npos;)
            got += c = read_for(t.out, 1);
        const char xoff = '\x13', xon = '\x11';
        ASSERT_EQ(write(t.out, &xoff, 1), 1);
        usleep(200000);
        std::string data = "Hello world" + Z;
        EXPECT_EQ(write(feed, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(feed);
        // The run has long reached its text, which waits.
        usleep(300000);
        kill(t.pid, SIGTERM);
        bool ended = read_to_end(t.out, emulator_argv[0] ? 30000 : 10000, &got);
        EXPECT_TRUE(ended) << list << ": the end waited for the terminal to resume";
        if (!ended) {
            EXPECT_EQ(write(t.out, &xon, 1), 1);
        }
        outcome o = finish_tool(t);
        got += o.out;
        EXPECT_EQ(o.signal, SIGTERM) << list;
        EXPECT_EQ(screen(got), screen(banner("src", list))) << list;
        if (list[0] != '/') {
            EXPECT_EQ(read_file(dir + "/L.LST"), "Hello world\r\n");
        }
        EXPECT_TRUE(remove_dir(dir));
    }
}

// Show that the share shown on a terminal grows as the source is read, up
// to the end. The list is a FIFO whose reader takes 64 KiB each 10 ms, so
// that the run takes most of a second however fast the machine, and the
// share is shown anew each quarter second.
TEST(Edges, ProgressGrowsWithTheRun) {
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

// Show that a limit on memory or on processes changes nothing a run gives:
// the parallel pass runs with the workers it can have, or leaves the source
// to the sequential pass, with no crash and no text. Each source repeats a
// block that ends in NUL, so its list is the block's list repeated. As
// root, the limit on processes binds only another user, so the tool runs
// as nobody there.
TEST(Edges, LimitsLeaveTheRunAsItIs) {
    if (sanitized) GTEST_SKIP() << "a sanitizer's runtime needs more address space and threads";
    if (emulator_argv[0]) GTEST_SKIP() << "the limits would bind the emulator, not the tool";
    std::string block;
    for (int i = 0; block.size() < (1 << 20) - 1; i++)
        block += "line " + std::to_string(i) + (i % 7 ? "\t ok" : "\x82") + (i % 3 ? "\n" : "");
    block.resize((1 << 20) - 1);
    block += Z;
    std::string want = reference_list(block, 5, 0x82);
    std::string as = getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    struct limit {
        const char* name;
        std::string prefix;
    };
    const limit limits[] = {
        {"40000 KiB of address space", "prlimit --as=40960000 -- "},
        {"4 processes", as + "prlimit --nproc=4 -- "},
        {"1 process", as + "prlimit --nproc=1 -- "},
    };
    std::string dir = make_temp_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    // A copy of the tool beside the sources, since nobody may not reach the
    // build folder (one under a private temporary folder, say).
    write_file(dir + "/kavro", read_file(KAVRO_BIN));
    ASSERT_EQ(chmod((dir + "/kavro").c_str(), 0755), 0);
    for (int blocks : {1, 100}) {
        std::string src, list;
        for (int i = 0; i < blocks; i++) src += block, list += want;
        write_file(dir + "/SRC", src);
        for (const limit& l : limits) {
            write_file(dir + "/run.sh",
                       l.prefix + "true || exit\n" + l.prefix +
                           "./kavro L.LST SRC > console 2> err\necho $? > status\n");
            unlink((dir + "/status").c_str());
            unlink((dir + "/L.LST").c_str());
            std::string cmd = "cd '" + dir + "' && sh run.sh 2>/dev/null";
            if (std::system(cmd.c_str()) != 0 || !file_exists(dir + "/status")) {
                EXPECT_TRUE(remove_dir(dir));
                GTEST_SKIP() << "cannot set a limit of " << l.name << " here (prlimit, setpriv)";
            }
            EXPECT_EQ(read_file(dir + "/status"), "0\n") << blocks << " MiB, " << l.name;
            EXPECT_EQ(read_file(dir + "/console"), banner("SRC", "L.LST") + done)
                << blocks << " MiB, " << l.name;
            EXPECT_EQ(read_file(dir + "/err"), "") << blocks << " MiB, " << l.name;
            EXPECT_TRUE(read_file(dir + "/L.LST") == list) << blocks << " MiB, " << l.name;
        }
    }
    EXPECT_TRUE(remove_dir(dir));
}

// Opens path onto descriptor fd in the tool's child, or ends the child.
static void open_onto(const std::string& path, int flags, int fd) {
    int f = open(path.c_str(), flags, 0666);
    if (f < 0 || dup2(f, fd) != fd) _exit(125);
    close(f);
}

// Show that a list named "-" is standard output as the shell opened it:
// written to a file opened afresh, appended to one opened to append, never
// emptied; refused with status 2 when it is the source, and status 5 when
// it fails a write, the console on standard error all the while.
TEST(Edges, ListOnStandardOutput) {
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
TEST(Edges, ListOnStandardOutputReaderGone) {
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

// Show that a list reader that sends a stop signal and closes the pipe at
// once ends the run by that signal, not by the broken pipe, in every run:
// a SIGPIPE that came together with SIGTERM would be taken first, as the
// lower number. A console pipe whose reader has gone ends the run at the
// banner by SIGPIPE, as before any file is touched.
TEST(Edges, StopAndABrokenPipeTogether) {
    std::string list;
    const std::string src = text_lines(150000, &list);
    std::string dir = make_temp_dir();
    write_file(dir + "/SRC", src);
    ASSERT_EQ(mkfifo((dir + "/L").c_str(), 0666), 0);
    int runs = emulator_argv[0] ? 5 : 30;
    for (int sig : {SIGTERM, SIGINT})
        for (int run = 0; run < runs; run++) {
            int reader = open((dir + "/L").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            running t = start_tool({"L", "SRC"}, dir, [] { alarm(20); });
            const std::string first = banner("SRC", "L");
            EXPECT_EQ(read_for(t.out, first.size()), first);
            // The tool is writing the list once its first bytes are in.
            struct pollfd p = {reader, POLLIN, 0};
            EXPECT_EQ(poll(&p, 1, 10000), 1);
            kill(t.pid, sig);
            close(reader);
            outcome o = finish_tool(t);
            ASSERT_EQ(o.signal, sig) << "signal " << sig << ", run " << run;
            EXPECT_EQ(o.out, "");
        }
    outcome gone = finish_tool(start_tool({"C.LST", "SRC"}, dir, [] {
        int p[2];
        if (pipe(p) != 0 || dup2(p[1], 1) != 1) _exit(125);
        close(p[0]);
        close(p[1]);
    }));
    EXPECT_EQ(gone.signal, SIGPIPE);
    EXPECT_FALSE(file_exists(dir + "/C.LST"));
    EXPECT_TRUE(remove_dir(dir));
}

// Show that a source named "-" is standard input: a pipe fed in two parts,
// and a regular file, large enough for the parallel pass, read from its
// start or, when a script has read part of it already, on from where
// standard input stands, as the sequential pass reads it. Either way the
// offsets are the file's, and standard input is left at its end for the
// script to read on from.
TEST(Edges, SourceOnStandardInput) {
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

// Show that a stop with the list "-" on a pipe ends as with a list FIFO:
// a slow reader gets whole lines, a stalled one does not hold the end, and
// the tool ends as the signal does with only the banner on the console.
// The pipe's write end stays open here too: the mode that the stop gave
// the open file, which the shell would share, is set back.
TEST(Edges, StopWithTheListOnStandardOutput) {
    enum reader_kind { stalled, slow };
    std::string small_list, big_list;
    const std::string small = text_lines(150000, &small_list);
    const std::string big = text_lines(1500000, &big_list);
    struct row {
        const char* name;
        bool big_source;
        reader_kind kind;
        int sig;
        bool to_worker;  // sent by the id of a worker of the parallel pass
    };
    const row rows[] = {
        {"small source, stalled reader, SIGTERM", false, stalled, SIGTERM, false},
        {"small source, slow reader, SIGINT", false, slow, SIGINT, false},
        {"big source, slow reader, SIGTERM", true, slow, SIGTERM, false},
        {"big source, stalled reader, SIGHUP", true, stalled, SIGHUP, false},
        {"big source, stalled reader, SIGTERM to a worker", true, stalled, SIGTERM, true},
    };
    for (const row& r : rows) {
        // Under an emulator the threads are the emulator's.
        if (r.to_worker && emulator_argv[0]) continue;
        std::string dir = make_temp_dir();
        write_file(dir + "/SRC", r.big_source ? big : small);
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        size_t filled = 0;
        if (r.kind == stalled) {
            fcntl(p[1], F_SETFL, O_NONBLOCK);
            const std::string junk(4096, '#');
            for (ssize_t n; (n = write(p[1], junk.data(), junk.size())) > 0;) filled += n;
            fcntl(p[1], F_SETFL, 0);
        }
        int w = p[1];
        running t = start_tool({"-", "SRC"}, dir, [w] {
            alarm(20);
            if (dup2(w, 1) != 1) _exit(125);
        });
        // Read without waiting, so that the reader sees the end although
        // the write end stays open here.
        int reader = p[0];
        fcntl(reader, F_SETFL, O_NONBLOCK);
        const std::string first = banner("SRC", "-");
        EXPECT_EQ(read_for(t.err, first.size()), first) << r.name;
        std::string got;
        std::atomic<bool> ended{false};
        std::atomic<size_t> taken{0};
        std::thread reading([&] {
            char buf[65536];
            while (r.kind == slow && !ended) {
                ssize_t n = read(reader, buf, sizeof buf);
                if (n > 0) got.append(buf, n), taken += n;
                usleep(1000);
            }
        });
        for (int i = 0; i < 5000 && (r.kind != slow ? i < 200 : taken < (1U << 20)); i++)
            usleep(1000);
        kill(r.to_worker ? other_thread(t.pid) : t.pid, r.sig);
        outcome o = finish_tool(t);
        ended = true;
        reading.join();
        EXPECT_EQ(fcntl(w, F_GETFL) & O_NONBLOCK, 0)
            << r.name << ": the pipe was left non-blocking";
        close(w);
        fcntl(reader, F_SETFL, 0);
        char buf[4096];
        for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, n);
        close(reader);
        got.erase(0, filled);
        const std::string& want = r.big_source ? big_list : small_list;
        EXPECT_EQ(o.signal, r.sig) << r.name;
        EXPECT_EQ(o.err, "") << r.name;
        if (r.kind == stalled) {
            EXPECT_LT(got.size(), want.size()) << r.name;
        }
        EXPECT_EQ(want.compare(0, got.size(), got), 0) << r.name << ": not the start of the list";
        if (r.kind == slow) {
            ASSERT_GE(got.size(), 2U) << r.name;
            EXPECT_EQ(got.substr(got.size() - 2), "\r\n") << r.name;
        }
        EXPECT_TRUE(remove_dir(dir));
    }
}

// Show that with the list "-" on a pipe the share done is shown on standard
// error when that is a terminal, and erased, and that none is shown where
// the list shares the terminal; and that a source "-" redirected from a
// big file is sized, so that its share is shown.
TEST(Edges, ProgressWithStandardStreams) {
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
