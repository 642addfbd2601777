// Tokens per second of the tokenizer over generated scenes of 10^5, 10^6 and
// 10^7 tokens, with and without string literals, and the engine bytes held
// beyond the open parse's own tables while the tokens are read (the goal:
// none without string literals). Then 10^6 spheres written out as scene
// text, parsed and their bounding hierarchy built, against Tachyon reading
// the same spheres from its own scene format and rendering one pixel, the two
// in turns (goal: within 2 times of Tachyon's processor time; Tachyon is run
// as "tachyon" from the PATH, Debian package tachyon-bin-nox, and left out
// when it is missing). Run by hand: build/release/bench/bench_parse_tokens_bench
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_clock.h"
#include "bench/bench_engine.h"
#include "geometry/bbox.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

namespace {

// One line of 18 tokens in the style of a scene: keywords, identifiers,
// numbers, punctuation and a comment.
const char* const Plain_Line = "sphere { <1.5, -2, 3e2> radius_value 0.25 pigment { rgb x } } // note\n";
// The same with a string literal in place of the identifier.
const char* const String_Line = "sphere { <1.5, -2, 3e2> \"texts.inc\" 0.25 pigment { rgb x } } // note\n";
constexpr int TOKENS_PER_LINE = 18;

void Run(const char* name, const char* line, long tokens) {
    const std::string path = "/tmp/vyr_parse_tokens_bench_" + std::to_string(getpid()) + ".vyr";
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return;
        for (long i = 0; i < tokens / TOKENS_PER_LINE; i++) std::fputs(line, file);
        std::fclose(file);
    }
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", path.c_str());
    Open_Scene_File();
    Current_Stage = STAGE_PARSE;
    const uint32_t held_before = mem_usage_current();
    const auto start = bench::Clock::now();
    long count = 0;
    uint32_t held_most = held_before;
    for (Read_Token(); !Current_Token.End_Of_File; Read_Token()) {
        count++;
        if (mem_usage_current() > held_most) held_most = mem_usage_current();
    }
    const double seconds = bench::Seconds_Since(start);
    Close_Tokenizer();
    std::remove(path.c_str());
    std::printf("%-18s %9ld tokens  %6.2f M tokens/s  %6.1f ns/token  held %+d bytes at most\n", name, count,
                count / seconds / 1e6, seconds / count * 1e9, static_cast<int>(held_most - held_before));
}

// The same random spheres as vyrlux and as Tachyon scene text.
void Write_Sphere_Scenes(const std::string& vyr_path, const std::string& dat_path, int count) {
    FILE* vyr = std::fopen(vyr_path.c_str(), "wb");
    FILE* dat = std::fopen(dat_path.c_str(), "wb");
    if (vyr == nullptr || dat == nullptr) std::exit(1);
    std::fprintf(vyr, "camera { location <0.5, 0.5, -2> look_at <0.5, 0.5, 0.5> }\n"
                      "light_source { <2, 4, -3> rgb 1 }\n#default { pigment { rgb <1, 0.8, 0.6> } }\n");
    std::fprintf(dat, "BEGIN_SCENE\nRESOLUTION 1 1\nCAMERA\n ZOOM 1.0\n ASPECTRATIO 1.0\n ANTIALIASING 0\n"
                      " RAYDEPTH 5\n CENTER 0.5 0.5 -2.0\n VIEWDIR 0 0 1\n UPDIR 0 1 0\nEND_CAMERA\n"
                      "LIGHT CENTER 2 4 -3 RAD 0.0 COLOR 1 1 1\n"
                      "TEXDEF T AMBIENT 0.1 DIFFUSE 0.9 SPECULAR 0.0 OPACITY 1.0 COLOR 1 0.8 0.6 TEXFUNC 0\n");
    std::mt19937 random(6);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < count; i++) {
        const double x = unit(random), y = unit(random), z = unit(random), r = unit(random) * 0.002;
        std::fprintf(vyr, "sphere { <%.6f, %.6f, %.6f>, %.6f }\n", x, y, z, r);
        std::fprintf(dat, "SPHERE CENTER %.6f %.6f %.6f RAD %.6f T\n", x, y, z, r);
    }
    std::fprintf(dat, "END_SCENE\n");
    std::fclose(vyr);
    std::fclose(dat);
}

// Processor seconds of Parse_Scene and the bounding hierarchy build.
double Parse_And_Build(const std::string& path) {
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", path.c_str());
    const double start = bench::Cpu_Seconds();
    Parse_Scene();
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    const double seconds = bench::Cpu_Seconds() - start;
    Destroy_Frame_BBox_Tree();
    Free_Parsed_Scene();
    return seconds;
}

// Processor seconds of a Tachyon run on one thread, negative when it did not run.
double Tachyon_Run(const std::string& path) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("tachyon", "tachyon", "-nosave", "-numthreads", "1", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void Run_Spheres(int count, int turns) {
    const std::string base = "/tmp/vyr_parse_tokens_bench_" + std::to_string(getpid());
    Write_Sphere_Scenes(base + ".vyr", base + ".dat", count);
    Parse_Options_Scope options;
    double best_vyr = 1e30, best_tachyon = 1e30;
    for (int turn = 0; turn < turns; turn++) {
        best_vyr = std::min(best_vyr, Parse_And_Build(base + ".vyr"));
        const double tachyon = Tachyon_Run(base + ".dat");
        if (tachyon >= 0) best_tachyon = std::min(best_tachyon, tachyon);
    }
    std::remove((base + ".vyr").c_str());
    std::remove((base + ".dat").c_str());
    if (best_tachyon < 1e30)
        std::printf("%d spheres: parse and build %.3f s, Tachyon %.3f s, %.2f times\n", count, best_vyr,
                    best_tachyon, best_vyr / best_tachyon);
    else
        std::printf("%d spheres: parse and build %.3f s (Tachyon not found)\n", count, best_vyr);
}

}  // namespace

int main() {
    const bench::Engine_Session engine;
    for (long tokens : {100000L, 1000000L, 10000000L}) {
        Run("plain tokens", Plain_Line, tokens);
        Run("with strings", String_Line, tokens);
    }
    Current_Stage = STAGE_PARSE;
    Run_Spheres(1000000, 3);
    return 0;
}
