// The benchmark's one command: builds five corpora, runs the built tool and
// its public peers on each, sets kavro against floors that do only the
// pass's reads, reads and a trivial scan, or the list's writes, and prints
// throughput, speed-ups and peak memory per tool.
//
// Each run is its own process (fork/exec, stdout to a file), timed from fork
// to wait4 with steady_clock; peak memory is wait4's ru_maxrss. The floors
// are this program run again in a floor mode (--floor), so that they are
// timed as processes exactly as kavro is. Runs are interleaved tool by tool
// after one warm-up each, so the page cache is warm and drift hits every
// tool alike; the cold rows evict the corpus (posix_fadvise DONTNEED) before
// each run. Each corpus runs on all the CPUs this process may use and on
// the last 1, 2, 4 and 8 of them (the child's affinity set before exec, as
// taskset -c does), for every tool alike; the peers, which use one thread,
// only on all and on one. Nothing here is a test: it only reports.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "scan_dispatch.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t mib = 1024 * 1024;
constexpr uint64_t random_seed = 0x6b6176726f2d3031ULL;
constexpr uint64_t sparse_size = 4096 * mib;
const char* const sparse_marker = "sparse source tail marker";

// What the floors copy from the tool: the parallel pass's piece
// (cli/parallel_pass.cpp), and the list's write size and room reserved
// ahead of it (cli/list_file.h, cli/list_file.cpp).
constexpr size_t piece_size = 512 * 1024;
constexpr size_t list_write = 256 * 1024;
constexpr uint64_t reserve_step = 4 * mib;
// The cold rows' sequential read, as dd bs=1M.
constexpr size_t seq_block = mib;

struct corpus {
    const char* name;
    uint64_t size;
    bool peers;    // the peers run on it too
    bool to_file;  // kavro lists it to a file too, and the write floor runs
};

// letters has no byte that resets the scanner: the parallel pass's worst
// case. Its list is as large as itself, so it goes to /dev/null only.
const corpus corpora[] = {{"exe", 256 * mib, true, true},
                          {"text", 100 * mib, true, true},
                          {"random", 256 * mib, true, true},
                          {"zeros", 256 * mib, true, true},
                          {"letters", 512 * mib, false, false}};

const char* const row_names[] = {"peers", "floors", "cold", "memory"};

struct options {
    std::string dir = KAVRO_BENCH_DIR;
    int runs = 5;
    std::set<std::string> only;  // corpora; empty for all
    std::vector<int> cpus;       // CPU counts, 0 for all; empty for 1, 2, 4, 8, all
    std::set<std::string> rows;  // empty for all
    std::string csv;
};

bool wants_row(const options& o, const char* row) { return o.rows.empty() || o.rows.count(row); }

bool wants_corpus(const options& o, const corpus& c) {
    return o.only.empty() || o.only.count(c.name);
}

struct run_result {
    double seconds = 0;
    long rss_kib = 0;
    int status = 0;  // exit code, or 128 + signal, or -1 when it could not start
};

enum class kind { kavro, peer, floor };

struct tool {
    std::string label;
    std::vector<std::string> argv;  // before the corpus-specific arguments
    kind what = kind::peer;
    bool to_null = false;  // kavro: the list to /dev/null
    bool write = false;    // the write floor: a list of kavro's list's size
    bool one_thread = false;
};

bool failures = false;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "kavro_compare: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

void usage_exit(int code) {
    std::fprintf(code ? stderr : stdout,
                 "usage: kavro_compare [--dir D] [--runs N] [--only C,...] [--cpus N,...] "
                 "[--rows R,...] [--csv FILE]\n"
                 "  --dir D       corpora and outputs (default %s)\n"
                 "  --runs N      timed runs per tool and corpus (default 5)\n"
                 "  --only C,...  corpora: exe, text, random, zeros, letters (default all)\n"
                 "  --cpus N,...  CPU counts, and all (default 1,2,4,8,all; one = 1, both = "
                 "1,all)\n"
                 "  --rows R,...  peers, floors, cold, memory (default all)\n"
                 "  --csv FILE    the figures as CSV too, for bench/performance.gp\n",
                 KAVRO_BENCH_DIR);
    std::exit(code);
}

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

void parse_cpus(options& o, const std::string& v) {
    if (v == "one" || v == "both") {
        o.cpus = v == "one" ? std::vector<int>{1} : std::vector<int>{1, 0};
        return;
    }
    for (const std::string& w : split(v)) {
        if (w == "all") {
            o.cpus.push_back(0);
            continue;
        }
        int n = std::atoi(w.c_str());
        if (n < 1 || std::to_string(n) != w) usage_exit(2);
        o.cpus.push_back(n);
    }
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
            for (const std::string& w : split(v)) {
                bool known = false;
                for (const corpus& c : corpora) known = known || w == c.name;
                if (!known) usage_exit(2);
                o.only.insert(w);
            }
        } else if (a == "--cpus") {
            parse_cpus(o, v);
        } else if (a == "--rows") {
            for (const std::string& w : split(v)) {
                bool known = false;
                for (const char* r : row_names) known = known || w == r;
                if (!known) usage_exit(2);
                o.rows.insert(w);
            }
        } else if (a == "--csv") {
            o.csv = v;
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

std::string make_letters(writer& w, uint64_t limit) {
    std::vector<char> buf(mib);
    for (size_t i = 0; i < mib; i++) buf[i] = static_cast<char>('a' + i % 26);
    while (w.written() < limit) w.put(buf.data(), mib, limit);
    return "the letters a to z over and over, no byte that resets the scanner";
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
        std::printf("corpus %-7s %10" PRIu64 " bytes, reused: %s\n", c.name, c.size,
                    n.empty() ? "(no note of how it was made)" : n.c_str());
        return;
    }
    std::printf("corpus %-7s making %" PRIu64 " bytes ...\n", c.name, c.size);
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
            else if (n == "letters")
                text = make_letters(w, c.size);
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
    std::printf("corpus %-7s %10" PRIu64 " bytes, made: %s\n", c.name, file_size(bin),
                read_note(note).c_str());
}

