// The corpora and the memory row's sources: how each is made, and the walk
// of the machine's files that the exe and text corpora are made from.
#include "corpora.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <vector>

namespace fs = std::filesystem;

// Builds large input files and reuses a corpus as long as its size on disk is right. ensure_corpus
// forks a child, where make_corpus runs the maker from the corpora table against a writer, saves
// the line the maker returns as a note, and renames the finished file into place. The file-based
// makers pass a sorted list from files_under to concat_files, which appends what a filter keeps
// and goes round again if that falls short. The writer owns its descriptor and counts the bytes
// written, and that count is what the filling loops test against their limit. The memory row's
// sources are made directly in the calling process.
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
        // The limit must not be below done_, since the subtraction is unsigned. With a limit of
        // 100 MiB and 99.5 MiB written, a 1 MiB block is cut to its first 0.5 MiB.
        n = std::min(n, limit - done_);
        for (uint64_t at = 0; at < n;) {
            ssize_t w = write(fd_, p + at, n - at);
            // An interrupted write is tried again from the same place, and a short one just moves
            // at forward, so put returns with all n bytes written or ends the process.
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) die("cannot write " + path_);
            at += static_cast<uint64_t>(w);
        }
        done_ += n;
        return n;
    }
    void finish() {
        // close can report a late write error, which the destructor would drop. Setting fd_ to -1
        // afterwards keeps the destructor from closing the same number twice.
        if (close(fd_) != 0) die("cannot close " + path_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_;
    uint64_t done_ = 0;
};

namespace {

// Fixed, so that the random corpus and the fallback of make_small have the same bytes on every
// run.
constexpr uint64_t random_seed = 0x6b6176726f2d3031ULL;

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
        // An error ends the walk of this root alone and keeps what it found so far. A root that
        // does not exist gives no files.
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code sec;
            if (it->symlink_status(sec).type() == fs::file_type::regular)
                out.push_back(it->path().string());
        }
    }
    // Directory order varies between file systems, so sorting is what makes the corpus repeatable
    // for the same files. unique drops neighbours only and so needs the sort first; it matters
    // where roots overlap.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Directories directly under parent whose names start with prefix, sorted. A link to a directory
// is passed over, and a parent that cannot be read gives an empty list.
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

// One read of at most n bytes: the result is shorter for a short file and empty on any error, so
// callers compare its size or contents and need no separate error check.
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
    // The literal is split because a hex escape takes every hex digit that follows, and the E
    // would become part of it. A file under four bytes compares unequal.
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
        // Only the character after the last dot counts: foo.3pm passes on its 3, while ls.1.gz
        // fails on its g.
        size_t dot = base.rfind('.');
        return dot != std::string::npos && dot + 1 < base.size() && base[dot + 1] >= '1' &&
               base[dot + 1] <= '9';
    }
    return false;
}

// Compressed or binary files named like text stay out.
bool is_plain(const std::string& path) {
    // Only the first 4096 bytes are judged. An empty or unreadable file is refused here too, as it
    // has nothing to add.
    std::string h = head_of(path, 4096);
    if (h.empty()) return false;
    // These two bytes open a gzip file. The casts matter where char is signed, as 0x8b would then
    // be negative and never match.
    if (h.size() >= 2 && static_cast<unsigned char>(h[0]) == 0x1f &&
        static_cast<unsigned char>(h[1]) == 0x8b)
        return false;
    return h.find('\0') == std::string::npos;
}

bool plain_text(const std::string& p) { return text_name(p) && is_plain(p); }

// Files appended to a corpus up to its limit, and the bytes each root gave.
struct gatherer {
    // The roots and the writer are borrowed and must outlive the gatherer. buf is sized once and
    // serves every file's reads.
    const std::vector<std::string>& roots;
    writer& w;
    uint64_t limit;
    std::vector<char> buf;
    std::map<std::string, uint64_t> by_root;
};

