// The child processes that the benchmark times, the CPUs each may use, and
// the page cache they read from.
#include "child.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

namespace {

// The CPUs this process may use, in order.
std::vector<int> allowed_cpus() {
    cpu_set_t set;
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &set)) out.push_back(c);
    // The list is never empty, even when the affinity call fails, so settings_of always has at
    // least one CPU to count.
    if (out.empty()) out.push_back(0);
    return out;
}

// Joins runs of consecutive numbers into ranges: {0, 1, 2, 5} gives "0-2,5". The input must be in
// ascending order, as allowed_cpus returns it.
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

// Runs in the child, between fork and exec, because the affinity mask survives exec. A null
// setting or one with all set keeps the inherited mask. On failure the child exits, so that
// nothing is measured on the wrong CPUs.
void pin(const setting* s) {
    if (!s || s->all) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : s->cpus) CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
}

// The pointers borrow the strings in args, which must stay alive and unchanged until the exec. The
// closing null is how execvp finds the end.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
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

// The field name includes its colon, as in "VmPeak:". atol skips the blanks after it and stops at
// the unit. The result is -1 if the process or the field is not there.
long status_kib(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return -1;
}

}  // namespace

std::vector<setting> settings_of(const options& o) {
    std::vector<int> allowed = allowed_cpus();
    int n = static_cast<int>(allowed.size());
    std::vector<int> counts = o.cpus.empty() ? std::vector<int>{1, 2, 4, 8, 0} : o.cpus;
    std::set<int> picked;
    // Zero and counts at or above n all become n, and the set drops the duplicates. With 6 allowed
    // CPUs the default list becomes {1, 2, 4, 6}, which the loop below returns as 6, 4, 2, 1.
    for (int c : counts) picked.insert(c == 0 || c >= n ? n : c);
    std::vector<setting> out;
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
        setting s{*it, *it == n, {}};
        // Takes the CPUs from the end of the allowed list: a count of 2 out of 0-5 gives 4 and 5.
        if (!s.all) s.cpus.assign(allowed.end() - *it, allowed.end());
        out.push_back(s);
    }
    return out;
}

std::string describe(const setting& s) {
    if (s.all) return "all " + std::to_string(s.count) + " CPUs";
    std::string l = cpu_list(s.cpus);
    return (s.count == 1 ? "one CPU (CPU " : std::to_string(s.count) + " CPUs (CPUs ") + l +
           ", as taskset -c " + l + ")";
}

std::string count_label(const setting& s) {
    return std::to_string(s.count) + (s.all ? " (all)" : "");
}

run_result run_once(const std::vector<std::string>& args, const std::string& out,
                    const setting* s) {
    std::vector<char*> argv = argv_of(args);
    std::fflush(nullptr);
    // No earlier run's output may still be on its way to disk: emptying a
    // file waits for its pages under writeback, which would time the disk
    // and whichever tool ran before, not this one.
    sync();
    // The time covers fork, child_setup and exec as well as the program itself.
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
    // wait4 reports the usage of this child, where RUSAGE_CHILDREN would give the largest peak of
    // all children so far.
    do got = wait4(pid, &st, 0, &ru);
    while (got < 0 && errno == EINTR);
    auto t1 = std::chrono::steady_clock::now();
    if (got < 0) die("wait4");
    run_result r;
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    r.rss_kib = ru.ru_maxrss;
    // A death by signal is reported as a shell does: signal 9 gives 137. The codes 126 and 127 can
    // also come from a failed setup or exec.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Runs the command under ptrace and reads its peak address space at the exit stop, while /proc
// still shows its memory. The result is -1 if that stop is never reached, as when exec fails.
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
        // After PTRACE_TRACEME a successful exec stops the child with SIGTRAP. The exit option has
        // to be set during this stop, before the child runs on. Both expected traps are cleared to
        // 0, since delivering them would kill the program; other signals are passed on.
        if (sig == SIGTRAP && at_exec) {
            at_exec = false;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
            sig = 0;
        } else if (sig == SIGTRAP && (st >> 16) == PTRACE_EVENT_EXIT) {
            peak = status_kib(pid, "VmPeak:");
            sig = 0;
        }
        // ptrace takes the signal to deliver in its pointer argument.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        void* deliver = reinterpret_cast<void*>(static_cast<intptr_t>(sig));
        ptrace(PTRACE_CONT, pid, nullptr, deliver);
    }
    return peak;
}

void evict(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open " + path);
    int e = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    // posix_fadvise returns its error code and does not set errno, so the code is copied there
    // before die.
    if (e != 0) {
        errno = e;
        die("posix_fadvise " + path);
    }
}

// The share of the file's pages in the page cache, from 0 to 1, or -1 for an empty file or a
// failed call. Mapping the file reads none of its pages, so the check does not change what it
// measures.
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
            // One byte per page, rounded up: 10000 bytes in pages of 4096 need 3. Only the low bit
            // of each byte has a defined meaning.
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
    // The bound includes p.size() so that an empty entry after a final colon is still visited. An
    // empty entry means the current directory.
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
