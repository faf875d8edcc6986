// The source file: opened read-only in binary, read as raw bytes. This
// platform has no share modes, so other writers are not denied.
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

void src_close(int fd);
