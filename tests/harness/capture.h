// Runs code that may end the process (report_error, the tool itself) in a
// child, and brings back what it wrote and how it ended. capture_posix.cpp
// and capture_win32.cpp start the children; capture.cpp is shared.
#pragma once

#include <functional>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/types.h>
#endif

struct outcome {
    int status = -1;    // exit status, or -1 when killed by a signal
    std::string out;    // standard output, byte for byte
    std::string err;    // standard error, byte for byte
    long peak_kib = 0;  // the child's peak resident memory
    int signal = 0;     // the signal that killed the child, or 0
};

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose
// runtimes need more address space, threads and memory than the tool.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Calls fn in a child (forked; on Windows, the test program run again up
// to this call); a fn that returns counts as exit status 0.
outcome run_in_child(const std::function<void()>& fn);

// Runs the built tool with args (argv[1] on) in folder dir; its standard
// input is the file in of dir, when in is given.
outcome run_tool(const std::vector<std::string>& args, const std::string& dir,
                 const std::string& in = "");

#ifndef _WIN32
// The built tool while it runs: its process and the read ends of its output.
struct running {
    pid_t pid;
    int out;  // standard output (on a terminal: the terminal's master side)
    int err;  // standard error, or -1 when it shares out
};

// Starts the built tool as run_tool does; in_child runs in the child just
// before the tool starts (to close a descriptor, say), if given.
running start_tool(const std::vector<std::string>& args, const std::string& dir,
                   const std::function<void()>& in_child = nullptr);

// Starts the built tool with a new pseudo-terminal as its console; in_child
// as for start_tool.
running start_tool_on_terminal(const std::vector<std::string>& args, const std::string& dir,
                               const std::function<void()>& in_child = nullptr);

// Reads the rest of the tool's output and waits for its end.
outcome finish_tool(running r);

// The built tool as a shell command, each word quoted: through the emulator
// where one runs the programs built here.
std::string tool_command();
#endif

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Removes a folder and all it holds; false on a failure.
bool remove_dir(const std::string& dir);

// What the console shows of s: on Windows, where it is in text mode, each
// LF as CR LF; elsewhere s itself.
std::string console_text(const std::string& s);

// A fresh empty folder under the system's temporary folder.
std::string make_temp_dir();
