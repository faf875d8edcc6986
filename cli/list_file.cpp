// Buffered text-mode output for the list file, on POSIX calls.
//
// Deviations from the classic behaviour, on purpose: a failed write, flush
// or close is reported (error 5) instead of passing for success, and cuts
// the file back to its last whole line first; an entry is written whole by
// its length, so that with escape byte 0x00 its NUL bytes reach the file
// instead of cutting the line short; a list file that is the source is
// refused, by name before it is opened and by the opened files after.
#include "list_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"

// The buffer holds whole lines only: a line and its end go in together.
static char list_buf[list_buf_size];
static int list_used;
static int list_fd = -1;
static const char* list_name;
static struct stat list_id;

static bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// After a write of only the first done bytes of the whole lines at buf,
// drops the part line at the file's end. A pipe or a device cannot be cut
// (lseek or ftruncate fails) and keeps it.
static bool cut_part_line(const char* buf, int done) {
    int part = 0;
    while (part < done && buf[done - 1 - part] != '\n') part++;
    off_t end = lseek(list_fd, 0, SEEK_CUR);
    return part == 0 || (end >= part && ftruncate(list_fd, end - part) == 0);
}

// Writes the n bytes of whole lines at buf; false, with the file cut back
// to its last whole line, when a write fails.
static bool write_lines(const char* buf, int n) {
    int done = 0;
    while (done < n) {
        ssize_t w = write(list_fd, buf + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            cut_part_line(buf, done);
            return false;
        }
        done += static_cast<int>(w);
    }
    return true;
}

static bool drain() {
    bool ok = write_lines(list_buf, list_used);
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

// Opened without O_TRUNC and emptied only once the opened file is known
// not to be the source: the check by name before it leaves a gap in which
// a name can change.
static int open_list(const char* name, const struct stat* src) {
    int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // An empty file is not truncated: on some file systems (ext4) that
    // alone makes the final close write the whole list out at once.
    bool ok = fstat(fd, &list_id) == 0 && !(src && same_file(list_id, *src)) &&
              (!S_ISREG(list_id.st_mode) || list_id.st_size == 0 || ftruncate(fd, 0) == 0);
    if (ok) return fd;
    close(fd);
    return -1;
}

bool list_create(const char* name, const char* src) {
    struct stat s, l;
    bool have_src = src && stat(src, &s) == 0;
    // By name first, so that an alias is never opened for writing: a FIFO
    // would wait in the open, and a watcher would see the source written.
    if (have_src && stat(name, &l) == 0 && same_file(s, l)) return false;
    list_fd = open_list(name, have_src ? &s : nullptr);
    if (list_fd < 0) return false;
    list_name = name;
    return true;
}

bool list_holds(int fd) {
    struct stat s;
    return list_fd >= 0 && fstat(fd, &s) == 0 && same_file(s, list_id);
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

void list_lines(const char* p, int n) {
    // Large runs of lines go straight to the file, past the buffer.
    if (!drain() || !write_lines(p, n)) write_failed();
}

void list_close() {
    if (!drain()) write_failed();
    int fd = list_fd;
    list_fd = -1;
    if (close(fd) != 0) report_error(5, list_name);
}

void list_end() {
    if (list_fd < 0) return;
    drain();
    close(list_fd);
    list_fd = -1;
}
