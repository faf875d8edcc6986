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
const char* const gnu_both = "GNU strings -t x, both";

// The last is the one set against GNU strings -t x -e l, and in the memory row.
const std::vector<std::vector<std::string>> modes = {
    {"/O10"}, {"/W01"}, {"/U01"}, {"/W01", "/U01"}, {"/W01", "/O10"}};
const std::vector<std::vector<std::string>> split_modes = {{}, {"/W01"}, {"/W02"}};

std::string switches_text(const std::vector<std::string>& sw) {
    std::string t;
    for (const std::string& w : sw) t += (t.empty() ? "" : " ") + w;
    return t;
}

std::string mode_label(const std::vector<std::string>& sw, bool to_null) {
    std::string l = "kavro";
    if (!sw.empty()) l += " " + switches_text(sw);
    return l + (to_null ? " to /dev/null" : " to file");
}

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
    if (!on_path("strings")) return peers;
    std::vector<std::string> tx = {"strings", "-a", "-t", "x", "-n", "5"};
    peers.push_back({"GNU strings -t x", tx, kind::peer, false, false, ".gnu-tx.txt"});
    tx.insert(tx.end(), {"-e", "l"});
    peers.push_back({"GNU strings -t x -e l", tx, kind::peer, false, false, ".gnu-txel.txt"});
    for (size_t i = peers.size() - 2; i < peers.size(); i++) peers[i].modes = true;
    return peers;
}

namespace {

// "W01-O10": the switches as a part of a file name.
std::string tag_of(const std::vector<std::string>& sw) {
    std::string t;
    for (const std::string& w : sw) t += (t.empty() ? "" : "-") + w.substr(1);
    return t;
}

}  // namespace

std::string out_path(const options& o, const corpus& c, const tool& t) {
    std::string base = o.dir + "/" + c.name;
    if (!t.sw.empty()) base += "." + tag_of(t.sw);
    if (t.what == kind::kavro) return base + (t.to_null ? ".kavro-null.log" : ".kavro.log");
    if (t.what == kind::floor) return base + ".floor.out";
    return base + t.out;
}

std::string list_path(const options& o, const corpus& c) { return o.dir + "/" + c.name + ".lst"; }

std::string list_of(const options& o, const corpus& c, const tool& t) {
    if (t.sw.empty()) return list_path(o, c);
    return o.dir + "/" + c.name + "." + tag_of(t.sw) + ".lst";
}

