// Everything the benchmark prints of its figures, and the CSV for
// bench/performance.gp.
#include "report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "floor.h"

namespace {

// Turns the collected figures into the printed tables, the closing targets, the CSV and the exit
// status. The printers look figures up by corpus, cache state, tool label and CPU count; one that
// was not run comes back as null or -1, passes through ratio unchanged in meaning, and ends as "-"
// in print_cell. They time nothing themselves and only ask for the sizes of output files. The
// settings are taken to be in order, the widest first and one CPU, if run, last. main prints the
// targets after the rows have filled the figures, and print_status last.
void print_cell(double v, const char* fmt, int width) {
    // width is the whole field after the leading space, with any suffix in fmt counted: " %7.2fx"
    // goes with 8. If the two differ, the columns shift wherever a "-" is printed.
    if (v < 0)
        std::printf(" %*s", width, "-");
    else
        std::printf(fmt, v);
}

// A missing operand is -1, so a missing a or b gives -1 again, as does a zero b. Calls can
// therefore be nested without a check between them.
double ratio(double a, double b) { return a < 0 || b <= 0 ? -1 : a / b; }

// Looks at warm runs only; the cold figures are compared by time in print_cold_targets and
// print_cold_row.
double rate(const figures& f, const corpus& c, const std::string& tool, int cpus) {
    const stats* x = figure(f, c.name, "warm", tool, cpus);
    return x ? x->mbps() : -1;
}

// MB/s, each with its speed-up over its own run on one CPU.
void print_rates(const corpus& c, const std::vector<setting>& ss, const figures& f) {
    // Only tools with a figure on at least one setting get a column, so a run without the floors
    // prints no empty ones.
    std::vector<const char*> cols;
    for (const char* t : {kavro_file, kavro_null, read_floor, scan_floor, write_floor, ring_floor})
        for (const setting& s : ss)
            if (figure(f, c.name, "warm", t, s.count)) {
                cols.push_back(t);
                break;
            }
    std::printf("\n%s (%" PRIu64
                " bytes) by CPU count: median MB/s of the corpus, and the "
                "speed-up over one CPU\n  %-9s",
                c.name, c.size, "CPUs");
    for (size_t i = 0; i < cols.size(); i++)
        std::printf(i + 1 < cols.size() ? " %-19s" : " %s", cols[i]);
    std::printf("\n");
    // Walks the settings backwards, so the table starts at the fewest CPUs and ends at the widest
    // setting.
    for (auto s = ss.rbegin(); s != ss.rend(); ++s) {
        std::printf("  %-9s", count_label(*s).c_str());
        for (const char* t : cols) {
            print_cell(rate(f, c, t, s->count), " %10.1f", 10);
            print_cell(speed_up(f, c.name, "warm", t, s->count), " %7.2fx", 8);
        }
        std::printf("\n");
    }
}

// kavro's ratios to the floors, and its speed-up over the scan floor's.
void print_floor_ratios(const corpus& c, const std::vector<setting>& ss, const figures& f) {
    std::printf(
        "  kavro / floor, ratio of median MB/s; kavro's speed-up / the scan floor's\n"
        "  %-9s %10s %10s %10s %10s %10s %14s %14s\n",
        "CPUs", "null/read", "null/scan", "file/scan", "file/write", "file/ring", "speed-up null",
        "speed-up file");
    for (auto s = ss.rbegin(); s != ss.rend(); ++s) {
        int n = s->count;
        // The divisor of the last two columns. It is -1 when the scan floor has no run on one CPU,
        // and then both print "-".
        double scan_up = speed_up(f, c.name, "warm", scan_floor, n);
        std::printf("  %-9s", count_label(*s).c_str());
        print_cell(ratio(rate(f, c, kavro_null, n), rate(f, c, read_floor, n)), " %10.2f", 10);
        print_cell(ratio(rate(f, c, kavro_null, n), rate(f, c, scan_floor, n)), " %10.2f", 10);
        print_cell(ratio(rate(f, c, kavro_file, n), rate(f, c, scan_floor, n)), " %10.2f", 10);
        print_cell(ratio(rate(f, c, kavro_file, n), rate(f, c, write_floor, n)), " %10.2f", 10);
        print_cell(ratio(rate(f, c, kavro_file, n), rate(f, c, ring_floor, n)), " %10.2f", 10);
        // Compares how the two scale, not how fast they are: a speed-up of 6.00 against the
        // floor's 7.50 gives 0.80.
        print_cell(ratio(speed_up(f, c.name, "warm", kavro_null, n), scan_up), " %14.2f", 14);
        print_cell(ratio(speed_up(f, c.name, "warm", kavro_file, n), scan_up), " %14.2f", 14);
        std::printf("\n");
    }
}

// The widest setting run: all the CPUs, unless --cpus left them out.
std::string widest_label(const setting& all) {
    // Gives "all 16 CPUs" for the setting of all CPUs, and "8 CPUs" where --cpus stopped at 8.
    return (all.all ? "all " : "") + std::to_string(all.count) + " CPUs";
}

// The targets' ends are one CPU and the widest setting run.
std::string end_label(const setting& s, const std::string& all_label) {
    // On a machine with a single CPU the setting of all CPUs has a count of 1 too, so the flag is
    // tested as well and that setting keeps its "all" label.
    return s.count == 1 && !s.all ? "one CPU" : all_label;
}

// kavro's speed-up over one CPU against the scan floor's, on 8 CPUs and on
// the widest setting.
void print_speed_up_targets(const std::vector<setting>& ss, const figures& f) {
    // Holds pointers into ss, which must outlive it. The header and the rows below both walk this
    // list, so their columns agree.
    std::vector<const setting*> wide;
    for (const setting& s : ss)
        if (s.count == 8 && !s.all) wide.push_back(&s);
    wide.push_back(&ss.front());
    bool any = false;
    // A speed-up needs a run on one CPU as its base, so with no such run of the scan floor there
    // is nothing to head.
    for (const corpus& c : corpora) any = any || figure(f, c.name, "warm", scan_floor, 1);
    if (any) {
        std::printf("  kavro's speed-up over one CPU / the scan floor's\n  %-8s", "corpus");
        for (const setting* s : wide)
            std::printf(" %17s %17s", (count_label(*s) + " null").c_str(),
                        (count_label(*s) + " file").c_str());
        std::printf("\n");
    }
    for (const corpus& c : corpora) {
        if (!figure(f, c.name, "warm", scan_floor, 1)) continue;
        std::printf("  %-8s", c.name);
        for (const setting* s : wide) {
            double scan = speed_up(f, c.name, "warm", scan_floor, s->count);
            // The header names null before file for each setting; keep this order the same.
            for (const char* t : {kavro_null, kavro_file}) {
                double k = speed_up(f, c.name, "warm", t, s->count);
                print_cell(k < 0 || scan <= 0 ? -1 : k / scan, " %17.2f", 17);
            }
        }
        std::printf("\n");
    }
}

// The list's writes against the scan, and the worst case against one CPU.
void print_write_targets(const setting& all, const figures& f) {
    std::string all_label = widest_label(all);
    const stats* tf = figure(f, "text", "warm", kavro_file, all.count);
    const stats* tn = figure(f, "text", "warm", kavro_null, all.count);
    const stats* tw = figure(f, "text", "warm", write_floor, all.count);
    // The best to expect when scanning and writing overlap is the longer of the two alone, hence
    // the max. With 120 ms to a file, 100 ms to /dev/null and 60 ms for the write floor it prints
    // 1.20. These are ratios of time, so lower is better, unlike those of MB/s.
    if (tf && tn && tw)
        std::printf(
            "  text to a file on %s / the longer of text to /dev/null and the write "
            "floor: %.2f (%.1f ms; %.1f ms, %.1f ms)\n",
            all_label.c_str(), tf->med_s / std::max(tn->med_s, tw->med_s), tf->med_s * 1e3,
            tn->med_s * 1e3, tw->med_s * 1e3);
    for (const corpus& c : corpora) {
        const stats* kf = figure(f, c.name, "warm", kavro_file, all.count);
        const stats* kn = figure(f, c.name, "warm", kavro_null, all.count);
        const stats* rw = figure(f, c.name, "warm", ring_floor, all.count);
        // The same ratio against the ring floor, for each corpus that has all three figures; the
        // others are passed over.
        if (kf && kn && rw)
            std::printf(
                "  %s to a file on %s / the longer of %s to /dev/null and the ring write "
                "floor: %.2f (%.1f ms; %.1f ms, %.1f ms)\n",
                c.name, all_label.c_str(), c.name, kf->med_s / std::max(kn->med_s, rw->med_s),
                kf->med_s * 1e3, kn->med_s * 1e3, rw->med_s * 1e3);
    }
    const stats* la = figure(f, "letters", "warm", kavro_null, all.count);
    const stats* l1 = figure(f, "letters", "warm", kavro_null, 1);
    // Time on all CPUs over time on one: below 1 the extra CPUs help, above 1 they cost more than
    // they bring.
    if (la && l1)
        std::printf("  letters on %s / on one CPU, list to /dev/null: %.2f (%.3f s / %.3f s)\n",
                    all_label.c_str(), la->med_s / l1->med_s, la->med_s, l1->med_s);
}

void print_cold_targets(const setting& all, const figures& f) {
    // The first pass divides by a cold sequential read, the second by kavro's own cold run on one
    // CPU.
    for (int by_one = 0; by_one < 2; by_one++) {
        std::string line;
        for (const corpus& c : corpora) {
            const stats* a = figure(f, c.name, "cold", kavro_null, all.count);
            // The sequential read is looked up under the widest setting's count although the label
            // says nothing of CPUs, so it must be recorded under that count.
            const stats* b = by_one ? figure(f, c.name, "cold", kavro_null, 1)
                                    : figure(f, c.name, "cold", seq_read, all.count);
            if (!a || !b) continue;
            char cell[64];
            std::snprintf(cell, sizeof cell, "%s%s %.2f", line.empty() ? "" : ", ", c.name,
                          a->med_s / b->med_s);
            line += cell;
        }
        // The line is gathered first so that its heading appears only when some corpus had both
        // figures.
        if (!line.empty())
            std::printf("  cold on %s / %s: %s\n", widest_label(all).c_str(),
                        by_one ? "the pass cold on one CPU" : "a cold sequential read",
                        line.c_str());
    }
}

// kavro's peak memory on one CPU, when it was run, then on the widest
// setting.
void print_peak_targets(const std::vector<setting>& ss, const figures& f) {
    const setting& all = ss.front();
    std::string all_label = widest_label(all);
    std::vector<const setting*> ends;
    // The address test keeps a lone setting from being listed twice, once as one CPU and once as
    // the widest.
    if (ss.back().count == 1 && &ss.back() != &all) ends.push_back(&ss.back());
    ends.push_back(&all);
    for (const setting* s : ends) {
        auto p = f.kavro_peak.find(s->count);
        if (p != f.kavro_peak.end())
            std::printf("  kavro's peak RSS on %s, largest median of any row: %.0f KiB (%s)\n",
                        end_label(*s, all_label).c_str(), p->second.first,
                        p->second.second.c_str());
    }
    // A second loop, so that the VmPeak lines follow both peak RSS lines and are not mixed with
    // them.
    for (const setting* s : ends) {
        auto v = f.small_vm_peak.find(s->count);
        if (v != f.small_vm_peak.end())
            std::printf("  VmPeak of a run on a 1 MiB source on %s: %ld KiB\n",
                        end_label(*s, all_label).c_str(), v->second);
    }
}

// One CPU, when it was run, then the widest setting.
std::vector<const setting*> ends_of(const std::vector<setting>& ss) {
    // The result has one or two entries, and the widest setting is its last, which callers rely on
    // when they take back(). It points into ss, so ss must outlive it.
    std::vector<const setting*> ends;
    if (ss.back().count == 1 && &ss.back() != &ss.front()) ends.push_back(&ss.back());
    ends.push_back(&ss.front());
    return ends;
}

// "default", "/W01 /O10".
std::string mode_name(const std::vector<std::string>& sw) {
    // An empty set of switches is the plain run, which would otherwise print as a blank name.
    return sw.empty() ? "default" : switches_text(sw);
}

// The default and each set of switches as "default", "/O10", ...
std::vector<std::vector<std::string>> all_modes() {
    // The inner braces make one empty set of switches, the default, so the list starts with it and
    // is one longer than modes.
    std::vector<std::vector<std::string>> m = {{}};
    m.insert(m.end(), modes.begin(), modes.end());
    return m;
}

// Each set of switches' MB/s over the default's, to a file and to
// /dev/null.
void print_mode_ratios(const std::vector<setting>& ss, const figures& f) {
    std::vector<const setting*> ends = ends_of(ss);
    std::printf("  the switches' MB/s / the default's, list to a file / to /dev/null\n  %-8s",
                "corpus");
    for (const setting* s : ends)
        for (const std::vector<std::string>& sw : modes)
            std::printf(" %15s", (count_label(*s) + " " + switches_text(sw)).c_str());
    std::printf("\n");
    for (const corpus& c : corpora) {
        // The last set of switches, to /dev/null on the widest setting, stands for the whole row
        // of modes: a corpus without that figure is left out.
        if (!figure(f, c.name, "warm", mode_label(modes.back(), true), ends.back()->count))
            continue;
        std::printf("  %-8s", c.name);
        for (const setting* s : ends)
            for (const std::vector<std::string>& sw : modes) {
                char cell[32] = "-";
                double r[2];
                // n is 0 for the list to a file and 1 for /dev/null, and passes as mode_label's
                // flag for null, so the set and the default are compared with the same output.
                for (int n = 0; n < 2; n++)
                    r[n] = ratio(rate(f, c, mode_label(sw, n), s->count),
                                 rate(f, c, n ? kavro_null : kavro_file, s->count));
                if (r[1] >= 0) std::snprintf(cell, sizeof cell, "%.2f / %.2f", r[0], r[1]);
                // Overwrites the cell just printed, whose first half would read -1.00 for a corpus
                // that was not listed to a file. The result is then "- / 0.85", say, and with
                // neither figure the cell stays "-".
                if (r[0] < 0 && r[1] >= 0) std::snprintf(cell, sizeof cell, "- / %.2f", r[1]);
                std::printf(" %15s", cell);
            }
        std::printf("\n");
    }
}

// kavro with its widest switches to a file over GNU strings' two runs.
void print_mode_peers(const std::vector<setting>& ss, const figures& f) {
    std::string k = mode_label(modes.back(), false);
    for (const corpus& c : corpora) {
        std::string line;
        for (const setting* s : ends_of(ss)) {
            // Both figures must exist for the same CPU count; otherwise the ratio is -1 and that
            // end is left out of the line.
            double r = ratio(rate(f, c, k, s->count), rate(f, c, gnu_both, s->count));
            if (r < 0) continue;
            char cell[64];
            std::snprintf(cell, sizeof cell, "%s%.2fx on %s", line.empty() ? "" : ", ", r,
                          end_label(*s, widest_label(ss.front())).c_str());
            line += cell;
        }
        if (!line.empty())
            std::printf("  %s %s / %s (two runs summed): %s\n", c.name, k.c_str(), gnu_both,
                        line.c_str());
    }
}

// kavro's largest median peak RSS of any corpus, by switches.
void print_mode_peaks(const std::vector<setting>& ss, const figures& f) {
    for (const setting* s : ends_of(ss)) {
        std::string line;
        for (const std::vector<std::string>& sw : all_modes()) {
            // Starts below any real size, so a set of switches that ran nowhere can be told from
            // one that did and is skipped.
            double most = -1;
            for (const corpus& c : corpora)
                for (int n = 0; n < 2; n++) {
                    const stats* x = figure(f, c.name, "warm", mode_label(sw, n), s->count);
                    if (x) most = std::max(most, x->rss_kib);
                }
            if (most < 0) continue;
            char cell[64];
            std::snprintf(cell, sizeof cell, "%s%s %.0f", line.empty() ? "" : ", ",
                          mode_name(sw).c_str(), most);
            line += cell;
        }
        if (!line.empty())
            std::printf(
                "  kavro's peak RSS on %s by switches, largest median of any corpus, KiB: "
                "%s\n",
                end_label(*s, widest_label(ss.front())).c_str(), line.c_str());
    }
}

// Each split corpus's least speed-up over one CPU of any mode: below 1, a
// mode that runs slower on all CPUs than on one.
void print_split_targets(const setting& all, const figures& f) {
    std::string line;
    for (const corpus& c : corpora) {
        if (!c.split) continue;
        double least = -1;
        std::string at;
        for (const std::vector<std::string>& sw : split_modes) {
            double r = speed_up(f, c.name, "warm", mode_label(sw, true), all.count);
            // The first speed-up found is taken whatever its size, since least starts at -1; after
            // that only a smaller one replaces it. From 7.10, 0.90 and 5.00 it keeps 0.90 and the
            // name of that mode. Modes without a run are ignored.
            if (r >= 0 && (least < 0 || r < least)) {
                least = r;
                at = mode_name(sw);
            }
        }
        if (least < 0) continue;
        char cell[64];
        std::snprintf(cell, sizeof cell, "%s%s %.2f (%s)", line.empty() ? "" : ", ", c.name, least,
                      at.c_str());
        line += cell;
    }
    if (!line.empty())
        std::printf("  split on %s / on one CPU, the least of any mode, list to /dev/null: %s\n",
                    widest_label(all).c_str(), line.c_str());
}

// One row of the switches' table; a ratio or an output below 0 is "-".
void print_mode_line(const std::string& label, const stats& x, double out_mb, double r) {
    // The slowest run gives the least rate and the fastest the greatest: 1000 MB in 0.5 to 0.8 s
    // prints a minimum of 1250 and a maximum of 2000.
    double mb = static_cast<double>(x.bytes) / 1e6;
    char out[32] = "-";
    if (out_mb >= 0) std::snprintf(out, sizeof out, "%.1f", out_mb);
    std::printf("  %-28s %11.1f %9.1f %9.1f %13.0f %10s", label.c_str(), x.mbps(), mb / x.max_s,
                mb / x.min_s, x.rss_kib, out);
    print_cell(r, " %8.2fx", 9);
    std::printf("\n");
}

double size_mb(const std::string& path) {
    uint64_t n = file_size(path);
    // Turns the size that stands for failure into the -1 that print_mode_line shows as "-";
    // converted to MB it would look like a huge file.
    return n == UINT64_MAX ? -1 : static_cast<double>(n) / 1e6;
}

}  // namespace

