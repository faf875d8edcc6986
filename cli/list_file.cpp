// Buffered text-mode output for the list file, through the platform layer.
//
// Deviations from the classic behaviour, on purpose: a failed write, flush
// or close is reported (code_write) instead of passing for success, and cuts
// the file back to its last whole line first; a file-size limit fails a
// write as a full disk does; after a stop signal a pipe's reader is given
// whole lines while it reads, and a second once it stalls; an entry is
// written whole by its length, so that with escape byte 0x00 its NUL bytes
// reach the file instead of cutting the line short; a list file that is
// the source is refused, by name before it is opened and by the opened
// files after, and is emptied only then; an existing file that holds
// anything no list of this tool could hold (a program, an archive, a text
// of LF lines) is refused as a list that cannot be opened and left whole;
// a list named "-" is standard output, which is never emptied.
#include "list_file.h"

#include <cstring>

#include "entry.h"
#include "list_lines.h"
#include "messages.h"
#include "platform.h"
#include "process.h"
#include "test_hooks.h"

// The bytes not yet written. The file gets them a whole buffer at a time,
// so that every write but the last starts and ends on a multiple of the
// buffer's size, and a line may be split between two writes: on ext4 that
// is faster than writing only the whole lines that fit (docs/performance.md
// has the figures). Every end of the program, a caught stop signal
// included, writes what is left, so the list ends in a whole line; a
// signal that the program does not catch (SIGKILL, SIGQUIT, SIGUSR1 and
// the like) may leave a part line. On a cache line's start, as the read
// buffer is, wherever the linker puts the buffers before it.
alignas(64) static char list_buf[list_buf_size];

// The stream's state, the main thread's alone: the parallel pass's workers
// hand their lines to the main thread, which writes them.
static struct {
    // The file.
    os_file fd = no_file;
    const char* name;
    file_key id;
    bool id_known;
    // A regular file, whose writes go through the page cache; a pipe, a
    // socket or a terminal, whose reader takes the lines as they come.
    bool is_file, is_pipe;
    // Standard output, which the shell opened: never emptied.
    bool is_std;
    // The bytes of list_buf not yet written, and those of the file past its
    // last line end: the first part of a split line.
    int used;
    int part;
    // The bytes written so far. Room is set aside in the file ahead of the
    // writes, reserve_step at a time, up to reserved; what is left past the
    // end is given back at the close. A call that fails for want of room
    // may keep the part it found, which holds_room counts too.
    long long at, reserved;
    bool reserving, holds_room;
} list;

static void reserve_for(int n) {
    if (!list.reserving || list.at + n <= list.reserved) return;
    long long len = n > reserve_step ? n : reserve_step;
    room_result r = out_reserve(list.fd, list.at, len);
    list.reserving = r == room_set;
    if (list.reserving) list.reserved = list.at + len;
    if (r != room_none) list.holds_room = true;
}

// The n bytes at p have reached the file's end.
static void note_written(const char* p, int n) {
    int after = 0;
    while (after < n && p[n - 1 - after] != '\n') after++;
    list.part = after < n ? after : list.part + n;
    list.at += n;
}

// A pipe or a terminal is written whole lines at a time, each in one write
// that goes in whole or not at all, so that neither its reader nor a stop
// signal ever finds a part line in it. After a stop, it is written for as
// long as its reader goes on taking lines; a reader that takes nothing for
// the grace has stalled, and the end comes without the rest.

// True once a stop signal asks that the writes to a pipe or a terminal wait
// no longer than the grace.
static bool stop_hurries() { return stop_requested() && !list.is_file; }

// The bytes of the n at p up to the last line end; n when there is none.
static int whole_lines(const char* p, int n) {
    for (int i = n; i > 0; i--)
        if (p[i - 1] == '\n') return i;
    return n;
}

// The bytes at p, of n, that one write takes: all to a file or a device,
// else up to the last line end that fits in a whole-or-nothing write (a
// line longer than one, where the platform's are small, goes in pieces).
static int write_size(const char* p, int n) {
    if (!list.is_pipe) return n;
    int room = out_whole_room(list.fd);
    int k = n < room ? n : room;
    return whole_lines(p, k);
}

