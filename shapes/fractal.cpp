// The julia-fractal kind. A ray is brought into fractal space, clipped to
// the bounding sphere and marched with steps from the distance estimate
// (never below the precision); a change of inside state between two steps
// is narrowed down by bisection to 1e-7, and the inside point next to the
// surface is the hit, its normal built from that point's iterates.
#include "shapes/fractal.h"

#include <initializer_list>
#include <cmath>
#include <new>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shapes/hcmplx.h"
#include "shapes/quatern.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

const Object_Methods Fractal_Methods = {
    All_Fractal_Intersections, Inside_Fractal,    Fractal_Normal,  Default_UV_Coordinates,
    Copy_Fractal,              Translate_Fractal, Rotate_Fractal,  Scale_Fractal,
    Transform_Fractal,         Invert_Fractal,    Destroy_Fractal};

// Scratch shared by the fractals of the scene. An iteration run overwrites what the previous one
// left, so a normal has to be computed before another point is iterated. Size is the highest
// usable index, one less than the entries in a stack.
Fractal_Iteration_Stack Iteration_Stack = {nullptr, nullptr, nullptr, nullptr, 0};
Vector Fractal_Ray_Direction = {0.0, 0.0, 1.0};
double Fractal_Marching_Step = 0.05;

namespace {

// Depths of the march below this are moved up to it; bisection stops at it.
constexpr double FRACTAL_TOLERANCE = 1.0e-7;
// A ray starting inside first moves this far.
constexpr double INSIDE_START_STEP = 2.0e-7;
// The hypercomplex solids lie inside this sphere about the origin.
constexpr double HYPERCOMPLEX_RADIUS = 4.0;
// The square of HYPERCOMPLEX_RADIUS, 4 · 4.
constexpr double HYPERCOMPLEX_EXIT_VALUE = 16.0;
// The quaternion bound: the parameter's length plus one, at most this.
constexpr double QUATERNION_MAX_RADIUS = 2.0;

Fractal* As_Fractal(Object* object) { return static_cast<Fractal*>(object); }

// One row of the routine choice.
struct Fractal_Routines {
    // Returns 1 for a point inside and 0 outside. Distance must give the same answer for the same
    // point, because the march compares the two results directly.
    Fractal_Iteration_Method Iterate;
    Fractal_Distance_Method Distance;
    Fractal_Normal_Method Normal;
    // Returns 0 when the ray misses the bounding sphere, otherwise the entry and exit depths.
    Fractal_Bound_Method Bound;
};

constexpr Fractal_Routines QUATERNION_SQR = {Quaternion_Sqr_Iterate,
                                             Quaternion_Sqr_Distance_Iterate,
                                             Quaternion_Sqr_Normal, Quaternion_Bound};
constexpr Fractal_Routines QUATERNION_CUBE = {Quaternion_Cube_Iterate,
                                              Quaternion_Cube_Distance_Iterate,
                                              Quaternion_Cube_Normal, Quaternion_Bound};
constexpr Fractal_Routines HYPERCOMPLEX_FUNCTION = {
    Hypercomplex_Function_Iterate, Hypercomplex_Function_Distance_Iterate,
    Hypercomplex_Function_Normal, Hypercomplex_Function_Bound};
constexpr Fractal_Routines HYPERCOMPLEX_SQR = {Hypercomplex_Sqr_Iterate,
                                               Hypercomplex_Sqr_Distance_Iterate,
                                               Hypercomplex_Sqr_Normal, Hypercomplex_Bound};
constexpr Fractal_Routines HYPERCOMPLEX_CUBE = {Hypercomplex_Cube_Iterate,
                                                Hypercomplex_Cube_Distance_Iterate,
                                                Hypercomplex_Cube_Normal, Hypercomplex_Cube_Bound};
constexpr Fractal_Routines HYPERCOMPLEX_RECIPROCAL = {
    Hypercomplex_Reciprocal_Iterate, Hypercomplex_Reciprocal_Distance_Iterate,
    Hypercomplex_Reciprocal_Normal, Hypercomplex_Reciprocal_Bound};

// Grows one stack to entries doubles.
double* Grow_Stack(double* stack, long long entries, const char* description) {
    return static_cast<double*>(VYR_REALLOC(
        stack, mem_array_bytes(entries, sizeof(double), description), description));
}

}  // namespace

