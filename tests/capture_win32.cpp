// The harness on Windows: the tool is started with CreateProcessW, its
// standard output and error through pipes. Arguments are UTF-8 and reach
// the tool as its UTF-8 code page gives them back.
#include <windows.h>

#include <psapi.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "capture.h"

outcome run_in_child(const std::function<void()>&) { std::abort(); }

static std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// One argument as the C runtime splits a command line: in quotes, with each
// quote and the backslashes before a quote or the closing quote doubled.
static void append_quoted(std::wstring& line, const std::wstring& arg) {
    line += L" \"";
    int slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            slashes++;
            continue;
        }
        line.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        line += c;
    }
    line.append(2 * slashes, L'\\');
    line += L'"';
}

static std::string drain(HANDLE h) {
    std::string s;
    char buf[65536];
    DWORD n;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
    CloseHandle(h);
    return s;
}

outcome run_tool(const std::vector<std::string>& args, const std::string& dir) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_r, out_w, err_r, err_w;
    if (!CreatePipe(&out_r, &out_w, &inherit, 0) || !CreatePipe(&err_r, &err_w, &inherit, 0))
        std::abort();
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);

    std::wstring bin = widen(KAVRO_BIN);
    std::wstring line = L"\"" + bin + L"\"";
    for (auto& a : args) append_quoted(line, widen(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out_w;
    si.hStdError = err_w;
    PROCESS_INFORMATION pi{};
    std::wstring wdir = widen(dir);
    if (!CreateProcessW(bin.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, wdir.c_str(),
                        &si, &pi))
        std::abort();
    CloseHandle(out_w);
    CloseHandle(err_w);
    CloseHandle(in);

    outcome o;
    // stderr is expected to stay empty, so it cannot block the child.
    o.out = drain(out_r);
    o.err = drain(err_r);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    o.status = static_cast<int>(code);
    PROCESS_MEMORY_COUNTERS mem{};
    if (GetProcessMemoryInfo(pi.hProcess, &mem, sizeof mem))
        o.peak_kib = static_cast<long>(mem.PeakWorkingSetSize / 1024);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return o;
}

std::string make_temp_dir() {
    static std::atomic<unsigned> serial;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        std::string name =
            "kavro." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(serial++);
        std::error_code e;
        if (std::filesystem::create_directory(base / name, e)) return (base / name).string();
        if (e) std::abort();
    }
}
