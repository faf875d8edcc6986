// A stretch of reach bytes that all may join is a window; a sequence
// stands in a long enough stretch when a window covers it. Both are a few
// shifts of a word's mask and its neighbours'.
#include "char_places.h"

#include "char_rules.h"

namespace {

// This thread's chunk.
thread_local struct {
    utf8_masks m[chunk_words];
    uint64_t join[chunk_words];  // may join a run
} ch;

constexpr uint64_t all = ~uint64_t{0};

// Bit i of the result is bit i + d of the word x followed by next.
uint64_t ahead(uint64_t x, uint64_t next, int d) { return d ? x >> d | next << (64 - d) : x; }

// Bit i of the result is bit i - d of the word x preceded by prev.
uint64_t behind(uint64_t x, uint64_t prev, int d) { return d ? x << d | prev >> (64 - d) : x; }

// The bytes of a word that begin a window.
uint64_t windows(uint64_t join, uint64_t next, int reach) {
    uint64_t w = join;
    for (int d = 1; d < reach; d++) w &= ahead(join, next, d);
    return w;
}

// The bytes of a word that a window covers, from the windows of the word
// and of the one before.
uint64_t covered(uint64_t win, uint64_t prev, int reach) {
    uint64_t c = win;
    for (int d = 1; d < reach; d++) c |= behind(win, prev, d);
    return c;
}

// The masks of the n bytes at p: a kernel reads three bytes past its
// words, so the last of them go through a copy with zeros after.
void masks_of(utf8_fn utf8, const unsigned char* p, int n) {
    int direct = n < 3 ? 0 : (n - 3) / 64;
    utf8(p, direct, ch.m);
    int rest = n - 64 * direct;
    if (rest == 0) return;
    unsigned char tail[2 * 64 + 3] = {};
    for (int i = 0; i < rest; i++) tail[i] = p[64 * direct + i];
    utf8(tail, (rest + 63) / 64, ch.m + direct);
}

}  // namespace

void char_places(utf8_fn utf8, const unsigned char* p, int n, int reach, uint64_t* places) {
    int words = (n + 63) / 64;
    masks_of(utf8, p, n);
    utf8_masks prev{};
    for (int w = 0; w < words; w++) {
        const utf8_masks& m = ch.m[w];
        ch.join[w] = m.ascii | m.seq | behind(m.seq, prev.seq, 1) | behind(m.long3, prev.long3, 2) |
                     behind(m.long4, prev.long4, 3);
        prev = m;
    }
    // Past the end, and the last three bytes, which a cut sequence holds.
    int tail = n < 3 ? 0 : n - 3;
    for (int i = tail; i < 64 * words; i++) ch.join[i / 64] |= uint64_t{1} << (i % 64);
    for (int w = 0; w < words; w++) {
        places[w] = ch.m[w].seq;
        if (!places[w]) continue;
        uint64_t next = w + 1 < words ? ch.join[w + 1] : all;
        uint64_t before =
            w ? windows(ch.join[w - 1], ch.join[w], reach) : windows(all, ch.join[0], reach);
        places[w] &= covered(windows(ch.join[w], next, reach), before, reach);
    }
    for (int i = tail; i < n; i++)
        if (utf8_length(p[i])) places[i / 64] |= uint64_t{1} << (i % 64);
    if (n % 64) places[words - 1] &= (uint64_t{1} << (n % 64)) - 1;
}