// Solves the slice plane s · (x, y, z, w) = SliceDist for w, so s.t must not be 0. With slice (0,
// 0, 0.6, 0.8), distance 0.2 and point (0, 0, 1), w is (0.2 − 0.6) / 0.8 = −0.5.
void Lift_Fractal_Point(const Vector& point, const Fractal* fractal, double z0[4]) {
    const Vector_4D& s = fractal->Slice;
    z0[0] = point.x;
    z0[1] = point.y;
    z0[2] = point.z;
    z0[3] = (fractal->SliceDist - s.x * point.x - s.y * point.y - s.z * point.z) / s.t;
}

// The routine pointers stay null until Select_Fractal_Routines fills them, so the object can't be
// intersected or tested for inside before that call. Exit_Value and Radius_Squared are
// placeholders that Compute_Fractal_BBox replaces.
Fractal* Create_Fractal() {
    Fractal* fractal = new (VYR_MALLOC(sizeof(Fractal), "Fractal Set")) Fractal;
    Init_Object_Header(fractal, &Fractal_Methods);
    fractal->Center = {0.0, 0.0, 0.0};
    fractal->Julia_Parm = {1.0, 0.0, 0.0, 0.0};
    fractal->Slice = {0.0, 0.0, 0.0, 1.0};
    fractal->SliceDist = 0.0;
    fractal->Exit_Value = 4.0;
    fractal->Num_Iterations = 20;
    fractal->Precision = 0.05;
    fractal->Inverted = 0;
    fractal->Algebra = QUATERNION_TYPE;
    fractal->Sub_Type = SQR_STYPE;
    fractal->Exponent[0] = fractal->Exponent[1] = 0.0;
    fractal->Normal_Calc_Method = nullptr;
    fractal->Iteration_Method = nullptr;
    fractal->D_Iteration_Method = nullptr;
    fractal->F_Bound_Method = nullptr;
    fractal->Complex_Function_Method = nullptr;
    fractal->Radius_Squared = 0.0;
    return fractal;
}

// Call this once the algebra, function, parameter and iteration count are set: it reads all four
// to pick the routines, size the stacks and compute the bounds. A later change to one of them
// needs another call.
void Select_Fractal_Routines(Fractal* fractal) {
    const int code = fractal->Sub_Type;
    const Fractal_Routines* routines;
    switch (fractal->Algebra) {
        case QUATERNION_TYPE:
            if (code == SQR_STYPE) routines = &QUATERNION_SQR;
            else if (code == CUBE_STYPE) routines = &QUATERNION_CUBE;
            else Error("Illegal function: quaternion only supports sqr and cube");
            break;
        case HYPERCOMPLEX_TYPE:
            // The codes from EXP_STYPE to PWR_STYPE share one set of routines and differ only in
            // the complex function, which the code itself indexes in the table. The order of those
            // codes and of the table must therefore stay in step.
            if (code >= EXP_STYPE && code <= PWR_STYPE) {
                routines = &HYPERCOMPLEX_FUNCTION;
                fractal->Complex_Function_Method = Complex_Function_Table[code];
            } else if (code == CUBE_STYPE) {
                routines = &HYPERCOMPLEX_CUBE;
            } else if (code == RECIPROCAL_STYPE) {
                routines = &HYPERCOMPLEX_RECIPROCAL;
            } else {
                // Any remaining code falls back to the square here, whereas the quaternion branch
                // reports an error.
                routines = &HYPERCOMPLEX_SQR;
            }
            break;
        default:
            Error("Algebra unknown in fractal.");
    }
    fractal->Iteration_Method = routines->Iterate;
    fractal->D_Iteration_Method = routines->Distance;
    fractal->Normal_Calc_Method = routines->Normal;
    fractal->F_Bound_Method = routines->Bound;
    Allocate_Iteration_Stack(fractal->Num_Iterations);
    Compute_Fractal_BBox(fractal);
}