void print_preamble(const options& o, const std::string& machine, const std::string& commit) {
    std::printf("machine: %s\ncommit: %s\n", machine.c_str(), commit.c_str());
    std::printf(
        "MB/s = corpus bytes / wall seconds, MB = 10^6 bytes; wall = fork to wait4 "
        "(steady_clock), warm page cache, sync before each run;\n%d timed runs per tool after one "
        "warm-up, interleaved; peak RSS = wait4 ru_maxrss; kavro/tool = ratio of median MB/s\n",
        o.runs);
}

std::string shown(const std::string& path) {
    std::error_code ec;
    // A path is shown relative to the working directory where that can be worked out, else as it
    // was given.
    std::filesystem::path p = std::filesystem::proximate(path, ec);
    return ec ? path : p.string();
}

void print_commands(const std::vector<tool>& peers) {
    std::printf("commands: %s LIST SRC [SWITCHES] > NAME.kavro.log, LIST a file or /dev/null",
                shown(KAVRO_BIN).c_str());
    for (const tool& t : peers) {
        std::printf(" | ");
        for (const std::string& a : t.argv) std::printf("%s ", a.c_str());
        std::printf("SRC > FILE");
    }
    std::printf(
        "\nfloors: %s read|scan SRC (a thread per CPU, pread of %zu KiB pieces "
        "in no order; scan also counts the bytes 0x20-0x7e%s) | write BYTES LIST "
        "(one thread, %zu KiB writes, fallocate KEEP_SIZE %" PRIu64
        " MiB ahead, the rest "
        "given back; BYTES = kavro's list) | ring BYTES LIST (the same writes from a %zu KiB "
        "ring filled beforehand, its filling not timed, the old list unlinked) | seq SRC (read "
        "in %zu KiB blocks)\n\n",
        shown(KAVRO_FLOOR).c_str(), floor_piece / 1024, scan_unit, floor_write / 1024,
        floor_reserve / mib, ring_bytes / 1024, seq_block / 1024);
}

