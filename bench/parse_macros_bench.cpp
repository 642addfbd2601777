// Parse time per macro call and per loop iteration: 10^3 and 10^5 calls of
// a macro of the scene file and of one from an include file (re-opened for
// every call), and #while loops of 10^3 and 10^6 iterations, with the engine's
// running memory peak, in processor time. Goal: the cost per call and per iteration
// stays within 1.3 times across the counts. Then 10^4, 10^5 and 10^6
// declarations of distinct names (goal: linear, 10^6 names under 5 s), and a
// #while loop of 10^6 passes making a sphere with four rand() calls (goal:
// under 3 s), in turns with the same spheres written out as scene text and
// with the loop under a #default pigment (no sphere then warns that it has
// no pigment type).
// Run by hand: build/release/bench/bench_parse_macros_bench
#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "bench/bench_clock.h"
#include "bench/bench_engine.h"
#include "geometry/spheres.h"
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

std::string Declarations(long count) {
    std::string text;
    text.reserve(static_cast<size_t>(count) * 24);
    for (long i = 0; i < count; i++) text += "#declare Name_" + std::to_string(i * 7919 % 1000003) + " = 1;\n";
    return text;
}

const char* const Sphere_Loop_Head = "#declare R = seed(1);\n#declare I = 0;\n";
const char* const Default_Pigment = "#default { pigment { rgb 1 } }\n";
const char* const Sphere_Loop_Body =
    "#while (I < 1000000)\n  sphere { <rand(R), rand(R), rand(R)>, rand(R) * 0.002 }\n  #declare I = I + 1;\n#end\n";

// The spheres of the loop written out (nine digits).
std::string Literal_Spheres() {
    std::string text;
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", Scene_Path.c_str());
    Write(Scene_Path, std::string(Sphere_Loop_Head) + Sphere_Loop_Body);
    Parse_Scene();
    char line[128];
    for (const Object* object = Parsed_Scene.Objects; object != nullptr; object = object->Sibling) {
        const Sphere* sphere = static_cast<const Sphere*>(object);
        std::snprintf(line, sizeof line, "sphere { <%.9g, %.9g, %.9g>, %.9g }\n", sphere->Centre.x,
                      sphere->Centre.y, sphere->Centre.z, sphere->Radius);
        text += line;
    }
    Free_Parsed_Scene();
    return text;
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
    double names[3];
    i = 0;
    for (long count : {10000L, 100000L, 1000000L}) names[i++] = Run("declared names", Declarations(count) + tail, count);
    std::printf("declared names   10^6 in %.2f s (goal: under 5), per name %.2f times that of 10^4\n",
                names[2] * 1e6, names[2] / names[0]);
    const std::string literal = Literal_Spheres();
    double loop_best = 1e30, literal_best = 1e30, pigment_best = 1e30;
    for (int turn = 0; turn < 3; turn++) {
        loop_best = std::min(loop_best, Run("sphere loop", std::string(Sphere_Loop_Head) + Sphere_Loop_Body, 1000000));
        literal_best = std::min(literal_best, Run("literal spheres", literal, 1000000));
        pigment_best = std::min(
            pigment_best,
            Run("loop, pigment", std::string(Default_Pigment) + Sphere_Loop_Head + Sphere_Loop_Body, 1000000));
    }
    std::printf("sphere loop      10^6 passes in %.2f s (goal: under 3), the same spheres as text %.2f s,"
                " the loop under a default pigment %.2f s\n",
                loop_best * 1e6, literal_best * 1e6, pigment_best * 1e6);
    std::remove(Include_Path.c_str());
    std::remove(Scene_Path.c_str());
    return 0;
}
