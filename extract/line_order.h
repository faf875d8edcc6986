// Lines of the byte walk and the two unit walks of a pass, held until all
// three have scanned the same stretch of source, then written in the order
// their runs end, the byte run first where two end at the same offset.
// A line known once a byte is scanned ends at that byte, or for a unit
// run, one byte before it; so a stretch's lines all come before those that
// the next stretch brings, and a flush after each stretch keeps the order.
// Each thread holds its own.
#pragma once

#include <cstdint>

#include "scanner.h"

// The most source bytes that the walks may scan between two flushes.
constexpr int order_stretch = 2048;

// Writes a line: the entry of len bytes of a run from source offset first.
using order_put_fn = void (*)(unsigned long long first, const char* entry, int len);

// Starts holding lines for put.
void order_begin(order_put_fn put);

// Holds the entry of len bytes of walk w (0 for bytes), whose run starts
// at source offset first and ends just before end.
void order_hold(int w, unsigned long long first, unsigned long long end, const char* entry,
                int len);

// Writes every held line, in order.
void order_flush();

// Whether no line is held.
bool order_empty();
