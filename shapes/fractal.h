// The julia fractal: a 3-d slice of a 4-d julia set, iterated in quaternion
// or hypercomplex algebra. The object record, the choice of its iteration,
// distance-estimate, normal and bound routines, its bounds, the ray march
// with bisection, and the method table. Owns the iteration stacks that all
// fractals share (Iteration_Stack) and the state of the intersection in
// progress (Fractal_Ray_Direction, Fractal_Marching_Step).
#pragma once
#include <type_traits>

#include "geometry/objects.h"
#include "render/render.h"

struct Fractal;
struct Complex;

// The routines Select_Fractal_Routines installs (hcmplx.h, quatern.h).
// Iteration: 1 inside, 0 outside. Distance estimate: the same, and a safe
// marching step. Normal: unnormalised, from iterates 0 … n of the stacks.
// Bound: 1 when the ray meets the bounding sphere, with its two depths.
typedef int (*Fractal_Iteration_Method)(const Vector& point, const Fractal* fractal);
typedef int (*Fractal_Distance_Method)(const Vector& point, const Fractal* fractal,
                                       double* distance);
typedef void (*Fractal_Normal_Method)(Vector& result, int n, const Fractal* fractal);
typedef int (*Fractal_Bound_Method)(const Ray* ray, const Fractal* fractal, double* depth1,
                                    double* depth2);
// A complex function: result = f(z). The result may be z itself.
typedef void (*Complex_Function)(Complex& result, const Complex& z);

enum Fractal_Algebra { QUATERNION_TYPE = 0, HYPERCOMPLEX_TYPE = 1 };

// Function codes: 0 … 14 the complex functions of Complex_Function_Table in
// this order, then the three algebraic steps.
enum Fractal_Function_Code {
    EXP_STYPE = 0,
    LN_STYPE,
    SIN_STYPE,
    ASIN_STYPE,
    COS_STYPE,
    ACOS_STYPE,
    TAN_STYPE,
    ATAN_STYPE,
    SINH_STYPE,
    ASINH_STYPE,
    COSH_STYPE,
    ACOSH_STYPE,
    TANH_STYPE,
    ATANH_STYPE,
    PWR_STYPE,
    SQR_STYPE,
    CUBE_STYPE,
    RECIPROCAL_STYPE
};

struct Fractal : Object {
    Vector Center;              // of the bounding sphere
    Vector_4D Julia_Parm;       // c of z ← f(z) + c
    Vector_4D Slice;            // unit normal of the slice hyperplane, t ≠ 0
    double SliceDist;           // the hyperplane is Slice · (x, y, z, w) = SliceDist
    double Exit_Value;          // escape threshold on the squared norm
    int Num_Iterations;         // at least 1 once parsed
    double Precision;           // the smallest marching step
    int Inverted;
    int Algebra;                // Fractal_Algebra
    int Sub_Type;               // Fractal_Function_Code
    double Exponent[2];         // real and imaginary exponent of pwr
    Fractal_Normal_Method Normal_Calc_Method;
    Fractal_Iteration_Method Iteration_Method;
    Fractal_Distance_Method D_Iteration_Method;
    Fractal_Bound_Method F_Bound_Method;
    Complex_Function Complex_Function_Method;  // codes 0 … 14
    double Radius_Squared;      // of the bounding sphere
};
static_assert(std::is_trivially_copyable<Fractal>::value, "copies start as byte copies");

// The iterates of the last evaluated point, component by component: entry k
// is z_k (entry 0 the lifted point); each array holds Size + 1 entries.
struct Fractal_Iteration_Stack {
    double* x;
    double* y;
    double* z;
    double* w;
    int Size;
};
extern Fractal_Iteration_Stack Iteration_Stack;
// The ray direction in fractal space and the smallest marching step of the
// fractal being intersected; read by the distance estimates.
extern Vector Fractal_Ray_Direction;
extern double Fractal_Marching_Step;

extern const Object_Methods Fractal_Methods;

Fractal* Create_Fractal();
// Installs the routines for the algebra and function code, grows the
// stacks and computes the bounds. Fatal "Illegal function: quaternion only
// supports sqr and cube" and "Algebra unknown in fractal.".
void Select_Fractal_Routines(Fractal* fractal);
// The exit value, the bounding sphere and the box (through the own
// transform).
void Compute_Fractal_BBox(Fractal* fractal);
// Makes the stacks hold at least n + 1 entries; they never shrink.
void Allocate_Iteration_Stack(int n);
// Frees the stacks at the end of a frame and sets their size to 0.
void Free_Iteration_Stack();

int All_Fractal_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Fractal(const Vector& point, Object* object);
void Fractal_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Fractal(Object* object);
void Translate_Fractal(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Fractal(Object* object, const Vector& vector, const Transform* trans);
void Scale_Fractal(Object* object, const Vector& vector, const Transform* trans);
void Transform_Fractal(Object* object, const Transform* trans);
void Invert_Fractal(Object* object);
void Destroy_Fractal(Object* object);

// The point lifted onto the slice hyperplane: (x, y, z, w0), stored as
// entry 0 of the stacks.
void Lift_Fractal_Point(const Vector& point, const Fractal* fractal, double z0[4]);

inline double Norm4(const double z[4]) { return z[0] * z[0] + z[1] * z[1] + z[2] * z[2] + z[3] * z[3]; }

// The iteration every routine shares: lifts the point, then computes
// z_i = step(z_(i−1)) + c into the stacks. Returns −1 when none of
// z_0 … z_(max−1) has a squared norm above the exit value (z_max is stored
// but not tested), else the index of the first that has. step(in, out)
// writes the step of in before c is added.
template <class Step>
int Run_Fractal_Iteration(const Vector& point, const Fractal* fractal, Step step) {
    Fractal_Iteration_Stack& s = Iteration_Stack;
    double z[4];
    Lift_Fractal_Point(point, fractal, z);
    s.x[0] = z[0];
    s.y[0] = z[1];
    s.z[0] = z[2];
    s.w[0] = z[3];
    if (fractal->Num_Iterations <= 0) return -1;
    if (fractal->Exit_Value < Norm4(z)) return 0;
    const Vector_4D& c = fractal->Julia_Parm;
    for (int i = 1;; i++) {
        Poll_Stop_Request();
        double next[4];
        step(z, next);
        z[0] = next[0] + c.x;
        z[1] = next[1] + c.y;
        z[2] = next[2] + c.z;
        z[3] = next[3] + c.t;
        s.x[i] = z[0];
        s.y[i] = z[1];
        s.z[i] = z[2];
        s.w[i] = z[3];
        if (i + 1 > fractal->Num_Iterations) return -1;
        if (fractal->Exit_Value < Norm4(z)) return i;
    }
}

// Entry k of the stacks as a four-component number.
inline void Stacked_Iterate(int k, double z[4]) {
    z[0] = Iteration_Stack.x[k];
    z[1] = Iteration_Stack.y[k];
    z[2] = Iteration_Stack.z[k];
    z[3] = Iteration_Stack.w[k];
}
