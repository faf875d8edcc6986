// The source file: opened read-only in binary, read as raw bytes. This
// platform has no share modes, so other writers are not denied. Also the
// two facts about the machine and the source that choose between the
// sequential and the parallel pass.
#pragma once

#include <sys/types.h>

// A handle, or -1 when the file cannot be opened.
int src_open(const char* name);

// The size of a regular file in bytes; -1 for anything else (a pipe, a
// device) or when it cannot be told.
long long src_size(int fd);

// Up to n bytes into buf: the count, 0 at the end, negative on an error.
// A read cut short by a signal is retried, unless a stop signal cut it:
// then it returns 0, and the caller tells that from the end by
// stop_requested().
ssize_t src_read(int fd, unsigned char* buf, int n);

// Up to n bytes from byte offset at, counted as by src_read, and retried
// after any signal; several threads may read one source at once, each at
// its own offsets.
ssize_t src_pread(int fd, unsigned char* buf, int n, long long at);

void src_close(int fd);

// The CPUs this process may run on (its affinity mask, so that taskset and
// cpusets are obeyed); at least 1.
int cpus_usable();

// For tests only: from now on, reads of any source end at byte offset at
// (a short read up to it), and a read from there on fails as a disk error
// would. A negative offset turns the fault off.
void src_fail_at(long long at);
