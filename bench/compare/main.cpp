// The benchmark's one command: builds its corpora, runs the built tool and
// its public peers on each, sets kavro against floors that do only the
// pass's reads, reads and a trivial scan, or the list's writes, and prints
// throughput, speed-ups and peak memory per tool.
//
// The floors are a program of their own (bench/floor), timed as processes
// exactly as kavro is. The cold rows evict the corpus (posix_fadvise
// DONTNEED) before each run. Each corpus runs on all the CPUs this process
// may use and on the last 1, 2, 4 and 8 of them, for every tool alike; the
// peers, which use one thread, only on all and on one. Nothing here is a
// test: it only reports.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "child.h"
#include "corpora.h"
#include "figures.h"
#include "options.h"
#include "report.h"
#include "rows.h"
#include "scan_dispatch.h"

namespace {

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            size_t c = line.find(':');
            if (c != std::string::npos) return line.substr(line.find_first_not_of(" \t", c + 1));
        }
    return "unknown CPU";
}

std::string machine_of() {
    struct utsname u;
    uname(&u);
    char machine[512];
    std::snprintf(machine, sizeof machine, "%s, %ld cores online, %s %s %s; kavro kernel: %s",
                  cpu_model().c_str(), sysconf(_SC_NPROCESSORS_ONLN), u.sysname, u.release,
                  u.machine, kernel_name(best_kernel()));
    return machine;
}

// The commit the tool was built from, as git describes it.
std::string commit_of() {
    std::string cmd =
        "git -C '" KAVRO_SOURCE_DIR "' describe --always --dirty --abbrev=7 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "unknown";
    char buf[128] = "";
    if (!std::fgets(buf, sizeof buf, p)) buf[0] = '\0';
    pclose(p);
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s.empty() ? "unknown" : s;
}

}  // namespace

int main(int argc, char** argv) {
    options o = parse(argc, argv);
    std::error_code ec;
    std::filesystem::create_directories(o.dir, ec);
    if (ec) {
        std::fprintf(stderr, "kavro_compare: cannot create %s: %s\n", o.dir.c_str(),
                     ec.message().c_str());
        return 2;
    }
    std::string machine = machine_of();
    std::string commit = commit_of();
    print_preamble(o, machine, commit);
    std::vector<tool> peers = find_peers();
    print_commands(peers);

    std::vector<setting> ss = settings_of(o);
    for (const corpus& c : corpora)
        if (wants_corpus(o, c)) ensure_corpus(o, c);
    figures f;
    warm_rows(o, ss, peers, f);
    if (wants_row(o, "cold")) cold_rows(o, ss, f);
    if (wants_row(o, "memory")) memory_rows(o, ss, f);
    if (wants_row(o, "peers") && !peers.empty() && peers[0].label == gnu_strings)
        print_gnu_ratios(ss, f);
    print_targets(ss, f);
    if (!o.csv.empty()) {
        write_csv(o.csv, machine, commit, f);
        std::printf("\nfigures as CSV in %s\n", shown(o.csv).c_str());
    }
    return print_status(f);
}
