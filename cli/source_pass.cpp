// One pass over the source file, front to back, through the one read_buf;
// a large regular file goes to the parallel pass instead, which gives the
// same list file.
//
// Deviations from the classic behaviour, on purpose: the list is emptied
// only once the source is open and its first block read, so that names
// given the wrong way round, or a source that cannot be opened or read,
// leave an existing file as it was; a
// list file that is the source itself (by name, through a link, or found
// so once both are open) is refused before it can be emptied or read; a
// read error ends the run with code_read, and the scanner is told when the
// source ends so that a string running up to its last byte is kept; a stop
// signal ends the pass at a block end with the lines found so far in the
// list file; a source named "-" is standard input.
#include "source_pass.h"

#include "list_file.h"
#include "messages.h"
#include "parallel_pass.h"
#include "platform.h"
#include "process.h"
#include "scanner.h"
#include "test_hooks.h"

// On a cache line's start, so that each 64-byte word the kernels classify
// lies in one line, wherever the linker puts the buffers before it.
alignas(64) static unsigned char read_buf[read_size];

// The next block of the source into read_buf, done bytes in: as src_read
// counts.
static long read_block(os_file fd, long long done) {
    int room = read_room(read_size, done);
    return room > 0 ? src_read(fd, read_buf, room) : -1;
}

// The pass under the settings s from the first block, of n bytes, read
// already at offset from.
static void scan_blocks(os_file fd, const char* src, long n, long long from,
                        const scan_settings& s) {
    begin_list_scan(s, from);
    long long done = 0;
    for (;; n = read_block(fd, done)) {
        if (n > 0) {
            scan_block(read_buf, static_cast<int>(n));
            progress_step(done += n);
        }
        // Once per block; a read that a stop signal cut short counts as one.
        if (stop_requested()) stop_now();
        if (n == 0) break;
        if (n < 0) report_error(code_read, src);
    }
    scan_end();
}

void scan_file(const char* list, const char* src, const scan_settings& s) {
    if (!list_open(list, src)) report_error(code_open, list);
    between_opens();
    bool from_in = is_std_name(src);
    os_file fd = from_in ? std_in() : src_open(src);
    if (fd == no_file) report_error(code_open, src);
    // A source that did not exist when the list was opened may be it now.
    if (list_holds(fd)) report_error(code_open, list);
    // Standard input that a script has read from already is read on from
    // there, which only the sequential pass does; its offsets are still the
    // file's.
    long long from = from_in ? src_position(fd) : 0;
    if (from < 0) from = 0;
    long long size = file_size(fd);
    int workers = from > 0 ? 0 : par_workers(size);
    // The workers fill the ring while the old list is emptied, which can
    // take as long as the whole scan.
    bool par = workers > 0 && par_start(fd, workers, s);
    // Only a pipe, a terminal or a device can keep a read waiting.
    if (!par && size < 0) src_ends_on_stop(fd);
    catch_stop_signals();
    // The first block before the list is emptied: a source that opens but
    // cannot be read (a folder, /proc/self/mem) leaves the list as it was.
    long first = par ? 0 : read_block(fd, 0);
    if (first < 0) report_error(code_read, src);
    if (!list_empty()) report_error(code_open, list);
    progress_begin(size - from, list_holds(console_file()));
    if (par)
        par_scan(src);
    else
        scan_blocks(fd, src, first, from, s);
    // Standard input that a script reads on from is left at its end.
    if (par && from_in) src_to_end(fd);
    list_close();
    src_close(fd);
}
