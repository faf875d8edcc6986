// The rows: which tools run on which corpus and CPUs, in which order, and
// where their output goes. Runs are interleaved tool by tool after one
// warm-up each, so that drift hits every tool alike.
#pragma once

#include <string>
#include <vector>

#include "child.h"
#include "corpora.h"
#include "figures.h"
#include "options.h"

enum class kind { kavro, peer, floor };

struct tool {
    std::string label;
    std::vector<std::string> argv;  // before the corpus-specific arguments
    kind what = kind::peer;
    bool to_null = false;  // kavro: the list to /dev/null
    bool write = false;    // a write floor: a list of kavro's list's size
    const char* out = "";  // a peer: how its output's file name ends
    // A floor that prints the microseconds of its set-up, which are not its
    // work and come off its time.
    bool setup_off = false;
    // A row of the switches' table, not of the peers': kavro with sw after
    // the source, or a GNU strings run that kavro's widest switches are set
    // against.
    bool modes = false;
    std::vector<std::string> sw{};
    // A row of the split table alone.
    bool split = false;
};

// The switches set against the default on every corpus, the widest last:
// it gives the kinds of strings of GNU strings' two runs.
extern const std::vector<std::vector<std::string>> modes;

// The default and each wide mode, timed on one CPU and on all on the
// corpora that the split row runs on.
extern const std::vector<std::vector<std::string>> split_modes;

extern const char* const kavro_file;
extern const char* const kavro_null;
extern const char* const gnu_strings;
extern const char* const read_floor;
extern const char* const scan_floor;
extern const char* const write_floor;
extern const char* const ring_floor;
extern const char* const seq_read;
// GNU strings' two runs with offsets, bytes and then UTF-16LE, summed.
extern const char* const gnu_both;

// "/W01 /O10".
std::string switches_text(const std::vector<std::string>& sw);

// "kavro /W01 /O10 to file", the default's label with no switches.
std::string mode_label(const std::vector<std::string>& sw, bool to_null);

// The peers on PATH, GNU strings' runs for the switches' rows last; a line
// for each that is not.
std::vector<tool> find_peers();

std::string out_path(const options& o, const corpus& c, const tool& t);
std::string list_path(const options& o, const corpus& c);
// The list of kavro with its switches, where the default's is list_path.
std::string list_of(const options& o, const corpus& c, const tool& t);

// The warm page cache: kavro, the peers and the floors on every corpus and
// setting, and kavro's wide modes on the split row's corpora, each
// corpus's tables printed as soon as it is done.
void warm_rows(const options& o, const std::vector<setting>& ss, const std::vector<tool>& peers,
               figures& f);

// The corpus evicted before every run.
void cold_rows(const options& o, const std::vector<setting>& ss, figures& f);

// kavro's peak memory against the source's size.
void memory_rows(const options& o, const std::vector<setting>& ss, figures& f);
