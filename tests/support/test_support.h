// Helpers shared by the tests: temporary directories and running the vyrlux
// binary in isolation (fresh HOME, fresh working directory, no terminal).
#pragma once
#include <csignal>
#include <string>
#include <vector>

namespace vyr_test {

// A directory under /tmp removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
private:
    std::string path_;
};

struct RunResult {
    int status = -1;       // exit status, or 128 + signal number
    bool timed_out = false;
    // Seconds from the signal of RunOptions::signal_after_seconds to the
    // end of the run; -1 without a signal.
    double seconds_after_signal = -1.0;
    std::string out;       // standard output
    std::string err;       // standard error
};

struct RunOptions {
    std::string cwd;                    // working directory (required)
    std::string home;                   // HOME (required)
    std::vector<std::string> env;       // further NAME=value entries
    std::string input_file = "/dev/null";
    int timeout_seconds = 60;
    // When above 0, signal_number is sent to the binary after that many
    // seconds (a stop request from outside).
    double signal_after_seconds = 0.0;
    int signal_number = SIGTERM;
    // A program (absolute name) with its arguments that runs the binary,
    // such as a tracer; empty to run the binary itself.
    std::vector<std::string> wrapper;
    // The largest file the run may write, in bytes (RLIMIT_FSIZE), with
    // SIGXFSZ ignored so that a write past it fails instead of killing the
    // program: a full disk as the program meets it. Negative: no limit.
    long long file_size_limit = -1;
};

// Runs the vyrlux binary with the arguments; standard input comes from
// options.input_file, the environment holds only PATH, HOME and options.env.
RunResult run_vyrlux(const std::vector<std::string>& args, const RunOptions& options);

std::string read_file(const std::string& path);

// Writes the scene to s.vyr in cwd and runs the binary there on the
// arguments, with home as HOME and standard input from input_file.
RunResult run_scene(const TempDir& cwd, const TempDir& home, const std::string& scene,
                    const std::vector<std::string>& args, const std::string& input_file = "/dev/null");

// The text with its line breaks taken out: the console wraps long messages,
// so a message is looked for in the joined text.
std::string join_lines(const std::string& text);

// The text with every run of white space as one space: the console wraps
// long messages.
std::string flatten_spaces(const std::string& text);

// The rounds of a randomized test: VYR_FUZZ_ITERATIONS when set, else the
// suite's default (kept short; the long runs are made by hand).
int Fuzz_Iterations(int default_count);

}  // namespace vyr_test

namespace vyr_test {

// Marks an engine step as running for the lifetime of the object, so that a
// fatal error leaves through Engine_Abort instead of ending the process.
class EngineStepScope {
public:
    EngineStepScope();
    ~EngineStepScope();
    EngineStepScope(const EngineStepScope&) = delete;
    EngineStepScope& operator=(const EngineStepScope&) = delete;

private:
    int saved_;
};

// Runs the statement inside an engine step; returns the fatal text it ended
// with, or "(no fatal error)" when it returned normally.
template <class F>
std::string Fatal_Text_Of(F&& statement);

}  // namespace vyr_test

#include "shell/vyrlux.h"

template <class F>
std::string vyr_test::Fatal_Text_Of(F&& statement) {
    EngineStepScope scope;
    try {
        statement();
    } catch (const Engine_Abort& abort) {
        return abort.Fatal_Text();
    }
    return "(no fatal error)";
}
