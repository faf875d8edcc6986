// Every console text of the program and every way it ends. All of it goes
// to standard output as raw bytes, or all of it to standard error when the
// list is standard output; nothing goes to the other stream.
#pragma once

#include <cstdint>

#include "scanner.h"

// The codes the program ends with: each is the exit status and the index
// of its text in msg_table. code_done is the successful end; every other
// code is a failure.
enum end_code : int {
    code_done,
    code_memory,
    code_open,
    code_close,
    code_read,
    code_write,
    code_seek,
    code_delete,
    code_rename,
    code_command,
    code_path,
    code_hex_digit,
    code_diff_pairs
};
constexpr int msg_count = code_diff_pairs + 1;

// An internal error, or standard streams that cannot be made safe: a code
// without a text of the table.
constexpr int code_internal = 255;

extern const char* const msg_table[msg_count];

// Writes msg_table[code] with its placeholders filled from the arguments
// (%s a string, %c a character passed as int, %d an int) and ends the
// program with that code.
[[noreturn]] void report_error(int code, ...);

// The successful end: the completion text, then code_done.
[[noreturn]] void report_done();

// The library's internal error: its text, then code_internal.
[[noreturn]] void report_internal_error();

// Sets up the console before any text: standard output, or, on_stderr,
// standard error, which then gets every console text byte for byte as
// standard output would have.
void console_open(bool on_stderr);

void put_usage();

// kavro --help: the usage text, then every switch with its values.
void put_help();

// kavro --version: one line with the version.
void put_version();

// Writes the banner of a run under the settings s and flushes the console,
// so that the banner is there before any file is touched, however long the
// pass takes; each setting beyond the escape byte and the minimum length
// that is not its default has a line of its own.
void put_banner(const scan_settings& s, const char* src, const char* list);

// On a terminal, for a source of size bytes (-1: no regular file) that is
// big enough to take a while, shows the share done after the banner; not
// when the list goes to the console too (list_on_console).
void progress_begin(long long size, bool list_on_console);
void progress_step(long long done);

// Every end of the program goes through here: it runs the hook that the
// list file left, flushes the console and ends with status.
[[noreturn]] void quit(int status);

// What every end of the program does first: the list file, once created,
// leaves its closing here, so that the way out needs to know nothing of it.
void at_quit(void (*close)());

// Ends the program as the stop signal that arrived would: the lines found
// so far go to the list file, and no further text to the console.
[[noreturn]] void stop_now();