// ---- floors: this program run again as the floor to time ----

// The bytes from 0x20 to 0x7e: a look at every byte and nothing more, at
// the speed of the vector unit that every x86-64 has.
uint64_t count_text(const unsigned char* p, size_t n) {
    uint64_t total = 0;
    size_t i = 0;
#ifdef __SSE2__
    const __m128i low = _mm_set1_epi8(0x20);
    const __m128i span = _mm_set1_epi8(0x5e);
    while (n - i >= 16) {
        // Byte counters, summed before they can wrap at 255.
        __m128i acc = _mm_setzero_si128();
        size_t blocks = std::min<size_t>((n - i) / 16, 255);
        for (size_t b = 0; b < blocks; b++, i += 16) {
            __m128i x = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), low);
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_min_epu8(x, span), x));
        }
        __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
        total += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < n; i++) total += static_cast<unsigned char>(p[i] - 0x20) < 0x5f;
    return total;
}

// Up to n bytes from offset at; fewer only at the end of the file.
size_t pread_full(int fd, unsigned char* buf, size_t n, uint64_t at) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) die("pread");
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

int affinity_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// What the piece floor's threads share.
struct piece_floor {
    int fd;
    bool scan;
    uint64_t pieces;
    unsigned char* bufs;  // a piece's room for each thread
    std::atomic<uint64_t> next{0}, total{0};
};

piece_floor pf;

void* piece_worker(void* arg) {
    unsigned char* buf = pf.bufs + reinterpret_cast<uintptr_t>(arg) * piece_size;
    uint64_t sum = 0;
    for (uint64_t k; (k = pf.next.fetch_add(1)) < pf.pieces;) {
        size_t got = pread_full(pf.fd, buf, piece_size, k * piece_size);
        sum += pf.scan ? count_text(buf, got) : got;
    }
    pf.total += sum;
    return nullptr;
}

// One thread for each CPU the process may use, as the pass has one worker
// for each; each takes the next piece, in no order, reads it, and counts
// its text bytes when scan is set. The buffers come in one mapping and the
// threads with small stacks, so that starting them costs no more than the
// pass's own workers do.
int floor_pieces(const char* path, bool scan) {
    pf.fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (pf.fd < 0 || fstat(pf.fd, &st) != 0) die(path);
    pf.scan = scan;
    pf.pieces = (static_cast<uint64_t>(st.st_size) + piece_size - 1) / piece_size;
    uintptr_t threads = static_cast<uintptr_t>(affinity_count());
    void* m = mmap(nullptr, threads * piece_size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) die("mmap");
    pf.bufs = static_cast<unsigned char*>(m);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    std::vector<pthread_t> pool(threads);
    for (uintptr_t i = 1; i < threads; i++)
        if (pthread_create(&pool[i], &attr, piece_worker, reinterpret_cast<void*>(i)) != 0)
            die("pthread_create");
    piece_worker(nullptr);
    for (uintptr_t i = 1; i < threads; i++) pthread_join(pool[i], nullptr);
    std::printf("%" PRIu64 "\n", pf.total.load());
    return 0;
}

void write_all(int fd, const char* p, size_t n, const std::string& path) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) die("cannot write " + path);
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// One thread writes bytes of lines to path as the list is written: opened
// without emptying and then emptied, in whole writes of the list's size,
// room reserved ahead in the list's steps, what is left past the end given
// back at the close.
int floor_write(uint64_t bytes, const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) die(path);
    if (st.st_size > 0 && ftruncate(fd, 0) != 0) die("ftruncate");
    std::string line = "a line of the write floor, as long as a line of text tends to be";
    line += "\r\n";
    // Filled by doubling, so that making the lines costs next to nothing.
    std::unique_ptr<char[]> buf(new char[list_write]);
    size_t filled = std::min(line.size(), list_write);
    std::memcpy(buf.get(), line.data(), filled);
    for (; filled < list_write; filled *= 2)
        std::memcpy(buf.get() + filled, buf.get(), std::min(filled, list_write - filled));
    uint64_t at = 0, reserved = 0;
    bool reserving = true;
    while (at < bytes) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(list_write, bytes - at));
        if (reserving && at + n > reserved) {
            uint64_t len = std::max<uint64_t>(n, reserve_step);
            reserving = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                                  static_cast<off_t>(len)) == 0;
            if (reserving) reserved = at + len;
        }
        write_all(fd, buf.get(), n, path);
        at += n;
    }
    if (reserved > 0 && ftruncate(fd, static_cast<off_t>(at)) != 0) die("ftruncate");
    if (close(fd) != 0) die("close");
    return 0;
}

