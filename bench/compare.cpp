// The benchmark's one command: builds four corpora, runs the built tool and
// its public peers on each, and prints throughput and peak memory per tool.
//
// Each run is its own process (fork/exec, stdout to a file), timed from fork
// to wait4 with steady_clock; peak memory is wait4's ru_maxrss. Runs are
// interleaved tool by tool after one warm-up each, so the page cache is warm
// and drift hits every tool alike. Each corpus is run twice: on all the
// CPUs this process may use, and on one of them (the child's affinity set
// to that CPU before exec, as taskset -c N does), for every tool alike.
// Nothing here is a test: it only reports.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "scan_dispatch.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t mib = 1024 * 1024;
constexpr uint64_t random_seed = 0x6b6176726f2d3031ULL;
constexpr uint64_t sparse_size = 4096 * mib;
const char* const sparse_marker = "sparse source tail marker";

struct options {
    std::string dir = KAVRO_BENCH_DIR;
    int runs = 5;
    std::string only;
    std::string cpus = "both";  // all, one or both
};

struct corpus {
    const char* name;
    uint64_t size;
};

const corpus corpora[] = {
    {"exe", 256 * mib}, {"text", 100 * mib}, {"random", 256 * mib}, {"zeros", 256 * mib}};

struct run_result {
    double seconds = 0;
    long rss_kib = 0;
    int status = 0;  // exit code, or 128 + signal, or -1 when it could not start
};

struct tool {
    std::string label;
    std::vector<std::string> argv;  // before the corpus-specific arguments
    bool is_kavro = false;
};

bool failures = false;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "kavro_compare: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

void usage_exit(int code) {
    std::fprintf(code ? stderr : stdout,
                 "usage: kavro_compare [--dir D] [--runs N] [--only NAME] [--cpus W]\n"
                 "  --dir D      corpora and outputs (default %s)\n"
                 "  --runs N     timed runs per tool and corpus (default 5)\n"
                 "  --only NAME  one corpus: exe, text, random or zeros\n"
                 "  --cpus W     all, one or both (default): all CPUs, one CPU\n",
                 KAVRO_BENCH_DIR);
    std::exit(code);
}

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") usage_exit(0);
        if (i + 1 >= argc) usage_exit(2);
        std::string v = argv[++i];
        if (a == "--dir") {
            o.dir = v;
        } else if (a == "--runs") {
            o.runs = std::atoi(v.c_str());
            if (o.runs < 1) usage_exit(2);
        } else if (a == "--only") {
            bool known = false;
            for (const corpus& c : corpora) known = known || v == c.name;
            if (!known) usage_exit(2);
            o.only = v;
        } else if (a == "--cpus") {
            if (v != "all" && v != "one" && v != "both") usage_exit(2);
            o.cpus = v;
        } else {
            usage_exit(2);
        }
    }
    return o;
}

// ---- corpora ----

