// One pass over the source file, front to back, through the one read_buf.
//
// Deviations from the classic behaviour, on purpose: a list file that is
// the source itself (by name or through a link) is refused before it can be
// emptied; a read error ends the run with error 4, and the scanner is told
// when the source ends so that a string running up to its last byte is kept.
#include "source_pass.h"

#include <sys/stat.h>

#include "list_file.h"
#include "messages.h"
#include "scanner.h"
#include "settings.h"
#include "source_file.h"

static unsigned char read_buf[read_size];

void scan_file(const char* list, const char* src) {
    struct stat s;
    if (!list_create(list, stat(src, &s) == 0 ? &s : nullptr)) report_error(2, list);
    int fd = src_open(src);
    if (fd < 0) report_error(2, src);

    scan_begin(min_len, esc_code, esc_code == '\n' ? list_line : list_plain_line);
    for (;;) {
        ssize_t n = src_read(fd, read_buf, read_size);
        if (n == 0) break;
        if (n < 0) report_error(4, src);
        scan_block(read_buf, static_cast<int>(n));
    }
    scan_end();

    list_close();
    src_close(fd);
}
