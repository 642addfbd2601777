// What every libFuzzer target of the engine shares: the engine started once,
// a platform whose streams open only a fixed set of files and never write,
// a stop request once an input has used its budget of tokens and of abort
// checks, and each input run as one render of a server runs a scene: the
// options reset before, everything the parse made freed after, and the
// engine allocator left as it was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vyr_fuzz {

// Tokens one input may read, and abort checks it may make (the parser makes
// one every few thousand tokens, longer loops of the engine one per step):
// past either the input ends as a user stop does.
constexpr int64_t TOKEN_BUDGET = 100000;
constexpr int ABORT_CHECK_BUDGET = 2000;
// Memory of the engine allocator one input may hold at once: a picture or a
// scene of a few bytes that asks for more is a fault, found the same way in
// every run (the process's own memory limit is looked at only now and then).
// It is the allocator's ceiling too: a size the engine checks against the
// machine's memory before it allocates (an area light's grid, an array) is
// refused beyond it as on a machine that has no more.
constexpr uint32_t ENGINE_MEMORY_BUDGET = 256u << 20;

// Starts the engine on the first call: the fenced platform, Engine_Init and
// the options. The readable files are the fixed files of the source tree
// (fuzz/files), the standard include files, the serif font and the files
// the targets write into their own temporary directory.
void Start_Engine();

// The target's temporary directory; its files are readable by the engine.
const std::string& Workspace();
// Writes the bytes into the file of that name in the workspace: its path,
// or an empty text when it cannot be written.
std::string Write_Input(const char* name, const uint8_t* data, size_t size);

// One input, from the reset of the options (the fixed files and the
// standard include files on the library path, frame state cleared) to the
// release of everything the engine holds. Run calls the work inside an
// engine step: a fatal error or a budget stop leaves through Engine_Abort and
// ends the work. The destructor shuts the modules down as a server does after
// each render and traps when memory of the engine allocator is left behind or
// its peak passed the memory budget.
class Input_Scope {
public:
    Input_Scope();
    ~Input_Scope();
    Input_Scope(const Input_Scope&) = delete;
    Input_Scope& operator=(const Input_Scope&) = delete;

    // True when the work ended without a fatal error or a stop. With
    // VYR_FUZZ_VERBOSE set in the environment the text of a fatal error is
    // printed.
    template <class Work>
    bool Run(Work&& work) {
        Enter_Step();
        bool finished = true;
        try {
            work();
        } catch (...) {
            finished = Leave_Aborted();
        }
        Leave_Step();
        return finished;
    }

private:
    void Enter_Step();
    // Rethrows what is not an Engine_Abort; false otherwise.
    bool Leave_Aborted();
    void Leave_Step();
    int saved_step_active_ = 0;
};

}  // namespace vyr_fuzz