bool has_prefix(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

bool has_suffix(const std::string& s, const std::string& x) {
    return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

// Regular files only: links would list the same bytes twice.
std::vector<std::string> files_under(const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    for (const std::string& root : roots) {
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                            ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code sec;
            if (it->symlink_status(sec).type() == fs::file_type::regular)
                out.push_back(it->path().string());
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string head_of(const std::string& path, size_t n) {
    std::string buf(n, '\0');
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t got = read(fd, buf.data(), n);
    close(fd);
    buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return buf;
}

bool is_elf(const std::string& path) {
    return head_of(path, 4) == std::string(
                                   "\x7f"
                                   "ELF",
                                   4);
}

bool text_name(const std::string& path) {
    static const char* const exts[] = {".h",  ".hpp", ".hh",  ".c",  ".cc",  ".cpp",  ".py", ".pl",
                                       ".pm", ".pod", ".txt", ".md", ".rst", ".html", ".htm"};
    std::string base = fs::path(path).filename().string();
    if (has_prefix(base, "README")) return true;
    for (const char* e : exts)
        if (has_suffix(base, e)) return true;
    // Man pages kept uncompressed: name.<section>, e.g. ls.1 or foo.3pm.
    if (path.find("/share/man/") != std::string::npos) {
        size_t dot = base.rfind('.');
        return dot != std::string::npos && dot + 1 < base.size() && base[dot + 1] >= '1' &&
               base[dot + 1] <= '9';
    }
    return false;
}

// Compressed or binary files named like text stay out.
bool is_plain(const std::string& path) {
    std::string h = head_of(path, 4096);
    if (h.empty()) return false;
    if (h.size() >= 2 && static_cast<unsigned char>(h[0]) == 0x1f &&
        static_cast<unsigned char>(h[1]) == 0x8b)
        return false;
    return h.find('\0') == std::string::npos;
}

class writer {
public:
    explicit writer(const std::string& path) : path_(path) {
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) die("cannot create " + path);
    }
    ~writer() {
        if (fd_ >= 0) close(fd_);
    }
    uint64_t written() const { return done_; }
    // Writes at most what is left up to limit; returns what it wrote.
    uint64_t put(const char* p, uint64_t n, uint64_t limit) {
        n = std::min(n, limit - done_);
        for (uint64_t at = 0; at < n;) {
            ssize_t w = write(fd_, p + at, n - at);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) die("cannot write " + path_);
            at += static_cast<uint64_t>(w);
        }
        done_ += n;
        return n;
    }
    void finish() {
        if (close(fd_) != 0) die("cannot close " + path_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_;
    uint64_t done_ = 0;
};

// Appends one file; returns the bytes that went in.
uint64_t append_file(const std::string& p, writer& w, uint64_t limit, std::vector<char>& buf) {
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t took = 0;
    while (w.written() < limit) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        took += w.put(buf.data(), static_cast<uint64_t>(n), limit);
    }
    close(fd);
    return took;
}

// Appends the kept files in path order until limit, going round again if
// they fall short. Returns a one-line account of what went in.
std::string concat_files(const std::vector<std::string>& paths, bool (*keep)(const std::string&),
                         const std::vector<std::string>& roots, writer& w, uint64_t limit) {
    std::vector<char> buf(mib);
    std::map<std::string, uint64_t> by_root;
    std::vector<size_t> used;
    auto count = [&](const std::string& p, uint64_t took) {
        for (const std::string& r : roots)
            if (has_prefix(p, r.c_str())) {
                by_root[r] += took;
                return;
            }
    };
    for (size_t i = 0; i < paths.size() && w.written() < limit; i++) {
        if (!keep(paths[i])) continue;
        uint64_t took = append_file(paths[i], w, limit, buf);
        if (took == 0) continue;
        used.push_back(i);
        count(paths[i], took);
    }
    if (used.empty()) {
        std::fprintf(stderr, "kavro_compare: no files to build the corpus from\n");
        std::exit(2);
    }
    int rounds = 1;
    for (; w.written() < limit; rounds++) {
        uint64_t before = w.written();
        for (size_t i : used) {
            if (w.written() >= limit) break;
            count(paths[i], append_file(paths[i], w, limit, buf));
        }
        if (w.written() == before) {
            std::fprintf(stderr, "kavro_compare: the corpus files stopped giving bytes\n");
            std::exit(2);
        }
    }
    char line[256];
    std::snprintf(line, sizeof line, "%zu files, %d pass%s;", used.size(), rounds,
                  rounds == 1 ? "" : "es");
    std::string s = line;
    for (const auto& [root, bytes] : by_root) {
        std::snprintf(line, sizeof line, " %s %.1f MiB", root.c_str(),
                      static_cast<double>(bytes) / mib);
        s += line;
    }
    return s;
}

std::vector<std::string> glob_dirs(const std::string& parent, const std::string& prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(parent, ec)) {
        std::string n = e.path().filename().string();
        std::error_code sec;
        if (has_prefix(n, prefix.c_str()) &&
            e.symlink_status(sec).type() == fs::file_type::directory)
            out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string make_exe(writer& w, uint64_t limit) {
    std::vector<std::string> roots = {"/usr/bin/", "/usr/sbin/", "/usr/lib/", "/usr/libexec/"};
    return "ELF files from /usr/bin, /usr/sbin, /usr/lib, /usr/libexec in path order: " +
           concat_files(files_under(roots), is_elf, roots, w, limit);
}

bool plain_text(const std::string& p) { return text_name(p) && is_plain(p); }

std::string make_text(writer& w, uint64_t limit) {
    std::vector<std::string> roots = {"/usr/include/", "/usr/share/doc/", "/usr/share/man/"};
    for (const std::string& d : glob_dirs("/usr/lib", "python3")) roots.push_back(d + "/");
    for (const std::string& d : glob_dirs("/usr/share", "perl")) roots.push_back(d + "/");
    return "source and documentation (headers, C/C++, Python, Perl, text, Markdown, HTML, "
           "plain man pages, README*) in path order: " +
           concat_files(files_under(roots), plain_text, roots, w, limit);
}

std::string make_random(writer& w, uint64_t limit) {
    std::mt19937_64 gen(random_seed);
    std::vector<uint64_t> buf(mib / 8);
    while (w.written() < limit) {
        for (uint64_t& x : buf) x = gen();
        w.put(reinterpret_cast<const char*>(buf.data()), mib, limit);
    }
    char line[128];
    std::snprintf(line, sizeof line,
                  "std::mt19937_64 seed 0x%016" PRIx64 ", 64-bit words little-endian", random_seed);
    return line;
}

std::string make_zeros(writer& w, uint64_t limit) {
    std::vector<char> buf(mib, 0);
    while (w.written() < limit) w.put(buf.data(), mib, limit);
    return "zero bytes, written out (not sparse)";
}

uint64_t file_size(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
}

std::string read_note(const std::string& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

// Built in a child process, so that the walk and the buffers never raise
// this process's footprint: a forked child starts with the parent's pages
// counted, and that would leak into every measured peak.
void ensure_corpus(const options& o, const corpus& c) {
    std::string bin = o.dir + "/" + c.name + ".bin";
    std::string note = o.dir + "/" + c.name + ".note";
    if (file_size(bin) == c.size) {
        std::string n = read_note(note);
        std::printf("corpus %-6s %10" PRIu64 " bytes, reused: %s\n", c.name, c.size,
                    n.empty() ? "(no note of how it was made)" : n.c_str());
        return;
    }
    std::printf("corpus %-6s making %" PRIu64 " bytes ...\n", c.name, c.size);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        std::string tmp = bin + ".tmp";
        std::string text;
        {
            writer w(tmp);
            std::string n = c.name;
            if (n == "exe")
                text = make_exe(w, c.size);
            else if (n == "text")
                text = make_text(w, c.size);
            else if (n == "random")
                text = make_random(w, c.size);
            else
                text = make_zeros(w, c.size);
            w.finish();
        }
        std::ofstream(note) << text << "\n";
        if (rename(tmp.c_str(), bin.c_str()) != 0) die("cannot rename " + tmp);
        std::fflush(nullptr);
        _exit(0);
    }
    int st;
    if (waitpid(pid, &st, 0) < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "kavro_compare: making corpus %s failed\n", c.name);
        std::exit(2);
    }
    std::printf("corpus %-6s %10" PRIu64 " bytes, made: %s\n", c.name, file_size(bin),
                read_note(note).c_str());
}

// ---- runs ----

// The CPUs this process may use, and the last of them: the one-CPU runs'.
int cpus_allowed(int* last) {
    cpu_set_t set;
    *last = 0;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &set)) *last = c;
    return CPU_COUNT(&set);
}

// cpu: the one CPU the run may use, or -1 for all of them.
run_result run_once(const std::vector<std::string>& args, const std::string& out, int cpu = -1) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // No earlier run's output may still be on its way to disk: emptying a
    // file waits for its pages under writeback, which would time the disk
    // and whichever tool ran before, not this one.
    sync();
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        close(fd);
        if (cpu >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    struct rusage ru;
    pid_t got;
    do got = wait4(pid, &st, 0, &ru);
    while (got < 0 && errno == EINTR);
    auto t1 = std::chrono::steady_clock::now();
    if (got < 0) die("wait4");
    run_result r;
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    r.rss_kib = ru.ru_maxrss;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

bool on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    for (size_t at = 0; at <= p.size();) {
        size_t end = p.find(':', at);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(at, end - at);
        if (dir.empty()) dir = ".";
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<std::string> tool_args(const tool& t, const std::string& lst, const std::string& bin) {
    std::vector<std::string> a = t.argv;
    if (t.is_kavro) a.push_back(lst);
    a.push_back(bin);
    return a;
}

std::string out_path(const options& o, const corpus& c, const tool& t) {
    std::string base = o.dir + "/" + c.name;
    if (t.is_kavro) return base + ".kavro.log";
    return base + (t.label == "GNU strings" ? ".gnu.txt" : ".llvm.txt");
}

void check(const tool& t, const char* what, int run, const run_result& r, const std::string& out) {
    if (r.status == 0) return;
    failures = true;
    std::printf("!!! %s EXITED WITH STATUS %d on %s, run %d (console output in %s)\n",
                t.label.c_str(), r.status, what, run, out.c_str());
}

int kavro_runs = 0;
int kavro_bad = 0;

// The CPU settings to run: -1 for all CPUs, else the one CPU.
std::vector<int> cpu_settings(const options& o) {
    int last;
    cpus_allowed(&last);
    std::vector<int> v;
    if (o.cpus != "one") v.push_back(-1);
    if (o.cpus != "all") v.push_back(last);
    return v;
}

// kavro's ratio to the first peer, by corpus and by CPU setting.
std::map<std::string, double> ratios;

void bench_corpus(const options& o, const corpus& c, const std::vector<tool>& tools, int cpu) {
    std::string bin = o.dir + "/" + c.name + ".bin";
    std::string lst = o.dir + "/" + c.name + ".lst";
    std::vector<std::vector<run_result>> res(tools.size());
    // Round 0 is the warm-up and is not kept.
    for (int round = 0; round <= o.runs; round++) {
        for (size_t i = 0; i < tools.size(); i++) {
            std::string out = out_path(o, c, tools[i]);
            run_result r = run_once(tool_args(tools[i], lst, bin), out, cpu);
            if (tools[i].is_kavro) {
                kavro_runs++;
                kavro_bad += r.status != 0;
            }
            check(tools[i], c.name, round, r, out);
            if (round > 0) res[i].push_back(r);
        }
    }
    double mb = static_cast<double>(c.size) / 1e6;
    std::vector<double> med_rate(tools.size());
    for (size_t i = 0; i < tools.size(); i++) {
        std::vector<double> s;
        for (const run_result& r : res[i]) s.push_back(r.seconds);
        med_rate[i] = mb / median(s);
    }
    int last;
    int n = cpus_allowed(&last);
    std::string where = cpu < 0 ? "all " + std::to_string(n) + " CPUs"
                                : "one CPU (CPU " + std::to_string(cpu) + ", as taskset -c " +
                                      std::to_string(cpu) + ")";
    std::printf("\n%s (%" PRIu64 " bytes), %s\n", c.name, c.size, where.c_str());
    if (tools.size() > 1)
        ratios[std::string(c.name) + (cpu < 0 ? " all" : " one")] = med_rate[0] / med_rate[1];
    std::printf("  %-13s %11s %9s %9s %13s %10s %s\n", "tool", "median MB/s", "min MB/s",
                "max MB/s", "peak RSS KiB", "output MB", "kavro/tool");
    for (size_t i = 0; i < tools.size(); i++) {
        std::vector<double> s, rss;
        for (const run_result& r : res[i]) {
            s.push_back(r.seconds);
            rss.push_back(static_cast<double>(r.rss_kib));
        }
        double lo = mb / *std::max_element(s.begin(), s.end());
        double hi = mb / *std::min_element(s.begin(), s.end());
        std::string out = tools[i].is_kavro ? lst : out_path(o, c, tools[i]);
        std::printf("  %-13s %11.1f %9.1f %9.1f %13.0f %10.1f", tools[i].label.c_str(), med_rate[i],
                    lo, hi, median(rss), static_cast<double>(file_size(out)) / 1e6);
        if (tools[i].is_kavro)
            std::printf(" %10s\n", "-");
        else
            std::printf(" %9.2fx\n", med_rate[0] / med_rate[i]);
    }
    std::fflush(stdout);
}

// ---- flat memory ----

void write_all(int fd, const char* p, size_t n, const std::string& path) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) die("cannot write " + path);
        p += w;
        n -= static_cast<size_t>(w);
    }
}