// The file read from start to end in blocks of 1 MiB, as dd bs=1M does.
int floor_seq(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die(path);
    // Not value-initialised: the reads are the first to touch its pages.
    std::unique_ptr<unsigned char[]> buf(new unsigned char[seq_block]);
    uint64_t total = 0;
    for (;;) {
        ssize_t r = read(fd, buf.get(), seq_block);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) die("read");
        if (r == 0) break;
        total += static_cast<uint64_t>(r);
    }
    std::printf("%" PRIu64 "\n", total);
    return 0;
}

// kavro_compare --floor read|scan SRC, write BYTES LIST, or seq SRC.
int floor_main(int argc, char** argv) {
    std::string mode = argc > 2 ? argv[2] : "";
    if (argc == 4 && (mode == "read" || mode == "scan"))
        return floor_pieces(argv[3], mode == "scan");
    if (argc == 5 && mode == "write")
        return floor_write(std::strtoull(argv[3], nullptr, 10), argv[4]);
    if (argc == 4 && mode == "seq") return floor_seq(argv[3]);
    std::fprintf(stderr,
                 "usage: kavro_compare --floor read|scan|seq SRC, --floor write BYTES LIST\n");
    return 2;
}

// ---- runs ----

// The CPUs this process may use, in order.
std::vector<int> allowed_cpus() {
    cpu_set_t set;
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &set)) out.push_back(c);
    if (out.empty()) out.push_back(0);
    return out;
}

// The CPUs a run may use: the last count of those allowed, or all of them
// with no affinity set.
struct setting {
    int count;
    bool all;
    std::vector<int> cpus;
};

std::string cpu_list(const std::vector<int>& cpus) {
    std::string s;
    for (size_t i = 0; i < cpus.size();) {
        size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) j++;
        if (!s.empty()) s += ",";
        s += std::to_string(cpus[i]);
        if (j > i) s += "-" + std::to_string(cpus[j]);
        i = j + 1;
    }
    return s;
}

std::string describe(const setting& s) {
    if (s.all) return "all " + std::to_string(s.count) + " CPUs";
    std::string l = cpu_list(s.cpus);
    return (s.count == 1 ? "one CPU (CPU " : std::to_string(s.count) + " CPUs (CPUs ") + l +
           ", as taskset -c " + l + ")";
}

// All the CPUs first, then fewer and fewer.
std::vector<setting> settings_of(const options& o) {
    std::vector<int> allowed = allowed_cpus();
    int n = static_cast<int>(allowed.size());
    std::vector<int> counts = o.cpus.empty() ? std::vector<int>{1, 2, 4, 8, 0} : o.cpus;
    std::set<int> picked;
    for (int c : counts) picked.insert(c == 0 || c >= n ? n : c);
    std::vector<setting> out;
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
        setting s{*it, *it == n, {}};
        if (!s.all) s.cpus.assign(allowed.end() - *it, allowed.end());
        out.push_back(s);
    }
    return out;
}

void pin(const setting* s) {
    if (!s || s->all) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : s->cpus) CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
}

std::vector<char*> argv_of(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// In the child: standard output to out, the CPUs set.
void child_setup(const std::string& out, const setting* s) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    close(fd);
    pin(s);
}

run_result run_once(const std::vector<std::string>& args, const std::string& out,
                    const setting* s = nullptr) {
    std::vector<char*> argv = argv_of(args);
    std::fflush(nullptr);
    // No earlier run's output may still be on its way to disk: emptying a
    // file waits for its pages under writeback, which would time the disk
    // and whichever tool ran before, not this one.
    sync();
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        child_setup(out, s);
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

long status_kib(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return -1;
}

// The child's peak address space (VmPeak, KiB), read when it stops at its
// exit under ptrace, before the system frees it; -1 where this process may
// not trace. Not timed: tracing slows what it traces.
long vm_peak_kib(const std::vector<std::string>& args, const std::string& out, const setting* s) {
    std::vector<char*> argv = argv_of(args);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        child_setup(out, s);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    long peak = -1;
    bool at_exec = true;
    for (;;) {
        int st;
        if (waitpid(pid, &st, 0) < 0) {
            if (errno == EINTR) continue;
            die("waitpid");
        }
        if (!WIFSTOPPED(st)) break;
        int sig = WSTOPSIG(st);
        if (sig == SIGTRAP && at_exec) {
            at_exec = false;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
            sig = 0;
        } else if (sig == SIGTRAP && (st >> 16) == PTRACE_EVENT_EXIT) {
            peak = status_kib(pid, "VmPeak:");
            sig = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig)));
    }
    return peak;
}

// Drops the file's pages from the page cache; it has no dirty ones.
void evict(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open " + path);
    int e = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    if (e != 0) {
        errno = e;
        die("posix_fadvise " + path);
    }
}