// On all CPUs and on one, as before the floors.
void print_peers(const options& o, const corpus& c, const setting& s,
                 const std::vector<tool>& tools, const figures& f) {
    std::printf("\n%s (%" PRIu64 " bytes), %s\n", c.name, c.size, describe(s).c_str());
    std::printf("  %-18s %11s %9s %9s %13s %10s %s\n", "tool", "median MB/s", "min MB/s",
                "max MB/s", "peak RSS KiB", "output MB", "kavro/tool");
    // The base of the ratios has to be a list to a file where the corpus has one, since the peers
    // write their output to files too.
    const stats* k = figure(f, c.name, "warm", c.to_file ? kavro_file : kavro_null, s.count);
    double mb = static_cast<double>(c.size) / 1e6;
    for (const tool& t : tools) {
        // Floors have their own table in print_scaling, and the tools of the switches and split
        // rows have theirs.
        if (t.what == kind::floor || t.modes || t.split) continue;
        // The figure is used without a test for null, so call this only after each of the tools
        // kept here has run on this corpus and setting.
        const stats* x = figure(f, c.name, "warm", t.label, s.count);
        std::string out =
            t.what == kind::kavro ? (t.to_null ? "/dev/null" : list_path(o, c)) : out_path(o, c, t);
        char out_mb[32] = "-";
        if (!t.to_null)
            std::snprintf(out_mb, sizeof out_mb, "%.1f", static_cast<double>(file_size(out)) / 1e6);
        std::printf("  %-18s %11.1f %9.1f %9.1f %13.0f %10s", t.label.c_str(), x->mbps(),
                    mb / x->max_s, mb / x->min_s, x->rss_kib, out_mb);
        // kavro is the numerator of the ratio, so its own rows have none. For a peer, 2000 MB/s
        // against 500 prints 4.00x.
        if (t.what == kind::kavro)
            std::printf(" %10s\n", "-");
        else
            std::printf(" %9.2fx\n", k->mbps() / x->mbps());
    }
    // Standard output is fully buffered when it is not a terminal; the flush lets a finished table
    // be seen while later rows still run.
    std::fflush(stdout);
}