bool list_has(const std::string& lst, const char* what) {
    std::ifstream in(lst, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(what) != std::string::npos;
}

void flat_memory(const options& o, const tool& kavro) {
    std::printf("\nkavro peak RSS against source size (median of %d run%s after one warm-up)\n",
                o.runs, o.runs == 1 ? "" : "s");

    // 1 MiB: the start of the exe corpus when there is one, else seeded bytes.
    std::string small = o.dir + "/flat-1m.bin";
    {
        std::vector<char> buf(mib);
        std::string exe = o.dir + "/exe.bin";
        std::string head = file_size(exe) != UINT64_MAX ? head_of(exe, mib) : std::string();
        if (head.size() == mib) {
            std::memcpy(buf.data(), head.data(), mib);
        } else {
            std::mt19937_64 gen(random_seed);
            for (size_t i = 0; i < mib; i += 8) {
                uint64_t x = gen();
                std::memcpy(buf.data() + i, &x, 8);
            }
        }
        int fd = open(small.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) die("cannot create " + small);
        write_all(fd, buf.data(), mib, small);
        close(fd);
    }

    // 4 GiB with no blocks on disk but a string near its end to find.
    std::string sparse = o.dir + "/sparse-4g.bin";
    {
        int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) die("cannot create " + sparse);
        if (ftruncate(fd, static_cast<off_t>(sparse_size)) != 0) die("ftruncate " + sparse);
        std::string tail = std::string(1, '\0') + sparse_marker + '\0';
        if (pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(sparse_size - 4096)) !=
            static_cast<ssize_t>(tail.size()))
            die("cannot write " + sparse);
        close(fd);
    }

    // 256 MiB whose lines fill twice their bytes under /E0A (each control
    // code after two letters escaped, its LF stored as CR LF): the most
    // that the parallel pass's buffers ever hold.
    std::string dense = o.dir + "/flat-escapes.bin";
    {
        std::string line;
        for (int i = 0; i < 20; i++) line += "ab\x01";
        line += '\n';
        std::string block;
        while (block.size() + line.size() <= mib) block += line;
        int fd = open(dense.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) die("cannot create " + dense);
        for (int i = 0; i < 256; i++) write_all(fd, block.data(), block.size(), dense);
        close(fd);
    }

    struct item {
        const char* label;
        std::string bin;
        uint64_t size;
        const char* sw;  // a switch, or null
    };
    std::string log = o.dir + "/flat.kavro.log";
    std::string lst = o.dir + "/flat.lst";
    std::vector<item> items = {{"1 MiB source", small, mib, nullptr}};
    // 256 MiB: the exe corpus, when it is there.
    std::string exe = o.dir + "/exe.bin";
    if (file_size(exe) == 256 * mib)
        items.push_back({"256 MiB exe corpus", exe, 256 * mib, nullptr});
    items.push_back({"4 GiB sparse source", sparse, sparse_size, nullptr});
    items.push_back({"256 MiB escapes /E0A", dense, file_size(dense), "/E0A"});
    for (int cpu : cpu_settings(o))
        for (const item& it : items) {
            std::vector<double> rss, s;
            for (int round = 0; round <= o.runs; round++) {
                std::vector<std::string> args = tool_args(kavro, lst, it.bin);
                if (it.sw) args.push_back(it.sw);
                run_result r = run_once(args, log, cpu);
                kavro_runs++;
                kavro_bad += r.status != 0;
                check(kavro, it.label, round, r, log);
                if (round == 0) continue;
                rss.push_back(static_cast<double>(r.rss_kib));
                s.push_back(r.seconds);
            }
            std::printf("  %-20s %-9s %8.0f KiB peak RSS, %8.1f MB/s", it.label,
                        cpu < 0 ? "all CPUs" : "one CPU", median(rss),
                        static_cast<double>(it.size) / 1e6 / median(s));
            if (it.bin == sparse) {
                bool found = list_has(lst, sparse_marker);
                if (!found) failures = true;
                std::printf(", tail string %s", found ? "listed" : "MISSING FROM THE LIST");
            }
            std::printf("\n");
        }
    run_result floor = run_once({"/bin/true"}, "/dev/null");
    std::printf("  %-20s %8ld KiB peak RSS (for scale: the least a process shows here)\n",
                "/bin/true", floor.rss_kib);
    unlink(small.c_str());
    unlink(sparse.c_str());
    unlink(dense.c_str());
    unlink(lst.c_str());
}

