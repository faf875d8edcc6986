// What the tests of the built tool use to drive it from outside: FIFOs
// that feed it, pipes and terminals that it writes to, and the sources they
// give it. POSIX only, as those tests are.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

inline const std::string Z(1, '\0');

// The write end of the FIFO at path, once the tool has opened it to read.
inline int open_feed(const std::string& path) {
    for (int i = 0; i < 2000; i++) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        usleep(5000);
    }
    return -1;
}

// True once the tool has read all that was written to the FIFO feed,
// within ten seconds.
inline bool wait_drained(int feed) {
    int left = 1;
    for (int i = 0; i < 2000 && left > 0; i++) {
        if (ioctl(feed, FIONREAD, &left) != 0) return false;
        if (left > 0) usleep(5000);
    }
    return left == 0;
}

// Up to want bytes of out, waiting at most ten seconds for them.
inline std::string read_for(int out, size_t want) {
    std::string s;
    char buf[4096];
    struct pollfd p = {out, POLLIN, 0};
    while (s.size() < want && poll(&p, 1, 10000) > 0) {
        ssize_t n = read(out, buf, std::min(sizeof buf, want - s.size()));
        if (n <= 0) break;
        s.append(buf, n);
    }
    return s;
}

// Lines of text between NULs, count of them, and the list they make.
inline std::string text_lines(int count, std::string* list) {
    std::string src;
    for (int i = 0; i < count; i++) {
        std::string line = "text line " + std::to_string(i);
        src += line + Z;
        *list += line + "\r\n";
    }
    return src;
}

// The text that stays on a screen after out is shown on it: a back-space
// moves left, later bytes overwrite earlier ones, blanks at line ends vanish.
inline std::string screen(const std::string& out) {
    std::vector<std::string> lines(1);
    size_t col = 0;
    for (char c : out) {
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            col = 0;
        } else if (c == '\b') {
            col -= col > 0;
        } else {
            std::string& l = lines.back();
            if (l.size() <= col) l.resize(col + 1, ' ');
            l[col++] = c;
        }
    }
    std::string s;
    for (auto& l : lines) s += l.substr(0, l.find_last_not_of(' ') + 1) + "\n";
    return s;
}

// The id of a thread of process pid other than its first, or pid when it
// has no other (or the system does not list them).
inline pid_t other_thread(pid_t pid) {
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d) return pid;
    pid_t found = pid;
    while (struct dirent* e = readdir(d)) {
        pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        if (tid > 0 && tid != pid) found = tid;
    }
    closedir(d);
    return found;
}

// What the tool writes to a terminal whose master side is out, up to its
// end, which closes the terminal; false when it has not ended within ms.
inline bool read_to_end(int out, int ms, std::string* got) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    struct pollfd p = {out, POLLIN, 0};
    while (std::chrono::steady_clock::now() < until) {
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) return true;
        got->append(buf, n);
    }
    return false;
}

// Opens path onto descriptor fd in the tool's child, or ends the child.
inline void open_onto(const std::string& path, int flags, int fd) {
    int f = open(path.c_str(), flags, 0666);
    if (f < 0 || dup2(f, fd) != fd) _exit(125);
    close(f);
}
