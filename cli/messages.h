// Every console text of the program and every way it ends. All of it goes
// to standard output as raw bytes; nothing is written to standard error.
#pragma once

constexpr int msg_count = 13;
extern const char* const msg_table[msg_count];

// Writes msg_table[code] with its placeholders filled from the arguments
// (%s a string, %c a character passed as int, %d an int) and ends the
// program with status code. Code 0 is the successful end.
[[noreturn]] void report_error(int code, ...);

// The library's internal error: its text, then status 255.
[[noreturn]] void report_internal_error();

void put_usage();

// Writes the banner and flushes standard output, so that the banner is
// there before any file is touched, however long the pass takes.
void put_banner(unsigned char esc, int min, const char* src, const char* list);

// On a terminal that is not the list file too, for a source of size bytes
// (-1: no regular file) that is big enough to take a while, shows the
// share done after the banner.
void progress_begin(long long size);
void progress_step(long long done);

// Every end of the program goes through here: it flushes and closes the
// list file if it is open, flushes standard output and ends with status.
[[noreturn]] void quit(int status);

// Ends the program as the stop signal that arrived would: the lines found
// so far go to the list file, and no further text to the console.
[[noreturn]] void stop_now();
