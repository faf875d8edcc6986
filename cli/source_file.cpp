// The source file on POSIX calls: read-only, raw bytes, no translation.
#include "source_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int src_open(const char* name) { return open(name, O_RDONLY | O_CLOEXEC); }

ssize_t src_read(int fd, unsigned char* buf, int n) {
    ssize_t r;
    do r = read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

void src_close(int fd) { close(fd); }
