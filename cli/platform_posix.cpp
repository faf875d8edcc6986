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
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "process.h"

static file_key key_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Standard input and output as they were when the program started: closed
// ones are /dev/null by now, which "-" must not name.
static bool std_was_closed[2];

os_file std_in() { return std_was_closed[0] ? no_file : 0; }

os_file std_out() { return std_was_closed[1] ? no_file : 1; }

// The console's descriptor: 1, or 2 while the list has standard output.
static int console_fd = 1;

void console_on_stderr() { console_fd = 2; }

os_file console_file() { return console_fd; }

long long src_position(os_file f) { return lseek(f, 0, SEEK_CUR); }

void src_to_end(os_file f) { lseek(f, 0, SEEK_END); }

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

// The source that a stop ends, and a descriptor that reads as an end at
// once: the stop's handler puts the second in the first's place.
static volatile sig_atomic_t stop_src_fd = -1, ended_fd = -1;

// A pipe whose writing end is closed is at its end for ever. Without one
// (no descriptor left) a stop is seen at the next read's end, as before.
void src_ends_on_stop(os_file f) {
    int p[2];
    if (ended_fd < 0 && pipe(p) == 0) {
        close(p[1]);
        fcntl(p[0], F_SETFD, FD_CLOEXEC);
        ended_fd = p[0];
    }
    stop_src_fd = f;
}

void src_close(os_file f) {
    if (f == stop_src_fd) stop_src_fd = -1;
    close(f);
}

// A descriptor takes preads from many threads at once.
os_file src_twin(os_file f) { return f; }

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
// Past NAME_MAX when no folder can have the name read.
static int cg_name_len;
static char cg_text[64];

// What the walk looks for: the v1 controller, and the limit in one
// folder, -1 for none.
static const char* cg_ctl;
static long long (*cg_limit)(int dir, bool v2);
// Where the walk is: the field of the line (0 the hierarchy's number, 1
// its controllers, 2 its path), whether the line is v2's, the folder
// reached on its path (-1 for none), and the tightest limit so far.
static int cg_field;
static bool cg_v2;
static int cg_dir = -1;
static int cg_mount = -1;
static long long cg_best;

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
    if (cg_dir >= 0) close(cg_dir);
    cg_dir = dir;
    if (dir >= 0) cg_best = tighter(cg_best, cg_limit(dir, cg_v2));
}

