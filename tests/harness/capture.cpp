// The parts of the harness that every platform shares: files in and out,
// and the console as the platform shows it.
#include "capture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
    std::error_code e;
    return std::filesystem::symlink_status(path, e).type() != std::filesystem::file_type::not_found;
}

bool remove_dir(const std::string& dir) {
    std::error_code e;
    std::filesystem::remove_all(dir, e);
    return !e;
}

std::string console_text(const std::string& s) {
    if (!on_windows) return s;
    std::string t;
    for (char c : s) {
        if (c == '\n') t += '\r';
        t += c;
    }
    return t;
}
