// The run sequence: the library's error report, the standard streams and
// which of them is the console, --help and --version, argument count,
// switches, banner, source pass, done.
#include <cstring>

#include "entry.h"
#include "messages.h"
#include "process.h"
#include "settings.h"
#include "source_pass.h"
#include "switches.h"

int main(int argc, char** argv) {
    on_internal_error = report_internal_error;
    // Before any file is opened, so that none can become a standard stream;
    // without that, no console text could be told from the list.
    if (!guard_std_fds()) quit(code_internal);
    ignore_size_limit();
    hold_broken_pipes();
    // Decided by the list's argument alone, so that "kavro -" shows its usage
    // where the run's texts would go.
    console_open(argc > 1 && is_std_name(argv[1]));
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        put_help();
        quit(code_done);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        put_version();
        quit(code_done);
    }
    if (argc < 3) {
        put_usage();
        quit(code_command);
    }
    apply_switches(argc, argv);
    const scan_settings set = run_settings();
    put_banner(set, argv[2], argv[1]);
    scan_file(argv[1], argv[2], set);
    report_done();
}
