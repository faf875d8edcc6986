/*
 * Runs a source through one forced kernel and gathers the reported lines. scan_with copies each
 * block into a buffer fenced by two no-access pages, checks which kernel ran, and ends the pass
 * before it returns a copy of the lines. The callback fills one static vector, and the buffer is
 * static too, so calls must not overlap.
 */
#include "scan_runner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "scanner.h"

static std::vector<std::string> lines;

static void keep_line(const char* entry, int len) { lines.emplace_back(entry, len); }

// Room for the largest block between two unmapped pages.
static unsigned char* guarded(size_t* room) {
    static unsigned char* data;
    static size_t size;
    if (!data) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Whole pages, so that both ends meet a fence: with 4096-byte pages, 16386 becomes 20480.
        size = (16386 + page - 1) / page * page;
        void* m = mmap(nullptr, size + 2 * page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) std::abort();
        auto* base = static_cast<unsigned char*>(m);
        mprotect(base, page, PROT_NONE);
        mprotect(base + page + size, page, PROT_NONE);
        data = base + page;
    }
    *room = size;
    return data;
}

std::vector<std::string> scan_with(scan_kernel k, const std::string& src, int16_t min_len,
                                   uint8_t esc, const std::vector<int>& cuts) {
    EXPECT_TRUE(force_kernel(k)) << kernel_name(k);
    lines.clear();
    scan_begin(min_len, esc, keep_line);
    size_t room;
    unsigned char* data = guarded(&room);
    size_t at = 0;
    for (size_t c = 0; at < src.size(); c++) {
        // A cut must fit the buffer; the last block shrinks to what is left.
        size_t n = std::min<size_t>(c < cuts.size() ? cuts[c] : 16386, src.size() - at);
        unsigned char* blk = c % 2 ? data : data + room - n;
        std::memcpy(blk, src.data() + at, n);
        // Plant a different kernel first, so that the check below passes only if scan_block
        // recorded k itself.
        kernel_ran = scan_kernel::reference == k ? scan_kernel::scalar : scan_kernel::reference;
        scan_block(blk, static_cast<int>(n));
        EXPECT_EQ(kernel_ran, k) << "forced " << kernel_name(k) << ", ran " << kernel_name(kernel_ran);
        at += n;
    }
    scan_end();
    return lines;
}

std::vector<scan_kernel> available_kernels() {
    std::vector<scan_kernel> ks;
    for (auto k : {scan_kernel::reference, scan_kernel::scalar, scan_kernel::sse2, scan_kernel::avx2})
        if (kernel_available(k)) ks.push_back(k);
    return ks;
}
