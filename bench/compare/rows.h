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
};

extern const char* const kavro_file;
extern const char* const kavro_null;
extern const char* const gnu_strings;
extern const char* const read_floor;
extern const char* const scan_floor;
extern const char* const write_floor;
extern const char* const ring_floor;
extern const char* const seq_read;

// The peers on PATH; a line for each that is not.
std::vector<tool> find_peers();

std::string out_path(const options& o, const corpus& c, const tool& t);
std::string list_path(const options& o, const corpus& c);

// The warm page cache: kavro, the peers and the floors on every corpus and
// setting, each corpus's tables printed as soon as it is done.
void warm_rows(const options& o, const std::vector<setting>& ss, const std::vector<tool>& peers,
               figures& f);

// The corpus evicted before every run.
void cold_rows(const options& o, const std::vector<setting>& ss, figures& f);

// kavro's peak memory against the source's size.
void memory_rows(const options& o, const std::vector<setting>& ss, figures& f);
