// The harness on POSIX: fork, pipes, a pseudo-terminal and exec, through
// the emulator where one runs the programs built here.
#include "capture.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kavro_emulator.h"

static std::string drain_fd(int fd) {
    std::string s;
    if (fd < 0) return s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, n);
    close(fd);
    return s;
}

// qemu-user reports a signal that killed the program it runs on standard
// error, as one line of its own; the line is no output of the program's.
static void drop_emulator_note(std::string& err) {
    const std::string note = "qemu: uncaught target signal ";
    size_t at = err.rfind(note);
    if (emulator_argv[0] && at != std::string::npos && (at == 0 || err[at - 1] == '\n'))
        err.erase(at);
}

static outcome finish(pid_t pid, int out_fd, int err_fd) {
    outcome o;
    // stderr is expected to stay empty, so it cannot block the child. On a
    // terminal, the read that meets the child's end fails with EIO.
    o.out = drain_fd(out_fd);
    o.err = drain_fd(err_fd);
    int st = 0;
    struct rusage ru {};
    wait4(pid, &st, 0, &ru);
    o.peak_kib = ru.ru_maxrss;
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    o.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    if (o.signal) drop_emulator_note(o.err);
    return o;
}

// The tests send stop signals and expect their default actions; a shell
// that started the suite in the background, or under nohup, passed them on
// ignored, and an ignored signal stays ignored across exec.
static void default_signals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

static void redirect(int (&out)[2], int (&err)[2]) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
}

outcome run_in_child(const std::function<void()>& fn) {
    int out[2], err[2];
    if (pipe(out) || pipe(err)) std::abort();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        redirect(out, err);
        default_signals();
        fn();
        std::exit(0);
    }
    close(out[1]);
    close(err[1]);
    return finish(pid, out[0], err[0]);
}

static std::vector<char*> tool_argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const char* const* e = emulator_argv; *e; e++) argv.push_back(const_cast<char*>(*e));
    argv.push_back(const_cast<char*>(KAVRO_BIN));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

[[noreturn]] static void exec_tool(const std::string& dir, std::vector<char*>& argv) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
}

running start_tool(const std::vector<std::string>& args, const std::string& dir,
                   const std::function<void()>& in_child) {
    int out[2], err[2];
    if (pipe(out) || pipe(err)) std::abort();
    std::vector<char*> argv = tool_argv(args);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        redirect(out, err);
        default_signals();
        if (in_child) in_child();
        exec_tool(dir, argv);
    }
    close(out[1]);
    close(err[1]);
    return {pid, out[0], err[0]};
}

running start_tool_on_terminal(const std::vector<std::string>& args, const std::string& dir,
                               const std::function<void()>& in_child) {
    std::vector<char*> argv = tool_argv(args);
    std::fflush(nullptr);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) std::abort();
    if (pid == 0) {
        default_signals();
        if (in_child) in_child();
        exec_tool(dir, argv);
    }
    return {pid, master, -1};
}

outcome finish_tool(running r) { return finish(r.pid, r.out, r.err); }

std::string tool_command() {
    std::string cmd;
    for (char* word : tool_argv({}))
        if (word) cmd += (cmd.empty() ? "'" : " '") + std::string(word) + "'";
    return cmd;
}

outcome run_tool(const std::vector<std::string>& args, const std::string& dir,
                 const std::string& in) {
    if (in.empty()) return finish_tool(start_tool(args, dir));
    std::string path = dir + "/" + in;
    return finish_tool(start_tool(args, dir, [&path] {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) != 0) _exit(125);
        close(fd);
    }));
}

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kavro.XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}
