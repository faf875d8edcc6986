// Lines of the two unit walks of a pass, held until the byte walk has
// scanned the same stretch of source, and written in the order their runs
// end, each before the byte lines whose runs end later. A line known once a
// byte is scanned ends at that byte, or for a unit run, one byte before it;
// so a unit line known in a stretch ends before every byte line known after
// that byte, and before all lines that the next stretch brings: a flush
// after each stretch keeps the order. Each thread holds its own.
#pragma once

#include <cstdint>

#include "scanner.h"

// The most source bytes that the walks may scan between two flushes.
constexpr int order_stretch = 8192;

// Writes a line: the entry of len bytes of a run from source offset first.
using order_put_fn = void (*)(unsigned long long first, const char* entry, int len);

// Starts holding lines for put.
void order_begin(order_put_fn put);

// Holds the entry of len bytes of unit walk w (1 or 2), whose run starts at
// source offset first and ends just before end.
void order_hold(int w, unsigned long long first, unsigned long long end, const char* entry,
                int len);

// Writes the held lines whose runs end before end, in order: those that a
// byte run ending at end follows.
void order_until(unsigned long long end);

// Writes every held line, in order.
void order_flush();

// Whether no line is held.
bool order_empty();
