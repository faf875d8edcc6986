// The source file: opened read-only in binary, read as raw bytes. This
// platform has no share modes, so other writers are not denied.
#pragma once

#include <sys/types.h>

// A handle, or -1 when the file cannot be opened.
int src_open(const char* name);

// Up to n bytes into buf: the count, 0 at the end, negative on an error.
// A read cut short by a signal is retried, not taken as an error.
ssize_t src_read(int fd, unsigned char* buf, int n);

void src_close(int fd);
