// Parse time per macro call and per loop iteration: 10^3 and 10^5 calls of
// a macro of the scene file and of one from an include file (re-opened for
// every call), and #while loops of 10^3 and 10^6 iterations, with the engine's
// running memory peak, in processor time. Goal: the cost per call and per iteration
// stays within 1.3 times across the counts. Run by hand:
// build/release/bench/bench_parse_macros_bench
#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "bench/bench_clock.h"
#include "bench/bench_engine.h"
#include "parser/parse.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

namespace {

const std::string Base = "/tmp/vyr_parse_macros_bench_" + std::to_string(getpid());
const std::string Include_Path = Base + ".inc";
const std::string Scene_Path = Base + ".vyr";

// The same body for both macros: one declaration.
const char* const Body = "() #declare X = X + 1; #end\n";

void Write(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

std::string Calls(const char* name, long count) {
    std::string text;
    text.reserve(static_cast<size_t>(count) * 8);
    for (long i = 0; i < count; i++) text += std::string(name) + "()\n";
    return text;
}

// Parses the scene several times (small counts more often); returns the
// best processor seconds per unit of work.
double Run(const char* name, const std::string& scene, long count) {
    Write(Scene_Path, scene);
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", Scene_Path.c_str());
    const int rounds = count <= 1000 ? 20 : 3;
    double best = 1e30;
    for (int round = 0; round < rounds; round++) {
        const double start = bench::Cpu_Seconds();
        Parse_Scene();
        best = std::min(best, bench::Cpu_Seconds() - start);
        Free_Parsed_Scene();
    }
    std::printf("%-16s %8ld  best of %2d %8.3f s  %8.3f us each  engine peak so far %u bytes\n", name, count, rounds,
                best, best / count * 1e6, mem_usage_peak());
    return best / count;
}

void Report_Spread(const char* name, double a, double b) {
    std::printf("%-16s spread %.2f (goal: at most 1.30)\n", name, std::max(a, b) / std::min(a, b));
}

}  // namespace

int main() {
    const bench::Engine_Session engine;
    Current_Stage = STAGE_PARSE;
    Parse_Options_Scope options;
    Write(Include_Path, std::string("#macro Included") + Body);
    const std::string head = "#declare X = 0;\n";
    const std::string tail = "sphere { 0, 1 }\n";
    double scene_calls[2], include_calls[2], loops[2];
    int i = 0;
    for (long count : {1000L, 100000L}) {
        scene_calls[i] = Run("scene macro", head + "#macro Local" + Body + Calls("Local", count) + tail, count);
        include_calls[i] = Run("include macro",
                               head + "#include \"" + Include_Path + "\"\n" + Calls("Included", count) + tail, count);
        i++;
    }
    i = 0;
    for (long count : {1000L, 1000000L}) {
        loops[i++] = Run("while loop",
                         "#declare N = 0;\n#while (N < " + std::to_string(count) + ") #declare N = N + 1; #end\n" + tail,
                         count);
    }
    Report_Spread("scene macro", scene_calls[0], scene_calls[1]);
    Report_Spread("include macro", include_calls[0], include_calls[1]);
    Report_Spread("while loop", loops[0], loops[1]);
    std::remove(Include_Path.c_str());
    std::remove(Scene_Path.c_str());
    return 0;
}