namespace {

std::vector<std::string> tool_args(const options& o, const corpus& c, const tool& t) {
    std::vector<std::string> a = t.argv;
    if (t.what == kind::kavro) a.push_back(t.to_null ? "/dev/null" : list_of(o, c, t));
    if (t.write) {
        // The list kavro wrote in its warm-up, which runs first.
        uint64_t n = file_size(list_path(o, c));
        a.push_back(std::to_string(n == UINT64_MAX ? 0 : n));
        a.push_back(o.dir + "/" + c.name + (t.setup_off ? ".ring.lst" : ".floor.lst"));
        return a;
    }
    a.push_back(bin_path(o, c));
    a.insert(a.end(), t.sw.begin(), t.sw.end());
    return a;
}

// kavro with each set of switches, to a file when the default goes to one
// too, and GNU strings' runs that give the widest set's kinds of strings.
void add_modes(const corpus& c, const std::vector<tool>& peers, std::vector<tool>& t) {
    for (const std::vector<std::string>& sw : modes)
        for (int to_null = c.to_file ? 0 : 1; to_null < 2; to_null++) {
            tool k{mode_label(sw, to_null), {KAVRO_BIN}, kind::kavro, to_null != 0};
            k.modes = true;
            k.sw = sw;
            t.push_back(k);
        }
    if (!c.peers) return;
    for (const tool& p : peers)
        if (p.modes) t.push_back(p);
}

// kavro in each of the split row's modes, list to /dev/null, where the
// rows before have not run it already: their runs serve both.
void add_split(std::vector<tool>& t) {
    for (const std::vector<std::string>& sw : split_modes) {
        std::string label = mode_label(sw, true);
        bool there = false;
        for (const tool& k : t) there = there || k.label == label;
        if (there) continue;
        tool k{label, {KAVRO_BIN}, kind::kavro, true};
        k.sw = sw;
        k.split = true;
        t.push_back(k);
    }
}

// Rows that run kavro's defaults on every corpus, where the split row runs
// only on its own.
bool every_corpus_rows(const options& o) {
    return wants_row(o, "peers") || wants_row(o, "floors") || wants_row(o, "modes");
}

// The tools for a corpus on a setting: kavro first, to a file when the
// corpus is listed to one, so that its list is there for the write floor.
std::vector<tool> tools_for(const options& o, const corpus& c, const setting& s,
                            const std::vector<tool>& peers) {
    std::vector<tool> t;
    if (every_corpus_rows(o)) {
        if (c.to_file) t.push_back({kavro_file, {KAVRO_BIN}, kind::kavro});
        t.push_back({kavro_null, {KAVRO_BIN}, kind::kavro, true});
    }
    if (wants_row(o, "peers") && c.peers && (s.all || s.count == 1))
        for (const tool& p : peers)
            if (!p.modes) t.push_back(p);
    if (wants_row(o, "floors")) {
        t.push_back({read_floor, {KAVRO_FLOOR, "read"}, kind::floor});
        t.push_back({scan_floor, {KAVRO_FLOOR, "scan"}, kind::floor});
        if (c.to_file) {
            t.push_back({write_floor, {KAVRO_FLOOR, "write"}, kind::floor, false, true});
            t.push_back({ring_floor, {KAVRO_FLOOR, "ring"}, kind::floor, false, true, "", true});
        }
    }
    if (wants_row(o, "modes") && (s.all || s.count == 1)) add_modes(c, peers, t);
    if (wants_row(o, "split") && c.split && (s.all || s.count == 1)) add_split(t);
    return t;
}

// The seconds of set-up that a floor printed first in its output.
double setup_seconds(const std::string& out) {
    std::ifstream in(out);
    long long us = 0;
    in >> us;
    return static_cast<double>(us) / 1e6;
}

// GNU strings' two runs for the switches' rows, summed round by round, the
// larger peak RSS of the two: what it takes to list both kinds of strings.
void note_both(const corpus& c, const setting& s, const std::vector<tool>& tools,
               const std::vector<std::vector<run_result>>& res, figures& f) {
    std::vector<size_t> at;
    for (size_t i = 0; i < tools.size(); i++)
        if (tools[i].modes && tools[i].what == kind::peer) at.push_back(i);
    if (at.size() != 2) return;
    std::vector<run_result> sum = res[at[0]];
    for (size_t r = 0; r < sum.size(); r++) {
        const run_result& b = res[at[1]][r];
        sum[r].seconds += b.seconds;
        sum[r].rss_kib = std::max(sum[r].rss_kib, b.rss_kib);
    }
    f.by_key[{c.name, "warm", gnu_both, s.count}] = stats_of(sum, c.size);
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
    note_both(c, s, tools, res, f);
}

// The peers only on all CPUs and on one: they use one thread.
void warm_corpus(const options& o, const corpus& c, const std::vector<setting>& ss,
                 const std::vector<tool>& peers, figures& f) {
    for (const setting& s : ss) bench_setting(o, c, s, tools_for(o, c, s, peers), f);
    if (wants_row(o, "peers") && c.peers)
        for (const setting& s : ss)
            if (s.all || s.count == 1) print_peers(o, c, s, tools_for(o, c, s, peers), f);
    if (wants_row(o, "modes"))
        for (const setting& s : ss)
            if (s.all || s.count == 1) print_modes(o, c, s, tools_for(o, c, s, peers), f);
    if (wants_row(o, "floors")) print_scaling(c, ss, f);
    if (wants_row(o, "split") && c.split) print_split(c, ss, f);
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

memory_figure memory_run(const options& o, const memory_source& it, const setting& s,
                         const std::vector<std::string>& sw, figures& f) {
    std::string log = o.dir + "/flat.kavro.log";
    std::string lst = o.dir + "/flat.lst";
    std::vector<std::string> args = {KAVRO_BIN, lst, it.bin};
    if (it.sw) args.push_back(it.sw);
    args.insert(args.end(), sw.begin(), sw.end());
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
    for (const corpus& c : corpora)
        if (wants_corpus(o, c) && (every_corpus_rows(o) || (wants_row(o, "split") && c.split)))
            warm_corpus(o, c, ss, peers, f);
}

void cold_rows(const options& o, const std::vector<setting>& ss, figures& f) {
    print_cold_head();
    for (const corpus& c : corpora)
        if (wants_corpus(o, c)) print_cold_row(c, ss, f, cold_corpus(o, c, ss, f));
}

// On all CPUs and on one, each source's median peak RSS and one more run's
// VmPeak, traced; then again with the widest switches, unless the
// switches' rows are left out.
void memory_rows(const options& o, const std::vector<setting>& ss, figures& f) {
    print_memory_head(o);
    std::vector<memory_source> items = memory_sources(o);
    std::vector<std::vector<std::string>> sws = {{}};
    if (wants_row(o, "modes")) sws.push_back(modes.back());
    for (const std::vector<std::string>& sw : sws) {
        if (!sw.empty()) print_memory_mode(sw);
        for (const setting& s : ss) {
            if (!s.all && s.count != 1) continue;
            for (const memory_source& it : items) {
                memory_figure m = memory_run(o, it, s, sw, f);
                std::string what = it.label;
                if (!sw.empty()) what += " " + switches_text(sw);
                note_peak(f, s.count, m.rss_kib, what);
                if (&it == &items.front() && sw.empty()) f.small_vm_peak[s.count] = m.vm_kib;
                print_memory_line(it.label, s, m);
            }
        }
    }
    print_least_rss(run_once({"/bin/true"}, "/dev/null").rss_kib);
    for (const memory_source& it : items)
        if (it.made) unlink(it.bin.c_str());
    unlink((o.dir + "/flat.lst").c_str());
}
