// The command line: which corpora, CPU counts and rows, how many runs, and
// where the corpora and the CSV go.
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corpora.h"

namespace {

// Turns argv into the options that the rest of the benchmark reads. parse takes the flags in pairs
// with their values and hands the comma lists to parse_only, parse_cpus and parse_rows, which cut
// them with split and check each word. A word or flag that is not known ends the process in
// usage_exit. A list left empty stands for the default, which is how wants_row reads it.
const char* const row_names[] = {"peers", "floors", "modes", "split", "cold", "memory"};

[[noreturn]] void usage_exit(int code) {
    std::fprintf(
        code ? stderr : stdout,
        "usage: kavro_compare [--dir D] [--runs N] [--only C,...] [--cpus N,...] "
        "[--rows R,...] [--csv FILE]\n"
        "  --dir D       corpora and outputs (default %s)\n"
        "  --runs N      timed runs per tool and corpus (default 5)\n"
        "  --only C,...  corpora: exe, text, random, zeros, letters, utf16 (default all);\n"
        "                catalogues, only when named\n"
        "  --cpus N,...  CPU counts, and all (default 1,2,4,8,all; one = 1, both = "
        "1,all)\n"
        "  --rows R,...  peers, floors, modes, split, cold, memory (default all)\n"
        "  --csv FILE    the figures as CSV too, for bench/performance.gp\n",
        KAVRO_BENCH_DIR);
    std::exit(code);
}

// Keeps empty words: "a,,b" gives "a", "" and "b", and an empty v gives one empty word, so a stray
// comma reaches the callers' checks and is not dropped.
std::vector<std::string> split(const std::string& v) {
    std::vector<std::string> out;
    for (size_t at = 0; at <= v.size();) {
        size_t end = v.find(',', at);
        if (end == std::string::npos) end = v.size();
        out.push_back(v.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

void parse_only(options& o, const std::string& v) {
    for (const std::string& w : split(v)) {
        if (!corpus_named(w)) usage_exit(2);
        o.only.insert(w);
    }
}

void parse_cpus(options& o, const std::string& v) {
    if (v == "one" || v == "both") {
        // Assigns, so it replaces the counts of an earlier --cpus, while the list form below
        // appends to them.
        o.cpus = v == "one" ? std::vector<int>{1} : std::vector<int>{1, 0};
        return;
    }
    for (const std::string& w : split(v)) {
        if (w == "all") {
            o.cpus.push_back(0);
            continue;
        }
        int n = std::atoi(w.c_str());
        // The round trip through to_string refuses what atoi lets by: "4x" and "04" both read as
        // 4, but 4 prints back as "4".
        if (n < 1 || std::to_string(n) != w) usage_exit(2);
        o.cpus.push_back(n);
    }
}

void parse_rows(options& o, const std::string& v) {
    for (const std::string& w : split(v)) {
        bool known = false;
        for (const char* r : row_names) known = known || w == r;
        if (!known) usage_exit(2);
        o.rows.insert(w);
    }
}

}  // namespace

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") usage_exit(0);
        // Help is tested before this because it alone takes no value; a flag left alone at the end
        // is an error.
        if (i + 1 >= argc) usage_exit(2);
        std::string v = argv[++i];
        if (a == "--dir") {
            o.dir = v;
        } else if (a == "--runs") {
            o.runs = std::atoi(v.c_str());
            if (o.runs < 1) usage_exit(2);
        } else if (a == "--only") {
            parse_only(o, v);
        } else if (a == "--cpus") {
            parse_cpus(o, v);
        } else if (a == "--rows") {
            parse_rows(o, v);
        } else if (a == "--csv") {
            o.csv = v;
        } else {
            usage_exit(2);
        }
    }
    return o;
}

bool wants_row(const options& o, const char* row) { return o.rows.empty() || o.rows.count(row); }

void die(const std::string& what) {
    // errno is read here, so call this before anything else can overwrite it.
    std::fprintf(stderr, "kavro_compare: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}
