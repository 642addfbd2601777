// Parse time per face of the mesh statements: mesh2 of 10^4, 10^5 and 10^6
// faces and mesh of 10^4 and 10^5 triangles, both over a square grid of
// shared corners. Goal: the mesh2 time per face stays within 1.3 times
// across the sizes; the mesh's is recorded (its corner hashing has a fixed
// number of buckets, so merging grows with the vertex count). Run by hand:
// build/release/bench/bench_parse_mesh_bench
#include <cmath>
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

// The corners of a side × side grid, two triangles per cell.
void Write_Mesh2(FILE* file, int side) {
    const int corners = (side + 1) * (side + 1);
    std::fprintf(file, "mesh2 { vertex_vectors { %d", corners);
    for (int z = 0; z <= side; z++)
        for (int x = 0; x <= side; x++) std::fprintf(file, ", <%d, %g, %d>", x, std::sin(x * 0.1 + z * 0.2), z);
    std::fprintf(file, " }\nface_indices { %d", 2 * side * side);
    for (int z = 0; z < side; z++)
        for (int x = 0; x < side; x++) {
            const int a = z * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
            std::fprintf(file, ", <%d, %d, %d>, <%d, %d, %d>", a, b, d, a, d, c);
        }
    std::fprintf(file, " } }\n");
}

void Write_Mesh(FILE* file, int side) {
    std::fprintf(file, "mesh {\n");
    auto corner = [](int x, int z) { return std::sin(x * 0.1 + z * 0.2); };
    for (int z = 0; z < side; z++)
        for (int x = 0; x < side; x++) {
            std::fprintf(file, "triangle { <%d,%g,%d>, <%d,%g,%d>, <%d,%g,%d> }\n", x, corner(x, z), z, x + 1,
                         corner(x + 1, z), z, x + 1, corner(x + 1, z + 1), z + 1);
            std::fprintf(file, "triangle { <%d,%g,%d>, <%d,%g,%d>, <%d,%g,%d> }\n", x, corner(x, z), z, x + 1,
                         corner(x + 1, z + 1), z + 1, x, corner(x, z + 1), z + 1);
        }
    std::fprintf(file, "}\n");
}

void Run(const char* name, void (*write)(FILE*, int), long faces) {
    const int side = static_cast<int>(std::lround(std::sqrt(faces / 2.0)));
    const std::string path = "/tmp/vyr_parse_mesh_bench_" + std::to_string(getpid()) + ".vyr";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    write(file, side);
    std::fclose(file);
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", path.c_str());
    const auto start = bench::Clock::now();
    Parse_Scene();
    const double seconds = bench::Seconds_Since(start);
    Free_Parsed_Scene();
    std::remove(path.c_str());
    const long made = 2L * side * side;
    std::printf("%-6s %8ld faces  %8.3f s  %7.2f us/face\n", name, made, seconds, seconds / made * 1e6);
}

}  // namespace

int main() {
    const bench::Engine_Session engine;
    Current_Stage = STAGE_PARSE;
    Parse_Options_Scope options;
    for (long faces : {10000L, 100000L, 1000000L}) Run("mesh2", Write_Mesh2, faces);
    for (long faces : {10000L, 100000L}) Run("mesh", Write_Mesh, faces);
    return 0;
}
