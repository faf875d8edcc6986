// The figures: each tool's runs on a corpus reduced to medians, and all
// that the reports print, in one object that the rows fill.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "child.h"

struct stats {
    double med_s = 0, min_s = 0, max_s = 0;
    double rss_kib = 0;
    uint64_t bytes = 0;  // the corpus's
    double mbps() const { return static_cast<double>(bytes) / 1e6 / med_s; }
};

double median(std::vector<double> v);

stats stats_of(const std::vector<run_result>& res, uint64_t bytes);

// By corpus, "warm" or "cold", tool and CPU count.
using figure_key = std::tuple<std::string, std::string, std::string, int>;

struct figures {
    std::map<figure_key, stats> by_key;
    // kavro's largest median peak RSS by CPU count, and the run that had it.
    std::map<int, std::pair<double, std::string>> kavro_peak;
    // VmPeak of the run on the 1 MiB source, by CPU count.
    std::map<int, long> small_vm_peak;
    int kavro_runs = 0;
    int kavro_bad = 0;
    // A run failed or a check did not hold.
    bool failures = false;
};

// The stats of one tool, or null where it did not run.
const stats* figure(const figures& f, const std::string& corpus, const std::string& cache,
                    const std::string& tool, int cpus);

// The tool's MB/s on that many CPUs over its MB/s on one; -1 where either
// did not run.
double speed_up(const figures& f, const std::string& corpus, const std::string& cache,
                const std::string& tool, int cpus);

void note_peak(figures& f, int cpus, double kib, const std::string& what);

// Every run goes through here: kavro's are counted, and one that failed is
// printed where it happened and fails the benchmark.
void tally(figures& f, bool kavro, const std::string& label, const std::string& what, int run,
           const run_result& r, const std::string& out);
