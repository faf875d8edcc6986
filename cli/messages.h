// Every console text of the program and every way it ends. All of it goes
// to standard output as raw bytes; nothing is written to standard error.
#pragma once

constexpr int msg_count = 13;
extern const char* const msg_table[msg_count];

// Writes msg_table[code] with its placeholders filled from the arguments
// (%s a string, %c a character passed as int, %d an int) and ends the
// program with status code. Code 0 is the successful end.
[[noreturn]] void report_error(int code, ...);

void put_usage();
void put_banner(unsigned char esc, int min, const char* src, const char* list);

// Ends the program; the list file, if open, is flushed and closed on the way.
[[noreturn]] void quit(int status);
