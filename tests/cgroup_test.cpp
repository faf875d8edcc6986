// Show that the CPU quota of the process's cgroup is read as the system
// writes it, in both cgroup versions, rounded up to whole CPUs, and that a
// file that cannot be read as a quota counts as no limit. Each row is a
// folder laid out as the system's root: /proc/self/cgroup and the cgroup
// files under /sys/fs/cgroup.
#include "platform.h"
#if KAVRO_LINUX
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

struct quota_case {
    const char* name;
    std::string self;                                        // /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> files;  // under /sys/fs/cgroup
    int cpus;                                                // 0: no limit
};

const std::string v2_self = "0::/user.slice/app.scope\n";
const std::string v2_dir = "/user.slice/app.scope/";
const std::string v1_self =
    "12:pids:/docker/c1\n4:cpu,cpuacct:/docker/c1\n3:memory:/docker/c1\n1:name=systemd:/d\n";
const std::string v1_dir = "/cpu,cpuacct/docker/c1/";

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
    {"v2 empty file", v2_self, {{v2_dir + "cpu.max", ""}}, 0},
    {"v2 no file", v2_self, {}, 0},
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

}  // namespace

TEST(CgroupQuota, ReadAsTheSystemWritesIt) {
    for (const quota_case& c : quota_cases) {
        std::string root = make_temp_dir();
        fs::create_directories(root + "/proc/self");
        if (!c.self.empty()) write_file(root + "/proc/self/cgroup", c.self);
        for (const auto& [path, bytes] : c.files) {
            std::string full = root + "/sys/fs/cgroup" + path;
            fs::create_directories(fs::path(full).parent_path());
            write_file(full, bytes);
        }
        EXPECT_EQ(cgroup_cpus(root.c_str()), c.cpus) << c.name;
        EXPECT_TRUE(remove_dir(root));
    }
}
#endif