// The share of the file's pages in the page cache, as mincore sees them.
double resident_share(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    double share = -1;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        size_t len = static_cast<size_t>(st.st_size);
        void* m = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
            size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            std::vector<unsigned char> v((len + page - 1) / page);
            if (mincore(m, len, v.data()) == 0)
                share = static_cast<double>(std::count_if(v.begin(), v.end(),
                                                          [](unsigned char b) { return b & 1; })) /
                        static_cast<double>(v.size());
            munmap(m, len);
        }
    }
    close(fd);
    return share;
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

void check(const std::string& label, const std::string& what, int run, const run_result& r,
           const std::string& out) {
    if (r.status == 0) return;
    failures = true;
    std::printf("!!! %s EXITED WITH STATUS %d on %s, run %d (console output in %s)\n",
                label.c_str(), r.status, what.c_str(), run, out.c_str());
}

int kavro_runs = 0;
int kavro_bad = 0;

void count_kavro(const tool& t, const run_result& r) {
    if (t.what != kind::kavro) return;
    kavro_runs++;
    kavro_bad += r.status != 0;
}

// ---- figures ----

struct stats {
    double med_s = 0, min_s = 0, max_s = 0;
    double rss_kib = 0;
    uint64_t bytes = 0;  // the corpus's
    double mbps() const { return static_cast<double>(bytes) / 1e6 / med_s; }
};

stats stats_of(const std::vector<run_result>& res, uint64_t bytes) {
    std::vector<double> s, rss;
    for (const run_result& r : res) {
        s.push_back(r.seconds);
        rss.push_back(static_cast<double>(r.rss_kib));
    }
    stats x;
    x.med_s = median(s);
    x.min_s = *std::min_element(s.begin(), s.end());
    x.max_s = *std::max_element(s.begin(), s.end());
    x.rss_kib = median(rss);
    x.bytes = bytes;
    return x;
}

// By corpus, "warm" or "cold", tool and CPU count.
using figure_key = std::tuple<std::string, std::string, std::string, int>;
std::map<figure_key, stats> figures;

const stats* figure(const std::string& corpus, const std::string& cache, const std::string& tool,
                    int cpus) {
    auto it = figures.find({corpus, cache, tool, cpus});
    return it == figures.end() ? nullptr : &it->second;
}

// kavro's largest median peak RSS by CPU count, and the run that had it.
std::map<int, std::pair<double, std::string>> kavro_peak;

void note_peak(int cpus, double kib, const std::string& what) {
    auto& p = kavro_peak[cpus];
    if (kib > p.first) p = {kib, what};
}

// ---- warm rows ----

std::string self_exe;

const char* const kavro_file = "kavro to file";
const char* const kavro_null = "kavro to /dev/null";
const char* const read_floor = "read floor";
const char* const scan_floor = "scan floor";
const char* const write_floor = "write floor";

std::string out_path(const options& o, const corpus& c, const tool& t) {
    std::string base = o.dir + "/" + c.name;
    if (t.what == kind::kavro) return base + (t.to_null ? ".kavro-null.log" : ".kavro.log");
    if (t.what == kind::floor) return base + ".floor.out";
    return base + (t.label == "GNU strings" ? ".gnu.txt" : ".llvm.txt");
}

std::string list_path(const options& o, const corpus& c) { return o.dir + "/" + c.name + ".lst"; }

std::vector<std::string> tool_args(const options& o, const corpus& c, const tool& t) {
    std::string bin = o.dir + "/" + c.name + ".bin";
    std::vector<std::string> a = t.argv;
    if (t.what == kind::kavro) a.push_back(t.to_null ? "/dev/null" : list_path(o, c));
    if (t.write) {
        // The list kavro wrote in its warm-up, which runs first.
        uint64_t n = file_size(list_path(o, c));
        a.push_back(std::to_string(n == UINT64_MAX ? 0 : n));
        a.push_back(o.dir + "/" + c.name + ".floor.lst");
        return a;
    }
    a.push_back(bin);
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
        t.push_back({read_floor, {self_exe, "--floor", "read"}, kind::floor});
        t.push_back({scan_floor, {self_exe, "--floor", "scan"}, kind::floor});
        if (c.to_file)
            t.push_back({write_floor, {self_exe, "--floor", "write"}, kind::floor, false, true});
    }
    return t;
}

void bench_setting(const options& o, const corpus& c, const setting& s,
                   const std::vector<tool>& tools) {
    std::vector<std::vector<run_result>> res(tools.size());
    // Round 0 is the warm-up and is not kept.
    for (int round = 0; round <= o.runs; round++)
        for (size_t i = 0; i < tools.size(); i++) {
            std::string out = out_path(o, c, tools[i]);
            run_result r = run_once(tool_args(o, c, tools[i]), out, &s);
            count_kavro(tools[i], r);
            check(tools[i].label, c.name, round, r, out);
            if (round > 0) res[i].push_back(r);
        }
    for (size_t i = 0; i < tools.size(); i++) {
        stats x = stats_of(res[i], c.size);
        figures[{c.name, "warm", tools[i].label, s.count}] = x;
        if (tools[i].what == kind::kavro) note_peak(s.count, x.rss_kib, c.name);
    }
}

