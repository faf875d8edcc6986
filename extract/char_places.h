// Where the fast scan of characters beyond ASCII must look: the places in
// a chunk of bytes where a UTF-8 sequence may stand in a listed run, found
// 64 bytes a word from the kernel's UTF-8 masks. Elsewhere a sequence's
// bytes end runs as any byte from 0x80 up does, and the walker reads them
// so.
#pragma once

#include <cstdint>

#include "scan_fast.h"

constexpr int chunk_words = 128;
constexpr int chunk_bytes = 64 * chunk_words;

// Bit j of places[w] for byte 64 * w + j of the n bytes at p (1 to
// chunk_bytes), set where a well-formed sequence begins in a stretch of at
// least reach bytes (1 to 16) that may join a run (ASCII bytes that may,
// and sequences), the bytes before p and after the n counted as joining,
// and the last three, which a sequence that the end cuts may hold; and
// where any of the last three bytes is a lead byte. The caller reads a
// sequence that the chunk's start cuts as the chunk before left it. A set bit is a place to look,
// not yet a character.
void char_places(utf8_fn utf8, const unsigned char* p, int n, int reach, uint64_t* places);
