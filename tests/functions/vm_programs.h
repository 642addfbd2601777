// Hand-assembled programs for the shape tests of the function machinery:
// a small builder of instruction words and the functions the isosurface and
// parametric tests use, added to the current frame's function table.
#pragma once
#include <cstring>
#include <initializer_list>
#include <vector>

#include "functions/fnvyrfpu.h"
#include "shell/vyr_mem.h"

namespace vm_test {

// Builds one program; registers are named by number.
class Program {
public:
    Program& Load(unsigned rd, unsigned slot) { return Word(OP_LOAD, VM_MODE_FRAME, rd, slot); }
    Program& Constant(unsigned rd, double value) {
        return Word(OP_LOADI, 0, rd, VM_Add_Constant(value));
    }
    Program& Add(unsigned rd, unsigned rs) { return Word(OP_ADD, rs, rd, 0); }
    Program& Sub(unsigned rd, unsigned rs) { return Word(OP_SUB, rs, rd, 0); }
    Program& Mul(unsigned rd, unsigned rs) { return Word(OP_MUL, rs, rd, 0); }
    Program& Move(unsigned rd, unsigned rs) { return Word(OP_MOVE, rs, rd, 0); }
    Program& Add_Constant(unsigned rd, double value) {
        return Word(OP_ADDI, 0, rd, VM_Add_Constant(value));
    }
    Program& Mul_Constant(unsigned rd, double value) {
        return Word(OP_MULI, 0, rd, VM_Add_Constant(value));
    }
    // r0 = row(r0).
    Program& Sys1(VM_Sys1_Row row) { return Word(OP_SYS1, 0, 0, row); }
    // Ends the program and adds it to the table; the returned cell holds the
    // table's reference (Release_Function_ID gives it back).
    FunctionID* Finish(unsigned parameters, const char* file_name = "test.vyr", int line = 7) {
        Word(OP_RTS, 0, 0, 0);
        CompiledFunction function;
        std::memset(&function, 0, sizeof function);
        function.Program_Size = static_cast<uint32_t>(words_.size());
        function.Program = static_cast<uint32_t*>(
            VYR_MALLOC(words_.size() * sizeof(uint32_t), "test program"));
        std::memcpy(function.Program, words_.data(), words_.size() * sizeof(uint32_t));
        function.Parameter_Count = static_cast<uint8_t>(parameters);
        function.Name = mem_strdup("");
        function.File_Name = mem_strdup(file_name);
        function.File_Line = line;
        FunctionID* cell = static_cast<FunctionID*>(VYR_MALLOC(sizeof(FunctionID), "Function ID"));
        *cell = VM_Add_Function(&function);
        return cell;
    }

private:
    Program& Word(uint32_t operation, unsigned rs, unsigned rd, uint32_t k) {
        words_.push_back(VM_Instruction(operation, rs, rd, k));
        return *this;
    }
    std::vector<uint32_t> words_;
};

// r[rd] = slot² (r7 is scratch).
inline Program& Square_Of_Slot(Program& p, unsigned rd, unsigned slot) {
    return p.Load(rd, slot).Move(7, rd).Mul(rd, 7);
}

// sqrt(x² + y² + z²) − radius.
inline FunctionID* Sphere_Distance(double radius = 1.0) {
    Program p;
    Square_Of_Slot(p, 0, 0);
    Square_Of_Slot(p, 1, 1).Add(0, 1);
    Square_Of_Slot(p, 1, 2).Add(0, 1);
    return p.Sys1(SYS1_SQRT).Add_Constant(0, -radius).Finish(3);
}

// kx·x + ky·y + kz·z + k0.
inline FunctionID* Linear(double kx, double ky, double kz, double k0) {
    Program p;
    p.Constant(0, k0);
    const double k[3] = {kx, ky, kz};
    for (unsigned slot = 0; slot < 3; slot++) p.Load(1, slot).Mul_Constant(1, k[slot]).Add(0, 1);
    return p.Finish(3);
}

// (sqrt(x² + z²) − major)² + y² − minor²: a torus about the y axis.
inline FunctionID* Torus(double major, double minor) {
    Program p;
    Square_Of_Slot(p, 0, 0);
    Square_Of_Slot(p, 1, 2).Add(0, 1);
    p.Sys1(SYS1_SQRT).Add_Constant(0, -major).Move(7, 0).Mul(0, 7);
    Square_Of_Slot(p, 1, 1).Add(0, 1);
    return p.Add_Constant(0, -minor * minor).Finish(3);
}

// sin x cos y + sin y cos z + sin z cos x (the gyroid).
inline FunctionID* Gyroid() {
    Program p;
    p.Constant(5, 0.0);
    const unsigned pairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& pair : pairs) {
        p.Load(0, pair[0]).Sys1(SYS1_SIN).Move(6, 0);
        p.Load(0, pair[1]).Sys1(SYS1_COS).Mul(0, 6).Add(5, 0);
    }
    return p.Move(0, 5).Finish(3);
}

// One coordinate of the unit sphere over (u, v) in [0, 2π] × [0, π]:
// coordinate 0 cos u sin v, 1 cos v, 2 sin u sin v.
inline FunctionID* Unit_Sphere_Coordinate(int coordinate) {
    Program p;
    switch (coordinate) {
        case 0:
            p.Load(0, 0).Sys1(SYS1_COS).Move(6, 0).Load(0, 1).Sys1(SYS1_SIN).Mul(0, 6);
            break;
        case 1: p.Load(0, 1).Sys1(SYS1_COS); break;
        default:
            p.Load(0, 0).Sys1(SYS1_SIN).Move(6, 0).Load(0, 1).Sys1(SYS1_SIN).Mul(0, 6);
            break;
    }
    return p.Finish(2);
}

}  // namespace vm_test