// Writes the n bytes at buf; false, with the file cut back to its last
// whole line, when a write fails. A pipe or a device cannot be cut and
// keeps the part line.
static bool write_out(const char* buf, int n) {
    int done = 0;
    while (done < n) {
        reserve_for(n - done);
        int k = write_size(buf + done, n - done);
        long w;
        if (stop_hurries()) {
            w = out_write_within(list.fd, buf + done, k, stop_grace_ms);
        } else {
            int room = write_room(k);
            w = room > 0 ? out_write(list.fd, buf + done, room) : -1;
            // A stop that came during the write: the rest goes as after one.
            if (w < 0 && stop_hurries()) continue;
        }
        if (w < 0) {
            if (list.part > 0) out_cut(list.fd, list.part);
            return false;
        }
        note_written(buf + done, static_cast<int>(w));
        if (list.is_file) out_written(list.fd, list.at);
        done += static_cast<int>(w);
    }
    return true;
}

// Writes the buffer; to a pipe, a socket or a terminal, a part line at its
// end waits there for the rest of its bytes, which put_bytes, the only
// caller that leaves one, adds next.
static bool drain() {
    int n = list.is_pipe ? whole_lines(list_buf, list.used) : list.used;
    bool ok = write_out(list_buf, n);
    list.used -= n;
    std::memmove(list_buf, list_buf + n, list.used);
    return ok;
}

// Room left reserved past the end is a failure: the file takes blocks its
// size does not show.
static bool give_back() {
    return !list.holds_room || (unreserve_allowed() && out_unreserve(list.fd));
}

// Closes the file and forgets it, so that ending the program does not
// flush it a second time; false when the room or the close failed.
static bool close_list() {
    bool ok = give_back();
    ok = out_close(list.fd) && close_allowed() && ok;
    list.fd = no_file;
    return ok;
}

// A failed write or close ends the run with code_write, or as the stop does
// when a stop signal came meanwhile, which may well have caused it, or as
// a broken pipe ends a program, with no text, when the list's reader went.
[[noreturn]] static void list_failed() {
    let_stops_in();
    if (stop_requested()) stop_now();
    if (pipe_broke()) end_by_broken_pipe();
    report_error(code_write, list.name);
}

[[noreturn]] static void write_failed() {
    close_list();
    list_failed();
}

// The key of the file that the source's name denotes: "-" is standard input.
static bool src_key(const char* src, file_key* k) {
    return is_std_name(src) ? key_of_file(std_in(), k) : key_of_name(src, k);
}

bool list_open(const char* name, const char* src) {
    file_key s, l;
    bool have_src = src && src_key(src, &s);
    list.is_std = is_std_name(name);
    // By name first, so that an alias is never opened for writing: a FIFO
    // would wait in the open, and a watcher would see the source written.
    // Standard output is open already; the opened files tell.
    if (!list.is_std && have_src && key_of_name(name, &l) && same_key(s, l)) return false;
    list.fd = list.is_std ? out_std() : out_open(name);
    if (list.fd == no_file) return false;
    list.id_known = key_of_file(list.fd, &list.id);
    list.name = name;
    list.used = list.part = 0;
    long long size = file_size(list.fd);
    list.is_file = size >= 0;
    list.is_pipe = !list.is_file && out_takes_lines(list.fd);
    // Standard output may be a file opened to append to: room is set aside
    // past its end.
    list.at = list.is_std && size > 0 ? size : 0;
    list.reserved = 0;
    list.reserving = true;
    list.holds_room = false;
    at_quit(list_end);
    return true;
}

// The bytes of an existing list file that are read before it is emptied.
constexpr int head_size = 64 << 10;
static_assert(head_size <= list_buf_size, "the head is read into the empty list buffer");