// The folder of the name read, in the folder from; -1 when there is none.
static int below(int from) {
    if (from < 0 || cg_name_len > NAME_MAX) return -1;
    cg_name[cg_name_len] = '\0';
    return openat(from, cg_name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether the name read, a comma-separated list, names the controller.
static bool names_ctl() {
    int want = text_len(cg_ctl);
    for (int at = 0; at < cg_name_len && cg_name_len <= NAME_MAX;) {
        int end = at;
        while (end < cg_name_len && cg_name[end] != ',') end++;
        if (end - at == want && std::memcmp(cg_name + at, cg_ctl, want) == 0) return true;
        at = end + 1;
    }
    return false;
}

// A field of the line has ended: after the controllers, the walk starts
// at the root of the line's hierarchy, if it is the one looked for.
static void end_field() {
    if (cg_field == 0) {
        cg_v2 = cg_name_len == 1 && cg_name[0] == '0';
    } else {
        cg_v2 = cg_v2 && cg_name_len == 0;
        if (cg_v2)
            enter(openat(cg_mount, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        else if (names_ctl())
            enter(below(cg_mount));
    }
    cg_field++;
    cg_name_len = 0;
}

// A folder's name on the path has ended: the walk goes down into it.
static void end_name() {
    if (cg_dir >= 0 && cg_name_len > 0) enter(below(cg_dir));
    cg_name_len = 0;
}

// One byte of /proc/self/cgroup, whose lines are "0::/path" for v2 and
// "4:cpu,cpuacct:/path" for v1; a path may hold a colon.
static void cg_byte(char c) {
    if (c == '\n') {
        if (cg_field == 2) end_name();
        enter(-1);
        cg_field = 0;
        cg_name_len = 0;
    } else if (cg_field < 2 && c == ':') {
        end_field();
    } else if (cg_field == 2 && c == '/') {
        end_name();
    } else {
        if (cg_name_len < NAME_MAX) cg_name[cg_name_len] = c;
        if (cg_name_len <= NAME_MAX) cg_name_len++;
    }
}

// The tightest limit on the process's cgroup in the hierarchies of the
// controller ctl, each folder's read by limit; -1 for none. The files are
// looked for under root.
static long long walk(const char* root, const char* ctl, long long (*limit)(int, bool)) {
    cg_ctl = ctl;
    cg_limit = limit;
    cg_best = -1;
    cg_field = cg_name_len = 0;
    int top = open(*root ? root : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return -1;
    int self = openat(top, "proc/self/cgroup", O_RDONLY | O_CLOEXEC);
    cg_mount = openat(top, "sys/fs/cgroup", O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    if (cg_mount >= 0) close(cg_mount);
    cg_mount = -1;
    return cg_best;
}

int cgroup_cpus(const char* root) {
    long long n = walk(root, "cpu", cpu_limit);
    return n > 0 ? static_cast<int>(n) : 0;
}

long long cgroup_memory(const char* root) { return walk(root, "memory", mem_limit); }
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

long long memory_room() {
#if KAVRO_LINUX
    return cgroup_memory("");
#else
    return -1;
#endif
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

// Standard output's file status flags as the program found them. Its
// descriptor takes the stop's mode on every system, since the close sets
// the flags back for the shell that shares them.
static int std_flags = -1;

os_file out_std() {
    if (std_out() == no_file) return no_file;
    std_flags = fcntl(1, F_GETFL);
    list_nowait_fd = 1;
    return 1;
}

// An empty file is not truncated: on some file systems (ext4) that alone
// makes the final close write the whole list out at once.
bool out_empty(os_file f) {
    struct stat st;
    return fstat(f, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size == 0 || ftruncate(f, 0) == 0);
}

// The list is open for writing only, which a FIFO needs; the name gives a
// reader, which must be the same file by now.
int out_head(os_file f, const char* name, unsigned char* buf, int n) {
    file_key want, got;
    int r = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (r < 0) return -1;
    int got_n = 0;
    if (key_of_file(f, &want) && key_of_file(r, &got) && same_key(want, got)) {
        while (got_n < n) {
            ssize_t k = pread(r, buf + got_n, n - got_n, got_n);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            got_n += static_cast<int>(k);
        }
    } else {
        got_n = -1;
    }
    close(r);
    return got_n;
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

bool out_takes_lines(os_file f) {
    struct stat st;
    return isatty(f) == 1 || (fstat(f, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)));
}

// An empty pipe takes a write of its whole size at once (its reader only
// takes bytes away); otherwise only PIPE_BUF is promised.
int out_whole_room(os_file f) {
#if KAVRO_LINUX
    int queued = -1, size;
    if (ioctl(f, FIONREAD, &queued) == 0 && queued == 0 &&
        (size = fcntl(f, F_GETPIPE_SZ)) > PIPE_BUF)
        return size;
#else
    (void)f;
#endif
    return PIPE_BUF;
}

// A pipe or a device cannot be cut: lseek or ftruncate fails.
bool out_cut(os_file f, int n) {
    off_t end = lseek(f, 0, SEEK_CUR);
    return end >= n && ftruncate(f, end - n) == 0;
}

room_result out_reserve(os_file f, long long at, long long n) {
#if KAVRO_LINUX
    if (fallocate(f, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(n)) == 0)
        return room_set;
    // Refused outright: a pipe, a device, a file system without it.
    bool refused = errno == EOPNOTSUPP || errno == ENODEV || errno == ESPIPE || errno == EBADF ||
                   errno == EINVAL || errno == ENOSYS || errno == EPERM;
    return refused ? room_none : room_part;
#else
    (void)f, (void)at, (void)n;
    return room_none;
#endif
}

// Cutting a file to its own size drops what lies past its end; a pipe or a
// device has no room set aside.
bool out_unreserve(os_file f) {
    long long size = file_size(f);
    return size < 0 || ftruncate(f, static_cast<off_t>(size)) == 0;
}

// The list's bytes go to the disk a window at a time: those before the
// last window are waited for as the next one starts, so that no more than
// two windows are dirty or on their way. An eighth of the room at the
// first write keeps both well inside what the parallel pass leaves.
static struct {
    int fd = -1;
    long long window;  // 0: no limit, the system writes the list as it will
    long long waited, started;
} pace;

void out_written(os_file f, long long end) {
#if KAVRO_LINUX
    constexpr long long pace_least = 256 << 10;
    if (f != pace.fd) {
        long long room = memory_room();
        pace.fd = f;
        pace.window = room < 0 ? 0 : room / 8 > pace_least ? room / 8 : pace_least;
        pace.waited = pace.started = 0;
    }
    if (pace.window == 0 || end - pace.started < pace.window) return;
    // A pipe or a device fails these, and has no pages to wait for.
    if (pace.started > pace.waited)
        sync_file_range(
            f, pace.waited, pace.started - pace.waited,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    sync_file_range(f, pace.started, end - pace.started, SYNC_FILE_RANGE_WRITE);
    pace.waited = pace.started;
    pace.started = end;
#else
    (void)f, (void)end;
#endif
}

bool out_close(os_file f) {
    if (f == pace.fd) pace.fd = -1;
    if (f == list_nowait_fd) list_nowait_fd = -1;
    // Unless a stop came, the flags are as they were, and this changes nothing.
    if (f == 1 && std_flags >= 0) fcntl(1, F_SETFL, std_flags);
    return close(f) == 0;
}

static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The stop signal that arrived, or 0; the handler's only effect.
static volatile sig_atomic_t stop_signal;

bool guard_std_fds() {
    for (int fd = 0; fd <= 2; fd++) {
        bool closed = fcntl(fd, F_GETFD) < 0;
        // open takes the lowest free descriptor, which is fd when fd is closed.
        if (closed && open("/dev/null", O_RDWR) != fd) return false;
        if (fd < 2) std_was_closed[fd] = closed;
    }
    return true;
}

void ignore_size_limit() { signal(SIGXFSZ, SIG_IGN); }

bool console_is_terminal() { return isatty(console_fd) == 1; }

static void stop_signal_set(sigset_t* set) {
    sigemptyset(set);
    for (int sig : stop_signals) sigaddset(set, sig);
}

// A terminal whose output is stopped (XOFF) is not writable until it
// resumes. The stop signals are let in only inside pselect, so that one
// that comes just before the wait cuts it short as one during it does.
bool console_wait() {
    sigset_t stops, was;
    stop_signal_set(&stops);
    pthread_sigmask(SIG_BLOCK, &stops, &was);
    long long end = -1;
    bool ready = true;
    for (;;) {
        if (stop_requested() && end < 0) end = clock_ms() + stop_grace_ms;
        long long left = end < 0 ? 0 : end - clock_ms();
        if (end >= 0 && left <= 0) {
            ready = false;
            break;
        }
        struct timespec t = {static_cast<time_t>(left / 1000),
                             static_cast<long>(left % 1000) * 1000000};
        fd_set w;
        FD_ZERO(&w);
        FD_SET(console_fd, &w);
        int r = pselect(console_fd + 1, nullptr, &w, nullptr, end < 0 ? nullptr : &t, &was);
        // An error is left for the write to report.
        if (r > 0 || (r < 0 && errno != EINTR)) break;
    }
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    return ready;
}

// Whether SIGPIPE is held here, which it is not when it came blocked.
static bool pipes_held;

static void pipe_signal_set(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGPIPE);
}

void hold_broken_pipes() {
    sigset_t pipe, was;
    pipe_signal_set(&pipe);
    pipes_held = pthread_sigmask(SIG_BLOCK, &pipe, &was) == 0 && sigismember(&was, SIGPIPE) == 0;
}

bool pipe_broke() {
    sigset_t set;
    return pipes_held && sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
}

void end_by_broken_pipe() {
    sigset_t pipe;
    pipe_signal_set(&pipe);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    // Only reached if SIGPIPE no longer ends the program by itself.
    _exit(128 + SIGPIPE);
}

long long clock_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// fcntl and dup2 are safe in a handler; errno is kept for the call that
// was cut. The source's next read meets an end, so that it cannot wait.
static void on_stop_signal(int sig) {
    stop_signal = sig;
    int fd = list_nowait_fd, saved = errno;
    int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (stop_src_fd >= 0 && ended_fd >= 0) dup2(ended_fd, stop_src_fd);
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
    stop_signal_set(&set);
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
