// The platform layer on POSIX calls: files and the process around the run.
// This platform has no share modes, so other writers of the source are not
// denied.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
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
    while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

void src_close(os_file f) { close(f); }

int cpus_usable() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

os_file out_open(const char* name) { return open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }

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
        if (w == 0 || errno != EINTR) return -1;
    }
}

// A pipe or a device cannot be cut: lseek or ftruncate fails.
bool out_cut(os_file f, int n) {
    off_t end = lseek(f, 0, SEEK_CUR);
    return end >= n && ftruncate(f, end - n) == 0;
}

bool out_reserve(os_file f, long long at, long long n) {
#ifdef __linux__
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

bool out_close(os_file f) { return close(f) == 0; }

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

bool out_is_terminal() { return isatty(1) == 1; }

long long clock_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

static void on_stop_signal(int sig) { stop_signal = sig; }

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
