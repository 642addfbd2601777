// Parse time per face of the mesh statements: mesh2 of 10^4, 10^5 and 10^6
// faces and mesh of 10^4 and 10^5 triangles, both over a square grid of
// shared corners (goal: the mesh2 time per face stays within 1.3 times
// across the sizes); then a latitude-longitude unit sphere of about 10^5,
// 3 * 10^5 and 10^6 flat triangles written as mesh and as mesh2, the two
// parsed in turns (goals: the mesh within 2 times of the mesh2 of the same
// sphere, and 3 times the triangles at most 3.5 times the mesh's time).
// Run by hand: build/release/bench/bench_parse_mesh_bench
#include <algorithm>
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

// A sphere of rings + 1 latitudes (the poles single corners) and twice as
// many longitudes: 4 rings (rings - 1) triangles.
struct Sphere_Grid {
    int rings;
    int segments() const { return 2 * rings; }
    int faces() const { return 2 * segments() * (rings - 1); }
    // Corner (ring, segment); ring 0 and ring `rings` are the poles.
    void corner(int ring, int segment, double p[3]) const {
        const double pi = 3.14159265358979323846;
        const double theta = pi * ring / rings, phi = 2 * pi * (segment % segments()) / segments();
        p[0] = std::sin(theta) * std::cos(phi);
        p[1] = std::cos(theta);
        p[2] = std::sin(theta) * std::sin(phi);
    }
    int index(int ring, int segment) const {
        if (ring == 0) return 0;
        if (ring == rings) return 1 + (rings - 1) * segments();
        return 1 + (ring - 1) * segments() + segment % segments();
    }
    // Calls face(ring_a, seg_a, ring_b, seg_b, ring_c, seg_c) for every triangle.
    template <class F>
    void each_face(F face) const {
        for (int r = 0; r < rings; r++)
            for (int s = 0; s < segments(); s++) {
                if (r > 0) face(r, s, r, s + 1, r + 1, s);
                if (r < rings - 1) face(r, s + 1, r + 1, s + 1, r + 1, s);
            }
    }
};

void Write_Sphere_Mesh(FILE* file, const Sphere_Grid& grid) {
    std::fprintf(file, "mesh {\n");
    grid.each_face([&](int ra, int sa, int rb, int sb, int rc, int sc) {
        double a[3], b[3], c[3];
        grid.corner(ra, sa, a);
        grid.corner(rb, sb, b);
        grid.corner(rc, sc, c);
        std::fprintf(file, "triangle { <%.7g,%.7g,%.7g>, <%.7g,%.7g,%.7g>, <%.7g,%.7g,%.7g> }\n", a[0], a[1], a[2],
                     b[0], b[1], b[2], c[0], c[1], c[2]);
    });
    std::fprintf(file, "}\n");
}

void Write_Sphere_Mesh2(FILE* file, const Sphere_Grid& grid) {
    const int corners = 2 + (grid.rings - 1) * grid.segments();
    std::fprintf(file, "mesh2 { vertex_vectors { %d", corners);
    double p[3];
    grid.corner(0, 0, p);
    std::fprintf(file, ",\n<%.7g,%.7g,%.7g>", p[0], p[1], p[2]);
    for (int r = 1; r < grid.rings; r++)
        for (int s = 0; s < grid.segments(); s++) {
            grid.corner(r, s, p);
            std::fprintf(file, ",\n<%.7g,%.7g,%.7g>", p[0], p[1], p[2]);
        }
    grid.corner(grid.rings, 0, p);
    std::fprintf(file, ",\n<%.7g,%.7g,%.7g> }\nface_indices { %d", p[0], p[1], p[2], grid.faces());
    grid.each_face([&](int ra, int sa, int rb, int sb, int rc, int sc) {
        std::fprintf(file, ",\n<%d,%d,%d>", grid.index(ra, sa), grid.index(rb, sb), grid.index(rc, sc));
    });
    std::fprintf(file, " } }\n");
}

// Seconds to parse the scene file (processor time).
double Parse_File(const std::string& path) {
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", path.c_str());
    const double start = bench::Cpu_Seconds();
    Parse_Scene();
    const double seconds = bench::Cpu_Seconds() - start;
    Free_Parsed_Scene();
    return seconds;
}

std::string Write_Scene(const char* tag, void (*write)(FILE*, const Sphere_Grid&), const Sphere_Grid& grid) {
    const std::string path = "/tmp/vyr_parse_mesh_bench_" + std::to_string(getpid()) + tag + ".vyr";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return path;
    write(file, grid);
    std::fclose(file);
    return path;
}

// The sphere as mesh and as mesh2, parsed in turns; the best of the turns.
// Returns the mesh's time.
double Run_Sphere(int rings, int turns) {
    const Sphere_Grid grid{rings};
    const std::string mesh = Write_Scene("m", Write_Sphere_Mesh, grid);
    const std::string mesh2 = Write_Scene("m2", Write_Sphere_Mesh2, grid);
    double best_mesh = 1e30, best_mesh2 = 1e30;
    for (int turn = 0; turn < turns; turn++) {
        best_mesh2 = std::min(best_mesh2, Parse_File(mesh2));
        best_mesh = std::min(best_mesh, Parse_File(mesh));
    }
    std::remove(mesh.c_str());
    std::remove(mesh2.c_str());
    std::printf("sphere %8d faces  mesh2 %7.3f s  mesh %7.3f s  mesh/mesh2 %5.2f\n", grid.faces(), best_mesh2,
                best_mesh, best_mesh / best_mesh2);
    return best_mesh;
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
    const double small = Run_Sphere(158, 7);
    const double large = Run_Sphere(274, 5);
    Run_Sphere(500, 2);
    std::printf("mesh sphere 299208 / 99224 faces: %.2f times the time\n", large / small);
    return 0;
}
