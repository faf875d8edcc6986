// The cgroup's CPU quota and memory limit, read on Linux for the platform
// layer (platform.h: cgroup_cpus, cgroup_memory).
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

#if KAVRO_LINUX
// A CPU quota lets the cgroup use so many CPUs' worth of time in each
// period (docker --cpus=2 sets one); workers past it only queue. A memory
// limit (docker --memory) ends the process by SIGKILL once the cgroup's
// pages pass it. Both are found as language runtimes find them: the
// cgroup's path in each hierarchy from /proc/self/cgroup, that folder and
// every one above it read up to the hierarchy's root, the tightest limit
// kept. Reading every level covers a parent's limit, and a container whose
// own cgroup is the root it sees while /proc/self/cgroup names the host's
// path. The hierarchies are taken to be mounted where systemd and
// container runtimes mount them.
//
// Neither the file nor a path in it has a length that a buffer could hold:
// the file is read a chunk at a time, and each path followed down from its
// hierarchy's root, each folder opened in the one above it, so that no
// text longer than one folder's name is held, and no path is built.
static char cg_chunk[1024];
static char cg_name[NAME_MAX + 1];
static char cg_text[64];

// The walk's state, written by walk() and the steps it calls alone: on
// the thread that asks for a limit, one walk at a time (the run asks
// before its pass starts; tests, one call at a time).
static struct {
    // What it looks for: the v1 controller, and the limit in one folder,
    // -1 for none.
    const char* ctl;
    long long (*limit)(int dir, bool v2);
    // Where it is: the field of the line (0 the hierarchy's number, 1 its
    // controllers, 2 its path), whether the line is v2's, the folder
    // reached on its path (-1 for none), the hierarchies' mount, and the
    // tightest limit so far.
    int field;
    bool v2;
    int dir = -1;
    int mount = -1;
    long long best;
    // The length of the name being read; past NAME_MAX when no folder can
    // have it.
    int name_len;
} cg;

static int text_len(const char* s) { return static_cast<int>(std::strlen(s)); }

// The tighter of two limits, -1 standing for none.
static long long tighter(long long a, long long b) { return a < 0 || (b >= 0 && b < a) ? b : a; }

