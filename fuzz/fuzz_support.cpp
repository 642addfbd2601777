// The shared part of the fuzz targets: the fenced platform, the budgets and
// the per-input reset and release (see fuzz_support.h).
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <sanitizer/lsan_interface.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "functions/fnvyrfpu.h"
#include "parser/tokenize.h"
#include "shapes/mesh.h"
#include "shell/file_stream.h"
#include "shell/platform_hooks.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "texture/noise.h"

namespace vyr_fuzz {

namespace {

// The canonical directories (ending in "/") and files the engine may read.
std::vector<std::string> Readable_Directories;
std::vector<std::string> Readable_Files;

// The canonical name of an existing regular file, or an empty text.
std::string Regular_File(const char* name) {
    char resolved[PATH_MAX];
    struct stat status;
    if (!realpath(name, resolved) || stat(resolved, &status) != 0 || !S_ISREG(status.st_mode)) return "";
    return resolved;
}

bool Readable(const char* name) {
    const std::string file = Regular_File(name);
    if (file.empty()) return false;
    for (const std::string& directory : Readable_Directories)
        if (file.compare(0, directory.size(), directory) == 0 && file.find('/', directory.size()) == std::string::npos)
            return true;
    for (const std::string& allowed : Readable_Files)
        if (file == allowed) return true;
    return false;
}

// Opens only the readable files: no standard input, no device, nothing
// outside the fixed set.
class Fenced_Input : public vyr_base::IStream {
public:
    explicit Fenced_Input(int file_type) : IStream(file_type) {}
    bool Open(const char* name, unsigned int flags) override {
        Close();
        if (!name || vyr_base::Is_Standard_Stream_Name(name) || !Readable(name)) return false;
        return IStream::Open(name, flags);
    }
};

// Opens nothing: an input writes no file.
class Refused_Output : public vyr_base::OStream {
public:
    explicit Refused_Output(int file_type) : OStream(file_type) {}
    bool Open(const char*, unsigned int) override {
        Close();
        return false;
    }
};

class Fenced_Platform : public vyr_base::PlatformBase {
public:
    Fenced_Platform() { vyr_base::Global_Platform = this; }
    vyr_base::IStream* NewInputStream(int file_type) override { return new Fenced_Input(file_type); }
    vyr_base::OStream* NewOutputStream(int file_type) override { return new Refused_Output(file_type); }
};

int Abort_Checks = 0;

// The stop request of a spent budget.
int Budget_Spent() { return Total_Token_Count > TOKEN_BUDGET || ++Abort_Checks > ABORT_CHECK_BUDGET ? 1 : 0; }

std::string Canonical_Directory(const char* name) {
    char resolved[PATH_MAX];
    if (!realpath(name, resolved)) return "";
    return std::string(resolved) + "/";
}

// The engine allocator's figure between two inputs.
uint32_t Idle_Usage = 0;

// The library path entries of every input.
std::vector<std::string> Library_Directories;

void Shut_Down() {
    const int saved = Engine_Step_Active;
    Engine_Step_Active = 1;
    try {
        Shutdown_Modules();
    } catch (const Engine_Abort&) {
    }
    Engine_Step_Active = saved;
}

}  // namespace

namespace {

// The workspace's name and the files made in it, removed with it when the
// process exits. The name is kept in a plain array: the exit handler runs
// after the workspace's own text is destroyed.
char Workspace_Name[64];
std::vector<std::string> Workspace_Files;

void Remove_Workspace() {
    for (const std::string& file : Workspace_Files) unlink(file.c_str());
    rmdir(Workspace_Name);
}

// The workspaces of processes that are gone: a crash ends a process without
// its exit handler.
void Remove_Stale_Workspaces() {
    DIR* folder = opendir("/tmp");
    if (!folder) return;
    while (const dirent* entry = readdir(folder)) {
        int process = 0;
        char rest = 0;
        if (std::sscanf(entry->d_name, "vyr_fuzz_%d_%c", &process, &rest) != 2 || process <= 0) continue;
        if (kill(process, 0) == 0 || errno != ESRCH) continue;
        const std::string stale = std::string("/tmp/") + entry->d_name;
        if (DIR* inside = opendir(stale.c_str())) {
            while (const dirent* file = readdir(inside))
                if (std::strcmp(file->d_name, ".") != 0 && std::strcmp(file->d_name, "..") != 0)
                    unlink((stale + "/" + file->d_name).c_str());
            closedir(inside);
        }
        rmdir(stale.c_str());
    }
    closedir(folder);
}

}  // namespace

const std::string& Workspace() {
    static const std::string directory = [] {
        Remove_Stale_Workspaces();
        std::snprintf(Workspace_Name, sizeof Workspace_Name, "/tmp/vyr_fuzz_%d_XXXXXX", static_cast<int>(getpid()));
        if (!mkdtemp(Workspace_Name)) std::abort();
        std::atexit(Remove_Workspace);
        return std::string(Workspace_Name);
    }();
    return directory;
}

std::string Write_Input(const char* name, const uint8_t* data, size_t size) {
    const std::string path = Workspace() + "/" + name;
    if (std::find(Workspace_Files.begin(), Workspace_Files.end(), path) == Workspace_Files.end())
        Workspace_Files.push_back(path);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return "";
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return "";
    return path;
}

void Start_Engine() {
    static bool started = false;
    if (started) return;
    started = true;
    static Fenced_Platform platform;
    const std::string fixed = Canonical_Directory(VYR_SOURCE_DIR "/fuzz/files");
    const std::string include = Canonical_Directory(VYR_SOURCE_DIR "/install/share/vyrlux-3.6/include");
    const std::string workspace = Canonical_Directory(Workspace().c_str());
    Readable_Directories = {fixed, include, workspace};
    Library_Directories = {fixed, include, workspace};
    // The serif font the standard include files name, under that name.
    const std::string font = Regular_File(VYR_SERIF_FONT);
    if (!font.empty()) {
        Readable_Files.push_back(font);
        const std::string link = workspace + "timrom.ttf";
        if (symlink(font.c_str(), link.c_str()) != 0) std::perror(link.c_str());
        Workspace_Files.push_back(link);
    }
    // Sizes a statement checks against the machine before it allocates are
    // checked against the budget: refused as on a machine of that memory.
    mem_set_ceiling(ENGINE_MEMORY_BUDGET);
    Engine_Init();
    Init_Options();
    Shut_Down();
    Idle_Usage = mem_usage_current();
    if (Idle_Usage != 0) {
        std::fprintf(stderr, "fuzz: the idle engine holds %u bytes\n", Idle_Usage);
        std::abort();
    }
}

Input_Scope::Input_Scope() {
    Start_Engine();
    // Nothing is allocated between two inputs: the figures start afresh, and
    // the peak is this input's.
    mem_init();
    // What a server does between two renders, and a frame before its parse.
    Stop_Count = 0;
    User_Abort_In_Progress = 0;
    Init_Options();
    Render_Options& o = Current_Options;
    for (const std::string& directory : Library_Directories)
        o.Library_Paths[o.Library_Path_Count++] = mem_strdup(directory.c_str());
    Test_Abort_Hook = Budget_Spent;
    Abort_Checks = 0;
    Total_Token_Count = 0;
    Initialize_Noise();
    VM_Init();
    New_Mesh_Queue();
}

Input_Scope::~Input_Scope() {
    Shut_Down();
    if (mem_usage_current() != Idle_Usage) {
        std::fprintf(stderr, "fuzz: %u bytes of the engine allocator left behind (idle: %u)\n",
                     mem_usage_current(), Idle_Usage);
        // Where the blocks no pointer reaches any more were allocated.
        __lsan_do_recoverable_leak_check();
        __builtin_trap();
    }
    if (mem_usage_peak() > ENGINE_MEMORY_BUDGET) {
        std::fprintf(stderr, "fuzz: the engine allocator held %u MB at its peak, beyond the budget of one input"
                     " (%u MB)\n", mem_usage_peak() >> 20, ENGINE_MEMORY_BUDGET >> 20);
        __builtin_trap();
    }
}

void Input_Scope::Enter_Step() {
    saved_step_active_ = Engine_Step_Active;
    Engine_Step_Active = 1;
}

bool Input_Scope::Leave_Aborted() {
    try {
        throw;
    } catch (const Engine_Abort& abort) {
        if (std::getenv("VYR_FUZZ_VERBOSE")) std::fprintf(stderr, "fuzz: stopped: %s\n", abort.Fatal_Text());
        return false;
    }
}

void Input_Scope::Leave_Step() { Engine_Step_Active = saved_step_active_; }

}  // namespace vyr_fuzz