// ---- machine ----

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (has_prefix(line, "model name")) {
            size_t c = line.find(':');
            if (c != std::string::npos) return line.substr(line.find_first_not_of(" \t", c + 1));
        }
    return "unknown CPU";
}

}  // namespace

int main(int argc, char** argv) {
    options o = parse(argc, argv);
    std::error_code ec;
    fs::create_directories(o.dir, ec);
    if (ec) {
        std::fprintf(stderr, "kavro_compare: cannot create %s: %s\n", o.dir.c_str(),
                     ec.message().c_str());
        return 2;
    }

    struct utsname u;
    uname(&u);
    std::printf("machine: %s, %ld cores online, %s %s %s; kavro kernel: %s\n", cpu_model().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), u.sysname, u.release, u.machine,
                kernel_name(best_kernel()));
    std::printf(
        "MB/s = corpus bytes / wall seconds, MB = 10^6 bytes; wall = fork to wait4 "
        "(steady_clock), warm page cache, sync before each run;\n%d timed runs per tool after one "
        "warm-up, "
        "interleaved; peak RSS = wait4 ru_maxrss; kavro/tool = ratio of median MB/s\n",
        o.runs);

    std::vector<tool> tools;
    tools.push_back({"kavro", {KAVRO_BIN}, true});
    tools.push_back({"GNU strings", {"strings", "-a", "-n", "5"}, false});
    if (on_path("llvm-strings"))
        tools.push_back({"llvm-strings", {"llvm-strings", "-n", "5"}, false});
    else
        std::printf("llvm-strings is not on PATH: skipped\n");
    if (!on_path("strings")) {
        std::printf("GNU strings is not on PATH: skipped\n");
        tools.erase(tools.begin() + 1);
    }
    std::printf("commands: %s LIST SRC > NAME.kavro.log", KAVRO_BIN);
    for (size_t i = 1; i < tools.size(); i++) {
        std::printf(" | ");
        for (const std::string& a : tools[i].argv) std::printf("%s ", a.c_str());
        std::printf("SRC > FILE");
    }
    std::printf("\n\n");

    for (const corpus& c : corpora)
        if (o.only.empty() || o.only == c.name) ensure_corpus(o, c);
    for (const corpus& c : corpora)
        if (o.only.empty() || o.only == c.name)
            for (int cpu : cpu_settings(o)) bench_corpus(o, c, tools, cpu);
    flat_memory(o, tools[0]);

    if (tools.size() > 1 && tools[1].label == "GNU strings") {
        std::printf("\nkavro / GNU strings, ratio of median MB/s, output to a file for both\n");
        std::printf("  %-8s %9s %9s\n", "corpus", "one CPU", "all CPUs");
        for (const corpus& c : corpora) {
            auto one = ratios.find(std::string(c.name) + " one");
            auto all = ratios.find(std::string(c.name) + " all");
            if (one == ratios.end() && all == ratios.end()) continue;
            std::printf("  %-8s", c.name);
            for (auto it : {one, all})
                if (it == ratios.end())
                    std::printf(" %9s", "-");
                else
                    std::printf(" %8.2fx", it->second);
            std::printf("\n");
        }
    }

    std::printf("\n");
    if (kavro_bad)
        std::printf("!!! KAVRO FAILED: %d of %d runs exited non-zero\n", kavro_bad, kavro_runs);
    else
        std::printf("kavro exit status: 0 in all %d runs\n", kavro_runs);
    if (failures && !kavro_bad)
        std::printf("!!! a peer run failed or a check did not hold; see above\n");
    return failures ? 1 : 0;
}
