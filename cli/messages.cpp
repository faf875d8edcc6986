// The message table, the usage text, the banner and the share done, and
// report_error with every way of ending the program.
//
// Deviation from the classic behaviour, on purpose: on a terminal, the
// banner's open line shows the share done of a big source; it is erased
// before the next text, so that what stays is the same text as elsewhere,
// unless after a stop the terminal takes nothing within the grace. With the
// list on standard output (named "-"), every text goes to standard error.
#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "entry.h"
#include "process.h"
#include "settings.h"

// In the order of end_code.
const char* const msg_table[msg_count] = {
    "\n\nDone find text.\n\n",                           // code_done
    "\n*** Insufficient memory ***\n",                   // code_memory
    "\n*** Can't open file : %s ***\n",                  // code_open
    "\n*** Can't close file : %s ***\n",                 // code_close
    "\n*** Can't read file : %s ***\n",                  // code_read
    "\n*** Can't write file : %s ***\n",                 // code_write
    "\n*** Can't seek file : %s ***\n",                  // code_seek
    "\n*** Can't delete file : %s ***\n",                // code_delete
    "\n*** Can't rename file : %s ***\n",                // code_rename
    "\n*** Invalid command : %s ***\n",                  // code_command
    "\n*** Invalid path : %s ***\n",                     // code_path
    "\n*** Invalid HEX digit : %c%c ***\n",              // code_hex_digit
    "\n*** diff_file too many lines. Max %d pairs ***",  // code_diff_pairs
};

// KAVRO_VERSION is the build's project() version. Line 5 holds the default
// escape byte itself, 0x82, not re-encoded.
static const char usage_text[] =
    "\n"
    "\tKAVRO " KAVRO_VERSION
    " - Find text string from executable files. By: Ostrel\n"
    "\tUsage    : KAVRO list_file src_file [switch]\n"
    "\tlist_file  - strings list contained in src_file.\n"
    "\tsrc_file   - binary source file.\n"
    "\t/E<xx>     - Setup escape ctrl code. Default: /E82 ('\x82"
    "')\n"
    "\t/M<xx>     - Min. string length.     Default: /M05\n"
    "\tCAUTION: Please refer the document for details.\n"
    "\n";

static const char banner_head[] = "\nKAVRO " KAVRO_VERSION
                                  " - Find text string from executable files. By: Ostrel\n"
                                  "\nEscape ctrl code = '%c' (0x%c%c)\tMin. string length = %d "
                                  "characters.\n";
static const char banner_tail[] = "\nRead strings within %s, write to %s ...";

// Every switch with its values, after the usage text of kavro --help.
static const char switches_text[] =
    "\tSwitches  : a slash, a letter of either case, two hex digits.\n"
    "\t/E<xx>     - Escape byte, 00 to FF.                           Default: /E82\n"
    "\t/M<xx>     - Min. length: 00-7F 0 to 127, 80-FF -128 to -1.   Default: /M05\n"
    "\t/W<xx>     - Wide strings: 01 UTF-16LE, 02 UTF-16BE, 00 none. Default: /W00\n"
    "\t/O<xx>     - Offsets: 10 hex, 0A decimal, 08 octal, 00 none.  Default: /O00\n"
    "\t/L<xx>     - Letters and blanks over xx percent, 00 any.      Default: /L32\n"
    "\t/U<xx>     - Text beyond ASCII: 01 UTF-8 and UTF-16, 00 none. Default: /U00\n"
    "\t-          - As list_file: standard output; as src_file: standard input.\n"
    "\n";

// Where every console text goes: standard output, or standard error while
// the list has standard output. Either is fully buffered, a terminal too,
// so that the same texts leave in the same writes, and only con_flush
// writes them: nothing waits on a stopped terminal unbounded after a stop.
// console_open sets it before any text; only the main thread writes.
static FILE* con = stdout;
static char con_buf[BUFSIZ];

void console_open(bool on_stderr) {
    con = on_stderr ? stderr : stdout;
    std::setvbuf(con, con_buf, _IOFBF, sizeof con_buf);
    if (on_stderr) console_on_stderr();
}

// Writes what the console holds, unless after a stop the console takes
// nothing within the grace. A console pipe whose reader has gone ends the
// run there, as it would end any program writing to it.
static void con_flush() {
    if (console_wait()) std::fflush(con);
    let_stops_in();
    if (!stop_requested() && pipe_broke()) end_by_broken_pipe();
}

