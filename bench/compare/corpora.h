// The corpora, each a row with its maker: built once into the benchmark's
// folder, in a child process, and reused while their size holds. And the
// memory row's own sources, made afresh for it.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"

constexpr uint64_t mib = 1024 * 1024;

// Appends bytes to a corpus up to its size.
class writer;

struct corpus {
    const char* name;
    uint64_t size;
    bool peers;    // the peers run on it too
    bool to_file;  // kavro lists it to a file too, and the write floor runs
    bool split;    // the split row runs on it
    // Made of what a machine may lack, so run only when --only names it.
    bool named;
    // Writes the corpus; returns a one-line note of what went in.
    std::string (*make)(writer& w, uint64_t limit);
};

extern const corpus corpora[7];

// The row of that name, or null.
const corpus* corpus_named(const std::string& name);

bool wants_corpus(const options& o, const corpus& c);

std::string bin_path(const options& o, const corpus& c);

// Makes the corpus unless it is there at its size, and says which.
void ensure_corpus(const options& o, const corpus& c);

// The size of a file, or UINT64_MAX when it cannot be had.
uint64_t file_size(const std::string& path);

// 1 MiB: the start of the exe corpus when there is one, else seeded bytes.
std::string make_small(const options& o);

// 4 GiB with no blocks on disk but sparse_marker near its end to find.
constexpr uint64_t sparse_size = 4096 * mib;
constexpr const char* sparse_marker = "sparse source tail marker";
std::string make_sparse(const options& o);

// 256 MiB whose lines fill twice their bytes under /E0A (each control code
// after two letters escaped, its LF stored as CR LF): the most that the
// parallel pass's buffers ever hold.
std::string make_dense(const options& o);
