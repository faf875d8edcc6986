// The switches after the two file names (/E<xx>, /M<xx>, /W<xx>, /O<xx>,
// /L<xx>), and the hex conversions they use.
#pragma once

#include <cstdint>

// A hex digit of either case as 0..15; any other byte as 0xFF.
uint8_t char2hex(char c);

// The byte of the two hex digits at s, high digit first. A character that
// is no digit, or missing, ends the run with code_hex_digit; nothing past
// the end of s is read.
uint8_t hexpair2byte(const char* s);

// Applies argv[3] onward in order, the last switch for a setting winning.
// Returns only when every one was accepted.
void apply_switches(int argc, char** argv);
