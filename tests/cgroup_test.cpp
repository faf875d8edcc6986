// Show that the CPU quota and the memory limit of the process's cgroup are
// read as the system writes them, in both cgroup versions: the quota
// rounded up to whole CPUs, the memory limit less what the cgroup uses,
// the tightest level kept, and a file that cannot be read as a limit taken
// for none, whatever the length of the cgroup's path. Each row is a folder
// laid out as the system's root: /proc/self/cgroup and the cgroup files
// under /sys/fs/cgroup. Then, where the machine lets a test make a memory
// cgroup, that the tool under a tight limit gives the list it gives
// without one.
#include "platform.h"
#if KAVRO_LINUX
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "capture.h"
#include "kavro_emulator.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

using file_list = std::vector<std::pair<std::string, std::string>>;  // under /sys/fs/cgroup

// Writes bytes to the file at path under root, making its folders, one
// opened in the other, since the whole path may be longer than the system
// takes in one call.
void put_file(const std::string& root, const std::string& path, const std::string& bytes) {
    int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t at = 1;
    for (size_t end; dir >= 0 && (end = path.find('/', at)) != std::string::npos; at = end + 1) {
        std::string name = path.substr(at, end - at);
        mkdirat(dir, name.c_str(), 0755);
        int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(dir);
        dir = next;
    }
    int f =
        dir >= 0 ? openat(dir, path.substr(at).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
    bool ok = f >= 0 && write(f, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    EXPECT_TRUE(ok) << "cannot write the fixture " << path.substr(0, 80);
    if (f >= 0) close(f);
    if (dir >= 0) close(dir);
}

// A fresh root with /proc/self/cgroup (none when self is empty) and files.
std::string make_root(const std::string& self, const file_list& cgroup_files) {
    std::string root = make_temp_dir();
    fs::create_directories(root + "/proc/self");
    fs::create_directories(root + "/sys/fs/cgroup");
    if (!self.empty()) write_file(root + "/proc/self/cgroup", self);
    for (const auto& [path, bytes] : cgroup_files) put_file(root + "/sys/fs/cgroup", path, bytes);
    return root;
}

const std::string v2_self = "0::/user.slice/app.scope\n";
const std::string v2_dir = "/user.slice/app.scope/";
const std::string v1_self =
    "12:pids:/docker/c1\n4:cpu,cpuacct:/docker/c1\n3:memory:/docker/c1\n1:name=systemd:/d\n";
const std::string v1_dir = "/cpu,cpuacct/docker/c1/";
const std::string v1_mem = "/memory/docker/c1/";

// A path of 24 folders of 200 letters each, 4,824 bytes: past what a path
// given to the system in one call may be, and past a 4 KiB buffer for a
// line of /proc/self/cgroup.
std::string long_path() {
    std::string p;
    for (int i = 0; i < 24; i++) p += "/" + std::string(200, static_cast<char>('a' + i));
    return p;
}
const std::string deep = long_path();
// Every hierarchy of a v1 system names the long path, as it would in a
// container nested that deep.
const std::string v1_deep_self = "12:pids:" + deep + "\n4:cpu,cpuacct:" + deep +
                                 "\n3:memory:" + deep + "\n1:name=systemd:" + deep + "\n";

struct quota_case {
    const char* name;
    std::string self;  // /proc/self/cgroup
    file_list files;
    int cpus;  // 0: no limit
};

const quota_case quota_cases[] = {
    {"v2 no limit", v2_self, {{v2_dir + "cpu.max", "max 100000\n"}}, 0},
    {"v2 two CPUs", v2_self, {{v2_dir + "cpu.max", "200000 100000\n"}}, 2},
    {"v2 half a CPU rounds up", v2_self, {{v2_dir + "cpu.max", "50000 100000\n"}}, 1},
    {"v2 one and a half CPUs round up", v2_self, {{v2_dir + "cpu.max", "150000 100000\n"}}, 2},
    {"v2 without the trailing line end", v2_self, {{v2_dir + "cpu.max", "300000 100000"}}, 3},
    {"v2 a parent's limit is tighter",
     v2_self,
     {{v2_dir + "cpu.max", "800000 100000\n"}, {"/user.slice/cpu.max", "300000 100000\n"}},
     3},
    {"v2 a child's limit is tighter",
     v2_self,
     {{v2_dir + "cpu.max", "100000 100000\n"}, {"/user.slice/cpu.max", "300000 100000\n"}},
     1},
    // A container sees its own cgroup as the root, under the host's path.
    {"v2 the path is not there, the root is", v2_self, {{"/cpu.max", "400000 100000\n"}}, 4},
    {"v2 malformed: words", v2_self, {{v2_dir + "cpu.max", "two cpus\n"}}, 0},
    {"v2 malformed: no period", v2_self, {{v2_dir + "cpu.max", "200000\n"}}, 0},
    {"v2 malformed: zero period", v2_self, {{v2_dir + "cpu.max", "200000 0\n"}}, 0},
    {"v2 malformed: trailing bytes", v2_self, {{v2_dir + "cpu.max", "200000 100000 x\n"}}, 0},
    {"v2 malformed: negative", v2_self, {{v2_dir + "cpu.max", "-200000 100000\n"}}, 0},
    // Its first 64 bytes alone would read as two CPUs.
    {"v2 longer than any value, not read in part",
     v2_self,
     {{v2_dir + "cpu.max", std::string(51, '0') + "200000 1000000\n"}},
     0},
    {"v2 empty file", v2_self, {{v2_dir + "cpu.max", ""}}, 0},
    {"v2 no file", v2_self, {}, 0},
    {"v2 a path of 4,824 bytes",
     "0::" + deep + "\n",
     {{deep + "/cpu.max", "200000 100000\n"}, {"/cpu.max", "600000 100000\n"}},
     2},
    // No folder has a name that long: the levels above it count.
    {"v2 a name longer than any folder's",
     "0::/" + std::string(300, 'n') + "/app\n",
     {{"/cpu.max", "500000 100000\n"}},
     5},
    {"v1 no limit",
     v1_self,
     {{v1_dir + "cpu.cfs_quota_us", "-1\n"}, {v1_dir + "cpu.cfs_period_us", "100000\n"}},
     0},
    {"v1 two CPUs",
     v1_self,
     {{v1_dir + "cpu.cfs_quota_us", "200000\n"}, {v1_dir + "cpu.cfs_period_us", "100000\n"}},
     2},
    {"v1 half a CPU rounds up",
     v1_self,
     {{v1_dir + "cpu.cfs_quota_us", "25000\n"}, {v1_dir + "cpu.cfs_period_us", "50000\n"}},
     1},
    {"v1 no period file", v1_self, {{v1_dir + "cpu.cfs_quota_us", "200000\n"}}, 0},
    {"v1 malformed period",
     v1_self,
     {{v1_dir + "cpu.cfs_quota_us", "200000\n"}, {v1_dir + "cpu.cfs_period_us", "1e5\n"}},
     0},
    {"v1 a path of 4,824 bytes in every hierarchy",
     v1_deep_self,
     {{"/cpu,cpuacct" + deep + "/cpu.cfs_quota_us", "200000\n"},
      {"/cpu,cpuacct" + deep + "/cpu.cfs_period_us", "100000\n"}},
     2},
    // Only the cpu controller's hierarchy counts, not one that merely
    // starts with its name.
    {"v1 the cpuset hierarchy is not the cpu one",
     "5:cpuset:/docker/c1\n",
     {{"/cpuset/docker/c1/cpu.cfs_quota_us", "200000\n"},
      {"/cpuset/docker/c1/cpu.cfs_period_us", "100000\n"}},
     0},
    // Both versions mounted: the tighter limit holds.
    {"hybrid v1 and v2",
     "4:cpu:/\n0::/\n",
     {{"/cpu/cpu.cfs_quota_us", "500000\n"},
      {"/cpu/cpu.cfs_period_us", "100000\n"},
      {"/cpu.max", "700000 100000\n"}},
     5},
    {"no /proc/self/cgroup", "", {{"/cpu.max", "200000 100000\n"}}, 0},
};

constexpr long long MiB = 1 << 20;

struct memory_case {
    const char* name;
    std::string self;  // /proc/self/cgroup
    file_list files;
    long long room;  // -1: no limit
};

const memory_case memory_cases[] = {
    {"v2 no limit",
     v2_self,
     {{v2_dir + "memory.max", "max\n"}, {v2_dir + "memory.current", "4096\n"}},
     -1},
    {"v2 the limit less the usage",
     v2_self,
     {{v2_dir + "memory.max", "67108864\n"}, {v2_dir + "memory.current", "10485760\n"}},
     54 * MiB},
    {"v2 no usage file", v2_self, {{v2_dir + "memory.max", "16777216\n"}}, 16 * MiB},
    {"v2 the usage past the limit",
     v2_self,
     {{v2_dir + "memory.max", "8388608\n"}, {v2_dir + "memory.current", "9000000\n"}},
     0},
    {"v2 a parent's limit is tighter",
     v2_self,
     {{v2_dir + "memory.max", "67108864\n"},
      {v2_dir + "memory.current", "1048576\n"},
      {"/user.slice/memory.max", "33554432\n"},
      {"/user.slice/memory.current", "8388608\n"}},
     24 * MiB},
    {"v2 a child's limit is tighter",
     v2_self,
     {{v2_dir + "memory.max", "16777216\n"},
      {v2_dir + "memory.current", "4194304\n"},
      {"/user.slice/memory.max", "67108864\n"},
      {"/user.slice/memory.current", "8388608\n"}},
     12 * MiB},
    // The looser limit leaves less room, as its cgroup holds more.
    {"v2 a parent's looser limit that is nearly used up",
     v2_self,
     {{v2_dir + "memory.max", "33554432\n"},
      {v2_dir + "memory.current", "2097152\n"},
      {"/user.slice/memory.max", "41943040\n"},
      {"/user.slice/memory.current", "31457280\n"}},
     10 * MiB},
    {"v2 the path is not there, the root is",
     v2_self,
     {{"/memory.max", "8388608\n"}, {"/memory.current", "1048576\n"}},
     7 * MiB},
    {"v2 a path of 4,824 bytes",
     "0::" + deep + "\n",
     {{deep + "/memory.max", "8388608\n"},
      {deep + "/memory.current", "1048576\n"},
      {"/memory.max", "max\n"}},
     7 * MiB},
    {"v2 huge", v2_self, {{v2_dir + "memory.max", "9223372036854775807\n"}}, -1},
    {"v2 malformed: a unit", v2_self, {{v2_dir + "memory.max", "64M\n"}}, -1},
    {"v2 malformed: negative", v2_self, {{v2_dir + "memory.max", "-8388608\n"}}, -1},
    {"v2 malformed: empty", v2_self, {{v2_dir + "memory.max", ""}}, -1},
    {"v2 malformed usage counts as none",
     v2_self,
     {{v2_dir + "memory.max", "8388608\n"}, {v2_dir + "memory.current", "lots\n"}},
     8 * MiB},
    // v1 writes the largest page-aligned long for no limit.
    {"v1 no limit",
     v1_self,
     {{v1_mem + "memory.limit_in_bytes", "9223372036854771712\n"},
      {v1_mem + "memory.usage_in_bytes", "4096\n"}},
     -1},
    {"v1 the limit less the usage",
     v1_self,
     {{v1_mem + "memory.limit_in_bytes", "16777216\n"},
      {v1_mem + "memory.usage_in_bytes", "3145728\n"}},
     13 * MiB},
    {"v1 a parent's limit is tighter",
     v1_self,
     {{v1_mem + "memory.limit_in_bytes", "9223372036854771712\n"},
      {"/memory/docker/memory.limit_in_bytes", "12582912\n"},
      {"/memory/docker/memory.usage_in_bytes", "2097152\n"}},
     10 * MiB},
    {"v1 a path of 4,824 bytes in every hierarchy",
     v1_deep_self,
     {{"/memory" + deep + "/memory.limit_in_bytes", "8388608\n"},
      {"/memory" + deep + "/memory.usage_in_bytes", "1048576\n"}},
     7 * MiB},
    {"v1 another controller's hierarchy",
     "4:cpu,cpuacct:/docker/c1\n",
     {{v1_dir + "memory.limit_in_bytes", "8388608\n"}},
     -1},
    {"hybrid v1 and v2",
     "3:memory:/\n0::/\n",
     {{"/memory/memory.limit_in_bytes", "20971520\n"}, {"/memory.max", "12582912\n"}},
     12 * MiB},
    {"no /proc/self/cgroup", "", {{"/memory.max", "8388608\n"}}, -1},
};

// The folder of this process's cgroup in the memory hierarchy, v1's if
// mounted, else v2's; "" when none is named.
std::string own_memory_cgroup() {
    std::ifstream self("/proc/self/cgroup");
    std::string v2;
    for (std::string line; std::getline(self, line);) {
        size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        std::string ctl = line.substr(c1 + 1, c2 - c1 - 1), path = line.substr(c2 + 1);
        if (ctl == "memory" && fs::is_directory("/sys/fs/cgroup/memory" + path))
            return "/sys/fs/cgroup/memory" + path;
        if (ctl.empty() && fs::exists("/sys/fs/cgroup/cgroup.controllers"))
            v2 = "/sys/fs/cgroup" + path;
    }
    return v2;
}

bool put_text(const std::string& path, const std::string& text) {
    int f = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = f >= 0 && write(f, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (f >= 0) close(f);
    return ok;
}

// A memory cgroup of the test's own, below the process's, with a limit
// that can be changed and processes that can be moved into it; removed at
// the end. Empty when the machine does not let the test make one.
struct test_cgroup {
    std::string dir, limit_file;
    test_cgroup() {
        std::string parent = own_memory_cgroup();
        if (parent.empty()) return;
        std::string d = parent + "/kavro-test-" + std::to_string(getpid());
        if (mkdir(d.c_str(), 0755) != 0) return;
        dir = d;
        limit_file = dir + (file_exists(dir + "/memory.limit_in_bytes") ? "/memory.limit_in_bytes"
                                                                        : "/memory.max");
        // A child that moves into it shows that processes may.
        outcome moved = run_in_child([this] {
            if (!put_text(dir + "/cgroup.procs", std::to_string(getpid()))) _exit(1);
        });
        if (!limit(16 * MiB) || moved.status != 0) {
            rmdir(dir.c_str());
            dir.clear();
        }
    }
    ~test_cgroup() {
        if (!dir.empty()) {
            EXPECT_EQ(rmdir(dir.c_str()), 0) << "the test's cgroup is left behind";
        }
    }
    test_cgroup(const test_cgroup&) = delete;
    test_cgroup& operator=(const test_cgroup&) = delete;
    bool limit(long long bytes) const { return put_text(limit_file, std::to_string(bytes)); }
};

}  // namespace

TEST(Cgroup, QuotaReadAsTheSystemWritesIt) {
    for (const quota_case& c : quota_cases) {
        std::string root = make_root(c.self, c.files);
        EXPECT_EQ(cgroup_cpus(root.c_str()), c.cpus) << c.name;
        EXPECT_TRUE(remove_dir(root));
    }
}

TEST(Cgroup, MemoryLimitReadAsTheSystemWritesIt) {
    for (const memory_case& c : memory_cases) {
        std::string root = make_root(c.self, c.files);
        EXPECT_EQ(cgroup_memory(root.c_str()), c.room) << c.name;
        EXPECT_TRUE(remove_dir(root));
    }
}

// A process in a cgroup with a limit has no more room than the limit: the
// room the pass sizes its buffers by. The run below shows the same only
// where the machine has the CPUs for the pass to outgrow the limit.
TEST(Cgroup, MemoryRoomIsNoMoreThanTheLimit) {
    if (emulator_argv[0]) GTEST_SKIP() << "the limit would bind the emulator";
    test_cgroup cg;
    if (cg.dir.empty())
        GTEST_SKIP() << "cannot make a memory cgroup here and move a process into it";
    ASSERT_TRUE(cg.limit(64 * MiB));
    std::string procs = cg.dir + "/cgroup.procs";
    outcome r = run_in_child([&procs] {
        if (!put_text(procs, std::to_string(getpid()))) _exit(125);
        long long room = memory_room();
        std::printf("%s", room >= 0 && room <= 64 * MiB ? "within" : "past");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "within");
}

// The bytes of the cgroup's pages that are dirty or being written out,
// which its reclaim cannot free until the disk has them; -1 when its
// memory.stat does not say.
long long unwritten(const std::string& dir) {
    std::ifstream stat(dir + "/memory.stat");
    long long n = -1;
    std::string key;
    for (long long v; stat >> key >> v;) {
        // v1 names them dirty and writeback, v2 file_dirty and file_writeback.
        if (key == "dirty" || key == "writeback" || key == "file_dirty" || key == "file_writeback")
            n = (n < 0 ? 0 : n) + v;
    }
    return n;
}

// Under the memory limits that ended a 128 MiB text source by SIGKILL,
// first as the parallel pass took the same memory whatever the limit, then
// as the list's dirty pages filled the cgroup, each run gives the list and
// the console of a run without a limit, and the list's pages that reclaim
// cannot free stay under half the limit, however the system's writeback
// keeps up. The list is emptied before each run, so that the last run's
// pages in the cache do not count as the tool's use.
TEST(Cgroup, MemoryLimitLeavesTheRunAsItIs) {
    if (sanitized) GTEST_SKIP() << "a sanitizer's runtime needs more memory than the limits leave";
    if (emulator_argv[0]) GTEST_SKIP() << "the limit would bind the emulator, not the tool";
    test_cgroup cg;
    if (cg.dir.empty())
        GTEST_SKIP() << "cannot make a memory cgroup here and move a process into it";
    ASSERT_GE(unwritten(cg.dir), 0) << "memory.stat names no dirty pages";
    std::string dir = make_temp_dir();
    std::string line;
    {
        std::ofstream src(dir + "/SRC", std::ios::binary);
        for (long long n = 0, i = 0; n < 128 * MiB; n += static_cast<long long>(line.size()), i++) {
            line = "line " + std::to_string(i * 7919 % 100003) + " of some text\tand more\n";
            src << line;
        }
    }
    outcome free_run = run_tool({"L.LST", "SRC"}, dir);
    ASSERT_EQ(free_run.status, 0);
    std::string want = read_file(dir + "/L.LST");
    std::string procs = cg.dir + "/cgroup.procs";
    for (long long limit : {8 * MiB, 16 * MiB}) {
        ASSERT_EQ(truncate((dir + "/L.LST").c_str(), 0), 0);
        ASSERT_TRUE(cg.limit(limit));
        std::atomic<bool> ended{false};
        long long peak = 0;
        std::thread watch([&] {
            while (!ended) {
                long long n = unwritten(cg.dir);
                if (n > peak) peak = n;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        outcome r = finish_tool(start_tool({"L.LST", "SRC"}, dir, [&procs] {
            if (!put_text(procs, std::to_string(getpid()))) _exit(125);
        }));
        ended = true;
        watch.join();
        EXPECT_EQ(r.signal, 0) << limit / MiB << " MiB";
        EXPECT_EQ(r.status, 0) << limit / MiB << " MiB";
        EXPECT_EQ(r.out, free_run.out) << limit / MiB << " MiB";
        EXPECT_EQ(r.err, "") << limit / MiB << " MiB";
        EXPECT_TRUE(read_file(dir + "/L.LST") == want) << limit / MiB << " MiB";
        EXPECT_LE(peak, limit / 2) << limit / MiB << " MiB: the list's unwritten pages";
    }
    EXPECT_TRUE(remove_dir(dir));
}

// Show that the CPUs counted are those the affinity mask leaves the
// process (taskset), not all the machine has: a child keeps the first one
// or two of its own, and counts no more, nor more than its quota allows.
TEST(Cgroup, CpusUsableFollowTheAffinityMask) {
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    int quota = cgroup_cpus("");
    for (int keep : {1, 2}) {
        if (CPU_COUNT(&own) < keep) continue;
        outcome o = run_in_child([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu = 0, n = 0; n < keep; cpu++)
                if (CPU_ISSET(cpu, &own)) CPU_SET(cpu, &set), n++;
            if (sched_setaffinity(0, sizeof set, &set) != 0) std::exit(99);
            std::printf("%d", cpus_usable());
        });
        int want = quota > 0 && quota < keep ? quota : keep;
        EXPECT_EQ(o.status, 0) << keep << " CPUs kept";
        EXPECT_EQ(o.out, std::to_string(want)) << keep << " CPUs kept";
    }
}
#endif
