// Buffered text-mode output for the list file, on POSIX calls.
//
// Deviations from the classic behaviour, on purpose: a failed write, flush
// or close is reported (error 5) instead of passing for success, and an
// entry is written whole by its length, so that with escape byte 0x00 its
// NUL bytes reach the file instead of cutting the line short.
#include "list_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"

// Large enough that the list of a big source takes few system calls; the
// worst entry line (3069 bytes, each LF doubled) fits many times over.
constexpr int list_buf_size = 1 << 18;

static char list_buf[list_buf_size];
static int list_used;
static int list_fd = -1;
static const char* list_name;

static bool write_all(const char* p, int n) {
    while (n > 0) {
        ssize_t w = write(list_fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<int>(w);
    }
    return true;
}

static bool drain() {
    bool ok = write_all(list_buf, list_used);
    list_used = 0;
    return ok;
}

// Forgets the stream before reporting, so that ending the program does not
// flush it a second time.
[[noreturn]] static void write_failed() {
    close(list_fd);
    list_fd = -1;
    report_error(5, list_name);
}

// Every end of the program keeps what was written so far.
static void flush_at_exit() {
    if (list_fd < 0) return;
    drain();
    close(list_fd);
    list_fd = -1;
}

// Opened without O_TRUNC and emptied only once it is known not to be the
// source: a check by name before the open would leave a gap in between.
static int open_list(const char* name, const struct stat* keep) {
    int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 &&
              !(keep && st.st_dev == keep->st_dev && st.st_ino == keep->st_ino) &&
              (!S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0);
    if (ok) return fd;
    close(fd);
    return -1;
}

bool list_create(const char* name, const struct stat* keep) {
    list_fd = open_list(name, keep);
    if (list_fd < 0) return false;
    list_name = name;
    static bool hooked = false;
    if (!hooked) hooked = std::atexit(flush_at_exit) == 0;
    return true;
}

void list_plain_line(const char* entry, int len) {
    // One room check for the entry and its line end: this is the hot path.
    if (list_buf_size - list_used < len + 2 && !drain()) write_failed();
    char* w = list_buf + list_used;
    std::memcpy(w, entry, len);
    w[len] = '\r';
    w[len + 1] = '\n';
    list_used += len + 2;
}

void list_line(const char* entry, int len) {
    const char* end = entry + len;
    // An LF stands in an entry only when it is the escape byte; stored as
    // CR LF, it ends a piece of the entry just as the line end does.
    for (const char* lf; (lf = static_cast<const char*>(std::memchr(entry, '\n', end - entry)));
         entry = lf + 1)
        list_plain_line(entry, static_cast<int>(lf - entry));
    list_plain_line(entry, static_cast<int>(end - entry));
}

void list_close() {
    if (!drain()) write_failed();
    int fd = list_fd;
    list_fd = -1;
    if (close(fd) != 0) report_error(5, list_name);
}