void print_modes(const options& o, const corpus& c, const setting& s,
                 const std::vector<tool>& tools, const figures& f) {
    std::printf("\n%s (%" PRIu64 " bytes), the switches, %s\n", c.name, c.size,
                describe(s).c_str());
    std::printf("  %-28s %11s %9s %9s %13s %10s %9s\n", "tool", "median MB/s", "min MB/s",
                "max MB/s", "peak RSS KiB", "output MB", "ratio");
    // The peers are held against kavro with the last set of switches, to a file if the corpus is
    // listed to one and to /dev/null if not.
    std::string wide = mode_label(modes.back(), !c.to_file);
    double both_mb = 0;
    for (const tool& t : tools) {
        // Keeps kavro's default runs, its runs with switches and the peers meant for this table.
        // Each needs its figure in place already, as it is used unchecked.
        if (t.what == kind::floor || t.split || (t.what == kind::peer && !t.modes)) continue;
        const stats* x = figure(f, c.name, "warm", t.label, s.count);
        bool peer = t.what == kind::peer;
        double out = t.to_null ? -1 : size_mb(peer ? out_path(o, c, t) : list_of(o, c, t));
        const char* def = t.to_null ? kavro_null : kavro_file;
        // The ratio turns round between the two kinds. A peer's row shows kavro over the peer; a
        // kavro row shows that run over the default to the same place, so the default's own row
        // reads 1.00x.
        double r = peer ? ratio(rate(f, c, wide, s.count), x->mbps())
                        : ratio(x->mbps(), rate(f, c, def, s.count));
        // GNU strings needs two runs to cover what one run of kavro does here, so their output is
        // added up for the combined row below.
        if (peer) both_mb += out;
        print_mode_line(t.label, *x, out, r);
    }
    // This figure is stored under a label of its own and not added up here. Without it, the note
    // on PATH is printed only for a corpus that the peers would have run on.
    const stats* both = figure(f, c.name, "warm", gnu_both, s.count);
    if (both)
        print_mode_line(gnu_both, *both, both_mb, ratio(rate(f, c, wide, s.count), both->mbps()));
    else if (c.peers)
        std::printf("  GNU strings is not on PATH: its two runs against %s skipped\n",
                    wide.c_str());
    std::printf(
        "  ratio: kavro's MB/s over the default's to the same place; GNU strings', "
        "%s over it\n",
        wide.c_str());
    std::fflush(stdout);
}

