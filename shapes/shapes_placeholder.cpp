// Placeholder frame services of the complex shapes: nothing is ever set up,
// so there is nothing to create or free; the height-field table exists only
// to be compared against.
#include "shapes/fractal.h"
#include "shapes/hfield.h"

void Free_Iteration_Stack() {}

const Object_Methods HField_Methods = {};
