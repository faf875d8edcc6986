// The run sequence: argument count, switches, banner, source pass, done.
#include "messages.h"
#include "settings.h"
#include "source_pass.h"
#include "switches.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        put_usage();
        quit(9);
    }
    apply_switches(argc, argv);
    put_banner(esc_code, min_len, argv[2], argv[1]);
    scan_file(argv[1], argv[2]);
    report_error(0);
}
