// The platform layer on Win32 calls: files and the process around the run.
// Names come in the active code page, which the embedded manifest makes
// UTF-8, and are widened for the W calls, so any name that the file system
// holds can be opened. Files are handles: no C runtime translation stands
// between the tool and its bytes, and the source is read in binary, a
// Ctrl-Z in it being a byte like any other. The source is shared for
// reading only, so other writers are denied while it is open, and a folder
// cannot be opened as one. The console stays in the C runtime's text mode:
// each LF of a console text goes out as CR LF.
#include <windows.h>

#include <atomic>

#include "platform.h"
#include "process.h"

// The longest path that the W calls take, in UTF-16 units.
constexpr int wide_max = 32768;
static wchar_t wide_buf[wide_max];

static const wchar_t* widen(const char* name) {
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide_buf, wide_max);
    return n > 0 ? wide_buf : nullptr;
}

static os_file open_wide(const char* name, DWORD access, DWORD share, DWORD how, DWORD flags) {
    const wchar_t* w = widen(name);
    if (!w) return no_file;
    HANDLE h = CreateFileW(w, access, share, nullptr, how, flags, nullptr);
    return h == INVALID_HANDLE_VALUE ? no_file : h;
}

// A standard handle, raw: the C runtime's text mode is on its descriptors,
// not on the handle, so the bytes go as they are.
static os_file std_handle(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == INVALID_HANDLE_VALUE ? no_file : h;
}

os_file std_in() { return std_handle(STD_INPUT_HANDLE); }

os_file std_out() { return std_handle(STD_OUTPUT_HANDLE); }

// The console's standard handle: output, or error while the list has output.
static DWORD console_handle = STD_OUTPUT_HANDLE;

void console_on_stderr() { console_handle = STD_ERROR_HANDLE; }

os_file console_file() { return std_handle(console_handle); }

long long src_position(os_file f) {
    LARGE_INTEGER zero{}, at;
    if (GetFileType(f) != FILE_TYPE_DISK || !SetFilePointerEx(f, zero, &at, FILE_CURRENT))
        return -1;
    return at.QuadPart;
}

void src_to_end(os_file f) {
    LARGE_INTEGER zero{};
    SetFilePointerEx(f, zero, nullptr, FILE_END);
}

bool key_of_file(os_file f, file_key* key) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f, &info)) return false;
    key->volume = info.dwVolumeSerialNumber;
    key->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// Opened with no access at all, so that no share mode of another program
