// Medians, the figures looked up, and the runs counted.
#include "figures.h"

#include <algorithm>
#include <cstdio>

// Reduces repeated runs to medians and extremes, finds them again by an exact key, and keeps the
// running record of peaks and failures. tally takes each run as it ends, stats_of takes a finished
// set, and both it and median need at least one value. A lookup that finds nothing gives null,
// which speed_up turns into -1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

stats stats_of(const std::vector<run_result>& res, uint64_t bytes) {
    std::vector<double> s, rss;
    for (const run_result& r : res) {
        s.push_back(r.seconds);
        rss.push_back(static_cast<double>(r.rss_kib));
    }
    stats x;
    x.med_s = median(s);
    x.min_s = *std::min_element(s.begin(), s.end());
    x.max_s = *std::max_element(s.begin(), s.end());
    x.rss_kib = median(rss);
    x.bytes = bytes;
    return x;
}

const stats* figure(const figures& f, const std::string& corpus, const std::string& cache,
                    const std::string& tool, int cpus) {
    auto it = f.by_key.find({corpus, cache, tool, cpus});
    return it == f.by_key.end() ? nullptr : &it->second;
}

double speed_up(const figures& f, const std::string& corpus, const std::string& cache,
                const std::string& tool, int cpus) {
    const stats* n = figure(f, corpus, cache, tool, cpus);
    const stats* one = figure(f, corpus, cache, tool, 1);
    // 900 MB/s against 300 on one CPU gives 3.
    return n && one ? n->mbps() / one->mbps() : -1;
}

void note_peak(figures& f, int cpus, double kib, const std::string& what) {
    auto& p = f.kavro_peak[cpus];
    // A new entry starts at 0, and on a tie the earlier run keeps its name.
    if (kib > p.first) p = {kib, what};
}

void tally(figures& f, bool kavro, const std::string& label, const std::string& what, int run,
           const run_result& r, const std::string& out) {
    if (kavro) {
        // Counted before the early return, so good runs are in the total too.
        f.kavro_runs++;
        f.kavro_bad += r.status != 0;
    }
    if (r.status == 0) return;
    f.failures = true;
    std::printf("!!! %s EXITED WITH STATUS %d on %s, run %d (console output in %s)\n",
                label.c_str(), r.status, what.c_str(), run, out.c_str());
}