// Starts again from the untransformed sphere on every call, so repeated transforms don't box an
// already enlarged box. It also sets the exit value and squared radius, and needs no routine
// pointers.
void Compute_Fractal_BBox(Fractal* fractal) {
    double r;
    if (fractal->Algebra == HYPERCOMPLEX_TYPE) {
        fractal->Exit_Value = HYPERCOMPLEX_EXIT_VALUE;
        fractal->Radius_Squared = HYPERCOMPLEX_RADIUS * HYPERCOMPLEX_RADIUS;
        r = HYPERCOMPLEX_RADIUS;
    } else {
        const Vector_4D& c = fractal->Julia_Parm;
        // A parameter of length 0.5 gives r = 1.5000001 and a squared radius of about 2.2500003.
        // Length 1 gives 2.0000001, which is cut to 2, so the squared radius is 4 and the exit
        // value 4.0000001.
        r = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z + c.t * c.t) + 1.0 + 1e-7;
        if (r > QUATERNION_MAX_RADIUS) {
            r = QUATERNION_MAX_RADIUS;
            fractal->Radius_Squared = QUATERNION_MAX_RADIUS * QUATERNION_MAX_RADIUS;
        } else {
            fractal->Radius_Squared = r * r;
        }
        fractal->Exit_Value = fractal->Radius_Squared + 1e-7;
    }
    // The box is a lower corner plus side lengths, not two corners: r = 2 gives −2 and 4 on each
    // axis.
    fractal->Bounding_Box.Lower = VToFloat(Vector{-r, -r, -r});
    const float side = static_cast<float>(2.0 * r);
    fractal->Bounding_Box.Lengths = {side, side, side};
    if (fractal->Own_Transform != nullptr)
        Transform_BBox(fractal->Bounding_Box, fractal->Own_Transform);
}

// Only ever grows the stacks, so they fit the largest iteration count asked for so far and a
// smaller request returns at once. For n = 20 each stack holds 21 doubles.
void Allocate_Iteration_Stack(int n) {
    Fractal_Iteration_Stack& s = Iteration_Stack;
    if (s.Size >= n) return;
    // Entries 0 to n; the four stacks are refused at once when they could
    // not all be given.
    const long long entries = static_cast<long long>(n) + 1;
    mem_check_total(4 * entries * static_cast<long long>(sizeof(double)), "iteration stacks");
    s.x = Grow_Stack(s.x, entries, "x iteration stack");
    s.y = Grow_Stack(s.y, entries, "y iteration stack");
    s.z = Grow_Stack(s.z, entries, "w iteration stack");
    s.w = Grow_Stack(s.w, entries, "z iteration stack");
    s.Size = n;
}

// Resetting the pointers and Size lets a later Allocate_Iteration_Stack start afresh; without the
// reset it would take the freed stacks as large enough. A second call does nothing.
void Free_Iteration_Stack() {
    Fractal_Iteration_Stack& s = Iteration_Stack;
    for (double** stack : {&s.x, &s.y, &s.z, &s.w}) {
        if (*stack != nullptr) VYR_FREE(*stack);
        *stack = nullptr;
    }
    s.Size = 0;
}

