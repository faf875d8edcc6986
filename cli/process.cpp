// The process around the run, on POSIX calls.
#include "process.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The stop signal that arrived, or 0; the handler's only effect.
static volatile sig_atomic_t stop_signal;

bool guard_std_fds() {
    for (int fd = 0; fd <= 2; fd++) {
        // open takes the lowest free descriptor, which is fd when fd is closed.
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) return false;
    }
    return true;
}

bool out_is_terminal() { return isatty(1) == 1; }

long long clock_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

static void on_stop_signal(int sig) { stop_signal = sig; }

void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a pass waiting on a quiet pipe must see the signal too.
    sa.sa_flags = 0;
    for (int sig : stop_signals) {
        // One ignored from the start (nohup, a background job of a script)
        // stays ignored: it would not have ended the program either.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

void block_stop_signals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stop_signals) sigaddset(&set, sig);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

bool stop_requested() { return stop_signal != 0; }

void raise_stop_signal() {
    int sig = stop_signal;
    signal(sig, SIG_DFL);
    raise(sig);
    // Only reached if the signal is blocked; end with the status the shell
    // would report for it.
    _exit(128 + sig);
}
