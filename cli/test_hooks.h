// Faults that tests plant in the file operations: a read or a write cut
// short or failing on cue, or the list's emptying or close failing, where
// no real disk fails so. Only a build for tests (KAVRO_TEST_HOOKS) has them;
// in the tool every read, write, emptying and close may take all it asks,
// and the calls fold away.
#pragma once

#if KAVRO_TEST_HOOKS
// How many of the n bytes that a read of the source asks from offset at it
// may take: n for no fault, fewer for a short read, 0 or less for a failed
// one. Called by every thread that reads, each time it reads.
using read_hook = int (*)(int n, long long at);

// How many of the n bytes that a write of the list may take, counted as a
// read_hook counts.
using write_hook = int (*)(int n);

// Null takes the fault away.
void set_read_hook(read_hook h);
void set_write_hook(write_hook h);

// From now on a read of any source ends at byte offset at (a short read up
// to it), and a read from there on fails as a disk error would; a negative
// offset takes the fault away.
void src_fail_at(long long at);

// Called once the list is open and before the source is opened, so that
// a test can change what the source's name denotes in between. Null takes
// it away.
using open_hook = void (*)();
void set_open_hook(open_hook h);

// From now on the list cannot be emptied, as a file that refuses to be cut
// would: it is left as it was; false takes the fault away.
void fail_empty(bool on);

// From now on the list's close fails as a failing system call would: the
// give-back of the room set aside past its end (which is then left), or the
// close itself (which still closes); false takes the fault away.
void fail_unreserve(bool on);
void fail_close(bool on);

int read_room(int n, long long at);
int write_room(int n);
void between_opens();
bool empty_allowed();
bool unreserve_allowed();
bool close_allowed();
#else
inline int read_room(int n, long long) { return n; }
inline int write_room(int n) { return n; }
inline void between_opens() {}
inline bool empty_allowed() { return true; }
inline bool unreserve_allowed() { return true; }
inline bool close_allowed() { return true; }
#endif