// Returns 1 when at least one hit was put on the stack. Depths are measured in fractal space along
// a unit direction until a hit is stored.
int All_Fractal_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Fractal* fractal = As_Fractal(object);
    Stats[STAT_FRACTAL_TESTS]++;
    Fractal_Marching_Step = fractal->Precision;
    const double step = fractal->Precision;
    const Transform* trans = fractal->Own_Transform;

    Ray local;
    // Turns a fractal-space distance into a depth along the caller's ray. If the object is
    // enlarged by 2, the inverse-transformed direction has length 0.5, so scale is 2 and a local
    // distance of 3 becomes depth 6.
    double scale = 1.0;
    if (trans != nullptr) {
        Inverse_Transform_Direction(local.Direction, ray->Direction, trans);
        const double length2 = VDot(local.Direction, local.Direction);
        if (length2 == 0.0) return 0;
        if (length2 != 1.0) {
            scale = 1.0 / std::sqrt(length2);
            local.Direction = VScale(local.Direction, scale);
        }
        Inverse_Transform_Point(local.Origin, ray->Origin, trans);
    } else {
        local.Origin = ray->Origin;
        local.Direction = ray->Direction;
    }
    const Vector& direction = local.Direction;
    Fractal_Ray_Direction = direction;

    double t1, t2;
    if (!fractal->F_Bound_Method(&local, fractal, &t1, &t2)) return 0;
    if (t2 < FRACTAL_TOLERANCE) return 0;
    // The origin may lie within the sphere or past its entry, so the march starts just ahead of
    // the origin instead of behind it.
    if (t1 < FRACTAL_TOLERANCE) t1 = FRACTAL_TOLERANCE;

    Vector p = VAddScaled(local.Origin, t1, direction);
    double d;
    int s = fractal->D_Iteration_Method(p, fractal, &d);
    // Hits are placed on the inside, within 1e-7 of the surface, so a ray leaving one can start
    // inside. Moving on by twice that tolerance can carry it out before the state is recorded.
    // State and distance are then taken again, since both must belong to p.
    if (s == 1) {
        p = VAddScaled(p, INSIDE_START_STEP, direction);
        t1 += INSIDE_START_STEP;
        if (t1 > t2) return 0;
        s = fractal->D_Iteration_Method(p, fractal, &d);
    }
    if (!(t2 > t1)) return 0;

    int found = 0, b = 0;
    // At the top of each round p lies at depth t1 with state s, and d is the distance estimate
    // there.
    for (;;) {
        Poll_Stop_Request();
        // The floor bounds the work: with a precision of 0.05, a chord of length 4 takes at most
        // about 80 steps.
        if (d < step) d = step;
        t1 += d;
        if (t1 > t2) break;
        Vector q = p;
        p = VAddScaled(q, d, direction);
        double d2;
        const int s2 = fractal->D_Iteration_Method(p, fractal, &d2);
        // Only the states at the two ends of a step are compared, so a pair of crossings within
        // one step goes unnoticed. A smaller precision makes that less likely.
        if (s2 == s) {
            d = d2;
            continue;
        }

        // A crossing between q and p: bisect down to the tolerance.
        const double p_depth = t1;
        t1 -= d;
        bool beyond_chord = false;
        // The surface stays between q, which keeps state s, and q + d, which has the other state.
        // A step of 0.05 needs 19 halvings to reach about 9.5e-8.
        while (d > FRACTAL_TOLERANCE) {
            d *= 0.5;
            const Vector middle = VAddScaled(q, d, direction);
            b = fractal->Iteration_Method(middle, fractal);
            if (b == s) {
                q = middle;
                t1 += d;
                if (t1 > t2) {
                    beyond_chord = true;
                    break;
                }
            }
        }
        if (beyond_chord) break;
        // Leave q on the inside with its iterates in the stacks.
        if (s == 0) {
            // The march came from outside, so the inside end of the bracket is q + d.
            q = VAddScaled(q, d, direction);
            t1 += d;
            fractal->Iteration_Method(q, fractal);
        } else if (b != s) {
            // The last midpoint tried was outside, so the stacks hold its iterates and q has to be
            // iterated again. When b equals s, the last midpoint was q itself.
            fractal->Iteration_Method(q, fractal);
        }

        Vector point = q;
        if (trans != nullptr) Transform_Point(point, q, trans);
        Vector normal;
        // Must run before anything else iterates a point, and before the clip test, which may
        // query other objects.
        fractal->Normal_Calc_Method(normal, fractal->Num_Iterations, fractal);
        if (trans != nullptr) Transform_Normal(normal, normal, trans);
        if (Inside_Clip_List(point, fractal->Clip_List)) {
            Intersection* hit = Istack_Scratch_Entry(istack);
            hit->Depth = scale * t1;
            hit->Point = point;
            hit->Normal = VNormalize(normal);
            hit->UV = UV_Vector{point.x, point.y};
            hit->Hit_Object = fractal;
            hit->Owning_CSG = nullptr;
            Commit_Istack_Entry(istack);
            found = 1;
            // A lone object needs just the nearest unclipped hit. A CSG child goes on, because its
            // parent needs the later crossings too. A clipped crossing also lets the march
            // continue.
            if (!(fractal->Type & KIND_CSG_CHILD)) break;
        }
        // Go on from p, at p's depth: a later crossing's depth must be
        // measured from where the march stands, not from this crossing.
        t1 = p_depth;
        // The estimate and state at p were already computed before the bisection, so p is not
        // iterated again.
        d = d2;
        s = s2;
        if (!(t2 > t1)) break;
    }
    if (found) Stats[Successes_Of(STAT_FRACTAL_TESTS)]++;
    return found;
}

