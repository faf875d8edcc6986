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
        // The signal that cut the wait is let in before the stop is looked
        // for: a runtime that defers handlers (ThreadSanitizer's) runs them
        // only once the signal is unblocked.
        pthread_sigmask(SIG_SETMASK, &was, nullptr);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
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

void let_stops_in() {
    sigset_t now;
    if (pthread_sigmask(SIG_SETMASK, nullptr, &now) == 0)
        pthread_sigmask(SIG_SETMASK, &now, nullptr);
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
