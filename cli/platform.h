// The files as cli/ sees them: the source opened, read and closed, the list
// file opened, emptied, written and cut, and both told apart. With
// process.h, this is the platform layer: platform_posix.cpp and
// platform_win32.cpp implement the two, and nothing else in the tree
// includes a system header for files or processes.
#pragma once

#include <cstdint>

// Linux's own calls (the affinity mask, the cgroup quota, fallocate), unless
// the build leaves them out (KAVRO_LINUX_EXT=OFF) to run the POSIX ones.
#if defined(__linux__) && !defined(KAVRO_POSIX_ONLY)
#define KAVRO_LINUX 1
#else
#define KAVRO_LINUX 0
#endif

// A file handle: a HANDLE on Windows (null for none, never the system's
// invalid value), a descriptor on POSIX.
#ifdef _WIN32
using os_file = void*;
constexpr void* no_file = nullptr;
#else
using os_file = int;
constexpr os_file no_file = -1;
#endif

// What tells two files apart however they are named: device and inode on
// POSIX, volume serial number and file index on Windows.
struct file_key {
    uint64_t volume;
    uint64_t index;
};

inline bool same_key(const file_key& a, const file_key& b) {
    return a.volume == b.volume && a.index == b.index;
}

// Standard input and output as file handles; no_file for one that was
// closed when the program started.
os_file std_in();
os_file std_out();

// The console as a file handle: standard output, or standard error once
// console_on_stderr has been called.
os_file console_file();

// The file's offset, which standard input need not have at its start;
// -1 where it has none (a pipe, a terminal).
long long src_position(os_file f);

// Moves the file's offset to its end, where a pass that read the file by
// offsets leaves a shared standard input, as one that reads on leaves it.
void src_to_end(os_file f);

// The key of the file that name denotes, found without opening it for
// reading or writing; false when there is no such file.
bool key_of_name(const char* name, file_key* key);

// The key of an opened file; false when the platform cannot tell.
bool key_of_file(os_file f, file_key* key);

// The source, read-only in binary, other writers denied where the platform
// has share modes; no_file when it cannot be opened.
os_file src_open(const char* name);

// The size of a regular file in bytes; -1 for anything else (a pipe, a
// device) or when it cannot be told.
long long file_size(os_file f);

// Up to n bytes into buf: the count, 0 at the end, negative on an error.
// Raw bytes, no end-of-file character. A read cut short by a signal is
// retried, unless a stop signal cut it: then it returns 0, and the caller
// tells that from the end by stop_requested().
long src_read(os_file f, unsigned char* buf, int n);

// Up to n bytes from byte offset at, counted as by src_read, and retried
// after a signal other than a stop signal (which fails it); several threads
// may read one source at once, each at its own offsets.
long src_pread(os_file f, unsigned char* buf, int n, long long at);

// From here on a stop signal ends every read of f as its end does, one
// that the pass begins just after the signal too: the pass checks for a
// stop and then reads, and a signal between the two would leave that read
// waiting on a quiet pipe. For the sequential pass, which alone reads a
// source that can wait; src_close takes it away.
void src_ends_on_stop(os_file f);

void src_close(os_file f);

// A handle of its own on the open source f, for one of the threads that
// read it: on Windows, which makes the reads through one handle wait for
// each other, the same file opened again, as it was opened; elsewhere f
// itself. f when no other can be had. Closed with src_close when not f.
os_file src_twin(os_file f);

// The CPUs this process may run on (its affinity mask, so that taskset and
// cpusets are obeyed), no more than its cgroup's CPU quota allows; at
// least 1.
int cpus_usable();

#if KAVRO_LINUX
// The CPUs' worth of time that the cgroup CPU quota gives this process,
// rounded up, or 0 when there is none or it cannot be read. The files are
// looked for under root, which is "" for the system's own; tests pass a
// folder of their own.
int cgroup_cpus(const char* root);

// The bytes that the cgroup memory limit leaves this process: at each
// level that has a limit, the limit less what that cgroup uses already,
// the tightest kept; -1 when there is none or it cannot be read. The files
// are looked for under root, as by cgroup_cpus.
long long cgroup_memory(const char* root);
#endif

// The bytes of memory this process may still take before a limit ends it
// (its cgroup's, on Linux); -1 when no limit is known.
long long memory_room();

// The list file for writing, created when missing but not emptied, so that
// it can be told apart from the source first; no_file on a failure. The
// handle is also recorded as the one that the stop handler may switch to
// non-blocking writes (on Linux, and a pipe on Windows), so that a write
// waiting on a stalled reader ends once a stop comes; out_close forgets it.
os_file out_open(const char* name);

// Standard output for the list, recorded as out_open records its handle;
// the mode that a stop gives it belongs to a file the shell shares, and
// out_close sets it back.
os_file out_std();

// Empties the opened list file; a device or a pipe is left as it is.
bool out_empty(os_file f);
// Up to n bytes from the start of the opened list file f, named name, read
// through a handle of its own that is checked to be the same file: the
// count, or -1 when they cannot be read.
int out_head(os_file f, const char* name, unsigned char* buf, int n);

// Writes up to n bytes: the count written, above 0, or -1 on a failure.
// A write cut short by a signal is retried, unless a stop signal cut it:
// then it fails, and the caller tells that by stop_requested().
long out_write(os_file f, const char* p, int n);

// Writes up to n bytes, waiting at most ms for the file to take any: the
// count written, or -1 when it took none in that time or on a failure. For
// the end after a stop signal, when a reader that has stalled must not
// hold the program.
long out_write_within(os_file f, const char* p, int n, int ms);

// True where the file's reader takes what is written as it comes: a pipe,
// a socket, a terminal; not a regular file or another device.
bool out_takes_lines(os_file f);

// The most bytes that one write to f takes now whole or not at all.
int out_whole_room(os_file f);

// Drops the last n bytes written; false where the file cannot be cut (a
// pipe, a device).
bool out_cut(os_file f, int n);

// How a call to set room aside went.
enum room_result { room_set, room_none, room_part };

// Sets aside room for n bytes at offset at, past the end, without changing
// the file's size: room_set; room_none where the file or its file system
// cannot, with nothing set aside; room_part when room ran out on the way,
// which may have left part of it set aside.
room_result out_reserve(os_file f, long long at, long long n);

// Gives back the room set aside past the end; the file's bytes stay. True
// where there is none to give back (a pipe, a device, a platform that sets
// none aside); false when giving it back failed.
bool out_unreserve(os_file f);

// The list file f holds end bytes from its start now. Where a memory limit
// counts the file's pages in the cache (a Linux cgroup's), all but the
// last few written are on the disk before this returns, since the limit's
// reclaim cannot free a dirty page until the disk has it, and ends the
// process when it finds nothing to free for long.
void out_written(os_file f, long long end);

// False when closing reports a failure.
bool out_close(os_file f);
