// Show that the built tool holds under the limits of its machine: a full
// disk, a file-size limit, and limits on memory and processes. Each test
// runs in a fresh folder.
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

// Show that a list cut short by a full disk ends with a whole line. The
// disk is a tmpfs, mounted in a mount namespace of its own: one of 64 KiB
// takes only part of the first write, and one of 256 KiB takes the first
// whole, which ends inside a line, and refuses the second.
TEST(Limits, FullDiskLeavesWholeLines) {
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
TEST(Limits, NearlyFullDiskGetsItsRoomBack) {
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
// Show that a file-size limit (ulimit -f) is a write error like a full
// disk, not a signal that ends the tool in the middle of a line: entry 5,
// the list cut back to its last whole line, no room kept past its end.
TEST(Limits, FileSizeLimitIsAWriteError) {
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
// Show that a limit on memory or on processes changes nothing a run gives:
// the parallel pass runs with the workers it can have, or leaves the source
// to the sequential pass, with no crash and no text. Each source repeats a
// block that ends in NUL, so its list is the block's list repeated. As
// root, the limit on processes binds only another user, so the tool runs
// as nobody there.
TEST(Limits, MemoryAndProcessesLeaveTheRunAsItIs) {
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
