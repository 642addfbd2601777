// Time per evaluation of user functions on the function machine, each
// beside the same formula written in C++, over a million fixed points:
// the two sides are timed in turns (machine, C++, machine, ...) so that
// both meet the same load, and the best pass of each is reported with
// their ratio and the range of the ratios of the turns; also the engine
// allocations made while the machine runs (the goal is none). Goals: the
// sphere's distance at most 5x native, a function calling a declared one
// twice at most 10x, bodies dominated by one library or internal call
// within 1.5x. The functions are declared in a scene and compiled as a
// scene compiles them; the fixed cost of one evaluation is timed on a
// program of one rts.
// Run by hand: build/rel/bench/bench_function_vm_bench.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_engine.h"
#include "bench/bench_points.h"
#include "functions/fnvyrfpu.h"
#include "parser/tokenize.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "texture/noise.h"

namespace {

using bench::Clock;
using bench::Fixed_Points;
using bench::Seconds_Since;

constexpr int TURNS = 7;

const char* const Declarations =
    "#declare Sphere = function { sqrt(x*x + y*y + z*z) - 1 }\n"
    "#declare Torus = function { sqrt(pow(sqrt(x*x + z*z) - 1, 2) + y*y) - 0.25 }\n"
    "#declare Gyroid = function { sin(x)*cos(y) + sin(y)*cos(z) + sin(z)*cos(x) }\n"
    "#declare G = function(a, b, c) { a*a + b*b + c*c }\n"
    "#declare Two_Calls = function { G(x, y, z) + G(z, y, x) }\n"
    "#declare Noise3d = function { internal(76) }\n";

// Reads the declarations as a scene; the identifiers live until the
// tokenizer is closed.
bool Declare_Functions() {
    const std::string path = "/tmp/vyr_function_vm_bench_" + std::to_string(getpid()) + ".vyr";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::fputs(Declarations, file);
    std::fclose(file);
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", path.c_str());
    Open_Scene_File();
    Current_Stage = STAGE_PARSE;
    for (Read_Token(); !Current_Token.End_Of_File; Read_Token()) {
    }
    std::remove(path.c_str());
    return true;
}

FunctionID Declared(const char* name) {
    const Symbol_Entry* entry = Lookup_Symbol(GLOBAL_TABLE, name);
    return entry != nullptr ? *static_cast<const FunctionID*>(entry->Data) : 0;
}

// A program of one rts: what every evaluation costs besides its body.
FunctionID Empty_Function() {
    CompiledFunction f = {};
    f.Program = static_cast<uint32_t*>(VYR_MALLOC(sizeof(uint32_t), "fn: program"));
    f.Program[0] = VM_Instruction(OP_RTS, 0, 0, 0);
    f.Program_Size = 1;
    f.Name = mem_strdup("empty");
    return VM_Add_Function(&f);
}

double Evaluate(FunctionID function, const Vector& p) {
    VM_Set_Local(0, p.x);
    VM_Set_Local(1, p.y);
    VM_Set_Local(2, p.z);
    return VM_Run_Function(function);
}

double Native_Sphere(const Vector& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - 1.0; }

double Native_Torus(const Vector& p) {
    const double ring = std::sqrt(p.x * p.x + p.z * p.z) - 1.0;
    return std::sqrt(ring * ring + p.y * p.y) - 0.25;
}

double Native_Gyroid(const Vector& p) {
    return std::sin(p.x) * std::cos(p.y) + std::sin(p.y) * std::cos(p.z) + std::sin(p.z) * std::cos(p.x);
}

double Native_Square_Sum(double a, double b, double c) { return a * a + b * b + c * c; }

}  // namespace

// Seconds of one pass of the call over every point.
template <class F>
double Pass(const std::vector<Vector>& points, F&& call) {
    double sum = 0.0;
    const auto start = Clock::now();
    for (const Vector& p : points) sum += call(p);
    const double seconds = Seconds_Since(start);
    bench::Sink = sum;
    return seconds;
}

// The machine and the C++ formula in turns: best ns per evaluation of each,
// the ratio of the bests, the range of the turns' ratios, and the bytes the
// machine's passes allocated.
template <class Machine, class Native>
void Compare_In_Turns(const char* name, const std::vector<Vector>& points, Machine&& machine, Native&& native) {
    double best_machine = INFINITY, best_native = INFINITY, low = INFINITY, high = 0.0;
    long allocated = 0;
    for (int turn = 0; turn < TURNS; turn++) {
        const uint32_t bytes_before = mem_usage_current();
        const double m = Pass(points, machine);
        allocated += static_cast<long>(mem_usage_current()) - static_cast<long>(bytes_before);
        const double n = Pass(points, native);
        best_machine = std::min(best_machine, m);
        best_native = std::min(best_native, n);
        low = std::min(low, m / n);
        high = std::max(high, m / n);
    }
    const double per_point = 1e9 / static_cast<double>(points.size());
    std::printf("%-28s vm %7.1f ns  C++ %6.1f ns  ratio %5.1fx (turns %.1f-%.1fx)  allocated %+ld bytes\n", name,
                best_machine * per_point, best_native * per_point, best_machine / best_native, low, high,
                allocated);
}

int main() {
    const bench::Engine_Session engine;
    Current_Options.Language_Version = 360;
    Initialize_Noise();
    VM_Init();
    if (!Declare_Functions()) return 1;
    const std::vector<Vector> points = Fixed_Points();
    std::printf("%d fixed points in [-50, 50)^3\n", bench::POINT_COUNT);

    struct Case {
        const char* name;
        const char* function_name;
        double (*native)(const Vector&);
    } cases[] = {
        {"sqrt(x*x+y*y+z*z)-1", "Sphere", Native_Sphere},
        {"torus", "Torus", Native_Torus},
        {"gyroid", "Gyroid", Native_Gyroid},
        {"G(x,y,z)+G(z,y,x)", "Two_Calls",
         [](const Vector& p) { return Native_Square_Sum(p.x, p.y, p.z) + Native_Square_Sum(p.z, p.y, p.x); }},
        {"internal(76) (solid noise)", "Noise3d", [](const Vector& p) { return Noise(p, nullptr); }},
    };
    const FunctionID empty = Empty_Function();
    Compare_In_Turns("rts only (against nothing)", points, [empty](const Vector& p) { return Evaluate(empty, p); },
                     [](const Vector& p) { return p.x; });
    for (const Case& c : cases) {
        const FunctionID function = Declared(c.function_name);
        // The two must agree before their speeds mean anything.
        const double vm = Evaluate(function, points[7]), native = c.native(points[7]);
        if (vm != native) std::printf("  (%s gives %.17g, native %.17g)\n", c.name, vm, native);
        const FunctionEntry* entry = VM_Get_Function(function);
        std::printf("  %s: %u words, %u steps\n", c.function_name, entry->Function.Program_Size, entry->Step_Count);
        Compare_In_Turns(c.name, points, [function](const Vector& p) { return Evaluate(function, p); }, c.native);
    }
    Close_Tokenizer();
    VM_Terminate();
    return 0;
}
