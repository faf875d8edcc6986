// The message table, the usage text and the banner, and report_error.
#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "entry.h"

const char* const msg_table[msg_count] = {
    "\n\nDone find text.\n\n",
    "\n*** Insufficient memory ***\n",
    "\n*** Can't open file : %s ***\n",
    "\n*** Can't close file : %s ***\n",
    "\n*** Can't read file : %s ***\n",
    "\n*** Can't write file : %s ***\n",
    "\n*** Can't seek file : %s ***\n",
    "\n*** Can't delete file : %s ***\n",
    "\n*** Can't rename file : %s ***\n",
    "\n*** Invalid command : %s ***\n",
    "\n*** Invalid path : %s ***\n",
    "\n*** Invalid HEX digit : %c%c ***\n",
    "\n*** diff_file too many lines. Max %d pairs ***",
};

// Line 5 holds the default escape byte itself, 0x82, not re-encoded.
static const char usage_text[] =
    "\n"
    "\tKAVRO 1.1 - Find text string from executable files. By: Ostrel\n"
    "\tUsage    : KAVRO list_file src_file [switch]\n"
    "\tlist_file  - strings list contained in src_file.\n"
    "\tsrc_file   - binary source file.\n"
    "\t/E<xx>     - Setup escape ctrl code. Default: /E82 ('\x82"
    "')\n"
    "\t/M<xx>     - Min. string length.     Default: /M05\n"
    "\tCAUTION: Please refer the document for details.\n"
    "\n";

static const char banner_format[] =
    "\nKAVRO 1.1 - Find text string from executable files. By: Ostrel\n"
    "\nEscape ctrl code = '%c' (0x%c%c)\tMin. string length = %d "
    "characters.\n"
    "\nRead strings within %s, write to %s ...";

// A small formatter of our own rather than vprintf: a %c of NUL stands for
// a character that a too-short switch lacks, and shows nothing.
static void put_message(const char* f, va_list ap) {
    for (; *f; f++) {
        if (*f != '%') {
            std::putchar(*f);
            continue;
        }
        switch (*++f) {
            case 's': std::fputs(va_arg(ap, const char*), stdout); break;
            case 'd': std::printf("%d", va_arg(ap, int)); break;
            case 'c': {
                int c = va_arg(ap, int);
                if (c) std::putchar(c);
                break;
            }
            default: std::putchar(*f); break;
        }
    }
}

void report_error(int code, ...) {
    va_list ap;
    va_start(ap, code);
    put_message(msg_table[code], ap);
    va_end(ap);
    quit(code);
}

void put_usage() { std::fputs(usage_text, stdout); }

void put_banner(unsigned char esc, int min, const char* src, const char* list) {
    std::printf(banner_format, esc, hex2char(esc / 16), hex2char(esc % 16), min, src, list);
}

void quit(int status) { std::exit(status); }
