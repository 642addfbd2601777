// Temporary directories and isolated runs of the vyrlux binary for the tests.
#include "support/test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ftw.h>
#include <poll.h>
#include <time.h>

namespace vyr_test {

// Provides scratch directories and runs the binary in a child process, collecting its output,
// status and timing. run_scene writes a scene into a TempDir and hands over to run_vyrlux, which
// forks. The child sets up descriptors, directory, limits and environment before execve, while the
// parent polls both pipes until they close or time runs out. The text helpers even out captured
// output before a test searches it. EngineStepScope works inside the test process instead, on a
// global flag.
TempDir::TempDir() {
    char tmpl[] = "/tmp/vyrtest.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// A failed removal returns nonzero, which ends the walk.
static int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

// FTW_DEPTH visits a directory after its contents, since only an empty one can be removed.
// FTW_PHYS removes symbolic links themselves and does not follow them.
TempDir::~TempDir() { nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// The stream is closed on return, so a program started afterwards can read the content.
void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream f(file(name), std::ios::binary);
    f << content;
}

std::string TempDir::read(const std::string& name) const { return read_file(file(name)); }

bool TempDir::exists(const std::string& name) const {
    struct stat st;
    return ::stat(file(name).c_str(), &st) == 0;
}

// A file that cannot be opened gives an empty string and no exception.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The scene's name is not added to args; a caller that wants s.vyr rendered has to pass it.
RunResult run_scene(const TempDir& cwd, const TempDir& home, const std::string& scene,
                    const std::vector<std::string>& args, const std::string& input_file) {
    cwd.write("s.vyr", scene);
    RunOptions options;
    options.cwd = cwd.path();
    options.home = home.path();
    options.input_file = input_file;
    return run_vyrlux(args, options);
}

// Nothing replaces the break: "ab\ncd" becomes "abcd". Where a break stands between words,
// flatten_spaces keeps them apart.
std::string join_lines(const std::string& text) {
    std::string joined;
    for (char c : text)
        if (c != '\n') joined += c;
    return joined;
}

std::string flatten_spaces(const std::string& text) {
    std::string flat;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        // Runs at the ends shrink to one space but are not trimmed: " \n a\t\tb\n" becomes " a b
        // ".
        if (space && !flat.empty() && flat.back() == ' ') continue;
        flat += space ? ' ' : c;
    }
    return flat;
}

// The monotonic clock keeps deadlines right when the system time is changed.
static double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

RunResult run_vyrlux(const std::vector<std::string>& args, const RunOptions& options) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened before chdir, so a relative input_file is resolved against the test's own
        // directory.
        int in = open(options.input_file.c_str(), O_RDONLY);
        // _exit skips the exit handlers and buffered output copied from the test process. Status
        // 126 means the setup failed, 127 that execve did.
        if (in < 0) _exit(126);
        dup2(in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.file_size_limit >= 0) {
            const struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                                         static_cast<rlim_t>(options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
            // An ignored signal stays ignored across execve.
            signal(SIGXFSZ, SIG_IGN);
        }
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + options.home};
        env.insert(env.end(), options.env.begin(), options.env.end());
        std::vector<char*> envp, argv;
        // These pointers lead into the strings of env, so env must be complete before they are
        // taken. The same holds for command and argv.
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        std::string binary = VYR_BINARY;
        std::vector<std::string> command = options.wrapper;
        // The wrapper comes first: {"/bin/w", "-f"} with args {"s.vyr"} runs /bin/w -f, then the
        // binary, then s.vyr. execve does not search PATH.
        command.push_back(binary);
        command.insert(command.end(), args.begin(), args.end());
        for (auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // A process group of its own lets a timeout kill a wrapper together with the processes it
        // started.
        setpgid(0, 0);
        execve(command[0].c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, its reads would never see the end of the output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult result;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    bool open_fd[2] = {true, true};
    const double started = now_seconds();
    double deadline = started + options.timeout_seconds;
    const bool signals = options.signal_after_seconds > 0.0;
    double signal_time = signals ? started + options.signal_after_seconds : 0.0;
    bool signalled = false;
    char buf[4096];
    // Both pipes are served together, so the child cannot block on a full one while the other is
    // awaited. The loop ends when they close, not when the child exits.
    while (open_fd[0] || open_fd[1]) {
        int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
        if (left_ms <= 0) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            // Reaches the child even if it has not yet entered its own group.
            kill(pid, SIGKILL);
            break;
        }
        if (signals && !signalled) {
            const int to_signal_ms = static_cast<int>((signal_time - now_seconds()) * 1000);
            if (to_signal_ms <= 0) {
                kill(pid, options.signal_number);
                // Taken again at the moment of sending, so that seconds_after_signal leaves out
                // any delay before it.
                signal_time = now_seconds();
                signalled = true;
            } else if (to_signal_ms < left_ms) {
                // Wakes poll in time for the signal: with a timeout of 60 and a signal after 2
                // seconds, the first wait is about 2000 ms.
                left_ms = to_signal_ms;
            }
        }
        // poll skips an entry whose descriptor is -1.
        for (int i = 0; i < 2; i++) fds[i].fd = open_fd[i] ? (i ? err_pipe[0] : out_pipe[0]) : -1;
        int n = poll(fds, 2, left_ms);
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; i++) {
            // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and marks
            // it closed.
            if (open_fd[i] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t got = read(fds[i].fd, buf, sizeof buf);
                if (got <= 0) {
                    open_fd[i] = false;
                } else {
                    (i ? result.err : result.out).append(buf, static_cast<size_t>(got));
                }
            }
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (signalled) result.seconds_after_signal = now_seconds() - signal_time;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    return result;
}

}  // namespace vyr_test

namespace vyr_test {

// The old value is restored rather than cleared, so an inner scope that ends leaves the flag set
// for the outer one.
EngineStepScope::EngineStepScope() : saved_(Engine_Step_Active) { Engine_Step_Active = 1; }
EngineStepScope::~EngineStepScope() { Engine_Step_Active = saved_; }

}  // namespace vyr_test

int vyr_test::Fuzz_Iterations(int default_count) {
    const char* setting = std::getenv("VYR_FUZZ_ITERATIONS");
    // atoi turns text that is not a number into 0.
    return setting ? std::atoi(setting) : default_count;
}