// The file name in the folder dir into cg_text, NUL-ended; false when
// missing, empty, or too long to hold a value.
static bool read_value(int dir, const char* name) {
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int got = 0;
    while (got < static_cast<int>(sizeof cg_text)) {
        ssize_t r = read(fd, cg_text + got, sizeof cg_text - static_cast<size_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<int>(r);
    }
    close(fd);
    if (got == 0 || got == static_cast<int>(sizeof cg_text)) return false;
    cg_text[got] = '\0';
    return true;
}

// The decimal number at *p, which moves past it; -1 when there is none or
// it is too large to be a limit.
static long long number_at(const char** p) {
    long long n = 0;
    const char* s = *p;
    for (; *s >= '0' && *s <= '9'; s++) {
        if (n > (1LL << 50)) return -1;
        n = n * 10 + (*s - '0');
    }
    if (s == *p) return -1;
    *p = s;
    return n;
}

static bool at_end(const char* p) { return *p == '\0' || (*p == '\n' && p[1] == '\0'); }

// The number alone in the file name in dir; -1 when there is none.
static long long number_in(int dir, const char* name) {
    if (!read_value(dir, name)) return -1;
    const char* p = cg_text;
    long long n = number_at(&p);
    return at_end(p) ? n : -1;
}

// The quota's CPUs, rounded up; -1 for no limit.
static long long quota2cpus(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return -1;
    long long n = (quota + period - 1) / period;
    return n < (1 << 20) ? n : -1;
}

// cgroup v2: "max 100000" for no limit, or "200000 100000" for two CPUs;
// v1: the quota, -1 for no limit, over the period, in two files.
static long long cpu_limit(int dir, bool v2) {
    if (!v2)
        return quota2cpus(number_in(dir, "cpu.cfs_quota_us"), number_in(dir, "cpu.cfs_period_us"));
    if (!read_value(dir, "cpu.max")) return -1;
    const char* p = cg_text;
    long long quota = number_at(&p);
    if (quota < 0 || *p++ != ' ') return -1;
    long long period = number_at(&p);
    return period > 0 && at_end(p) ? quota2cpus(quota, period) : -1;
}

// The room that the memory limit in dir leaves: the limit less what the
// cgroup uses already, -1 for none. For none v2 writes "max", v1 about
// 2^63, which number_at takes as too large.
static long long mem_limit(int dir, bool v2) {
    long long limit = number_in(dir, v2 ? "memory.max" : "memory.limit_in_bytes");
    if (limit < 0) return -1;
    long long used = number_in(dir, v2 ? "memory.current" : "memory.usage_in_bytes");
    if (used < 0) return limit;
    return used < limit ? limit - used : 0;
}

// The walk is in the folder dir now, whose limit counts; -1 ends it.
static void enter(int dir) {
    if (cg.dir >= 0) close(cg.dir);
    cg.dir = dir;
    if (dir >= 0) cg.best = tighter(cg.best, cg.limit(dir, cg.v2));
}

// The folder of the name read, in the folder from; -1 when there is none.
static int below(int from) {
    if (from < 0 || cg.name_len > NAME_MAX) return -1;
    cg_name[cg.name_len] = '\0';
    return openat(from, cg_name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether the name read, a comma-separated list, names the controller.
static bool names_ctl() {
    int want = text_len(cg.ctl);
    for (int at = 0; at < cg.name_len && cg.name_len <= NAME_MAX;) {
        int end = at;
        while (end < cg.name_len && cg_name[end] != ',') end++;
        if (end - at == want && std::memcmp(cg_name + at, cg.ctl, want) == 0) return true;
        at = end + 1;
    }
    return false;
}

// A field of the line has ended: after the controllers, the walk starts
// at the root of the line's hierarchy, if it is the one looked for.
static void end_field() {
    if (cg.field == 0) {
        cg.v2 = cg.name_len == 1 && cg_name[0] == '0';
    } else {
        cg.v2 = cg.v2 && cg.name_len == 0;
        if (cg.v2)
            enter(openat(cg.mount, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        else if (names_ctl())
            enter(below(cg.mount));
    }
    cg.field++;
    cg.name_len = 0;
}

// A folder's name on the path has ended: the walk goes down into it.
static void end_name() {
    if (cg.dir >= 0 && cg.name_len > 0) enter(below(cg.dir));
    cg.name_len = 0;
}

// One byte of /proc/self/cgroup, whose lines are "0::/path" for v2 and
// "4:cpu,cpuacct:/path" for v1; a path may hold a colon.
static void cg_byte(char c) {
    if (c == '\n') {
        if (cg.field == 2) end_name();
        enter(-1);
        cg.field = 0;
        cg.name_len = 0;
    } else if (cg.field < 2 && c == ':') {
        end_field();
    } else if (cg.field == 2 && c == '/') {
        end_name();
    } else {
        if (cg.name_len < NAME_MAX) cg_name[cg.name_len] = c;
        if (cg.name_len <= NAME_MAX) cg.name_len++;
    }
}

// The tightest limit on the process's cgroup in the hierarchies of the
// controller ctl, each folder's read by limit; -1 for none. The files are
// looked for under root.
static long long walk(const char* root, const char* ctl, long long (*limit)(int, bool)) {
    cg.ctl = ctl;
    cg.limit = limit;
    cg.best = -1;
    cg.field = cg.name_len = 0;
    int top = open(*root ? root : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return -1;
    int self = openat(top, "proc/self/cgroup", O_RDONLY | O_CLOEXEC);
    cg.mount = openat(top, "sys/fs/cgroup", O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(top);
    for (ssize_t r; self >= 0;) {
        r = read(self, cg_chunk, sizeof cg_chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        for (ssize_t i = 0; i < r; i++) cg_byte(cg_chunk[i]);
    }
    // The last line may have no line end.
    cg_byte('\n');
    if (self >= 0) close(self);
    if (cg.mount >= 0) close(cg.mount);
    cg.mount = -1;
    return cg.best;
}

int cgroup_cpus(const char* root) {
    long long n = walk(root, "cpu", cpu_limit);
    return n > 0 ? static_cast<int>(n) : 0;
}

long long cgroup_memory(const char* root) { return walk(root, "memory", mem_limit); }
#endif
