// Running a child: each run is its own process, standard output to a file,
// pinned to the CPUs of a setting before exec as taskset -c does, timed
// from fork to wait4 with steady_clock, its peak memory wait4's ru_maxrss.
#pragma once

#include <string>
#include <vector>

#include "options.h"

struct run_result {
    double seconds = 0;
    long rss_kib = 0;
    int status = 0;  // exit code, or 128 + signal, or -1 when it could not start
};

// The CPUs a run may use: the last count of those allowed, or all of them
// with no affinity set.
struct setting {
    int count;
    bool all;
    std::vector<int> cpus;
};

// The settings of --cpus: all the CPUs first, then fewer and fewer.
std::vector<setting> settings_of(const options& o);

// "one CPU (CPU 14, as taskset -c 14)", "all 15 CPUs".
std::string describe(const setting& s);

// "4", "15 (all)".
std::string count_label(const setting& s);

run_result run_once(const std::vector<std::string>& args, const std::string& out,
                    const setting* s = nullptr);

// The child's peak address space (VmPeak, KiB), read when it stops at its
// exit under ptrace, before the system frees it; -1 where this process may
// not trace. Not timed: tracing slows what it traces.
long vm_peak_kib(const std::vector<std::string>& args, const std::string& out, const setting* s);

// Drops the file's pages from the page cache; it has no dirty ones.
void evict(const std::string& path);

// The share of the file's pages in the page cache, as mincore sees them.
double resident_share(const std::string& path);

bool on_path(const char* name);
