// The platform layer on POSIX calls: files and the process around the run.
// This platform has no share modes, so other writers of the source are not
// denied.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "process.h"

static file_key key_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

os_file std_out() { return 1; }

bool key_of_name(const char* name, file_key* key) {
    struct stat st;
    if (stat(name, &st) != 0) return false;
    *key = key_of(st);
    return true;
}

bool key_of_file(os_file f, file_key* key) {
    struct stat st;
    if (fstat(f, &st) != 0) return false;
    *key = key_of(st);
    return true;
}

os_file src_open(const char* name) { return open(name, O_RDONLY | O_CLOEXEC); }

long long file_size(os_file f) {
    struct stat st;
    return fstat(f, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

long src_read(os_file f, unsigned char* buf, int n) {
    for (;;) {
        ssize_t r = read(f, buf, n);
        if (r >= 0 || errno != EINTR) return static_cast<long>(r);
        if (stop_requested()) return 0;
    }
}

long src_pread(os_file f, unsigned char* buf, int n, long long at) {
    ssize_t r;
    do r = pread(f, buf, n, static_cast<off_t>(at));
    while (r < 0 && errno == EINTR && !stop_requested());
    return static_cast<long>(r);
}

void src_close(os_file f) { close(f); }

// A descriptor takes preads from many threads at once.
os_file src_twin(os_file f) { return f; }

#if KAVRO_LINUX
// A CPU quota lets the cgroup use so many CPUs' worth of time in each
// period (docker --cpus=2 sets one); workers past it only queue. It is
// found as language runtimes find it: the cgroup's path in each hierarchy
// from /proc/self/cgroup, that folder and every one above it read up to
// the hierarchy's root, the tightest limit kept. Walking up covers a
// parent's limit, and a container whose own cgroup is the root it sees
// while /proc/self/cgroup names the host's path. The hierarchies are
// taken to be mounted where systemd and container runtimes mount them.
static char cg_list[4096];
// A hierarchy's folder, then a file in it.
static char cg_path[4096];
static char cg_text[64];

// The file at cg_path into buf, NUL-ended; false when missing or empty.
static bool read_small(char* buf, int cap) {
    int fd = open(cg_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int got = 0;
    while (got < cap - 1) {
        ssize_t r = read(fd, buf + got, static_cast<size_t>(cap - 1 - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<int>(r);
    }
    close(fd);
    buf[got] = '\0';
    return got > 0;
}

// Appends n bytes to cg_path at len; false when they do not fit.
static bool path_put(int len, const char* s, int n) {
    if (len + n >= static_cast<int>(sizeof cg_path)) return false;
    std::memcpy(cg_path + len, s, static_cast<size_t>(n));
    cg_path[len + n] = '\0';
    return true;
}

static int text_len(const char* s) { return static_cast<int>(std::strlen(s)); }

// The tighter of two limits, 0 standing for none.
static int tighter(int a, int b) { return a == 0 || (b > 0 && b < a) ? b : a; }

// The file name in the folder of len bytes at cg_path, read into cg_text.
static bool read_in(int len, const char* name) {
    return path_put(len, "/", 1) && path_put(len + 1, name, text_len(name)) &&
           read_small(cg_text, sizeof cg_text);
}

// The decimal number at *p, which moves past it; -1 when there is none or
// it is too large to be a quota.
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

// The quota's CPUs, rounded up; 0 for no limit.
static int quota2cpus(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    long long n = (quota + period - 1) / period;
    return n < (1 << 20) ? static_cast<int>(n) : 0;
}

// cgroup v2: "max 100000" for no limit, or "200000 100000" for two CPUs.
static int v2_limit(int len) {
    if (!read_in(len, "cpu.max")) return 0;
    const char* p = cg_text;
    long long quota = number_at(&p);
    if (quota < 0 || *p++ != ' ') return 0;
    long long period = number_at(&p);
    return period > 0 && at_end(p) ? quota2cpus(quota, period) : 0;
}

// cgroup v1: the quota, -1 for no limit, over the period, in two files.
static int v1_limit(int len) {
    if (!read_in(len, "cpu.cfs_quota_us")) return 0;
    const char* p = cg_text;
    long long quota = number_at(&p);
    if (quota < 0 || !at_end(p) || !read_in(len, "cpu.cfs_period_us")) return 0;
    p = cg_text;
    long long period = number_at(&p);
    return period > 0 && at_end(p) ? quota2cpus(quota, period) : 0;
}

// The tightest limit in the folder path (n bytes) of the hierarchy whose
// root is the base bytes at cg_path, and in each folder above it.
static int tightest(int base, const char* path, int n, int (*limit)(int)) {
    while (n > 0 && path[n - 1] == '/') n--;
    if (!path_put(base, path, n)) return 0;
    int best = 0;
    for (int len = base + n;;) {
        best = tighter(best, limit(len));
        if (len == base) return best;
        while (len > base && cg_path[len - 1] != '/') len--;
        if (len > base) len--;
    }
}

// Whether the comma-separated list of n bytes at s names the cpu controller.
static bool names_cpu(const char* s, int n) {
    for (int at = 0; at < n;) {
        int end = at;
        while (end < n && s[end] != ',') end++;
        if (end - at == 3 && s[at] == 'c' && s[at + 1] == 'p' && s[at + 2] == 'u') return true;
        at = end + 1;
    }
    return false;
}

// The limit of one line of /proc/self/cgroup: "0::/path" for v2,
// "4:cpu,cpuacct:/path" for v1; 0 for none.
static int line_limit(const char* root, int root_len, const char* line, int n) {
    int c1 = 0;
    while (c1 < n && line[c1] != ':') c1++;
    int c2 = c1 + 1;
    while (c2 < n && line[c2] != ':') c2++;
    if (c2 >= n) return 0;
    const char* ctl = line + c1 + 1;
    int ctl_len = c2 - c1 - 1;
    bool v2 = ctl_len == 0 && c1 == 1 && line[0] == '0';
    if (!v2 && !names_cpu(ctl, ctl_len)) return 0;
    static const char mount[] = "/sys/fs/cgroup";
    int base = root_len + static_cast<int>(sizeof mount) - 1;
    if (!path_put(0, root, root_len) || !path_put(root_len, mount, base - root_len)) return 0;
    if (!v2) {
        if (!path_put(base, "/", 1) || !path_put(base + 1, ctl, ctl_len)) return 0;
        base += 1 + ctl_len;
    }
    return tightest(base, line + c2 + 1, n - c2 - 1, v2 ? v2_limit : v1_limit);
}

int cgroup_cpus(const char* root) {
    int root_len = text_len(root);
    static const char self[] = "/proc/self/cgroup";
    if (!path_put(0, root, root_len) || !path_put(root_len, self, sizeof self - 1) ||
        !read_small(cg_list, sizeof cg_list))
        return 0;
    int best = 0;
    for (const char* line = cg_list; *line;) {
        int n = 0;
        while (line[n] && line[n] != '\n') n++;
        best = tighter(best, line_limit(root, root_len, line, n));
        line += line[n] ? n + 1 : n;
    }
    return best;
}
#endif

int cpus_usable() {
#if KAVRO_LINUX
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    int quota = cgroup_cpus("");
    if (quota > 0 && quota < n) n = quota;
#else
    // Elsewhere no affinity call is common to all: the CPUs online.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
#endif
    return n > 0 ? static_cast<int>(n) : 1;
}

// The list's descriptor, which a stop signal switches to take only what
// fits: a write that was about to wait when the signal came then fails at
// once instead of waiting for ever. Only where the descriptor is surely the
// list's own, since the mode belongs to the open file, which a descriptor
// opened from /dev/fd/N shares with the shell on some systems; Linux opens
// a new one.
static volatile sig_atomic_t list_nowait_fd = -1;

os_file out_open(const char* name) {
    int f = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
#if KAVRO_LINUX
    list_nowait_fd = f;
#endif
    return f;
}

// An empty file is not truncated: on some file systems (ext4) that alone
// makes the final close write the whole list out at once.
bool out_empty(os_file f) {
    struct stat st;
    return fstat(f, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size == 0 || ftruncate(f, 0) == 0);
}

long out_write(os_file f, const char* p, int n) {
    for (;;) {
        ssize_t w = write(f, p, n);
        if (w > 0) return static_cast<long>(w);
        if (w == 0 || errno != EINTR || stop_requested()) return -1;
    }
}

// poll() says a pipe can take a write when it has room for at least one
// whole-or-nothing write, so one of those never waits once it says so.
long out_write_within(os_file f, const char* p, int n, int ms) {
    long long end = clock_ms() + ms;
    for (long long left; (left = end - clock_ms()) > 0;) {
        struct pollfd want = {f, POLLOUT, 0};
        int ready = poll(&want, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return -1;
        if (ready <= 0) continue;
        ssize_t w = write(f, p, n);
        if (w > 0) return static_cast<long>(w);
        if (w == 0 || (errno != EAGAIN && errno != EINTR)) return -1;
    }
    return -1;
}

int out_whole_max() { return PIPE_BUF; }

// A pipe or a device cannot be cut: lseek or ftruncate fails.
bool out_cut(os_file f, int n) {
    off_t end = lseek(f, 0, SEEK_CUR);
    return end >= n && ftruncate(f, end - n) == 0;
}

bool out_reserve(os_file f, long long at, long long n) {
#if KAVRO_LINUX
    return fallocate(f, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(n)) == 0;
#else
    (void)f, (void)at, (void)n;
    return false;
#endif
}

// Cutting a file to its own size drops what lies past its end.
bool out_unreserve(os_file f) {
    long long size = file_size(f);
    return size >= 0 && ftruncate(f, static_cast<off_t>(size)) == 0;
}

bool out_close(os_file f) {
    if (f == list_nowait_fd) list_nowait_fd = -1;
    return close(f) == 0;
}

static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The stop signal that arrived, or 0; the handler's only effect.
static volatile sig_atomic_t stop_signal;

bool guard_std_fds() {
    for (int fd = 0; fd <= 2; fd++) {
        // open takes the lowest free descriptor, which is fd when fd is closed.
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) return false;
    }
    return true;
}

void ignore_size_limit() { signal(SIGXFSZ, SIG_IGN); }

bool out_is_terminal() { return isatty(1) == 1; }

long long clock_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// fcntl is safe in a handler; errno is kept for the call that was cut.
static void on_stop_signal(int sig) {
    stop_signal = sig;
    int fd = list_nowait_fd, saved = errno;
    int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    errno = saved;
}

void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a pass waiting on a quiet pipe must see the signal too.
    sa.sa_flags = 0;
    for (int sig : stop_signals) {
        // One ignored from the start (nohup, a background job of a script)
        // stays ignored: it would not have ended the program either.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

void block_stop_signals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stop_signals) sigaddset(&set, sig);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

bool stop_requested() { return stop_signal != 0; }

void raise_stop_signal() {
    int sig = stop_signal;
    signal(sig, SIG_DFL);
    raise(sig);
    // Only reached if the signal is blocked; end with the status the shell
    // would report for it.
    _exit(128 + sig);
}

static_assert(sizeof(pthread_t) <= sizeof(os_thread), "a thread must fit its word");

static pthread_t thread_of(os_thread t) {
    pthread_t p;
    std::memcpy(&p, &t, sizeof p);
    return p;
}

static void* thread_main(void* call) {
    const thread_call* c = static_cast<const thread_call*>(call);
    c->fn(c->arg);
    return nullptr;
}

bool thread_start(os_thread* t, const thread_call* call, int stack) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t p;
    bool ok = pthread_attr_setstacksize(&attr, static_cast<size_t>(stack)) == 0 &&
              pthread_create(&p, &attr, thread_main, const_cast<thread_call*>(call)) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) return false;
    *t = 0;
    std::memcpy(t, &p, sizeof p);
    return true;
}

void thread_join(os_thread t) { pthread_join(thread_of(t), nullptr); }

bool thread_is_current(os_thread t) { return pthread_equal(thread_of(t), pthread_self()) != 0; }

void thread_detach(os_thread t) { pthread_detach(thread_of(t)); }

void* pages_map(long long n) {
    void* p = mmap(nullptr, static_cast<size_t>(n), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void pages_unmap(void* p, long long n) { munmap(p, static_cast<size_t>(n)); }
