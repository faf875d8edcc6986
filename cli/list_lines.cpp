#include "list_lines.h"

void put_lf_entry(const char* entry, int len, line_fn put) {
    const char* end = entry + len;
    // An LF stands in an entry only when it is the escape byte; stored as
    // CR LF, it ends a stretch of the entry just as the line end does.
    for (const char* lf; (lf = static_cast<const char*>(std::memchr(entry, '\n', end - entry)));
         entry = lf + 1)
        put(entry, static_cast<int>(lf - entry));
    put(entry, static_cast<int>(end - entry));
}
