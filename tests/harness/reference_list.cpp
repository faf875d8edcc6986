/*
 * Feeds a whole source as one block to one of two reference scanners, chosen by m.chars, and
 * gathers their entries through a file-wide pointer, so calls must not overlap.
 */
#include "reference_list.h"

#include "char_reference.h"
#include "scan_reference.h"

// The list being built; the reference's sink takes no context.
static std::string* sink;

static void keep(const char* entry, int len) {
    for (int i = 0; i < len; i++) {
        if (entry[i] == '\n') *sink += '\r';
        *sink += entry[i];
    }
    *sink += "\r\n";
}

std::string reference_list(const std::string& src, int16_t min, uint8_t esc, bool judge_end,
                           const scan_modes& m) {
    std::string list;
    // keep may append only while this call runs, since list is its local.
    sink = &list;
    const auto* p = reinterpret_cast<const unsigned char*>(src.data());
    if (m.chars) {
        cref_begin({min, esc, m}, keep);
        cref_block(p, static_cast<int>(src.size()));
        if (judge_end) cref_end();
    } else {
        ref_begin({min, esc, m}, keep);
        ref_block(p, static_cast<int>(src.size()));
        if (judge_end) ref_end();
    }
    return list;
}