void print_scaling(const corpus& c, const std::vector<setting>& ss, const figures& f) {
    print_rates(c, ss, f);
    // The ratios are printed only if the scan floor ran on the widest setting; without it most of
    // their columns would be "-".
    if (figure(f, c.name, "warm", scan_floor, ss.front().count)) print_floor_ratios(c, ss, f);
    std::fflush(stdout);
}

void print_split(const corpus& c, const std::vector<setting>& ss, const figures& f) {
    std::vector<const setting*> ends = ends_of(ss);
    const setting& all = *ends.back();
    // Two ends mean that one CPU was run besides the widest setting, and it comes first. Otherwise
    // this is null and its column shows "-".
    const setting* one = ends.size() == 2 ? ends.front() : nullptr;
    std::printf("\n%s (%" PRIu64 " bytes), each mode on %s and on %s, list to /dev/null\n", c.name,
                c.size, one ? describe(*one).c_str() : "one CPU (not run)", describe(all).c_str());
    std::printf("  %-8s %13s %13s %9s\n", "mode", "one CPU MB/s", "all MB/s", "all/one");
    for (const std::vector<std::string>& sw : split_modes) {
        std::string label = mode_label(sw, true);
        std::printf("  %-8s", mode_name(sw).c_str());
        print_cell(one ? rate(f, c, label, one->count) : -1, " %13.1f", 13);
        print_cell(rate(f, c, label, all.count), " %13.1f", 13);
        print_cell(speed_up(f, c.name, "warm", label, all.count), " %8.2fx", 9);
        std::printf("\n");
    }
    std::fflush(stdout);
}

