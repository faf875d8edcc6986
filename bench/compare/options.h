// The benchmark's command line, and how it ends on an error of its own.
#pragma once

#include <set>
#include <string>
#include <vector>

struct options {
    std::string dir = KAVRO_BENCH_DIR;
    int runs = 5;
    std::set<std::string> only;  // corpora; empty for all
    std::vector<int> cpus;       // CPU counts, 0 for all; empty for 1, 2, 4, 8, all
    std::set<std::string> rows;  // empty for all
    std::string csv;
};

options parse(int argc, char** argv);

bool wants_row(const options& o, const char* row);

// The error and errno's text on standard error, and exit status 2.
[[noreturn]] void die(const std::string& what);