// Appends one file; returns the bytes that went in.
uint64_t append_file(gatherer& g, const std::string& p) {
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t took = 0;
    // The limit can fall in the middle of a file: put then cuts the last block, and this test ends
    // the loop before another read.
    while (g.w.written() < g.limit) {
        ssize_t n = read(fd, g.buf.data(), g.buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        took += g.w.put(g.buf.data(), static_cast<uint64_t>(n), g.limit);
    }
    close(fd);
    if (took == 0) return 0;
    // The bytes are credited to the first root that matches. Roots end in a slash so that
    // /usr/lib/ does not claim the files of /usr/libexec/.
    for (const std::string& r : g.roots)
        if (has_prefix(p, r.c_str())) {
            g.by_root[r] += took;
            break;
        }
    return took;
}

[[noreturn]] void corpus_failed(const char* why) {
    std::fprintf(stderr, "kavro_compare: %s\n", why);
    std::exit(2);
}

// The files that gave bytes, appended again and again until the limit;
// returns the passes over them in all, the first included.
int more_passes(gatherer& g, const std::vector<std::string>& used) {
    // The first pass was made by the caller, hence 1. If the files give 40 MiB towards 100 MiB,
    // the passes reach 80 and then 100 MiB, and 3 is returned; a pass cut short by the limit
    // counts as one.
    int rounds = 1;
    for (; g.w.written() < g.limit; rounds++) {
        uint64_t before = g.w.written();
        for (const std::string& p : used) {
            if (g.w.written() >= g.limit) break;
            append_file(g, p);
        }
        // Files can vanish or be emptied between passes. Without this test, a pass that adds
        // nothing would repeat for ever.
        if (g.w.written() == before) corpus_failed("the corpus files stopped giving bytes");
    }
    return rounds;
}

// Appends the kept files in path order until limit, going round again if
// they fall short. Returns a one-line account of what went in.
std::string concat_files(const std::vector<std::string>& paths, bool (*keep)(const std::string&),
                         const std::vector<std::string>& roots, writer& w, uint64_t limit) {
    gatherer g{roots, w, limit, std::vector<char>(mib), {}};
    std::vector<std::string> used;
    // The limit is tested before keep, so no further file is opened once the corpus is full. A
    // file that gave no bytes is left out of used, and later passes skip it.
    for (size_t i = 0; i < paths.size() && w.written() < limit; i++)
        if (keep(paths[i]) && append_file(g, paths[i]) > 0) used.push_back(paths[i]);
    if (used.empty()) corpus_failed("no files to build the corpus from");
    int rounds = more_passes(g, used);
    char line[256];
    std::snprintf(line, sizeof line, "%zu files, %d pass%s;", used.size(), rounds,
                  rounds == 1 ? "" : "es");
    std::string s = line;
    // The map lists the roots by name, not in the order given, and a root that gave nothing is
    // absent.
    for (const auto& [root, bytes] : g.by_root) {
        std::snprintf(line, sizeof line, " %s %.1f MiB", root.c_str(),
                      static_cast<double>(bytes) / mib);
        s += line;
    }
    return s;
}

std::string make_exe(writer& w, uint64_t limit) {
    std::vector<std::string> roots = {"/usr/bin/", "/usr/sbin/", "/usr/lib/", "/usr/libexec/"};
    return "ELF files from /usr/bin, /usr/sbin, /usr/lib, /usr/libexec in path order: " +
           concat_files(files_under(roots), is_elf, roots, w, limit);
}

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
    // 131072 words of 8 bytes, which is the 1 MiB that each put hands over.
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

// The block written again and again up to the limit.
void repeat_block(writer& w, uint64_t limit, const std::vector<char>& block) {
    while (w.written() < limit) w.put(block.data(), block.size(), limit);
}

std::string make_zeros(writer& w, uint64_t limit) {
    repeat_block(w, limit, std::vector<char>(mib, 0));
    return "zero bytes, written out (not sparse)";
}

std::string make_letters(writer& w, uint64_t limit) {
    std::vector<char> buf(mib);
    for (size_t i = 0; i < mib; i++) buf[i] = static_cast<char>('a' + i % 26);
    repeat_block(w, limit, buf);
    return "the letters a to z over and over, no byte that resets the scanner";
}

// 32 characters, 64 bytes: a whole number of them fills the block.
constexpr const char* utf16_phrase = "Hello world, a repeated phrase. ";

std::string make_utf16(writer& w, uint64_t limit) {
    std::string phrase = utf16_phrase;
    std::vector<char> buf(mib);
    for (size_t i = 0; i < mib; i += 2) {
        buf[i] = phrase[i / 2 % phrase.size()];
        buf[i + 1] = '\0';
    }
    repeat_block(w, limit, buf);
    return "\"" + phrase + "\" in UTF-16LE over and over, no byte that cuts it in a wide mode";
}

bool is_catalogue(const std::string& p) { return has_suffix(p, ".mo"); }

// Text in many languages and scripts, UTF-8 between the binary tables
// that index it.
std::string make_catalogues(writer& w, uint64_t limit) {
    std::vector<std::string> roots = {"/usr/share/locale/"};
    return "gettext catalogues (.mo) from /usr/share/locale in path order: " +
           concat_files(files_under(roots), is_catalogue, roots, w, limit);
}

std::string note_path(const options& o, const corpus& c) { return o.dir + "/" + c.name + ".note"; }

// The first line of the note, or an empty string when there is no note, which ensure_corpus
// reports in words.
std::string read_note(const std::string& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

// In the child: the corpus under a name of its own until it is whole.
[[noreturn]] void make_corpus(const options& o, const corpus& c) {
    std::string bin = bin_path(o, c);
    // ensure_corpus trusts a file by its size at the final name, so a half-made corpus must never
    // have that name. A run that is cut off leaves just the .tmp, which the next attempt
    // truncates.
    std::string tmp = bin + ".tmp";
    std::string text;
    {
        writer w(tmp);
        text = c.make(w, c.size);
        w.finish();
    }
    // Written before the rename, so that the note is in place by the time the corpus appears.
    std::ofstream(note_path(o, c)) << text << "\n";
    if (rename(tmp.c_str(), bin.c_str()) != 0) die("cannot rename " + tmp);
    // _exit skips the exit handlers and static destructors inherited from the parent, and it does
    // not flush stdio, so that is done first.
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

// letters has no byte that resets the scanner: the parallel pass's worst
// case. Its list is as large as itself, so it goes to /dev/null only.
// zeros and utf16 are where a wide mode once found no cut and ran slower
// on all CPUs than on one: NULs under /W01 and /W02, and a phrase in which
// no byte cuts.
// catalogues is the text in every script that /U01 reads, from a
// machine's installed translations, which a small one may not have.
const corpus corpora[7] = {{"exe", 256 * mib, true, true, false, false, make_exe},
                           {"text", 100 * mib, true, true, false, false, make_text},
                           {"random", 256 * mib, true, true, false, false, make_random},
                           {"zeros", 256 * mib, true, true, true, false, make_zeros},
                           {"letters", 512 * mib, false, false, false, false, make_letters},
                           {"utf16", 256 * mib, false, false, true, false, make_utf16},
                           {"catalogues", 160 * mib, true, false, false, true, make_catalogues}};

const corpus* corpus_named(const std::string& name) {
    for (const corpus& c : corpora)
        if (name == c.name) return &c;
    return nullptr;
}

bool wants_corpus(const options& o, const corpus& c) {
    return o.only.empty() ? !c.named : o.only.count(c.name) > 0;
}

std::string bin_path(const options& o, const corpus& c) { return o.dir + "/" + c.name + ".bin"; }

uint64_t file_size(const std::string& path) {
    struct stat st;
    // The failure value equals no corpus size, so a missing file simply fails the size test in
    // ensure_corpus and is made.
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
}

// Made in a child process, so that the walk and the buffers never raise
// this process's footprint: a forked child starts with the parent's pages
// counted, and that would leak into every measured peak.
void ensure_corpus(const options& o, const corpus& c) {
    std::string bin = bin_path(o, c);
    // Size is the whole test: a corpus stays in use even after the machine's files have changed.
    // Deleting it forces a new one.
    if (file_size(bin) == c.size) {
        std::string n = read_note(note_path(o, c));
        std::printf("corpus %-7s %10" PRIu64 " bytes, reused: %s\n", c.name, c.size,
                    n.empty() ? "(no note of how it was made)" : n.c_str());
        return;
    }
    std::printf("corpus %-7s making %" PRIu64 " bytes ...\n", c.name, c.size);
    // Output still buffered at the fork would be copied into the child and printed a second time
    // by its fflush.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) make_corpus(o, c);
    int st;
    // A child ended by a signal counts as failed, just like one that exited non-zero through die
    // or corpus_failed.
    if (waitpid(pid, &st, 0) < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "kavro_compare: making corpus %s failed\n", c.name);
        std::exit(2);
    }
    std::printf("corpus %-7s %10" PRIu64 " bytes, made: %s\n", c.name, file_size(bin),
                read_note(note_path(o, c)).c_str());
}

std::string make_small(const options& o) {
    std::string small = o.dir + "/flat-1m.bin";
    std::vector<char> buf(mib);
    const corpus* exe = corpus_named("exe");
    std::string bin = bin_path(o, *exe);
    // An exe corpus left by an earlier run is used even if --only leaves it out this time.
    std::string head = file_size(bin) != UINT64_MAX ? head_of(bin, mib) : std::string();
    // A shorter head, from a failed or partial read, is dropped whole in favour of the seeded
    // bytes, so the source is always exactly 1 MiB.
    if (head.size() == mib) {
        std::memcpy(buf.data(), head.data(), mib);
    } else {
        std::mt19937_64 gen(random_seed);
        for (size_t i = 0; i < mib; i += 8) {
            uint64_t x = gen();
            std::memcpy(buf.data() + i, &x, 8);
        }
    }
    writer w(small);
    w.put(buf.data(), mib, mib);
    w.finish();
    return small;
}

std::string make_sparse(const options& o) {
    std::string sparse = o.dir + "/sparse-4g.bin";
    int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("cannot create " + sparse);
    // Sets the length without writing data, so the file reads as zeros and takes up no blocks for
    // them.
    if (ftruncate(fd, static_cast<off_t>(sparse_size)) != 0) die("ftruncate " + sparse);
    // A zero byte on each side makes the marker a string of its own. They are added as characters
    // because a C string literal would stop at the zero.
    std::string tail = std::string(1, '\0') + sparse_marker + '\0';
    // The tail is 27 bytes and starts 4096 before the end, so it fits in the last 4 KiB and the
    // file keeps its length of 4 GiB.
    if (pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(sparse_size - 4096)) !=
        static_cast<ssize_t>(tail.size()))
        die("cannot write " + sparse);
    close(fd);
    return sparse;
}

std::string make_dense(const options& o) {
    std::string dense = o.dir + "/flat-escapes.bin";
    std::string line;
    // Twenty groups of 3 bytes and the line feed make a line of 61 bytes. A block takes whole
    // lines only: 17189 of them, 1048529 bytes, so no line is split where two blocks meet.
    for (int i = 0; i < 20; i++) line += "ab\x01";
    line += '\n';
    std::string block;
    while (block.size() + line.size() <= mib) block += line;
    writer w(dense);
    // The largest limit turns off the cut in put, and the size is set by the 256 rounds alone.
    for (int i = 0; i < 256; i++) w.put(block.data(), block.size(), UINT64_MAX);
    w.finish();
    return dense;
}