void print_cold_head() {
    std::printf(
        "\ncold: each run after the corpus is evicted from the page cache "
        "(posix_fadvise DONTNEED), the list to /dev/null; median MB/s, ratios of "
        "median time\n  %-8s %10s %14s %14s %12s %12s %12s\n",
        "corpus", "seq read", "kavro one CPU", "kavro all", "all/seq read", "all/one CPU",
        "resident");
}

// left is a fraction from 0 to 1 and is printed as a percentage under "resident": 0.004 shows as
// 0.4%.
void print_cold_row(const corpus& c, const std::vector<setting>& ss, const figures& f,
                    double left) {
    // The sequential read and the widest kavro run must both be there, as they are used unchecked;
    // only the run on one CPU may be missing.
    const stats* seq = figure(f, c.name, "cold", seq_read, ss.front().count);
    const stats* all = figure(f, c.name, "cold", kavro_null, ss.front().count);
    const stats* one = figure(f, c.name, "cold", kavro_null, 1);
    std::printf("  %-8s %10.1f", c.name, seq->mbps());
    print_cell(one ? one->mbps() : -1, " %14.1f", 14);
    std::printf(" %14.1f %12.2f", all->mbps(), all->med_s / seq->med_s);
    // Ratios of time, not of rate: 0.25 means that all CPUs took a quarter of the time of one.
    print_cell(one ? all->med_s / one->med_s : -1, " %12.2f", 12);
    std::printf(" %11.1f%%\n", 100 * left);
    std::fflush(stdout);
}