// kavro against its peers, on all CPUs and on one, as before the floors.
void print_peers(const options& o, const corpus& c, const setting& s,
                 const std::vector<tool>& tools) {
    std::printf("\n%s (%" PRIu64 " bytes), %s\n", c.name, c.size, describe(s).c_str());
    std::printf("  %-18s %11s %9s %9s %13s %10s %s\n", "tool", "median MB/s", "min MB/s",
                "max MB/s", "peak RSS KiB", "output MB", "kavro/tool");
    const stats* k = figure(c.name, "warm", c.to_file ? kavro_file : kavro_null, s.count);
    double mb = static_cast<double>(c.size) / 1e6;
    for (const tool& t : tools) {
        if (t.what == kind::floor) continue;
        const stats* x = figure(c.name, "warm", t.label, s.count);
        std::string out =
            t.what == kind::kavro ? (t.to_null ? "/dev/null" : list_path(o, c)) : out_path(o, c, t);
        char out_mb[32] = "-";
        if (!t.to_null)
            std::snprintf(out_mb, sizeof out_mb, "%.1f", static_cast<double>(file_size(out)) / 1e6);
        std::printf("  %-18s %11.1f %9.1f %9.1f %13.0f %10s", t.label.c_str(), x->mbps(),
                    mb / x->max_s, mb / x->min_s, x->rss_kib, out_mb);
        if (t.what == kind::kavro)
            std::printf(" %10s\n", "-");
        else
            std::printf(" %9.2fx\n", k->mbps() / x->mbps());
    }
    std::fflush(stdout);
}

double speed_up(const std::string& corpus, const std::string& cache, const std::string& tool,
                int cpus) {
    const stats* n = figure(corpus, cache, tool, cpus);
    const stats* one = figure(corpus, cache, tool, 1);
    return n && one ? n->mbps() / one->mbps() : -1;
}

void print_cell(double v, const char* fmt, int width) {
    if (v < 0)
        std::printf(" %*s", width, "-");
    else
        std::printf(fmt, v);
}

std::string count_label(const setting& s) {
    return std::to_string(s.count) + (s.all ? " (all)" : "");
}

// kavro and the floors on every CPU count: MB/s, each with its speed-up
// over its own run on one CPU, then kavro's ratios to the floors.
void print_scaling(const corpus& c, const std::vector<setting>& ss) {
    std::vector<const char*> cols;
    for (const char* t : {kavro_file, kavro_null, read_floor, scan_floor, write_floor})
        for (const setting& s : ss)
            if (figure(c.name, "warm", t, s.count)) {
                cols.push_back(t);
                break;
            }
    std::printf("\n%s (%" PRIu64
                " bytes) by CPU count: median MB/s of the corpus, and the "
                "speed-up over one CPU\n  %-9s",
                c.name, c.size, "CPUs");
    for (size_t i = 0; i < cols.size(); i++)
        std::printf(i + 1 < cols.size() ? " %-19s" : " %s", cols[i]);
    std::printf("\n");
    for (auto s = ss.rbegin(); s != ss.rend(); ++s) {
        std::printf("  %-9s", count_label(*s).c_str());
        for (const char* t : cols) {
            const stats* x = figure(c.name, "warm", t, s->count);
            print_cell(x ? x->mbps() : -1, " %10.1f", 10);
            print_cell(speed_up(c.name, "warm", t, s->count), " %7.2fx", 8);
        }
        std::printf("\n");
    }
    if (!figure(c.name, "warm", scan_floor, ss.front().count)) return;
    std::printf(
        "  kavro / floor, ratio of median MB/s; kavro's speed-up / the scan floor's\n"
        "  %-9s %10s %10s %10s %10s %14s %14s\n",
        "CPUs", "null/read", "null/scan", "file/scan", "file/write", "speed-up null",
        "speed-up file");
    for (auto s = ss.rbegin(); s != ss.rend(); ++s) {
        auto rate = [&](const char* t) {
            const stats* x = figure(c.name, "warm", t, s->count);
            return x ? x->mbps() : -1;
        };
        auto ratio = [](double a, double b) { return a < 0 || b <= 0 ? -1 : a / b; };
        double scan_up = speed_up(c.name, "warm", scan_floor, s->count);
        std::printf("  %-9s", count_label(*s).c_str());
        print_cell(ratio(rate(kavro_null), rate(read_floor)), " %10.2f", 10);
        print_cell(ratio(rate(kavro_null), rate(scan_floor)), " %10.2f", 10);
        print_cell(ratio(rate(kavro_file), rate(scan_floor)), " %10.2f", 10);
        print_cell(ratio(rate(kavro_file), rate(write_floor)), " %10.2f", 10);
        print_cell(ratio(speed_up(c.name, "warm", kavro_null, s->count), scan_up), " %14.2f", 14);
        print_cell(ratio(speed_up(c.name, "warm", kavro_file, s->count), scan_up), " %14.2f", 14);
        std::printf("\n");
    }
    std::fflush(stdout);
}

// ---- cold rows ----

