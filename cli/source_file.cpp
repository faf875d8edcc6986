// The source file on POSIX calls: read-only, raw bytes, no translation.
#include "source_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process.h"

int src_open(const char* name) { return open(name, O_RDONLY | O_CLOEXEC); }

long long src_size(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

ssize_t src_read(int fd, unsigned char* buf, int n) {
    for (;;) {
        ssize_t r = read(fd, buf, n);
        if (r >= 0 || errno != EINTR) return r;
        if (stop_requested()) return 0;
    }
}

void src_close(int fd) { close(fd); }
