// The warm, cold and memory rows: the tools of each, run in turn and
// reduced to figures, and each row's table printed once it is done.
#include "rows.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "report.h"

const char* const kavro_file = "kavro to file";
const char* const kavro_null = "kavro to /dev/null";
const char* const gnu_strings = "GNU strings";
const char* const read_floor = "read floor";
const char* const scan_floor = "scan floor";
const char* const write_floor = "write floor";
const char* const ring_floor = "ring write floor";
const char* const seq_read = "sequential read";

std::vector<tool> find_peers() {
    std::vector<tool> peers;
    if (on_path("strings"))
        peers.push_back(
            {gnu_strings, {"strings", "-a", "-n", "5"}, kind::peer, false, false, ".gnu.txt"});
    else
        std::printf("GNU strings is not on PATH: skipped\n");
    if (on_path("llvm-strings"))
        peers.push_back(
            {"llvm-strings", {"llvm-strings", "-n", "5"}, kind::peer, false, false, ".llvm.txt"});
    else
        std::printf("llvm-strings is not on PATH: skipped\n");
    return peers;
}

std::string out_path(const options& o, const corpus& c, const tool& t) {
    std::string base = o.dir + "/" + c.name;
    if (t.what == kind::kavro) return base + (t.to_null ? ".kavro-null.log" : ".kavro.log");
    if (t.what == kind::floor) return base + ".floor.out";
    return base + t.out;
}

std::string list_path(const options& o, const corpus& c) { return o.dir + "/" + c.name + ".lst"; }

