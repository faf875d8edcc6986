/*
 * Scans a source through one chosen kernel, block by block, and collects the lines it gives. Each
 * block is first copied against an edge of a buffer fenced by unreadable pages. The collected
 * lines and the buffer are shared by all runs, so runs must follow one another and not overlap.
 */
#include "scan_runner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "scanner.h"

static std::vector<std::string> lines;

static void keep_line(const char* entry, int len) { lines.emplace_back(entry, len); }

#ifdef _WIN32
static size_t page_size() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
}

// n bytes of memory, the first and the last page made unreadable.
static unsigned char* fenced_pages(size_t n, size_t page) {
    auto* base = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    if (!base || !VirtualProtect(base, page, PAGE_NOACCESS, &old) ||
        !VirtualProtect(base + n - page, page, PAGE_NOACCESS, &old))
        std::abort();
    return base;
}
#else
static size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

static unsigned char* fenced_pages(size_t n, size_t page) {
    void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    auto* base = static_cast<unsigned char*>(m);
    mprotect(base, page, PROT_NONE);
    mprotect(base + n - page, page, PROT_NONE);
    return base;
}
#endif

// Room for the largest block between two unmapped pages.
static unsigned char* guarded(size_t* room) {
    static unsigned char* data;
    static size_t size;
    if (!data) {
        size_t page = page_size();
        // Rounded up to whole pages, so that both fences touch the room: a block_size of 5000 with
        // pages of 4096 would give 8192.
        size = (block_size + page - 1) / page * page;
        data = fenced_pages(size + 2 * page, page) + page;
    }
    *room = size;
    return data;
}

scan_out run_kernel(scan_kernel k, const std::string& src, int16_t min_len, uint8_t esc,
                    const std::vector<int>& cuts, const scan_modes& m, long long from) {
    scan_out o;
    if (!force_kernel(k)) return o;
    lines.clear();
    scan_begin({min_len, esc, m}, keep_line, from);
    // Asked after scan_begin, since the pass may have taken another kernel than the forced one.
    o.ran = pass_kernel() == k;
    size_t room;
    unsigned char* data = guarded(&room);
    size_t at = 0;
    for (size_t c = 0; at < src.size(); c++) {
        // Cuts of 3 and 4 on a 10-byte source give blocks of 3, 4 and 3; a cut past the end is
        // shortened.
        size_t n = std::min<size_t>(c < cuts.size() ? cuts[c] : block_size, src.size() - at);
        // Even blocks end at the upper fence and odd ones start at the lower, so n must not exceed
        // room.
        unsigned char* blk = c % 2 ? data : data + room - n;
        std::memcpy(blk, src.data() + at, n);
        scan_block(blk, static_cast<int>(n));
        at += n;
    }
    scan_end();
    unforce_kernel();
    o.lines = lines;
    return o;
}

std::vector<scan_kernel> available_kernels() {
    std::vector<scan_kernel> ks;
    for (scan_kernel k : every_kernel)
        if (kernel_available(k)) ks.push_back(k);
    return ks;
}

static std::string shown(const std::vector<std::string>& v, size_t i) {
    if (i >= v.size()) return "nothing";
    std::string s = "\"";
    for (unsigned char c : v[i]) {
        // Quotes and backslashes go out as hex too, so that neither can be taken for the closing
        // quote or an escape.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            s += static_cast<char>(c);
        } else {
            const char* hex = "0123456789ABCDEF";
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        }
    }
    return s + "\"";
}

std::string first_difference(const std::vector<std::string>& want,
                             const std::vector<std::string>& got) {
    // When one list is the start of the other, i stops at the shorter one's size and shown gives
    // "nothing" for it.
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) i++;
    return "line " + std::to_string(i) + " of " + std::to_string(want.size()) + ": reference has " +
           shown(want, i) + ", kernel has " + shown(got, i);
}