const char* const seq_read = "sequential read";

// The corpus evicted before every run: a sequential read of it in 1 MiB
// blocks on all CPUs, and kavro, list to /dev/null, on all CPUs and on one.
void bench_cold(const options& o, const corpus& c, const std::vector<setting>& ss) {
    std::string bin = o.dir + "/" + c.name + ".bin";
    struct cold_tool {
        tool t;
        const setting* s;
    };
    std::vector<cold_tool> tools;
    tools.push_back({{seq_read, {self_exe, "--floor", "seq"}, kind::floor}, &ss.front()});
    // The widest setting run, and one CPU.
    for (const setting& s : ss)
        if (&s == &ss.front() || s.count == 1)
            tools.push_back({{kavro_null, {KAVRO_BIN}, kind::kavro, true}, &s});
    std::vector<std::vector<run_result>> res(tools.size());
    std::vector<double> left;
    for (int round = 0; round <= o.runs; round++)
        for (size_t i = 0; i < tools.size(); i++) {
            std::string out = out_path(o, c, tools[i].t);
            evict(bin);
            left.push_back(resident_share(bin));
            run_result r = run_once(tool_args(o, c, tools[i].t), out, tools[i].s);
            count_kavro(tools[i].t, r);
            check(tools[i].t.label, std::string(c.name) + " cold", round, r, out);
            if (round > 0) res[i].push_back(r);
        }
    for (size_t i = 0; i < tools.size(); i++)
        figures[{c.name, "cold", tools[i].t.label, tools[i].s->count}] = stats_of(res[i], c.size);
    const stats* seq = figure(c.name, "cold", seq_read, ss.front().count);
    const stats* all = figure(c.name, "cold", kavro_null, ss.front().count);
    const stats* one = figure(c.name, "cold", kavro_null, 1);
    std::printf("  %-8s %10.1f", c.name, seq->mbps());
    print_cell(one ? one->mbps() : -1, " %14.1f", 14);
    std::printf(" %14.1f %12.2f", all->mbps(), all->med_s / seq->med_s);
    print_cell(one ? all->med_s / one->med_s : -1, " %12.2f", 12);
    std::printf(" %11.1f%%\n", 100 * *std::max_element(left.begin(), left.end()));
    std::fflush(stdout);
}

// ---- flat memory ----