namespace {

std::vector<std::string> tool_args(const options& o, const corpus& c, const tool& t) {
    std::vector<std::string> a = t.argv;
    if (t.what == kind::kavro) a.push_back(t.to_null ? "/dev/null" : list_path(o, c));
    if (t.write) {
        // The list kavro wrote in its warm-up, which runs first.
        uint64_t n = file_size(list_path(o, c));
        a.push_back(std::to_string(n == UINT64_MAX ? 0 : n));
        a.push_back(o.dir + "/" + c.name + (t.setup_off ? ".ring.lst" : ".floor.lst"));
        return a;
    }
    a.push_back(bin_path(o, c));
    return a;
}

// The tools for a corpus on a setting: kavro first, to a file when the
// corpus is listed to one, so that its list is there for the write floor.
std::vector<tool> tools_for(const options& o, const corpus& c, const setting& s,
                            const std::vector<tool>& peers) {
    std::vector<tool> t;
    if (c.to_file) t.push_back({kavro_file, {KAVRO_BIN}, kind::kavro});
    t.push_back({kavro_null, {KAVRO_BIN}, kind::kavro, true});
    if (wants_row(o, "peers") && c.peers && (s.all || s.count == 1))
        t.insert(t.end(), peers.begin(), peers.end());
    if (wants_row(o, "floors")) {
        t.push_back({read_floor, {KAVRO_FLOOR, "read"}, kind::floor});
        t.push_back({scan_floor, {KAVRO_FLOOR, "scan"}, kind::floor});
        if (c.to_file) {
            t.push_back({write_floor, {KAVRO_FLOOR, "write"}, kind::floor, false, true});
            t.push_back({ring_floor, {KAVRO_FLOOR, "ring"}, kind::floor, false, true, "", true});
        }
    }
    return t;
}

// The seconds of set-up that a floor printed first in its output.
double setup_seconds(const std::string& out) {
    std::ifstream in(out);
    long long us = 0;
    in >> us;
    return static_cast<double>(us) / 1e6;
}

void bench_setting(const options& o, const corpus& c, const setting& s,
                   const std::vector<tool>& tools, figures& f) {
    std::vector<std::vector<run_result>> res(tools.size());
    // Round 0 is the warm-up and is not kept.
    for (int round = 0; round <= o.runs; round++)
        for (size_t i = 0; i < tools.size(); i++) {
            std::string out = out_path(o, c, tools[i]);
            run_result r = run_once(tool_args(o, c, tools[i]), out, &s);
            if (tools[i].setup_off && r.status == 0) r.seconds -= setup_seconds(out);
            tally(f, tools[i].what == kind::kavro, tools[i].label, c.name, round, r, out);
            if (round > 0) res[i].push_back(r);
        }
    for (size_t i = 0; i < tools.size(); i++) {
        stats x = stats_of(res[i], c.size);
        f.by_key[{c.name, "warm", tools[i].label, s.count}] = x;
        if (tools[i].what == kind::kavro) note_peak(f, s.count, x.rss_kib, c.name);
    }
}

// The peers only on all CPUs and on one: they use one thread.
void warm_corpus(const options& o, const corpus& c, const std::vector<setting>& ss,
                 const std::vector<tool>& peers, figures& f) {
    for (const setting& s : ss) bench_setting(o, c, s, tools_for(o, c, s, peers), f);
    if (wants_row(o, "peers") && c.peers)
        for (const setting& s : ss)
            if (s.all || s.count == 1) print_peers(o, c, s, tools_for(o, c, s, peers), f);
    if (wants_row(o, "floors")) print_scaling(c, ss, f);
}

// A sequential read of the corpus in 1 MiB blocks on all CPUs, and kavro,
// list to /dev/null, on all CPUs and on one. Returns the most of the
// corpus that was still resident at the start of a run.
double cold_corpus(const options& o, const corpus& c, const std::vector<setting>& ss, figures& f) {
    std::string bin = bin_path(o, c);
    struct cold_tool {
        tool t;
        const setting* s;
    };
    std::vector<cold_tool> tools;
    tools.push_back({{seq_read, {KAVRO_FLOOR, "seq"}, kind::floor}, &ss.front()});
    // The widest setting run, and one CPU.
    for (const setting& s : ss)
        if (&s == &ss.front() || s.count == 1)
            tools.push_back({{kavro_null, {KAVRO_BIN}, kind::kavro, true}, &s});
    std::vector<std::vector<run_result>> res(tools.size());
    double left = -1;
    for (int round = 0; round <= o.runs; round++)
        for (size_t i = 0; i < tools.size(); i++) {
            std::string out = out_path(o, c, tools[i].t);
            evict(bin);
            left = std::max(left, resident_share(bin));
            run_result r = run_once(tool_args(o, c, tools[i].t), out, tools[i].s);
            tally(f, tools[i].t.what == kind::kavro, tools[i].t.label,
                  std::string(c.name) + " cold", round, r, out);
            if (round > 0) res[i].push_back(r);
        }
    for (size_t i = 0; i < tools.size(); i++)
        f.by_key[{c.name, "cold", tools[i].t.label, tools[i].s->count}] = stats_of(res[i], c.size);
    return left;
}

struct memory_source {
    const char* label;
    std::string bin;
    uint64_t size;
    const char* sw;      // a switch, or null
    const char* marker;  // a string the list must hold, or null
    bool made;           // made for the row, and removed after it
};

// The 1 MiB source comes first; the 256 MiB exe corpus only when it is there.
std::vector<memory_source> memory_sources(const options& o) {
    std::vector<memory_source> items = {
        {"1 MiB source", make_small(o), mib, nullptr, nullptr, true}};
    const corpus* exe = corpus_named("exe");
    if (file_size(bin_path(o, *exe)) == exe->size)
        items.push_back(
            {"256 MiB exe corpus", bin_path(o, *exe), exe->size, nullptr, nullptr, false});
    items.push_back(
        {"4 GiB sparse source", make_sparse(o), sparse_size, nullptr, sparse_marker, true});
    std::string dense = make_dense(o);
    items.push_back({"256 MiB escapes /E0A", dense, file_size(dense), "/E0A", nullptr, true});
    return items;
}

bool list_has(const std::string& lst, const char* what) {
    std::ifstream in(lst, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(what) != std::string::npos;
}

memory_figure memory_run(const options& o, const memory_source& it, const setting& s, figures& f) {
    std::string log = o.dir + "/flat.kavro.log";
    std::string lst = o.dir + "/flat.lst";
    std::vector<std::string> args = {KAVRO_BIN, lst, it.bin};
    if (it.sw) args.push_back(it.sw);
    std::vector<double> rss, secs;
    for (int round = 0; round <= o.runs; round++) {
        run_result r = run_once(args, log, &s);
        tally(f, true, "kavro", it.label, round, r, log);
        if (round == 0) continue;
        rss.push_back(static_cast<double>(r.rss_kib));
        secs.push_back(r.seconds);
    }
    memory_figure m{median(rss), vm_peak_kib(args, log, &s),
                    static_cast<double>(it.size) / 1e6 / median(secs), nullptr};
    if (it.marker) {
        bool found = list_has(lst, it.marker);
        if (!found) f.failures = true;
        m.tail = found ? "listed" : "MISSING FROM THE LIST";
    }
    return m;
}

}  // namespace

void warm_rows(const options& o, const std::vector<setting>& ss, const std::vector<tool>& peers,
               figures& f) {
    if (!wants_row(o, "peers") && !wants_row(o, "floors")) return;
    for (const corpus& c : corpora)
        if (wants_corpus(o, c)) warm_corpus(o, c, ss, peers, f);
}

void cold_rows(const options& o, const std::vector<setting>& ss, figures& f) {
    print_cold_head();
    for (const corpus& c : corpora)
        if (wants_corpus(o, c)) print_cold_row(c, ss, f, cold_corpus(o, c, ss, f));
}

// On all CPUs and on one, each source's median peak RSS and one more run's
// VmPeak, traced.
void memory_rows(const options& o, const std::vector<setting>& ss, figures& f) {
    print_memory_head(o);
    std::vector<memory_source> items = memory_sources(o);
    for (const setting& s : ss) {
        if (!s.all && s.count != 1) continue;
        for (const memory_source& it : items) {
            memory_figure m = memory_run(o, it, s, f);
            note_peak(f, s.count, m.rss_kib, it.label);
            if (&it == &items.front()) f.small_vm_peak[s.count] = m.vm_kib;
            print_memory_line(it.label, s, m);
        }
    }
    print_least_rss(run_once({"/bin/true"}, "/dev/null").rss_kib);
    for (const memory_source& it : items)
        if (it.made) unlink(it.bin.c_str());
    unlink((o.dir + "/flat.lst").c_str());
}
