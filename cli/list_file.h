// The list file: opened, emptied once the source is open, written through
// one buffered stream whose only translation is that of a text-mode file,
// LF stored as CR LF. Any failure to write, flush or close it ends the run
// with code_write, and one that a stop signal caused ends it as the stop
// does.
#pragma once

#include "platform.h"
#include "scanner.h"

// Large enough that the list of a big source takes few system calls; the
// worst entry line (3069 bytes, each LF doubled) fits many times over. The
// list is written in whole buffers of this size, all but the last.
constexpr int list_buf_size = 1 << 18;

// Room is set aside in the file ahead of the writes in steps of this size:
// on ext4, lines written into it cost less than lines that are given
// blocks as the file grows (docs/performance.md has the figures).
constexpr long long reserve_step = 4LL << 20;

// Opens the list, created when missing but not emptied, so that a run
// that cannot open its source leaves an existing list as it was. False
// when it cannot be opened, or when it is the file named src (the source,
// which must not be written); src may be null. A list refused that way by
// name is not opened at all.
bool list_open(const char* name, const char* src);

// Empties the opened list; false when it cannot. Only once the source is
// open and known not to be the list. Standard output is left as the shell
// opened it: emptied already (>), or to be appended to (>>).
bool list_empty();

// Whether the n bytes at p could begin a list of this tool, under any
// switches: each byte printable ASCII, a TAB, part of a CR LF, an escape
// byte with two upper-case hex digits, or part of a well-formed UTF-8
// character; what the n bytes cut short counts as whole. An existing file
// is emptied as the list only when its first bytes could.
bool could_be_list(const unsigned char* p, int n);

// True when the opened file f is the list file itself.
bool list_holds(os_file f);

// Writes one entry of len bytes and its line end, each LF of the entry
// stored as CR LF (put_lf_entry through list_plain_line).
void list_line(const char* entry, int len);

// The same for an entry that holds no LF, as every entry does unless the
// escape byte is LF: nothing to translate but the line end.
void list_plain_line(const char* entry, int len);

// The same for a line of the offset at, in radix, and an entry that holds
// no LF.
void list_offset_line(unsigned long long at, uint8_t radix, const char* entry, int len);

// Begins a scan under the settings s from source offset from whose lines
// go to the list.
void begin_list_scan(const scan_settings& s, long long from);

// Writes n bytes that are already whole lines in the file's form (CR LF
// ends, every LF of an entry stored as CR LF), as the parallel pass builds
// them, behind what the stream holds.
void list_lines(const char* p, int n);

// Flushes and closes the stream, giving back the room set aside past its
// end; a stop signal that came meanwhile ends the run as the stop does.
void list_close();

// The same when the program is ending anyway: a failure is not reported.
// Does nothing when the stream is not open.
void list_end();