bool list_has(const std::string& lst, const char* what) {
    std::ifstream in(lst, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(what) != std::string::npos;
}

// VmPeak of the run on the 1 MiB source, by CPU count.
std::map<int, long> small_vm_peak;

void flat_memory(const options& o, const std::vector<setting>& ss) {
    std::printf(
        "\nkavro peak RSS against source size (median of %d run%s after one warm-up; "
        "VmPeak from one more run, traced)\n",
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
    for (const setting& s : ss) {
        if (!s.all && s.count != 1) continue;
        for (const item& it : items) {
            std::vector<std::string> args = {KAVRO_BIN, lst, it.bin};
            if (it.sw) args.push_back(it.sw);
            std::vector<double> rss, secs;
            for (int round = 0; round <= o.runs; round++) {
                run_result r = run_once(args, log, &s);
                kavro_runs++;
                kavro_bad += r.status != 0;
                check("kavro", it.label, round, r, log);
                if (round == 0) continue;
                rss.push_back(static_cast<double>(r.rss_kib));
                secs.push_back(r.seconds);
            }
            long vm = vm_peak_kib(args, log, &s);
            note_peak(s.count, median(rss), it.label);
            if (it.bin == small) small_vm_peak[s.count] = vm;
            std::printf("  %-20s %-9s %8.0f KiB peak RSS, %8ld KiB VmPeak, %8.1f MB/s", it.label,
                        s.all ? "all CPUs" : "one CPU", median(rss), vm,
                        static_cast<double>(it.size) / 1e6 / median(secs));
            if (it.bin == sparse) {
                bool found = list_has(lst, sparse_marker);
                if (!found) failures = true;
                std::printf(", tail string %s", found ? "listed" : "MISSING FROM THE LIST");
            }
            std::printf("\n");
        }
    }
    run_result floor = run_once({"/bin/true"}, "/dev/null");
    std::printf("  %-20s %8ld KiB peak RSS (for scale: the least a process shows here)\n",
                "/bin/true", floor.rss_kib);
    unlink(small.c_str());
    unlink(sparse.c_str());
    unlink(dense.c_str());
    unlink(lst.c_str());
}

// ---- targets ----

// The figures that the parallel pass's targets are judged by, each as a
// ratio of medians from the rows above.
void print_targets(const std::vector<setting>& ss) {
    const setting& all = ss.front();
    std::vector<const setting*> wide;
    for (const setting& s : ss)
        if (s.count == 8 && !s.all) wide.push_back(&s);
    wide.push_back(&all);
    // The widest setting run: all the CPUs, unless --cpus left them out.
    std::string all_label = (all.all ? "all " : "") + std::to_string(all.count) + " CPUs";
    std::printf("\ntargets, as measured above (ratios of medians)\n");
    bool any = false;
    for (const corpus& c : corpora) any = any || figure(c.name, "warm", scan_floor, 1);
    if (any) {
        std::printf("  kavro's speed-up over one CPU / the scan floor's\n  %-8s", "corpus");
        for (const setting* s : wide)
            std::printf(" %17s %17s", (count_label(*s) + " null").c_str(),
                        (count_label(*s) + " file").c_str());
        std::printf("\n");
    }
    for (const corpus& c : corpora) {
        if (!figure(c.name, "warm", scan_floor, 1)) continue;
        std::printf("  %-8s", c.name);
        for (const setting* s : wide) {
            double scan = speed_up(c.name, "warm", scan_floor, s->count);
            for (const char* t : {kavro_null, kavro_file}) {
                double k = speed_up(c.name, "warm", t, s->count);
                print_cell(k < 0 || scan <= 0 ? -1 : k / scan, " %17.2f", 17);
            }
        }
        std::printf("\n");
    }
    const stats* tf = figure("text", "warm", kavro_file, all.count);
    const stats* tn = figure("text", "warm", kavro_null, all.count);
    const stats* tw = figure("text", "warm", write_floor, all.count);
    if (tf && tn && tw)
        std::printf(
            "  text to a file on %s / the longer of text to /dev/null and the write "
            "floor: %.2f (%.1f ms; %.1f ms, %.1f ms)\n",
            all_label.c_str(), tf->med_s / std::max(tn->med_s, tw->med_s), tf->med_s * 1e3,
            tn->med_s * 1e3, tw->med_s * 1e3);
    const stats* la = figure("letters", "warm", kavro_null, all.count);
    const stats* l1 = figure("letters", "warm", kavro_null, 1);
    if (la && l1)
        std::printf("  letters on %s / on one CPU, list to /dev/null: %.2f (%.3f s / %.3f s)\n",
                    all_label.c_str(), la->med_s / l1->med_s, la->med_s, l1->med_s);
    for (int by_one = 0; by_one < 2; by_one++) {
        std::string line;
        for (const corpus& c : corpora) {
            const stats* a = figure(c.name, "cold", kavro_null, all.count);
            const stats* b = by_one ? figure(c.name, "cold", kavro_null, 1)
                                    : figure(c.name, "cold", seq_read, all.count);
            if (!a || !b) continue;
            char cell[64];
            std::snprintf(cell, sizeof cell, "%s%s %.2f", line.empty() ? "" : ", ", c.name,
                          a->med_s / b->med_s);
            line += cell;
        }
        if (!line.empty())
            std::printf("  cold on %s / %s: %s\n", all_label.c_str(),
                        by_one ? "the pass cold on one CPU" : "a cold sequential read",
                        line.c_str());
    }
    // One CPU, when it was run, then all of them.
    std::vector<const setting*> ends;
    if (ss.back().count == 1 && &ss.back() != &all) ends.push_back(&ss.back());
    ends.push_back(&all);
    for (const setting* s : ends) {
        auto p = kavro_peak.find(s->count);
        if (p != kavro_peak.end())
            std::printf("  kavro's peak RSS on %s, largest median of any row: %.0f KiB (%s)\n",
                        s->all ? all_label.c_str() : "one CPU", p->second.first,
                        p->second.second.c_str());
    }
    for (const setting* s : ends) {
        auto v = small_vm_peak.find(s->count);
        if (v != small_vm_peak.end())
            std::printf("  VmPeak of a run on a 1 MiB source on %s: %ld KiB\n",
                        s->all ? all_label.c_str() : "one CPU", v->second);
    }
}

// ---- CSV ----

void write_csv(const std::string& path, const std::string& machine, const std::string& commit) {
    std::ofstream out(path);
    out << "# kavro_compare figures; MB/s = corpus bytes / median wall seconds\n"
        << "# machine: " << machine << "\n# commit: " << commit << "\n"
        << "corpus,bytes,cache,cpus,tool,median_mb_s,min_mb_s,max_mb_s,median_s,peak_rss_kib\n";
    // Corpus by corpus as they are listed, each tool's rows by CPU count.
    for (const corpus& c : corpora)
        for (const auto& [key, x] : figures) {
            const auto& [name, cache, label, cpus] = key;
            if (name != c.name) continue;
            char line[256];
            double mb = static_cast<double>(x.bytes) / 1e6;
            std::snprintf(line, sizeof line, "%s,%" PRIu64 ",%s,%d,%s,%.1f,%.1f,%.1f,%.6f,%.0f\n",
                          name.c_str(), x.bytes, cache.c_str(), cpus, label.c_str(), x.mbps(),
                          mb / x.max_s, mb / x.min_s, x.med_s, x.rss_kib);
            out << line;
        }
    if (!out) die("cannot write " + path);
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

// The commit the tool was built from, as git describes it.
std::string commit_of() {
    std::string cmd =
        "git -C '" KAVRO_SOURCE_DIR "' describe --always --dirty --abbrev=7 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "unknown";
    char buf[128] = "";
    if (!std::fgets(buf, sizeof buf, p)) buf[0] = '\0';
    pclose(p);
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s.empty() ? "unknown" : s;
}

// A path as seen from the current folder, so that the figures pasted into
// the docs name no folder of the machine they were measured on.
std::string shown(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::proximate(path, ec);
    return ec ? path : p.string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--floor") == 0) return floor_main(argc, argv);
    options o = parse(argc, argv);
    std::error_code ec;
    fs::create_directories(o.dir, ec);
    if (ec) {
        std::fprintf(stderr, "kavro_compare: cannot create %s: %s\n", o.dir.c_str(),
                     ec.message().c_str());
        return 2;
    }
    self_exe = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) self_exe = argv[0];

    struct utsname u;
    uname(&u);
    char machine[512];
    std::snprintf(machine, sizeof machine, "%s, %ld cores online, %s %s %s; kavro kernel: %s",
                  cpu_model().c_str(), sysconf(_SC_NPROCESSORS_ONLN), u.sysname, u.release,
                  u.machine, kernel_name(best_kernel()));
    std::string commit = commit_of();
    std::printf("machine: %s\ncommit: %s\n", machine, commit.c_str());
    std::printf(
        "MB/s = corpus bytes / wall seconds, MB = 10^6 bytes; wall = fork to wait4 "
        "(steady_clock), warm page cache, sync before each run;\n%d timed runs per tool after one "
        "warm-up, interleaved; peak RSS = wait4 ru_maxrss; kavro/tool = ratio of median MB/s\n",
        o.runs);

    std::vector<tool> peers;
    if (on_path("strings"))
        peers.push_back({"GNU strings", {"strings", "-a", "-n", "5"}, kind::peer});
    else
        std::printf("GNU strings is not on PATH: skipped\n");
    if (on_path("llvm-strings"))
        peers.push_back({"llvm-strings", {"llvm-strings", "-n", "5"}, kind::peer});
    else
        std::printf("llvm-strings is not on PATH: skipped\n");
    std::printf("commands: %s LIST SRC > NAME.kavro.log, LIST a file or /dev/null",
                shown(KAVRO_BIN).c_str());
    for (const tool& t : peers) {
        std::printf(" | ");
        for (const std::string& a : t.argv) std::printf("%s ", a.c_str());
        std::printf("SRC > FILE");
    }
    std::printf(
        "\nfloors: %s --floor read|scan SRC (a thread per CPU, pread of %zu KiB pieces "
        "in no order; scan also counts the bytes 0x20-0x7e%s) | --floor write BYTES LIST "
        "(one thread, %zu KiB writes, fallocate KEEP_SIZE %" PRIu64
        " MiB ahead, the rest "
        "given back; BYTES = kavro's list) | --floor seq SRC (read in %zu KiB blocks)\n\n",
        shown(self_exe).c_str(), piece_size / 1024,
#ifdef __SSE2__
        " with SSE2",
#else
        "",
#endif
        list_write / 1024, reserve_step / mib, seq_block / 1024);

    std::vector<setting> ss = settings_of(o);
    for (const corpus& c : corpora)
        if (wants_corpus(o, c)) ensure_corpus(o, c);
    bool warm = wants_row(o, "peers") || wants_row(o, "floors");
    for (const corpus& c : corpora) {
        if (!warm || !wants_corpus(o, c)) continue;
        for (const setting& s : ss) bench_setting(o, c, s, tools_for(o, c, s, peers));
        if (wants_row(o, "peers") && c.peers)
            for (const setting& s : ss)
                if (s.all || s.count == 1) print_peers(o, c, s, tools_for(o, c, s, peers));
        if (wants_row(o, "floors")) print_scaling(c, ss);
    }
    if (wants_row(o, "cold")) {
        std::printf(
            "\ncold: each run after the corpus is evicted from the page cache "
            "(posix_fadvise DONTNEED), the list to /dev/null; median MB/s, ratios of "
            "median time\n  %-8s %10s %14s %14s %12s %12s %12s\n",
            "corpus", "seq read", "kavro one CPU", "kavro all", "all/seq read", "all/one CPU",
            "resident");
        for (const corpus& c : corpora)
            if (wants_corpus(o, c)) bench_cold(o, c, ss);
    }
    if (wants_row(o, "memory")) flat_memory(o, ss);

    if (wants_row(o, "peers") && !peers.empty() && peers[0].label == "GNU strings") {
        std::printf("\nkavro / GNU strings, ratio of median MB/s, output to a file for both\n");
        std::printf("  %-8s %9s %9s\n", "corpus", "one CPU", "all CPUs");
        for (const corpus& c : corpora) {
            if (!c.peers) continue;
            int counts[] = {1, ss.front().count};
            bool any = false;
            for (int n : counts) any = any || figure(c.name, "warm", "GNU strings", n);
            if (!any) continue;
            std::printf("  %-8s", c.name);
            for (int n : counts) {
                const stats* k = figure(c.name, "warm", kavro_file, n);
                const stats* g = figure(c.name, "warm", "GNU strings", n);
                print_cell(k && g ? k->mbps() / g->mbps() : -1, " %8.2fx", 9);
            }
            std::printf("\n");
        }
    }
    print_targets(ss);
    if (!o.csv.empty()) {
        write_csv(o.csv, machine, commit);
        std::printf("\nfigures as CSV in %s\n", shown(o.csv).c_str());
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
