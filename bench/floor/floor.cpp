// The floors that the benchmark sets kavro against: programs that do only a
// part of its work, so that each of its figures stands beside what this
// machine allows. They are started and timed as processes exactly as kavro
// is, so they start as lightly: small, the C++ runtime linked in, threads
// with small stacks over one mapping of their buffers.
//
//   kavro_floor read|scan SRC   the pass's reads, and a trivial scan
//   kavro_floor write BYTES LIST   the list's writes
//   kavro_floor ring BYTES LIST   the list's writes from a ring made beforehand
//   kavro_floor seq SRC   the source read from start to end
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
#include <memory>
#include <vector>

#include "floor.h"

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "kavro_floor: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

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
    unsigned char* bufs;              // a piece's room for each thread
    std::atomic<uintptr_t> seats{0};  // the next thread's room
    std::atomic<uint64_t> next{0}, total{0};
};

void* piece_worker(void* arg) {
    piece_floor& pf = *static_cast<piece_floor*>(arg);
    unsigned char* buf = pf.bufs + pf.seats.fetch_add(1) * floor_piece;
    uint64_t sum = 0;
    for (uint64_t k; (k = pf.next.fetch_add(1)) < pf.pieces;) {
        size_t got = pread_full(pf.fd, buf, floor_piece, k * floor_piece);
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
    piece_floor pf;
    pf.fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (pf.fd < 0 || fstat(pf.fd, &st) != 0) die(path);
    pf.scan = scan;
    pf.pieces = (static_cast<uint64_t>(st.st_size) + floor_piece - 1) / floor_piece;
    uintptr_t threads = static_cast<uintptr_t>(affinity_count());
    void* m = mmap(nullptr, threads * floor_piece, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) die("mmap");
    pf.bufs = static_cast<unsigned char*>(m);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    std::vector<pthread_t> pool(threads);
    for (uintptr_t i = 1; i < threads; i++)
        if (pthread_create(&pool[i], &attr, piece_worker, &pf) != 0) die("pthread_create");
    piece_worker(&pf);
    for (uintptr_t i = 1; i < threads; i++) pthread_join(pool[i], nullptr);
    std::printf("%" PRIu64 "\n", pf.total.load());
    return 0;
}

void write_all(int fd, const char* p, size_t n, const char* path) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) die(path);
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Lines of text to the end of buf, filled by doubling, so that making them
// costs next to nothing.
void fill_lines(char* buf, size_t n) {
    const char line[] = "a line of the write floor, as long as a line of text tends to be\r\n";
    size_t filled = std::min(sizeof line - 1, n);
    std::memcpy(buf, line, filled);
    for (; filled < n; filled *= 2) std::memcpy(buf + filled, buf, std::min(filled, n - filled));
}

// Writes bytes of lines to fd as the list is written: in whole writes of
// the list's size, room reserved ahead in the list's steps, what is left
// past the end given back at the close. The writes take the len bytes of
// lines in order, from their start again where the next would run past
// their end.
void write_lines(int fd, uint64_t bytes, const char* lines, size_t len, const char* path) {
    uint64_t at = 0, reserved = 0;
    bool reserving = true;
    size_t from = 0;
    while (at < bytes) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(floor_write, bytes - at));
        if (reserving && at + n > reserved) {
            uint64_t room = std::max<uint64_t>(n, floor_reserve);
            reserving = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                                  static_cast<off_t>(room)) == 0;
            if (reserving) reserved = at + room;
        }
        if (from + n > len) from = 0;
        write_all(fd, lines + from, n, path);
        from += n;
        at += n;
    }
    if (reserved > 0 && ftruncate(fd, static_cast<off_t>(at)) != 0) die("ftruncate");
    if (close(fd) != 0) die("close");
}

// One thread writes bytes of lines to path as the list is written, from
// one buffer of the list's size: the old file opened without emptying and
// then emptied.
int floor_lines(uint64_t bytes, const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) die(path);
    if (st.st_size > 0 && ftruncate(fd, 0) != 0) die("ftruncate");
    std::unique_ptr<char[]> buf(new char[floor_write]);
    fill_lines(buf.get(), floor_write);
    write_lines(fd, bytes, buf.get(), floor_write, path);
    return 0;
}

// The same writes from a ring of the pass's size, filled beforehand and
// walked in order, so that the bytes of each write have long left this
// core's caches, as lines that other cores made have; and the old list
// unlinked, as a run that replaces a list pays for its blocks. Prints the
// microseconds that making the ring took, which are not the writer's and
// come off the floor's time.
int floor_ring_lines(uint64_t bytes, const char* path) {
    auto t0 = std::chrono::steady_clock::now();
    void* m = mmap(nullptr, ring_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) die("mmap");
    // Large pages, where the system gives them, so that the exit, which
    // the floor's time counts, frees a few dozen pages instead of 12000.
    madvise(m, ring_bytes, MADV_HUGEPAGE);
    char* ring = static_cast<char*>(m);
    fill_lines(ring, ring_bytes);
    auto made = std::chrono::steady_clock::now() - t0;
    if (unlink(path) != 0 && errno != ENOENT) die(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) die(path);
    write_lines(fd, bytes, ring, ring_bytes, path);
    long long us = std::chrono::duration_cast<std::chrono::microseconds>(made).count();
    std::printf("%lld\n", us);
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

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    bool scan = std::strcmp(mode, "scan") == 0;
    if (argc == 3 && (scan || std::strcmp(mode, "read") == 0)) return floor_pieces(argv[2], scan);
    if (argc == 4 && std::strcmp(mode, "write") == 0)
        return floor_lines(std::strtoull(argv[2], nullptr, 10), argv[3]);
    if (argc == 4 && std::strcmp(mode, "ring") == 0)
        return floor_ring_lines(std::strtoull(argv[2], nullptr, 10), argv[3]);
    if (argc == 3 && std::strcmp(mode, "seq") == 0) return floor_seq(argv[2]);
    std::fprintf(stderr,
                 "usage: kavro_floor read|scan|seq SRC, kavro_floor write|ring BYTES LIST\n");
    return 2;
}
