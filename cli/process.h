// The process around the run: its standard descriptors, the signals that
// stop it, whether its console is a terminal, and a clock. Plain calls, so
// that each platform can implement them in its own file (see platform.h).
#pragma once

#include <cstdint>

// Opens the null device onto each of descriptors 0 to 2 that is closed, so
// that no file the program opens later takes the place of a standard stream.
// False when that cannot be done.
bool guard_std_fds();

// A name of "-" stands for a standard stream: standard output as the
// list, standard input as the source. "./-" is a file.
inline bool is_std_name(const char* name) { return name[0] == '-' && name[1] == '\0'; }

// From here on the console is standard error, so that the list can have
// standard output: console_is_terminal, console_wait and console_file
// look at it.
void console_on_stderr();

// A write past the file-size limit (ulimit -f) fails with an error from
// here on, as a full disk does, instead of ending the program by a signal
// in the middle of a line.
void ignore_size_limit();

// True when the console is a terminal.
bool console_is_terminal();

// Milliseconds from a fixed point in the past; never goes back.
long long clock_ms();

// From here on SIGINT, SIGTERM and SIGHUP only set a flag, and a read they
// interrupt fails with EINTR instead of being restarted. One that was
// ignored when the program started stays ignored.
void catch_stop_signals();

// While block is true, the stop signals wait for this thread, and for the
// threads it starts, which keep that setting: started between two calls,
// they never take a stop signal, so that it reaches the thread that checks
// for it.
void block_stop_signals(bool block);

// True once one of the stop signals has arrived. Passes check it once per
// block.
bool stop_requested();

// Ends the program as the stop signal that arrived would have ended it.
[[noreturn]] void raise_stop_signal();

// After a stop signal, no write waits longer than this for the list or the
// console to take anything: one that takes nothing for so long has stalled
// (a reader that has stopped reading, a terminal stopped by XOFF), and the
// end comes without the rest.
constexpr int stop_grace_ms = 1000;

// True once the console can take a write without waiting; false when a
// stop signal has come and the console took nothing for the grace after
// it. A wait that a stop cuts short is never begun just after the stop.
bool console_wait();

// From here on a write to a pipe whose reader has gone fails, and the
// SIGPIPE it raises waits, so that a stop signal that came with it can
// still end the run by that signal. Left as it came when SIGPIPE came
// ignored or blocked.
void hold_broken_pipes();

// Lets a stop signal that has come in before its handler has run: a
// runtime that defers handlers (ThreadSanitizer's) runs them when the
// signal mask is set.
void let_stops_in();

// True when a write has found a pipe whose reader has gone.
bool pipe_broke();

// Ends the program as the held SIGPIPE would have.
[[noreturn]] void end_by_broken_pipe();

// A thread that the program starts: a pthread_t on POSIX, a HANDLE on
// Windows, held in a word so that no system header is needed here.
using os_thread = uint64_t;

// What a thread runs: fn(arg). The caller keeps it until the thread ends,
// as the program has no heap to copy it to.
struct thread_call {
    void (*fn)(int);
    int arg;
};

// Starts the call on a new thread whose stack is stack bytes; false, and
// no thread, when the system will not start one.
bool thread_start(os_thread* t, const thread_call* call, int stack);

// Waits for the thread to end.
void thread_join(os_thread t);

// True when called on the thread t.
bool thread_is_current(os_thread t);

// Lets the thread end on its own, unwaited.
void thread_detach(os_thread t);

// n bytes of zeroed memory, readable and writable, mapped for the caller;
// null when the system will not give them.
void* pages_map(long long n);

// Gives back memory that pages_map gave.
void pages_unmap(void* p, long long n);