static bool hex_upper(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The bytes of the well-formed UTF-8 character at p, of the n there; 0 when
// none starts there. One that the n bytes cut short counts as whole.
static int utf8_at(const unsigned char* p, int n) {
    unsigned char c = p[0], lo = 0x80, hi = 0xBF;
    int len = c >= 0xC2 && c <= 0xDF   ? 2
              : c >= 0xE0 && c <= 0xEF ? 3
              : c >= 0xF0 && c <= 0xF4 ? 4
                                       : 0;
    // No overlong form, no surrogate, nothing past U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    for (int i = 1; i < len; i++) {
        if (i == n) return n;
        if (p[i] < (i == 1 ? lo : 0x80) || p[i] > (i == 1 ? hi : 0xBF)) return 0;
    }
    return len;
}

bool could_be_list(const unsigned char* p, int n) {
    for (int i = 0; i < n;) {
        unsigned char c = p[i];
        if ((c >= 0x20 && c <= 0x7E) || c == '\t') {
            i++;
        } else if (c == '\r' && (i + 1 == n || p[i + 1] == '\n')) {
            i += 2;
        } else {
            // An escape byte and its two digits, which the n bytes may cut.
            int k = 1;
            while (k < 3 && i + k < n && hex_upper(p[i + k])) k++;
            int u = k == 3 || i + k == n ? k : utf8_at(p + i, n - i);
            if (u == 0) return false;
            i += u;
        }
    }
    return true;
}

// A regular file that holds bytes is emptied only when its first bytes could
// be a list: a program or a text named as the list by a slip stays whole.
static bool only_a_list_is_emptied() {
    if (!list.is_file || file_size(list.fd) <= 0) return true;
    auto* head = reinterpret_cast<unsigned char*>(list_buf);
    int n = out_head(list.fd, list.name, head, head_size);
    return n >= 0 && could_be_list(head, n);
}

bool list_empty() {
    return list.is_std || (only_a_list_is_emptied() && empty_allowed() && out_empty(list.fd));
}

bool list_holds(os_file f) {
    file_key k;
    return list.fd != no_file && list.id_known && key_of_file(f, &k) && same_key(k, list.id);
}

// Appends the n bytes at p, writing the buffer whenever it is full.
static void put_bytes(const char* p, int n) {
    for (;;) {
        int k = list_buf_size - list.used < n ? list_buf_size - list.used : n;
        std::memcpy(list_buf + list.used, p, k);
        list.used += k;
        p += k;
        n -= k;
        if (n == 0) return;
        if (!drain()) write_failed();
    }
}

void list_plain_line(const char* entry, int len) {
    // One room check for the entry and its line end: this is the hot path.
    if (list_buf_size - list.used < len + 2) {
        put_bytes(entry, len);
        put_bytes("\r\n", 2);
        return;
    }
    list.used += plain_line_at(list_buf + list.used, entry, len);
}

// Out of line, so that the common case keeps no array, and so no stack
// guard, of its own.
[[gnu::noinline]] static void put_offset_line(unsigned long long at, uint8_t radix,
                                              const char* entry, int len) {
    char line[line_max];
    put_bytes(line, offset_line_at(line, at, radix, entry, len));
}

void list_offset_line(unsigned long long at, uint8_t radix, const char* entry, int len) {
    if (list_buf_size - list.used < offset_size + len + 2)
        return put_offset_line(at, radix, entry, len);
    list.used += offset_line_at(list_buf + list.used, at, radix, entry, len);
}

void begin_list_scan(const scan_settings& s, long long from) {
    begin_line_scan<list_plain_line, list_offset_line>(s, from);
}

void list_line(const char* entry, int len) { put_lf_entry(entry, len, list_plain_line); }

void list_lines(const char* p, int n) {
    // Making up whole buffers costs a copy, which only the page cache repays:
    // to a pipe or a device, the lines go straight out.
    if (!list.is_file) {
        if (!drain() || !write_out(p, n)) write_failed();
        return;
    }
    // Through the buffer even where whole buffers' worth could go straight
    // to the file: lines that other cores made are not in this one's cache,
    // and the system copies them from there slower than a copy into the
    // buffer and the buffer's write take together.
    put_bytes(p, n);
}

void list_close() {
    if (!drain()) write_failed();
    // A stop during the last writes ends the run too, as it would anywhere
    // else: not with the completion message.
    if (!close_list() || stop_requested()) list_failed();
}

void list_end() {
    if (list.fd == no_file) return;
    drain();
    close_list();
}