void print_memory_head(const options& o) {
    std::printf(
        "\nkavro peak RSS against source size (median of %d run%s after one warm-up; "
        "VmPeak from one more run, traced)\n",
        o.runs, o.runs == 1 ? "" : "s");
}

void print_memory_mode(const std::vector<std::string>& sw) {
    std::printf("  with %s:\n", switches_text(sw).c_str());
}

void print_memory_line(const char* label, const setting& s, const memory_figure& m) {
    std::printf("  %-20s %-9s %8.0f KiB peak RSS, %8ld KiB VmPeak, %8.1f MB/s", label,
                s.all ? "all CPUs" : "one CPU", m.rss_kib, m.vm_kib, m.mbps);
    // tail is null for a source that has no tail string to look for, and the line then ends at the
    // rate.
    if (m.tail) std::printf(", tail string %s", m.tail);
    std::printf("\n");
}

void print_least_rss(long kib) {
    std::printf("  %-20s %8ld KiB peak RSS (for scale: the least a process shows here)\n",
                "/bin/true", kib);
}

void print_gnu_ratios(const std::vector<setting>& ss, const figures& f) {
    std::printf("\nkavro / GNU strings, ratio of median MB/s, output to a file for both\n");
    std::printf("  %-8s %9s %9s\n", "corpus", "one CPU", "all CPUs");
    // The two columns are looked up by count, and the second is the widest setting that ran.
    int counts[] = {1, ss.front().count};
    for (const corpus& c : corpora) {
        if (!c.peers) continue;
        bool any = false;
        for (int n : counts) any = any || figure(f, c.name, "warm", gnu_strings, n);
        // A corpus that GNU strings did not run on gets no line, while one with a figure on a
        // single count keeps its line with a "-" in the other column.
        if (!any) continue;
        std::printf("  %-8s", c.name);
        for (int n : counts) {
            const stats* k = figure(f, c.name, "warm", kavro_file, n);
            const stats* g = figure(f, c.name, "warm", gnu_strings, n);
            print_cell(k && g ? k->mbps() / g->mbps() : -1, " %8.2fx", 9);
        }
        std::printf("\n");
    }
}

