// Evaluations per second of user functions on the function machine, each
// beside the same formula written in C++, over a million fixed points, and
// the engine allocations made while they run (the goal is none). Goals:
// arithmetic bodies within 10x of native, bodies dominated by one library
// or internal call within 1.5x. The programs are assembled here the way the
// compiler lays them out (x, y, z in r2-r4, the running value in r5, saved
// chains in r6, frames grown once at entry).
// Run by hand: build/release/bench/bench_function_vm_bench.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_points.h"
#include "functions/fnvyrfpu.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/noise.h"

namespace {

using bench::Fixed_Points;
using bench::Measure;

struct Program {
    std::vector<uint32_t> words;

    Program& op(uint32_t operation, uint32_t rs = 0, uint32_t rd = 0, uint32_t k = 0) {
        words.push_back(VM_Instruction(operation, rs, rd, k));
        return *this;
    }
    Program& move(uint32_t rd, uint32_t rs) { return op(OP_MOVE, rs, rd); }
    Program& load(uint32_t rd, uint32_t slot) { return op(OP_LOAD, VM_MODE_FRAME, rd, slot); }
    Program& store(uint32_t rd, uint32_t slot) { return op(OP_STORE, VM_MODE_FRAME, rd, slot); }
    Program& constant(uint32_t operation, uint32_t rd, double value) {
        return op(operation, 0, rd, VM_Add_Constant(value));
    }
    // The entry of a function of x, y, z with a frame of the given size.
    Program& entry(uint32_t frame) {
        op(OP_GROW, 0, 0, frame);
        return load(2, 0).load(3, 1).load(4, 2);
    }
    // r5 = r[a] * r[a], the way a product chain of one identifier compiles.
    Program& square(uint32_t a) { return move(0, a).move(5, 0).move(0, a).op(OP_MUL, 0, 5); }
    // r5 = r6 + r5: ends an inner chain added to the saved one.
    Program& add_saved() { return move(0, 5).move(5, 6).op(OP_ADD, 0, 5); }
    // r0 = one-argument function (r5), then r5 = r0.
    Program& sys1(uint32_t row) { return move(0, 5).op(OP_SYS1, 0, 0, row).move(5, 0); }
    FunctionID add(const char* name) {
        op(OP_RTS);
        CompiledFunction f = {};
        f.Program = static_cast<uint32_t*>(
            VYR_MALLOC(static_cast<int>(words.size() * sizeof(uint32_t)), "fn: program"));
        std::memcpy(f.Program, words.data(), words.size() * sizeof(uint32_t));
        f.Program_Size = static_cast<uint32_t>(words.size());
        f.Parameter_Count = 3;
        f.Name = mem_strdup(name);
        return VM_Add_Function(&f);
    }
};

double Evaluate(FunctionID function, const Vector& p) {
    VM_Set_Local(0, p.x);
    VM_Set_Local(1, p.y);
    VM_Set_Local(2, p.z);
    return VM_Run_Function(function);
}

// sqrt(x*x + y*y + z*z) - 1
FunctionID Sphere() {
    Program p;
    p.entry(3).square(2).move(6, 5).square(3).add_saved().move(6, 5).square(4).add_saved();
    p.sys1(SYS1_SQRT).constant(OP_SUBI, 5, 1.0).move(0, 5);
    return p.add("sphere");
}

// sqrt(pow(sqrt(x*x + z*z) - 1, 2) + y*y) - 0.25
FunctionID Torus() {
    Program p;
    p.entry(3).square(2).move(6, 5).square(4).add_saved().sys1(SYS1_SQRT).constant(OP_SUBI, 5, 1.0);
    p.op(OP_MUL, 5, 5).move(6, 5).square(3).add_saved().sys1(SYS1_SQRT).constant(OP_SUBI, 5, 0.25);
    p.move(0, 5);
    return p.add("torus");
}

// sin(x)*cos(y) + sin(y)*cos(z) + sin(z)*cos(x)
FunctionID Gyroid() {
    Program p;
    p.entry(3);
    const uint32_t pairs[3][2] = {{2, 3}, {3, 4}, {4, 2}};
    for (int i = 0; i < 3; i++) {
        p.move(0, pairs[i][0]).op(OP_SYS1, 0, 0, SYS1_SIN).move(5, 0);
        p.move(0, pairs[i][1]).op(OP_SYS1, 0, 0, SYS1_COS).op(OP_MUL, 0, 5);
        if (i > 0) p.add_saved();
        if (i < 2) p.move(6, 5);
    }
    p.move(0, 5);
    return p.add("gyroid");
}

// g(a, b, c) = a*a + b*b + c*c; f(x, y, z) = g(x, y, z) + g(z, y, x)
FunctionID Two_Calls() {
    Program g;
    g.op(OP_GROW, 0, 0, 3).constant(OP_LOADI, 2, 0.0).constant(OP_LOADI, 3, 0.0).constant(OP_LOADI, 4, 0.0);
    for (uint32_t slot = 0; slot < 3; slot++) {
        if (slot > 0) g.move(6, 5);
        g.load(0, slot).move(5, 0).load(0, slot).op(OP_MUL, 0, 5);
        if (slot > 0) g.add_saved();
    }
    g.move(0, 5);
    const FunctionID callee = g.add("g");
    VM_Copy_Function(callee);  // each call instruction owns a reference
    VM_Copy_Function(callee);

    // Frame: x, y, z, the saved first result, the three argument slots.
    Program f;
    f.entry(7);
    const uint32_t orders[2][3] = {{2, 3, 4}, {4, 3, 2}};
    for (int call = 0; call < 2; call++) {
        for (uint32_t i = 0; i < 3; i++) f.move(0, orders[call][i]).store(0, 4 + i);
        f.op(OP_PUSH, 0, 0, 4).op(OP_CALL, 0, 0, callee).op(OP_POP, 0, 0, 4);
        f.load(2, 0).load(3, 1).load(4, 2);
        if (call == 0) f.store(0, 3);
    }
    f.load(5, 3).op(OP_ADD, 0, 5).move(0, 5);
    return f.add("two calls");
}

// internal(76): the solid noise at (x, y, z)
FunctionID Internal_Noise() {
    Program p;
    p.op(OP_TRAP, 0, 0, 76);
    return p.add("noise");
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

int main() {
    Current_Options.Language_Version = 360;
    Initialize_Noise();
    VM_Init();
    const std::vector<Vector> points = Fixed_Points();
    std::printf("%d fixed points in [-50, 50)^3\n", bench::POINT_COUNT);

    struct Case {
        const char* vm_name;
        FunctionID function;
        const char* native_name;
        double (*native)(const Vector&);
    } cases[] = {
        {"vm sqrt(x*x+y*y+z*z)-1", Sphere(), "native sqrt(x*x+y*y+z*z)-1", Native_Sphere},
        {"vm torus", Torus(), "native torus", Native_Torus},
        {"vm gyroid", Gyroid(), "native gyroid", Native_Gyroid},
        {"vm g(x,y,z)+g(z,y,x)", Two_Calls(), "native g(x,y,z)+g(z,y,x)",
         [](const Vector& p) { return Native_Square_Sum(p.x, p.y, p.z) + Native_Square_Sum(p.z, p.y, p.x); }},
        {"vm internal(76)", Internal_Noise(), "native Noise", [](const Vector& p) { return Noise(p, nullptr); }},
    };
    // The fixed cost of one evaluation: three parameters stored, a program
    // of one rts run.
    const FunctionID empty = Program().add("empty");
    Measure("vm rts only", points, [empty](const Vector& p) { return Evaluate(empty, p); });
    for (const Case& c : cases) {
        const FunctionID function = c.function;
        // The two must agree before their speeds mean anything.
        const double vm = Evaluate(function, points[7]), native = c.native(points[7]);
        if (vm != native) std::printf("  (%s gives %.17g, native %.17g)\n", c.vm_name, vm, native);
        Measure(c.vm_name, points, [function](const Vector& p) { return Evaluate(function, p); });
        Measure(c.native_name, points, c.native);
    }
    VM_Terminate();
    return 0;
}