// stands in the way; backup semantics let a folder be asked too.
bool key_of_name(const char* name, file_key* key) {
    os_file f = open_wide(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (f == no_file) return false;
    bool ok = key_of_file(f, key);
    CloseHandle(f);
    return ok;
}

os_file src_open(const char* name) {
    return open_wide(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
}

// Opened from the handle, not the name, so that it is the same file
// whatever the name denotes by now.
os_file src_twin(os_file f) {
    HANDLE h = ReOpenFile(f, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    return h == INVALID_HANDLE_VALUE ? f : h;
}

long long file_size(os_file f) {
    LARGE_INTEGER size;
    if (GetFileType(f) != FILE_TYPE_DISK || !GetFileSizeEx(f, &size)) return -1;
    return size.QuadPart;
}

long src_read(os_file f, unsigned char* buf, int n) {
    DWORD got = 0;
    if (ReadFile(f, buf, static_cast<DWORD>(n), &got, nullptr)) return static_cast<long>(got);
    // A pipe whose writer has gone has simply ended; a read that a console
    // event cancelled is told from the end by stop_requested().
    return GetLastError() == ERROR_BROKEN_PIPE || stop_requested() ? 0 : -1;
}

// The offset goes in an OVERLAPPED; the handle is synchronous, so the call
// still waits for its bytes.
long src_pread(os_file f, unsigned char* buf, int n, long long at) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (ReadFile(f, buf, static_cast<DWORD>(n), &got, &o)) return static_cast<long>(got);
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

// The console handler cancels a waiting read until the pass has seen the
// stop, which covers a read that begins just after it.
void src_ends_on_stop(os_file) {}

void src_close(os_file f) { CloseHandle(f); }

int cpus_usable() {
    DWORD_PTR mine, all;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &all)) return 1;
    int n = 0;
    for (; mine; mine &= mine - 1) n++;
    return n > 0 ? n : 1;
}

// A job object may limit the memory too; that is not read.
long long memory_room() { return -1; }

// The list's handle, which a console event switches to take only what fits
// where it is a pipe, so that a write about to wait when the event came does
// not wait for ever.
static std::atomic<HANDLE> list_nowait;

os_file out_open(const char* name) {
    os_file f = open_wide(name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    list_nowait = f;
    return f;
}

os_file out_std() {
    os_file f = std_out();
    list_nowait = f;
    return f;
}

bool out_empty(os_file f) {
    if (GetFileType(f) != FILE_TYPE_DISK) return true;
    LARGE_INTEGER zero{};
    return SetFilePointerEx(f, zero, nullptr, FILE_BEGIN) && SetEndOfFile(f);
}

// A reader of the list's own, from its handle where the system can, else
// by name and checked to be the same file.
int out_head(os_file f, const char* name, unsigned char* buf, int n) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE r = ReOpenFile(f, GENERIC_READ, share, 0);
    if (r == INVALID_HANDLE_VALUE) r = open_wide(name, GENERIC_READ, share, OPEN_EXISTING, 0);
    if (r == no_file) return -1;
    file_key want, got;
    int got_n = 0;
    if (key_of_file(f, &want) && key_of_file(r, &got) && same_key(want, got)) {
        DWORD k = 0;
        while (got_n < n && ReadFile(r, buf + got_n, static_cast<DWORD>(n - got_n), &k, nullptr) &&
               k > 0)
            got_n += static_cast<int>(k);
    } else {
        got_n = -1;
    }
    CloseHandle(r);
    return got_n;
}

long out_write(os_file f, const char* p, int n) {
    DWORD put = 0;
    if (!WriteFile(f, p, static_cast<DWORD>(n), &put, nullptr) || put == 0) return -1;
    return static_cast<long>(put);
}

// A pipe's own handle, switched by the console event to take only what
// fits, writes nothing while its reader has stalled: tried again until ms
// have passed. A console or a disk file just writes.
long out_write_within(os_file f, const char* p, int n, int ms) {
    long long end = clock_ms() + ms;
    do {
        DWORD put = 0;
        if (!WriteFile(f, p, static_cast<DWORD>(n), &put, nullptr)) return -1;
        if (put > 0) return static_cast<long>(put);
        Sleep(1);
    } while (clock_ms() < end);
    return -1;
}

// Windows promises no such size; a page, as on Linux.
// The null device is a character device too; a console takes a mode.
bool out_takes_lines(os_file f) {
    DWORD type = GetFileType(f), mode;
    return type == FILE_TYPE_PIPE || (type == FILE_TYPE_CHAR && GetConsoleMode(f, &mode));
}

// An empty pipe takes a write of its buffer's size at once, where the
// handle may look at what it holds; otherwise a page, as on Linux.
int out_whole_room(os_file f) {
    DWORD queued = 1, size = 0;
    if (GetFileType(f) == FILE_TYPE_PIPE &&
        PeekNamedPipe(f, nullptr, 0, nullptr, &queued, nullptr) && queued == 0 &&
        GetNamedPipeInfo(f, nullptr, &size, nullptr, nullptr) && size > 4096)
        return size < (1u << 30) ? static_cast<int>(size) : 1 << 30;
    return 4096;
}

bool out_cut(os_file f, int n) {
    LARGE_INTEGER back;
    back.QuadPart = -n;
    return GetFileType(f) == FILE_TYPE_DISK && SetFilePointerEx(f, back, nullptr, FILE_CURRENT) &&
           SetEndOfFile(f);
}

// Not done on this platform: the list grows as it is written.
room_result out_reserve(os_file, long long, long long) { return room_none; }

bool out_unreserve(os_file) { return true; }

// A job's memory limit counts no file's pages in the cache.
void out_written(os_file, long long) {}

bool out_close(os_file f) {
    if (list_nowait == f) list_nowait = nullptr;
    // The mode is the pipe's, which the handles that the parent holds share.
    DWORD wait = PIPE_WAIT;
    if (f == std_out() && GetFileType(f) == FILE_TYPE_PIPE)
        SetNamedPipeHandleState(f, &wait, nullptr, nullptr);
    return CloseHandle(f) != 0;
}

// Set from the thread that the system starts for a console event.
static std::atomic<bool> stop_event;
// Set once a thread of the pass has seen stop_event.
static std::atomic<bool> stop_seen;
// The thread that runs the pass, whose waiting read or write an event
// cancels, so that a stalled pipe cannot hold the stop up.
static HANDLE main_thread;

// A file that the program opens is a handle, never one of the C runtime's
// descriptors 0 to 2, so none can take a closed standard stream's place.
bool guard_std_fds() { return true; }

// Windows has no file-size limit that ends a program.
void ignore_size_limit() {}

bool console_is_terminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(console_handle), &mode) != 0;
}

