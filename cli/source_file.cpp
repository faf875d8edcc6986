// The source file on POSIX calls: read-only, raw bytes, no translation.
#include "source_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process.h"

// The injected fault, set before a pass begins, and how far src_read has
// read the current source.
static long long fail_at = -1;
static long long read_pos;

// What is left of n before the fault; 0 when at is at or past it.
static int before_fault(int n, long long at) {
    if (fail_at < 0 || at + n <= fail_at) return n;
    return at < fail_at ? static_cast<int>(fail_at - at) : 0;
}

static ssize_t fault() {
    errno = EIO;
    return -1;
}

int src_open(const char* name) {
    read_pos = 0;
    return open(name, O_RDONLY | O_CLOEXEC);
}

long long src_size(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

ssize_t src_read(int fd, unsigned char* buf, int n) {
    int k = before_fault(n, read_pos);
    if (k == 0 && n > 0) return fault();
    for (;;) {
        ssize_t r = read(fd, buf, k);
        if (r > 0) read_pos += r;
        if (r >= 0 || errno != EINTR) return r;
        if (stop_requested()) return 0;
    }
}

ssize_t src_pread(int fd, unsigned char* buf, int n, long long at) {
    int k = before_fault(n, at);
    if (k == 0 && n > 0) return fault();
    ssize_t r;
    do r = pread(fd, buf, k, static_cast<off_t>(at));
    while (r < 0 && errno == EINTR);
    return r;
}

void src_close(int fd) { close(fd); }

int cpus_usable() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

void src_fail_at(long long at) { fail_at = at; }
