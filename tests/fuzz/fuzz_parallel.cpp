// Fuzz target for the parallel pass: the whole source pass, through a
// file, against the reference scanner on the fuzzer's input. The first
// four bytes pick the minimum length, the escape byte, the piece size
// (1 to 256 bytes, so that cuts fall everywhere) and the number of
// workers (1 to 4); the next two the modes (fuzz_modes.h; the pass starts
// at the source's first byte), and the source follows. Built with
// libFuzzer, or with fuzz_replay.cpp to replay saved inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fuzz_modes.h"
#include "parallel_pass.h"
#include "reference_list.h"
#include "settings.h"
#include "source_pass.h"

// One folder for the process, made at the first input.
static const std::string& scratch() {
    static std::string dir;
    if (dir.empty()) {
        namespace fs = std::filesystem;
        std::random_device pick;
        fs::path p;
        do p = fs::temp_directory_path() / ("kavro-fuzz-" + std::to_string(pick()));
        while (!fs::create_directory(p));
        dir = p.string();
    }
    return dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    int16_t min = static_cast<int8_t>(data[0]);
    uint8_t esc = data[1];
    int piece = 1 + data[2];
    int workers = 1 + data[3] % 4;
    scan_modes m = fuzz_modes(data[4], data[5]);
    std::string src(reinterpret_cast<const char*>(data + 6), size - 6);

    std::string want = reference_list(src, min, esc, true, m);
    std::string src_name = scratch() + "/src", list_name = scratch() + "/list";
    std::ofstream(src_name, std::ios::binary) << src;
    par_force(piece, workers);
    scan_file(list_name.c_str(), src_name.c_str(), {min, esc, m});
    std::ifstream in(list_name, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (got != want) {
        std::fprintf(
            stderr,
            "parallel pass differs (min %d, esc %d, share %d, wide %d, radix %d, chars %d, "
            "pieces of %d bytes, %d workers, %zu bytes): %zu bytes listed, %zu wanted\n",
            min, esc, m.share, m.wide, m.radix, m.chars, piece, workers, src.size(), got.size(),
            want.size());
        std::abort();
    }
    return 0;
}