long long clock_ms() { return static_cast<long long>(GetTickCount64()); }

// Not told on this platform: the console is written as ever.
// A console here cannot be stopped from taking text; no SIGPIPE either.
bool console_wait() { return true; }

void let_stops_in() {}

void hold_broken_pipes() {}

bool pipe_broke() { return false; }

void end_by_broken_pipe() { ExitProcess(128 + 13); }

// Ctrl-C and Ctrl-Break; any other event keeps its default.
static BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    stop_event = true;
    HANDLE list = list_nowait;
    DWORD mode = PIPE_NOWAIT;
    if (list && GetFileType(list) == FILE_TYPE_PIPE)
        SetNamedPipeHandleState(list, &mode, nullptr, nullptr);
    // A read that the pass began just after its last check has nothing
    // to cancel yet, so the cancel is repeated until the pass has seen the
    // stop.
    while (main_thread && !stop_seen) {
        CancelSynchronousIo(main_thread);
        Sleep(10);
    }
    return TRUE;
}

// A program started with Ctrl-C ignored is not told of it, so that stays so.
void catch_stop_signals() {
    main_thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// The console handler runs on a thread of its own, never on a worker.
void block_stop_signals(bool) {}

bool stop_requested() {
    if (!stop_event) return false;
    stop_seen = true;
    return true;
}

// The status that Windows gives a program that Ctrl-C ends.
void raise_stop_signal() { ExitProcess(STATUS_CONTROL_C_EXIT); }

static DWORD WINAPI thread_main(void* call) {
    const thread_call* c = static_cast<const thread_call*>(call);
    c->fn(c->arg);
    return 0;
}

// The stack size is what the thread reserves, not what it commits at once.
bool thread_start(os_thread* t, const thread_call* call, int stack) {
    HANDLE h =
        CreateThread(nullptr, static_cast<SIZE_T>(stack), thread_main,
                     const_cast<thread_call*>(call), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) return false;
    *t = reinterpret_cast<uintptr_t>(h);
    return true;
}

// A thread's handle, kept in the integer that os_thread is on every
// platform.
static HANDLE handle_of(os_thread t) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(t));
}

void thread_join(os_thread t) {
    WaitForSingleObject(handle_of(t), INFINITE);
    CloseHandle(handle_of(t));
}

bool thread_is_current(os_thread t) { return GetThreadId(handle_of(t)) == GetCurrentThreadId(); }

void thread_detach(os_thread t) { CloseHandle(handle_of(t)); }

void* pages_map(long long n) {
    return VirtualAlloc(nullptr, static_cast<SIZE_T>(n), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void pages_unmap(void* p, long long) { VirtualFree(p, 0, MEM_RELEASE); }
