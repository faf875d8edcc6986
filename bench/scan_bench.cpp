// The scanner alone, without files: each available kernel over 16 MiB of
// each kind of input, cut into the tool's blocks of block_size bytes, with a sink
// that only counts the bytes it is handed. Shows what the kernels cost apart
// from reading and writing.
//
// kavro_scan_bench [--dir D] [Google Benchmark flags]; D is where
// kavro_compare keeps its corpora, whose first 16 MiB are used if present.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "scan_dispatch.h"
#include "scanner.h"

namespace {

constexpr size_t buf_size = 16 * 1024 * 1024;
constexpr uint64_t random_seed = 0x6b6176726f2d3031ULL;

uint64_t sink_bytes;
uint64_t sink_lines;

void sink(const char*, int len) {
    sink_bytes += static_cast<uint64_t>(len);
    sink_lines++;
}

std::vector<unsigned char> from_random() {
    std::vector<unsigned char> v(buf_size);
    std::mt19937_64 gen(random_seed);
    for (size_t i = 0; i < buf_size; i += 8) {
        uint64_t x = gen();
        std::memcpy(v.data() + i, &x, 8);
    }
    return v;
}

// Empty when the file is missing or shorter than the buffer.
std::vector<unsigned char> from_file(const std::string& path) {
    std::vector<unsigned char> v(buf_size);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(buf_size)))
        return {};
    return v;
}

// Words of 1 to 12 letters, spaces, punctuation and newlines.
std::vector<unsigned char> synth_text() {
    std::vector<unsigned char> v;
    v.reserve(buf_size);
    std::mt19937_64 gen(random_seed);
    int col = 0;
    while (v.size() < buf_size) {
        int len = 1 + static_cast<int>(gen() % 12);
        for (int i = 0; i < len && v.size() < buf_size; i++)
            v.push_back(static_cast<unsigned char>('a' + gen() % 26));
        col += len + 1;
        uint64_t r = gen() % 16;
        unsigned char sep = col > 72 ? '\n' : r == 0 ? ',' : r == 1 ? '.' : ' ';
        if (sep == '\n') col = 0;
        if (v.size() < buf_size) v.push_back(sep);
    }
    return v;
}

void scan_all(benchmark::State& state, scan_kernel k, const std::vector<unsigned char>* data) {
    if (!force_kernel(k)) {
        state.SkipWithError("kernel not available");
        return;
    }
    for (auto _ : state) {
        sink_bytes = 0;
        sink_lines = 0;
        scan_begin({}, sink);
        for (size_t at = 0; at < data->size(); at += block_size) {
            size_t n = std::min<size_t>(block_size, data->size() - at);
            scan_block(data->data() + at, static_cast<int>(n));
        }
        scan_end();
        benchmark::DoNotOptimize(sink_bytes);
    }
    if (pass_kernel() != k) {
        state.SkipWithError("a different kernel ran");
        return;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data->size()));
    state.counters["out_bytes"] = static_cast<double>(sink_bytes);
    state.counters["lines"] = static_cast<double>(sink_lines);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = KAVRO_BENCH_DIR;
    std::vector<char*> rest;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a.rfind("--dir=", 0) == 0)
            dir = a.substr(6);
        else
            rest.push_back(argv[i]);
    }
    int rest_argc = static_cast<int>(rest.size());

    // Kept alive for the whole run: the benchmarks hold pointers to them.
    static std::vector<unsigned char> random_buf = from_random();
    static std::vector<unsigned char> zeros_buf(buf_size, 0);
    static std::vector<unsigned char> text_buf = from_file(dir + "/text.bin");
    static std::vector<unsigned char> exe_buf = from_file(dir + "/exe.bin");
    std::string text_from = text_buf.empty() ? "synthesized words" : dir + "/text.bin";
    if (text_buf.empty()) text_buf = synth_text();

    struct kind {
        const char* name;
        const std::vector<unsigned char>* data;
    };
    std::vector<kind> kinds = {{"random", &random_buf}, {"zeros", &zeros_buf}, {"text", &text_buf}};
    if (!exe_buf.empty()) kinds.push_back({"exe", &exe_buf});

    for (const kind& d : kinds)
        for (scan_kernel k : every_kernel) {
            if (!kernel_available(k)) continue;
            std::string name = std::string("scan/") + d.name + "/" + kernel_name(k);
            benchmark::RegisterBenchmark(name.c_str(), scan_all, k, d.data)
                ->Unit(benchmark::kMillisecond);
        }

    benchmark::Initialize(&rest_argc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;
    benchmark::AddCustomContext("text input", text_from);
    benchmark::AddCustomContext(
        "exe input", exe_buf.empty() ? "skipped (no " + dir + "/exe.bin)" : dir + "/exe.bin");
    benchmark::AddCustomContext("best kernel", kernel_name(best_kernel()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
