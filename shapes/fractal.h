// The julia fractal: its iteration stacks.
// Placeholder until fractals exist.
#pragma once

void Free_Iteration_Stack();
