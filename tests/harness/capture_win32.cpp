// The harness on Windows: the tool is started with CreateProcessW, its
// standard output and error through pipes. Arguments are UTF-8 and reach
// the tool as its UTF-8 code page gives them back.
//
// Windows has no fork, so run_in_child starts the test program again on
// the current test alone and tells it which of the test's calls to carry
// out. The child repeats the test up to that call, passing over the calls
// before it, runs fn with its console going to files in text mode, as the
// tool's console is, and ends. Its temporary folders get the same names as
// the parent's, so that fn finds what the test made before the call.
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <psapi.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "capture.h"

namespace fs = std::filesystem;

// What a child is to do, from its --kavro_child=CALL,PID,SERIAL,OUT,ERR.
struct child_plan {
    bool child = false;
    int call = 0;             // the run_in_child call that it carries out
    unsigned long owner = 0;  // the process whose folder names it repeats
    unsigned serial = 0;      // the first folder number of the test
    std::string out, err;     // where fn's console goes
};

static child_plan read_plan() {
    child_plan p;
    p.owner = GetCurrentProcessId();
    const std::string flag = "--kavro_child=";
    for (int i = 1; i < __argc; i++) {
        std::string a = __argv[i];
        if (a.compare(0, flag.size(), flag) != 0) continue;
        a = a.substr(flag.size());
        size_t c1 = a.find(','), c2 = a.find(',', c1 + 1), c3 = a.find(',', c2 + 1),
               c4 = a.find(',', c3 + 1);
        p = {true,
             std::stoi(a.substr(0, c1)),
             std::stoul(a.substr(c1 + 1, c2 - c1 - 1)),
             static_cast<unsigned>(std::stoul(a.substr(c2 + 1, c3 - c2 - 1))),
             a.substr(c3 + 1, c4 - c3 - 1),
             a.substr(c4 + 1)};
    }
    return p;
}

static const child_plan plan = read_plan();

// Folder numbers and run_in_child calls, counted afresh in each test.
static unsigned serial;
static unsigned test_serial;
static int test_calls;
static std::string test_name;

static void follow_test() {
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "";
    if (name == test_name) return;
    test_name = name;
    // A child runs one test only, numbered on from where its parent's began.
    if (plan.child) serial = plan.serial;
    test_serial = serial;
    test_calls = 0;
}

// A status that only the child's abort handler gives.
constexpr int abort_status = 0x4B41;

[[noreturn]] static void carry_out(const std::function<void()>& fn) {
    std::fflush(nullptr);
    int out = _open(plan.out.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, 0600);
    int err = _open(plan.err.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, 0600);
    if (out < 0 || err < 0 || _dup2(out, 1) != 0 || _dup2(err, 2) != 0) _exit(126);
    std::signal(SIGABRT, [](int) { _exit(abort_status); });
    fn();
    std::exit(0);
}

// The harness cannot go on; the reason goes to standard error, since a bare
// abort leaves none. (A child's is discarded until it carries out its call.)
[[noreturn]] static void harness_failed(const char* what, const std::string& why) {
    std::fprintf(stderr, "test harness: %s failed: %s\n", what, why.c_str());
    std::fflush(stderr);
    std::abort();
}

static std::string last_error() { return "Windows error " + std::to_string(GetLastError()); }

// Under Wine, a start failed once in a CI run with six suites at once, and
// left no reason: a few tries before giving up.
static bool start_process(const wchar_t* bin, std::wstring& line, STARTUPINFOW& si,
                          const wchar_t* dir, PROCESS_INFORMATION& pi) {
    for (int tries = 0; tries < 5; tries++) {
        if (CreateProcessW(bin, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir, &si, &pi))
            return true;
        Sleep(100);
    }
    return false;
}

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

outcome run_in_child(const std::function<void()>& fn) {
    follow_test();
    int call = test_calls++;
    if (plan.child) {
        if (call == plan.call) carry_out(fn);
        return {};
    }
    fs::path base = fs::temp_directory_path() /
                    ("kavro." + std::to_string(plan.owner) + ".child." + std::to_string(call));
    std::string out = base.string() + ".out", err = base.string() + ".err";
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    append_quoted(line, L"--gtest_filter=" + widen(test_name));
    append_quoted(line, L"--kavro_child=" + std::to_wstring(call) + L"," +
                            std::to_wstring(plan.owner) + L"," + std::to_wstring(test_serial) +
                            L"," + widen(out) + L"," + widen(err));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    std::fflush(nullptr);
    if (!start_process(self, line, si, nullptr, pi))
        harness_failed("starting a child", last_error());
    CloseHandle(nul);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    outcome o;
    o.status = code == abort_status ? -1 : static_cast<int>(code);
    o.signal = code == abort_status ? SIGABRT : 0;
    o.out = read_file(out);
    o.err = read_file(err);
    std::error_code e;
    fs::remove(out, e);
    fs::remove(err, e);
    return o;
}

outcome run_tool(const std::vector<std::string>& args, const std::string& dir,
                 const std::string& in_name) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_r, out_w, err_r, err_w;
    if (!CreatePipe(&out_r, &out_w, &inherit, 0) || !CreatePipe(&err_r, &err_w, &inherit, 0))
        harness_failed("a pipe", last_error());
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    std::wstring in_path = in_name.empty() ? L"NUL" : widen(dir + "/" + in_name);
    HANDLE in = CreateFileW(in_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) harness_failed("opening standard input", last_error());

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
    if (!start_process(bin.c_str(), line, si, wdir.c_str(), pi))
        harness_failed("starting the tool", last_error());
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
    follow_test();
    fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path dir =
            base / ("kavro." + std::to_string(plan.owner) + "." + std::to_string(serial++));
        std::error_code e;
        // A child finds the folders of its parent's test made already.
        if (fs::create_directory(dir, e) || (plan.child && fs::is_directory(dir)))
            return dir.string();
        if (e) harness_failed(("making " + dir.string()).c_str(), e.message());
    }
}