// Overwrites the shared iteration stacks. Inversion is applied to the answer only; the march finds
// the same surface either way.
int Inside_Fractal(const Vector& point, Object* object) {
    const Fractal* fractal = As_Fractal(object);
    Vector local = point;
    if (fractal->Own_Transform != nullptr)
        Inverse_Transform_Point(local, point, fractal->Own_Transform);
    const int result = fractal->Iteration_Method(local, fractal);
    return fractal->Inverted ? 1 - result : result;
}

// The iterates behind the normal are gone by the time of shading, so the normal stored with the
// hit is returned.
void Fractal_Normal(Vector& result, Object*, const Intersection* hit) { result = hit->Normal; }

Object* Copy_Fractal(Object* object) {
    Fractal* copy = Create_Fractal();
    *copy = *As_Fractal(object);
    // The assignment copied the transform pointer. Without a clone, both objects would free the
    // same transform and a change to one would move the other.
    copy->Own_Transform = Clone_Transform(object->Own_Transform);
    return copy;
}

// The vector is unused here and in the two methods below; the matrix alone carries the change.
void Translate_Fractal(Object* object, const Vector&, const Transform* trans) {
    Transform_Fractal(object, trans);
}

void Rotate_Fractal(Object* object, const Vector&, const Transform* trans) {
    Transform_Fractal(object, trans);
}

void Scale_Fractal(Object* object, const Vector&, const Transform* trans) {
    Transform_Fractal(object, trans);
}

// The transform is created on first use, so an untransformed fractal keeps a null pointer and the
// intersection skips the conversion.
void Transform_Fractal(Object* object, const Transform* trans) {
    Fractal* fractal = As_Fractal(object);
    if (fractal->Own_Transform == nullptr) fractal->Own_Transform = New_Transform();
    Combine_Transforms(fractal->Own_Transform, trans);
    Compute_Fractal_BBox(fractal);
}

void Invert_Fractal(Object* object) {
    Fractal* fractal = As_Fractal(object);
    fractal->Inverted = fractal->Inverted ? 0 : 1;
}

// The iteration stacks are left alone, since other fractals use them; Free_Iteration_Stack
// releases them.
void Destroy_Fractal(Object* object) {
    Free_Transform(object->Own_Transform);
    VYR_FREE(As_Fractal(object));
}
