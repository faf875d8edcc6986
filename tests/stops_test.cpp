// Show that a stop signal (SIGINT, SIGTERM, SIGHUP) ends the built tool as
// that signal does, with the lines found so far whole in the list, however
// the list's reader, the console and the source stand when it comes. Each
// test runs in a fresh folder.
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

// Show that a stop signal keeps the lines found so far, whole, and ends
// the tool as that signal does, with nothing more on the console. The
// source is a FIFO that goes quiet, so the tool waits in a read.
TEST(Stops, SignalKeepsTheLinesFound) {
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
// Show that a stop signal ends a run whose list reader has stalled, reads
// slowly, or goes away: the write that waits for a stalled reader gives
// way, a slow reader is given whole lines for as long as it reads, an idle
// one that took only a little finds only whole lines in the pipe, a pipe
// that breaks during those writes is no SIGPIPE, and the tool ends as the
// signal does. The list is a FIFO; the sources are small enough for the
// sequential pass and large enough for the parallel one, and their lists
// far outgrow the pipe. For the stalled reader, and the one that goes away
// while the tool waits for it, the pipe is full before the tool writes, so
// that its first write waits before it has written a byte. A stop sent by
// the id of a worker of the parallel pass, as kill takes one that ps -L
// lists, must interrupt that write as one sent to the process does: a
// worker that took it would leave the write waiting for good.
TEST(Stops, EndAWaitForTheListReader) {
    enum reader_kind { stalled, slow, gone, idle };
    const char* const kind_name[] = {"stalled reader", "slow reader", "reader gone", "idle reader"};
    std::string small_list, big_list;
    const std::string small = text_lines(150000, &small_list);
    const std::string big = text_lines(1500000, &big_list);
    // For the idle reader, lines of 17 bytes at the list's start, where the
    // pipe's pages would end a part write on a line end of 16.
    std::string odd_small_list, odd_big_list;
    auto numbered = [](int count, std::string* list) {
        std::string src;
        for (int i = 10000; i < 10000 + count; i++) {
            std::string line = "text line " + std::to_string(i);
            src += line + Z;
            *list += line + "\r\n";
        }
        return src;
    };
    const std::string odd_small = numbered(150000, &odd_small_list);
    const std::string odd_big = numbered(1500000, &odd_big_list);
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
                    const std::string& src = kind == idle ? (big_source ? odd_big : odd_small)
                                                          : (big_source ? big : small);
                    write_file(dir + "/SRC", src);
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
                    // The idle reader takes a little of the full pipe once, so
                    // that the pipe has room for part of a write, then nothing.
                    if (kind == idle) {
                        char buf[10000];
                        ssize_t n = read(reader, buf, sizeof buf);
                        if (n > 0) got.append(buf, n);
                        usleep(200000);
                    }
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
                    const std::string& want = kind == idle
                                                  ? (big_source ? odd_big_list : odd_small_list)
                                                  : (big_source ? big_list : small_list);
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
// Show that a stop signal ignored from the start, as nohup leaves SIGHUP,
// stays ignored: the tool reads on to the end and lists every string.
TEST(Stops, IgnoredSignalStaysIgnored) {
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
// Show that a stop ends the run soon while the console is a terminal whose
// output is stopped (XOFF, as Ctrl-S sends it): the share done, which the
// end would erase, stays as it is, and the tool ends by the signal without
// waiting for the terminal to resume. The list is a FIFO whose reader has
// stalled, so that the tool waits in a write when the stop comes.
TEST(Stops, WithTheTerminalStopped) {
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
TEST(Stops, WhileATextWaitsOnAStoppedTerminal) {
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
// Show that a list reader that sends a stop signal and closes the pipe at
// once ends the run by that signal, not by the broken pipe, in every run:
// a SIGPIPE that came together with SIGTERM would be taken first, as the
// lower number. A console pipe whose reader has gone ends the run at the
// banner by SIGPIPE, as before any file is touched.
TEST(Stops, AndABrokenPipeTogether) {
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
// Show that a stop with the list "-" on a pipe ends as with a list FIFO:
// a slow reader gets whole lines, a stalled one does not hold the end, and
// the tool ends as the signal does with only the banner on the console.
// The pipe's write end stays open here too: the mode that the stop gave
// the open file, which the shell would share, is set back.
TEST(Stops, WithTheListOnStandardOutput) {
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

// The tool's own descriptors: the standard streams, the list and the
// source; none is left for the pipe that a stop puts in the source's place.
static constexpr int own_files = 5;

// The descriptors that process pid holds, or -1 where the system does not
// list them.
static int descriptors_of(pid_t pid) {
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return -1;
    int n = 0;
    while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// Until process pid sleeps, as in a read that waits, within ten seconds;
// where the system does not tell, a while.
static void wait_asleep(pid_t pid) {
    for (int i = 0; i < 2000; i++) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t at = stat.rfind(')');
        if (at == std::string::npos) break;
        if (stat.compare(at, 4, ") S ") == 0) return;
        usleep(5000);
    }
    usleep(200000);
}

// Show that a stop signal ends a read of a quiet FIFO when no descriptor is
// left for the pipe that would end it: the read that the signal cuts short
// is the source's end, and the run ends by the signal with the lines found
// so far.
TEST(Stops, NoDescriptorLeftStillEndsAQuietRead) {
    if (emulator_argv[0]) GTEST_SKIP() << "the limit would bind the emulator's own files too";
    std::string dir = make_temp_dir();
    ASSERT_EQ(mkfifo((dir + "/src").c_str(), 0666), 0);
    // A tool that reads on through the signal is ended by the alarm.
    running t = start_tool({"L.LST", "src"}, dir, [] {
        alarm(20);
        long top = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (top > 0 && top < 65536 ? top : 65536); fd++) close(fd);
        struct rlimit rl = {own_files, own_files};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(124);
    });
    int feed = open_feed(dir + "/src");
    ASSERT_GE(feed, 0);
    std::string data = Z + "Hello world" + Z + "Second line" + Z + "open run";
    EXPECT_EQ(write(feed, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    EXPECT_TRUE(wait_drained(feed));
    wait_asleep(t.pid);
    int held = descriptors_of(t.pid);
    if (held >= 0) {
        EXPECT_EQ(held, own_files) << "the tool holds more than its own files";
    }
    kill(t.pid, SIGTERM);
    outcome o = finish_tool(t);
    close(feed);
    EXPECT_EQ(o.signal, SIGTERM) << "status " << o.status;
    EXPECT_EQ(o.out, banner("src", "L.LST"));
    EXPECT_EQ(read_file(dir + "/L.LST"), "Hello world\r\nSecond line\r\n");
    EXPECT_TRUE(remove_dir(dir));
}
