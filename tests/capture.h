// Runs code that may end the process (report_error, the tool itself) in a
// child, and brings back what it wrote and how it ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct outcome {
    int status = -1;    // exit status, or -1 when killed by a signal
    std::string out;    // standard output, byte for byte
    std::string err;    // standard error, byte for byte
    long peak_kib = 0;  // the child's peak resident memory
};

// Calls fn in a forked child; a fn that returns counts as exit status 0.
outcome run_in_child(const std::function<void()>& fn);

// Runs the built tool with args (argv[1] on) in folder dir.
outcome run_tool(const std::vector<std::string>& args, const std::string& dir);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// A fresh empty folder under the system's temporary folder.
std::string make_temp_dir();
