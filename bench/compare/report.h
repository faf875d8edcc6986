// The reports: what the benchmark prints, row by row as the figures come
// in, then the tables drawn from all of them, and the CSV.
#pragma once

#include <string>
#include <vector>

#include "child.h"
#include "corpora.h"
#include "figures.h"
#include "options.h"
#include "rows.h"

// How the figures are taken, before any row.
// A path as seen from the current folder, so that the figures pasted into
// the docs name no folder of the machine they were measured on.
std::string shown(const std::string& path);

void print_preamble(const options& o, const std::string& machine, const std::string& commit);

// The commands that each tool and floor runs.
void print_commands(const std::vector<tool>& peers);

// kavro against its peers on one setting.
void print_peers(const options& o, const corpus& c, const setting& s,
                 const std::vector<tool>& tools, const figures& f);

// kavro with each set of switches against the default, and kavro with the
// widest against GNU strings' two runs, on one setting.
void print_modes(const options& o, const corpus& c, const setting& s,
                 const std::vector<tool>& tools, const figures& f);

// kavro and the floors on every CPU count.
void print_scaling(const corpus& c, const std::vector<setting>& ss, const figures& f);

// kavro in each of the split row's modes on one CPU and on the widest
// setting, and the speed-up between them.
void print_split(const corpus& c, const std::vector<setting>& ss, const figures& f);

void print_cold_head();

// left: the most of the corpus still resident at the start of a run.
void print_cold_row(const corpus& c, const std::vector<setting>& ss, const figures& f, double left);

void print_memory_head(const options& o);

struct memory_figure {
    double rss_kib;    // median peak RSS
    long vm_kib;       // VmPeak of the traced run
    double mbps;       // of the median time
    const char* tail;  // whether the source's marker was listed, or null
};

// The memory rows that follow run with these switches.
void print_memory_mode(const std::vector<std::string>& sw);

void print_memory_line(const char* label, const setting& s, const memory_figure& m);

// The least peak RSS that any process shows here, for scale.
void print_least_rss(long kib);

// kavro over GNU strings, output to a file for both.
void print_gnu_ratios(const std::vector<setting>& ss, const figures& f);

// The figures that the parallel pass's targets are judged by.
void print_targets(const std::vector<setting>& ss, const figures& f);

void write_csv(const std::string& path, const std::string& machine, const std::string& commit,
               const figures& f);

// kavro's exit status over all runs; returns the benchmark's own.
int print_status(const figures& f);