// A small formatter of our own rather than vprintf: a %c of NUL stands for
// a character that a too-short switch lacks, and shows nothing.
// clang-tidy 14's analyzer takes the argument list that report_error
// starts for one never started: a false alarm, silenced here alone.
// NOLINTBEGIN(clang-analyzer-valist.Uninitialized)
static void put_message(const char* f, va_list ap) {
    for (; *f; f++) {
        if (*f != '%') {
            std::fputc(*f, con);
            continue;
        }
        switch (*++f) {
            case 's': std::fputs(va_arg(ap, const char*), con); break;
            case 'd': std::fprintf(con, "%d", va_arg(ap, int)); break;
            case 'c': {
                int c = va_arg(ap, int);
                if (c) std::fputc(c, con);
                break;
            }
            default: std::fputc(*f, con); break;
        }
    }
}
// NOLINTEND(clang-analyzer-valist.Uninitialized)

// A source at least this big shows its share done; at most one update in
// each gap, so that a slow terminal never holds the pass up.
constexpr long long progress_min_size = 4LL << 20;
constexpr long long progress_gap_ms = 250;

// The share shown, the main thread's alone: progress_begin sets it up,
// progress_step moves it on, and progress_end takes it away.
static struct {
    long long size;  // the source's; 0 while no share is shown
    long long next_ms;
    int len;  // bytes of the share on the screen
} progress;

static void put_times(char c, int n) {
    for (int i = 0; i < n; i++) std::fputc(c, con);
}

// Back-spaces, blanks over the share, back-spaces again: the line is left
// as the banner wrote it, with the cursor at its end.
static void progress_erase() {
    put_times('\b', progress.len);
    put_times(' ', progress.len);
    put_times('\b', progress.len);
    progress.len = 0;
}

static void progress_show(long long done, long long now) {
    long long share = done >= progress.size ? 100 : done * 100 / progress.size;
    progress_erase();
    progress.len = std::fprintf(con, " %lld%%", share);
    con_flush();
    progress.next_ms = now + progress_gap_ms;
}

void progress_begin(long long size, bool list_on_console) {
    if (size < progress_min_size || !console_is_terminal()) return;
    // A list written to the terminal itself would run into the share and
    // be overwritten by its erasing.
    if (list_on_console) return;
    progress.size = size;
    progress_show(0, clock_ms());
}

void progress_step(long long done) {
    if (progress.size == 0) return;
    long long now = clock_ms();
    if (now >= progress.next_ms) progress_show(done, now);
}

// The share done, if shown, is erased before any text that follows it.
static void progress_end() {
    if (progress.size == 0) return;
    progress_erase();
    progress.size = 0;
}

void report_error(int code, ...) {
    progress_end();
    va_list ap;
    va_start(ap, code);
    put_message(msg_table[code], ap);
    va_end(ap);
    quit(code);
}

void report_done() { report_error(code_done); }

void report_internal_error() {
    std::fputs("Internal Error - hex2char()\n", con);
    quit(code_internal);
}

void put_usage() { std::fputs(usage_text, con); }

void put_help() {
    std::fputs(usage_text, con);
    std::fputs(switches_text, con);
}

void put_version() { std::fputs("KAVRO " KAVRO_VERSION "\n", con); }

// One line for each added setting that is not its default, so that what
// is in force shows; with none, the banner is the classic one.
static void put_modes(const scan_modes& m) {
    static const char* const orders[] = {"", "UTF-16LE", "UTF-16BE"};
    if (m.wide) std::fprintf(con, "Wide strings = %s.\n", orders[m.wide]);
    if (m.radix)
        std::fprintf(con, "Offsets = %s.\n",
                     m.radix == 16   ? "hex"
                     : m.radix == 10 ? "decimal"
                                     : "octal");
    if (m.share == 0)
        std::fputs("Letter share = any.\n", con);
    else if (m.share != default_share)
        std::fprintf(con, "Letter share = more than %d percent.\n", m.share);
}

void put_banner(const scan_settings& s, const char* src, const char* list) {
    unsigned char esc = s.esc;
    std::fprintf(con, banner_head, esc, hex2char(esc / 16), hex2char(esc % 16), s.min_len);
    put_modes(s.modes);
    std::fprintf(con, banner_tail, src, list);
    con_flush();
}

// The list's closing, which every end runs first: set by at_quit once the
// list is open.
static void (*on_quit)();

void at_quit(void (*close)()) { on_quit = close; }

void quit(int status) {
    if (on_quit) on_quit();
    con_flush();
    // A stop that came while the last text waited for the console ends the
    // run as a stop does anywhere else.
    if (stop_requested()) raise_stop_signal();
    std::exit(status);
}

void stop_now() {
    // The share's erasing is the only text after a stop.
    progress_end();
    if (on_quit) on_quit();
    con_flush();
    raise_stop_signal();
}
