// Show that the list stream writes text-mode lines (LF as CR LF, nothing
// else changed) and that every end of the program keeps what was written.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "capture.h"
#include "expected.h"
#include "list_file.h"
#include "messages.h"
#include "parallel_pass.h"
#include "platform.h"
#include "process.h"
#include "settings.h"
#include "source_pass.h"
#include "test_hooks.h"

static const std::string Z(1, '\0');

// Runs body in a child with the list at path open and empty, once before
// has run; a list that does not open empty ends the child with status 99.
static outcome with_list(const std::string& path, const std::function<void()>& before,
                         const std::function<void()>& body) {
    return run_in_child([&] {
        before();
        if (!list_open(path.c_str(), nullptr) || !list_empty()) std::exit(99);
        body();
    });
}

static outcome with_list(const std::string& path, const std::function<void()>& body) {
    return with_list(
        path, [] {}, body);
}

// What a list of any switches holds, and what none holds; a character or
// an escape that the bytes read cut short counts as whole.
TEST(ListFile, TellsAListFromOtherFiles) {
    const struct {
        const char* name;
        std::string head;
        bool list;
    } cases[] = {
        // Laid out by hand, one row per case; the formatter would break up
        // the split literals ("\x82" "09") and the rows.
        // clang-format off
        {"nothing", "", true},
        {"lines", "Hello\r\nName:\x82" "09Value\r\n", true},
        {"offsets", "0000001C\tBig end!\r\n4294967298\tab\r\n", true},
        {"escape byte NUL", "ab" + Z + "09cd\r\n", true},
        {"escape byte LF", "Name:\n09Value\r\n", true},
        {"escape byte CR", "ab\r09cd\r\n", true},
        {"escape byte DEL", "ab\x7f" "09\x7f" "7F\r\n", true},
        {"escape cut by the end", "ab\x82" "0", true},
        {"CR cut by the end", "ab\r", true},
        {"UTF-8 of 2, 3 and 4 bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\r\n", true},
        {"UTF-8 cut by the end", "ab\xe2\x82", true},
        {"LF line ends", "line one\nline two\n", false},
        {"lower-case digits", "ab\x82" "0a\r\n", false},
        {"NUL", "ab" + Z + "cd", false},
        {"lone CR", "ab\rcd", false},
        {"executable", "\x7f" "ELF\x02\x01\x01" + Z, false},
        {"DOS header", "MZ\x90" + Z, false},
        {"overlong UTF-8", "\xc0\xaf", false},
        {"UTF-8 surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"lone continuation byte", "ab\x80" "cd", false},
        // clang-format on
    };
    for (const auto& c : cases)
        EXPECT_EQ(could_be_list(reinterpret_cast<const unsigned char*>(c.head.data()),
                                static_cast<int>(c.head.size())),
                  c.list)
            << c.name;
}

TEST(ListFile, WritesTextModeLines) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/L.LST";
    outcome o = with_list(path, [&] {
        std::string with_lf = "a\nb" + Z + "\r\x1a\x82\xff";
        list_line(with_lf.data(), static_cast<int>(with_lf.size()));
        list_plain_line("plain", 5);
        list_line("", 0);
        list_close();
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(read_file(path), "a\r\nb" + Z + "\r\x1a\x82\xff\r\nplain\r\n\r\n");
    EXPECT_TRUE(remove_dir(dir));
}

// The names of the late-alias test, for its hook, which takes no arguments.
static std::string alias_list, alias_src;

// Makes the source's name a hard link to the open list.
static void link_source_to_list() {
    std::error_code e;
    std::filesystem::remove(alias_src, e);
    std::filesystem::create_hard_link(alias_list, alias_src, e);
    if (e) std::abort();
}

// Show that a list refused as the source only once both are open is not
// emptied first: its old lines stay, and the run ends with status 2.
TEST(ListFile, LateAliasLeavesAnOldListAsItWas) {
    std::string dir = make_temp_dir();
    alias_list = dir + "/L.LST";
    alias_src = dir + "/PROG.EXE";
    write_file(alias_list, "old line\r\n");
    write_file(alias_src, Z + "Hello world" + Z);
    outcome o = run_in_child([&] {
        set_open_hook(link_source_to_list);
        scan_file(alias_list.c_str(), alias_src.c_str(), run_settings());
    });
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(read_file(alias_list), "old line\r\n");
    EXPECT_TRUE(remove_dir(dir));
}

// Show that a list that cannot be emptied keeps its old lines and ends the
// run with status 2, whichever pass takes the source: the parallel pass's
// workers are reading it by then, and a read of theirs that failed must not
// come first.
TEST(ListFile, ListNotEmptiedKeepsItsOldLines) {
    struct row {
        const char* name;
        int piece, workers;
        long long fail_at;
    };
    const row rows[] = {
        {"the sequential pass", 0, 0, -1},
        {"the parallel pass", 64, 3, -1},
        {"the parallel pass, a read failing", 64, 3, 1000},
    };
    std::string src;
    for (int i = 0; i < 500; i++) src += Z + "line number " + std::to_string(i);
    for (const row& r : rows) {
        std::string dir = make_temp_dir();
        std::string list = dir + "/L.LST", src_name = dir + "/PROG.EXE";
        write_file(list, "old line\r\n");
        write_file(src_name, src);
        outcome o = run_in_child([&] {
            fail_empty(true);
            par_force(r.piece, r.workers);
            src_fail_at(r.fail_at);
            scan_file(list.c_str(), src_name.c_str(), run_settings());
        });
        EXPECT_EQ(o.status, 2) << r.name;
        EXPECT_EQ(o.out, console_text(msg("Can't open file", list))) << r.name;
        std::string now = read_file(list);
        EXPECT_TRUE(now == "old line\r\n") << r.name << ": " << now.size() << " bytes listed";
        EXPECT_TRUE(remove_dir(dir));
    }
}

TEST(ListFile, EveryEndKeepsTheLinesWritten) {
    for (int code : {0, 2, 4, 9}) {
        std::string dir = make_temp_dir();
        std::string path = dir + "/L.LST";
        outcome o = with_list(path, [&] {
            list_plain_line("kept line", 9);
            report_error(code, "x");
        });
        EXPECT_EQ(o.status, code);
        EXPECT_EQ(read_file(path), "kept line\r\n") << "status " << code;
        EXPECT_TRUE(remove_dir(dir));
    }
}

// The room check for an entry and its line end, at the buffer's edge: the
// buffer is filled to its size less the last entry and 1, 2 or 3 bytes, so
// that the last line lacks one byte of room, fits exactly, or has one spare.
// A line without room must fill the buffer and send it whole; one that
// fits sends nothing yet. The bytes on disk before the close show it, where
// a byte written past the buffer's end could still reach the file intact.
// The last line comes as an entry, and as an offset and an entry.
TEST(ListFile, LineAtTheBufferEdgeIsExact) {
    const std::string entry = "last line";
    for (int spare : {1, 2, 3, -1, -2, -3}) {
        bool at = spare < 0;
        if (at) spare = -spare;
        const std::string last = at ? "0000002A\t" + entry : entry;
        // Lines of 1000 bytes with their line ends, then one shorter line
        // that brings the buffer to the fill wanted.
        const int fill = list_buf_size - static_cast<int>(last.size()) - spare;
        std::vector<std::string> lines;
        int used = 0;
        for (char c = 'a'; fill - used > 1000 + 2; c = c == 'z' ? 'a' : c + 1, used += 1000)
            lines.push_back(std::string(998, c));
        lines.push_back(std::string(fill - used - 2, '='));
        lines.push_back(last);
        std::string want;
        for (auto& l : lines) want += l + "\r\n";

        std::string dir = make_temp_dir();
        std::string path = dir + "/L.LST";
        outcome o = with_list(path, [&] {
            for (size_t i = 0; i + 1 < lines.size(); i++)
                list_plain_line(lines[i].data(), static_cast<int>(lines[i].size()));
            offset_radix = 16;
            if (at)
                list_offset_line(0x2A, offset_radix, entry.data(), static_cast<int>(entry.size()));
            else
                list_plain_line(last.data(), static_cast<int>(last.size()));
            std::printf("%zu", read_file(path).size());
            list_close();
        });
        EXPECT_EQ(o.status, 0) << "spare " << spare << ", offset " << at;
        EXPECT_EQ(o.out, std::to_string(spare == 1 ? list_buf_size : 0))
            << "spare " << spare << ", offset " << at << ": bytes sent before the close";
        EXPECT_TRUE(read_file(path) == want)
            << "spare " << spare << ", offset " << at << ": the file differs";
        EXPECT_TRUE(remove_dir(dir));
    }
}

// Lines of 998 letters and their line ends: every write of a full buffer
// ends inside a line, and a line holds no LF before its end.
static std::string long_lines(int n, std::vector<std::string>* lines) {
    std::string all;
    for (int i = 0; i < n; i++) {
        lines->push_back(std::string(998, static_cast<char>('a' + i % 26)));
        all += lines->back() + "\r\n";
    }
    return all;
}

// The writes of the list so far, and the fault each takes: its room, or -1
// to take all it asks.
static int writes;
static std::vector<int> fault_plan;

static int planned_room(int n) {
    int k = writes < static_cast<int>(fault_plan.size()) ? fault_plan[writes] : -1;
    writes++;
    return k < 0 || k > n ? n : k;
}

// A write that fails once, or takes a few bytes short of a line end and
// then fails, must end the run with entry 5 and a list that is the lines
// before the failure, whole, with nothing after them: not the part line
// that the failing write's buffer began with, nor the bytes of a short
// write, nor a buffer that was never written. The lines come one at a
// time, as the sequential pass gives them, or all at once, as the parallel
// pass does.
TEST(ListFile, FailedWriteLeavesTheWholeLinesBeforeIt) {
    struct row {
        const char* name;
        std::vector<int> plan;
        bool at_once;
    };
    const row rows[] = {
        {"the second full buffer fails", {-1, 0}, false},
        {"the first write fails", {0}, false},
        {"a short write of 3 bytes inside a line, then a failure", {-1, 3, 0}, false},
        {"two short writes inside a line, then a failure", {-1, 3, 5, 0}, false},
        {"a short first write inside the first line, then a failure", {3, 0}, false},
        {"the first whole buffers of many lines at once fail", {0}, true},
    };
    std::vector<std::string> lines;
    std::string all = long_lines(1000, &lines);
    for (const row& r : rows) {
        std::string dir = make_temp_dir();
        std::string path = dir + "/L.LST";
        auto plan = [&] {
            writes = 0;
            fault_plan = r.plan;
            set_write_hook(planned_room);
        };
        outcome o = with_list(path, plan, [&] {
            if (r.at_once)
                list_lines(all.data(), static_cast<int>(all.size()));
            else
                for (auto& l : lines) list_plain_line(l.data(), static_cast<int>(l.size()));
            list_close();
        });
        EXPECT_EQ(o.status, 5) << r.name;
        EXPECT_EQ(o.out, console_text(msg("Can't write file", path))) << r.name;
        std::string list = read_file(path);
        EXPECT_EQ(all.compare(0, list.size(), list), 0) << r.name << ": not the start of the list";
        EXPECT_TRUE(list.empty() || list.substr(list.size() - 2) == "\r\n")
            << r.name << ": the list ends in a part line";
        // The full buffers written before the failure stay, up to their last
        // line end.
        size_t kept = 0;
        while (kept / list_buf_size < r.plan.size() && r.plan[kept / list_buf_size] < 0)
            kept += list_buf_size;
        EXPECT_EQ(list.size(), kept ? all.rfind("\r\n", kept - 2) + 2 : 0) << r.name;
        EXPECT_TRUE(remove_dir(dir));
    }
}

// The sizes of the list's writes, as the write hook sees them.
static std::vector<int> write_sizes;

static int note_size(int n) {
    write_sizes.push_back(n);
    return n;
}

// Show that a list on a device that is no pipe or terminal (the null
// device) is written a whole buffer at a time, as a file is: the writes
// that suit a pipe's reader would only slow such a run.
TEST(ListFile, DeviceTakesWholeBuffers) {
    std::vector<std::string> lines;
    long_lines(1000, &lines);
    outcome o = with_list(on_windows ? "NUL" : "/dev/null", [&] {
        set_write_hook(note_size);
        for (auto& l : lines) list_plain_line(l.data(), static_cast<int>(l.size()));
        list_close();
        if (write_sizes.size() < 2) std::_Exit(6);
        for (size_t i = 0; i + 1 < write_sizes.size(); i++)
            if (write_sizes[i] != list_buf_size) std::_Exit(7);
    });
    EXPECT_EQ(o.status, 0) << "6: one write alone, 7: a write short of the buffer";
}

#ifndef _WIN32
// A stop signal that comes while the last lines are written, which they
// then all are.
static int stop_in_write(int n) {
    raise(SIGTERM);
    return n;
}
#endif

// Whether a list in dir gets room set aside past its end: on Linux, where
// its file system can.
static bool room_set_aside(const std::string& dir) {
#if KAVRO_LINUX
    std::string probe = dir + "/probe";
    int f = open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    bool ok = f >= 0 && fallocate(f, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
    if (f >= 0) close(f);
    unlink(probe.c_str());
    return ok;
#else
    (void)dir;
    return false;
#endif
}

// A failed close is a failed write: giving back the room set aside past the
// end, or closing the file, fails and the run ends with entry 5, the lines
// all written; a device, with no room to give back, closes as a success,
// whose give-back is never tried, and a stop that came during the last
// writes ends the run as the stop does.
TEST(ListFile, FailedCloseIsAWriteFailure) {
    struct row {
        const char* name;
        std::function<void()> plant;
        bool device;
        int status, signal;
        bool only_with_room = false;
    };
    const row rows[] = {
        {"all succeeds", [] {}, false, 0, 0},
        {"the give-back of the room fails", [] { fail_unreserve(true); }, false, 5, 0, true},
        {"the close fails", [] { fail_close(true); }, false, 5, 0},
        {"a device, with no room to give back", [] {}, true, 0, 0},
        {"a device, whose give-back would fail", [] { fail_unreserve(true); }, true, 0, 0},
#ifndef _WIN32
        {"a stop during the last writes",
         [] {
             catch_stop_signals();
             set_write_hook(stop_in_write);
         },
         false, -1, SIGTERM},
#endif
    };
    // Fewer lines than a buffer holds: the close writes them all.
    std::vector<std::string> lines;
    std::string all = long_lines(100, &lines);
    for (const row& r : rows) {
        std::string dir = make_temp_dir();
        std::string path = r.device ? (on_windows ? "NUL" : "/dev/null") : dir + "/L.LST";
        outcome o = with_list(path, r.plant, [&] {
            for (auto& l : lines) list_plain_line(l.data(), static_cast<int>(l.size()));
            list_close();
        });
        // With no room set aside there is none to give back.
        int status = r.only_with_room && !room_set_aside(dir) ? 0 : r.status;
        EXPECT_EQ(o.status, status) << r.name;
        EXPECT_EQ(o.signal, r.signal) << r.name;
        EXPECT_EQ(o.out, status == 5 ? console_text(msg("Can't write file", path)) : "") << r.name;
        if (!r.device) {
            EXPECT_TRUE(read_file(path) == all) << r.name << ": the list differs";
        }
        EXPECT_TRUE(remove_dir(dir));
    }
}

#ifndef _WIN32
// A stop signal that comes after the pass has checked for one and before
// its next read of the source.
static int stop_before_read(int n, long long at) {
    if (at > 0) raise(SIGINT);
    return n;
}

// Show that a stop signal just before a read of a quiet pipe ends the run
// as the stop does, with the lines found so far: the read that follows the
// signal must not wait for bytes that never come.
TEST(ListFile, StopJustBeforeAReadOfAQuietPipe) {
    std::string dir = make_temp_dir();
    std::string src = dir + "/src", list = dir + "/L.LST";
    ASSERT_EQ(mkfifo(src.c_str(), 0666), 0);
    outcome o = run_in_child([&] {
        // A read that waits on is ended by the alarm.
        alarm(20);
        // The child keeps a writing end open, so the pipe never ends.
        int feed = open(src.c_str(), O_RDWR);
        std::string data = Z + "Hello world" + Z + "open run";
        if (feed < 0 || write(feed, data.data(), data.size()) != ssize_t(data.size()))
            std::exit(98);
        set_read_hook(stop_before_read);
        scan_file(list.c_str(), src.c_str(), run_settings());
    });
    EXPECT_EQ(o.signal, SIGINT);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(read_file(list), "Hello world\r\n");
    EXPECT_TRUE(remove_dir(dir));
}

// Show that a stop after the source is closed leaves alone a file that has
// taken the source's descriptor number since.
TEST(ListFile, StopAfterTheSourceLeavesItsNumberAlone) {
    std::string dir = make_temp_dir();
    write_file(dir + "/A", "old");
    write_file(dir + "/B", "new");
    outcome o = run_in_child([&] {
        catch_stop_signals();
        os_file a = src_open((dir + "/A").c_str());
        src_ends_on_stop(a);
        src_close(a);
        os_file b = src_open((dir + "/B").c_str());
        if (b != a) std::exit(2);
        raise(SIGTERM);
        unsigned char got[4] = {};
        std::exit(src_read(b, got, 3) == 3 && got[0] == 'n' ? 0 : 1);
    });
    EXPECT_EQ(o.status, 0) << "2: the second file took another number";
    EXPECT_TRUE(remove_dir(dir));
}

// The list is given room ahead of its writes, in steps of some MiB; every
// end of the program gives back what is left past the last line, so that
// the file takes no more blocks than its size needs. (Where the file system
// cannot set room aside, there is nothing to give back.)
TEST(ListFile, NoRoomIsLeftPastTheEnd) {
    struct ending {
        const char* name;
        std::function<void()> end;
        int status, signal;
    };
    const ending endings[] = {
        {"success", [] { list_close(); }, 0, 0},
        {"read error", [] { report_error(4, "x"); }, 4, 0},
        {"internal error", [] { report_internal_error(); }, 255, 0},
        {"stop signal",
         [] {
             catch_stop_signals();
             raise(SIGTERM);
             stop_now();
         },
         -1, SIGTERM},
    };
    const std::string line(998, 'r');
    for (const ending& e : endings) {
        std::string dir = make_temp_dir();
        std::string path = dir + "/L.LST";
        outcome o = with_list(path, [&] {
            for (int i = 0; i < 5000; i++)
                list_plain_line(line.data(), static_cast<int>(line.size()));
            e.end();
        });
        EXPECT_EQ(o.status, e.status) << e.name;
        EXPECT_EQ(o.signal, e.signal) << e.name;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 5000 * 1000) << e.name;
        EXPECT_LE(static_cast<long long>(st.st_blocks) * 512, st.st_size + (64 << 10)) << e.name;
        EXPECT_TRUE(remove_dir(dir));
    }
}

// The write before which the hook raises a stop signal, counted from 1, and
// whether that write then fails before its first byte, as one that the
// signal cuts short does.
static int stop_before;
static bool stop_fails;

static int stop_on_cue(int n) {
    if (++writes != stop_before) return n;
    raise(SIGTERM);
    return stop_fails ? 0 : n;
}

// A process that reads the pipe's read end r into the file path after a
// pause, until the last writer has gone.
static pid_t start_reader(int r, int w, int pause_ms, const std::string& path) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    close(w);
    usleep(static_cast<useconds_t>(pause_ms) * 1000);
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    char buf[65536];
    for (ssize_t n; (n = read(r, buf, sizeof buf)) > 0;)
        if (write(f, buf, n) != n) _exit(1);
    _exit(0);
}

// After a stop signal a pipe is written whole lines, each in a write that
// goes in whole or not at all, for as long as its reader takes them; a
// reader that pauses for less than a second is still waited for, and one
// that stalls is given up, leaving no part line. The list is the pipe's
// write end, by its /dev/fd name, or standard output as the list "-"; the
// reader is another process. The stop comes before any line, or from the
// write hook, just before a write. Standard output's mode, which the shell
// would share, is set back before the end.
TEST(ListFile, StopGivesAPipeWholeLines) {
    struct row {
        const char* name;
        int stop_before;  // 0: before the first line
        bool fails;       // that write is cut short before its first byte
        int pause_ms;     // the reader's pause before it reads; -1: it stalls
        bool full;        // the pipe is full before the first write
        bool std_list;    // the list is "-", with the pipe as standard output
    };
    const row rows[] = {
        {"a stop cuts a write short before its first byte", 2, true, 0, false, false},
        {"the reader pauses 300 ms after the stop", 0, false, 300, false, false},
        {"the reader stalls after the stop", 0, false, -1, false, false},
        // Only on Linux does the stop switch a named list to take only what
        // fits; standard output everywhere.
        {"a stop comes just before a write to a full pipe", 1, false, -1, true, false},
        {"a stop comes just before a write of - to a full pipe", 1, false, -1, true, true},
        {"the reader of - pauses 300 ms after the stop", 0, false, 300, false, true},
    };
    std::vector<std::string> lines;
    const std::string all = long_lines(1000, &lines);
    for (const row& r : rows) {
        if (r.full && !KAVRO_LINUX && !r.std_list) continue;
        std::string dir = make_temp_dir();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        size_t filled = 0;
        if (r.full) {
            fcntl(fds[1], F_SETFL, O_NONBLOCK);
            const std::string junk(4096, '#');
            for (ssize_t n; (n = write(fds[1], junk.data(), junk.size())) > 0;) filled += n;
            fcntl(fds[1], F_SETFL, 0);
        }
        pid_t reader = r.pause_ms < 0 ? -1 : start_reader(fds[0], fds[1], r.pause_ms, dir + "/got");
        const std::string list = r.std_list ? "-" : "/dev/fd/" + std::to_string(fds[1]);
        outcome o = run_in_child([&] {
            // A write that waits for ever ends by the alarm.
            alarm(10);
            if (r.std_list && dup2(fds[1], 1) != 1) std::exit(98);
            writes = 0;
            stop_before = r.stop_before;
            stop_fails = r.fails;
            set_write_hook(stop_on_cue);
            if (!list_open(list.c_str(), nullptr) || !list_empty()) std::exit(99);
            catch_stop_signals();
            if (r.stop_before == 0) raise(SIGTERM);
            for (auto& l : lines) list_plain_line(l.data(), static_cast<int>(l.size()));
            stop_now();
        });
        EXPECT_EQ(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0) << r.name << ": left non-blocking";
        close(fds[1]);
        std::string got;
        if (reader > 0) {
            waitpid(reader, nullptr, 0);
            got = read_file(dir + "/got");
        } else {
            char buf[65536];
            for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
            got.erase(0, filled);
        }
        close(fds[0]);
        EXPECT_EQ(o.signal, SIGTERM) << r.name;
        if (r.pause_ms >= 0) {
            EXPECT_TRUE(got == all) << r.name << ": " << got.size() << " bytes of " << all.size();
        } else {
            EXPECT_LT(got.size(), all.size()) << r.name;
            EXPECT_EQ(all.compare(0, got.size(), got), 0)
                << r.name << ": not the start of the list";
            EXPECT_TRUE(got.empty() || got.substr(got.size() - 2) == "\r\n")
                << r.name << ": the list ends in a part line";
        }
        EXPECT_TRUE(remove_dir(dir));
    }
}
#endif