// Each a ratio of medians from the rows above.
void print_targets(const std::vector<setting>& ss, const figures& f) {
    // ss must not be empty: the parts below take its front as the widest setting.
    std::printf("\ntargets, as measured above (ratios of medians)\n");
    print_speed_up_targets(ss, f);
    print_write_targets(ss.front(), f);
    print_cold_targets(ss.front(), f);
    print_peak_targets(ss, f);
    print_mode_ratios(ss, f);
    print_mode_peers(ss, f);
    print_mode_peaks(ss, f);
    print_split_targets(ss.front(), f);
}

void write_csv(const std::string& path, const std::string& machine, const std::string& commit,
               const figures& f) {
    std::ofstream out(path);
    out << "# kavro_compare figures; MB/s = corpus bytes / median wall seconds\n"
        << "# machine: " << machine << "\n# commit: " << commit << "\n"
        << "corpus,bytes,cache,cpus,tool,median_mb_s,min_mb_s,max_mb_s,median_s,peak_rss_kib\n";
    // Corpus by corpus as they are listed, each tool's rows by CPU count.
    for (const corpus& c : corpora)
        for (const auto& [key, x] : f.by_key) {
            const auto& [name, cache, label, cpus] = key;
            if (name != c.name) continue;
            char line[256];
            double mb = static_cast<double>(x.bytes) / 1e6;
            // Fields are not quoted, so a comma in a tool's label would shift the columns. The
            // rates run from the slowest and fastest times as in the tables: max_s gives the
            // minimum.
            std::snprintf(line, sizeof line, "%s,%" PRIu64 ",%s,%d,%s,%.1f,%.1f,%.1f,%.6f,%.0f\n",
                          name.c_str(), x.bytes, cache.c_str(), cpus, label.c_str(), x.mbps(),
                          mb / x.max_s, mb / x.min_s, x.med_s, x.rss_kib);
            out << line;
        }
    // A stream that failed to open stays failed through the writes, so this late test still
    // catches it and ends the program with status 2.
    if (!out) die("cannot write " + path);
}

int print_status(const figures& f) {
    std::printf("\n");
    if (f.kavro_bad)
        std::printf("!!! KAVRO FAILED: %d of %d runs exited non-zero\n", f.kavro_bad, f.kavro_runs);
    else
        std::printf("kavro exit status: 0 in all %d runs\n", f.kavro_runs);
    // Said only when kavro's own runs all passed, since the message above already explains a
    // failure of theirs.
    if (f.failures && !f.kavro_bad)
        std::printf("!!! a peer run failed or a check did not hold; see above\n");
    // main returns this as the exit status: 1 for a failed run or check, which stays distinct from
    // the 2 of usage_exit and die.
    return f.failures ? 1 : 0;
}
