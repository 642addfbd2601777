// Superellipsoids. The ray is clipped to the unit cube and cut where it
// crosses nine planes through the origin; on each piece F behaves well, so a
// sign change (or a secant search where the sign does not change) finds the
// surface, which false position and bisection then refine.
#include "geometry/super.h"

#include <cmath>
#include <cstdlib>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"

// Finds where rays meet a superellipsoid by sampling its implicit function F, negative inside and
// positive outside, along the ray in object space. The ray is cut to the unit cube and split at
// fixed planes, the cut depths are sorted, and F is compared at the ends of each piece in turn.
// Sign changes go to the crossing search, and accepted depths are converted to world depths before
// they are pushed. Position and shape changes live entirely in Own_Transform, which exists from
// creation on, so the slots use it without a null test. The editing slots end in one routine that
// also rebuilds the bounding box.
const Object_Methods Superellipsoid_Methods = {All_Superellipsoid_Intersections,
                                               Inside_Superellipsoid,
                                               Superellipsoid_Normal,
                                               Default_UV_Coordinates,
                                               Copy_Superellipsoid,
                                               Translate_Superellipsoid,
                                               Rotate_Superellipsoid,
                                               Scale_Superellipsoid,
                                               Transform_Superellipsoid,
                                               Invert_Superellipsoid,
                                               Destroy_Superellipsoid};

namespace {

constexpr double ZERO_TOLERANCE = 1e-10;
constexpr double MIN_DEPTH = 1e-4;
constexpr double MAX_DEPTH = 1e7;
// The range given to a first axis the ray runs parallel to. A unit direction has at least one
// sizeable component, so a later axis replaces both ends with finite ones.
constexpr double UNBOUNDED = 2e10;
constexpr int MAX_ITERATIONS = 20;
// Two ends of the clipped range plus one crossing for each of the nine planes. Another plane needs
// another place here.
constexpr int MAX_CANDIDATES = 11;

// The planes that cut a ray into pieces, all through the origin (normals
// not normalised).
constexpr int PLANE_COUNT = 9;
// The first six are where two coordinates have equal magnitude, the last three where a coordinate
// changes sign. Between neighbouring crossings the signs and the order of |x|, |y| and |z|
// therefore stay fixed, and with them the branches F takes.
constexpr double CUTTING_PLANES[PLANE_COUNT][3] = {{1, 1, 0},  {1, -1, 0}, {1, 0, 1},
                                                   {1, 0, -1}, {0, 1, 1},  {0, 1, -1},
                                                   {1, 0, 0},  {0, 1, 0},  {0, 0, 1}};

Superellipsoid* As_Superellipsoid(Object* object) { return static_cast<Superellipsoid*>(object); }

// Narrows [tmin, tmax] to the slab -1 ≤ P.a + t·D.a ≤ 1 of one axis; false
// when nothing is left or the slab lies behind the origin. The first axis
// starts the range instead of narrowing it.
bool Clip_To_Slab(double p, double d, bool first, double& tmin, double& tmax) {
    if (std::fabs(d) <= ZERO_TOLERANCE) {
        // A ray parallel to the slab stays at its starting coordinate, so it is within for its
        // whole length or misses the cube.
        if (std::fabs(p) > 1.0) return false;
        if (first) {
            tmin = -UNBOUNDED;
            tmax = UNBOUNDED;
        }
        return true;
    }
    // Depths at which the ray reaches -1 and 1. For p = 3 and d = -1 they come out as 4 and 2, so
    // a negative direction needs them swapped to 2 and 4.
    double entry = (-1.0 - p) / d, exit = (1.0 - p) / d;
    if (d < 0.0) {
        const double swap = entry;
        entry = exit;
        exit = swap;
    }
    if (first) {
        tmin = entry;
        tmax = exit;
        return exit >= ZERO_TOLERANCE;
    }
    // The far end is narrowed first, so that a cube behind the origin is rejected before the near
    // end is looked at.
    if (exit < tmax) {
        tmax = exit;
        if (tmax < ZERO_TOLERANCE) return false;
    }
    if (entry > tmin) tmin = entry;
    // Equal ends still pass: the ray touches the cube at a single depth.
    return tmin <= tmax;
}

}  // namespace

// ---- Creation and the implicit function ----

Superellipsoid* Create_Superellipsoid() {
    // No constructor runs on this storage, so the header call and the assignments after it are
    // what give the object its state.
    Superellipsoid* se =
        static_cast<Superellipsoid*>(VYR_MALLOC(sizeof(Superellipsoid), "superellipsoid"));
    Init_Object_Header(se, &Superellipsoid_Methods);
    se->Own_Transform = New_Transform();
    se->Power = Vector{2.0, 2.0, 2.0};
    return se;
}

void Compute_Superellipsoid_BBox(Superellipsoid* se) {
    BBox& box = se->Bounding_Box;
    // Slightly larger than the cube, so surface points at exactly 1 or -1 lie within the box
    // rather than on its limit. Starting from the cube on each call also keeps the box from
    // growing with repeated transforms.
    box.Lower = Float_Vector{-1.0001f, -1.0001f, -1.0001f};
    box.Lengths = Float_Vector{2.0002f, 2.0002f, 2.0002f};
    Transform_BBox(box, se->Own_Transform);
}

double Superellipsoid_Power(double x, double e) {
    if (e == 0.0) return 1.0;
    if (e == 1.0) return x;
    if (e == 2.0) return x * x;
    if (e == 3.0) return x * x * x;
    if (e == 4.0) {
        const double x2 = x * x;
        return x2 * x2;
    }
    if (e == 5.0) {
        const double x2 = x * x;
        return x * x2 * x2;
    }
    if (e == 6.0) {
        const double x2 = x * x;
        return x2 * x2 * x2;
    }
    // Needs a non-negative x, since a fractional power of a negative number is NaN. The callers
    // here pass magnitudes, ratios of magnitudes or sums of at least 1.
    return std::pow(x, e);
}

double Power_Sum_Root(double a, double b, double e) {
    double larger, smaller;
    if (a > b) {
        larger = a;
        smaller = b;
    } else {
        // Reached with b as the larger or equal term, so a zero here means both are zero, and the
        // division below would be 0 / 0.
        if (b == 0.0) return 0.0;
        larger = b;
        smaller = a;
    }
    const double bracket = 1.0 + Superellipsoid_Power(smaller / larger, e);
    // The smaller term is too small to change the sum, so the root would be 1 and is skipped.
    if (bracket == 1.0) return larger;
    return larger * Superellipsoid_Power(bracket, 1.0 / e);
}

// Magnitudes make F symmetric in the three coordinate planes. It is -1 at the origin and grows in
// proportion along a line outwards; with exponents of 2, the point (1, 1, 0) gives about 0.414.
double Evaluate_Superellipsoid(const Vector& point, const Superellipsoid* se) {
    const double xy = Power_Sum_Root(std::fabs(point.x), std::fabs(point.y), se->Power.x);
    return Power_Sum_Root(xy, std::fabs(point.z), se->Power.z) - 1.0;
}

// Compares instead of returning a difference, which as an int would turn a gap of 0.3 into 0,
// meaning equal.
int Compare_Distances(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    if (x < y) return -1;
    if (x == y) return 0;
    return 1;
}

// Keeps F at a and b of opposite sign while the interval shrinks. Each round samples the point
// where a straight line between the two values would be zero and also the midpoint, so progress
// does not depend on F being nearly linear.
void Find_Superellipsoid_Crossing(const Superellipsoid* se, double va, const Vector& a_in,
                                  double vb, const Vector& b_in, Vector* out) {
    Vector a = a_in, b = b_in;
    for (int i = 0; i < MAX_ITERATIONS; i++) {
        // An end already on the surface is the answer. This also catches a sample that hit zero
        // exactly and became an end in the round before.
        if (std::fabs(va) < ZERO_TOLERANCE) {
            *out = a;
            return;
        }
        if (std::fabs(vb) < ZERO_TOLERANCE) {
            *out = b;
            return;
        }
        const Vector ab = VSub(b, a);
        // With opposite signs the divisor is the sum of the magnitudes, so the fraction stays
        // between 0 and 1. Values -0.3 and 0.1 give 0.3 / 0.4 = 0.75 of the way from a to b.
        const Vector m = VAddScaled(a, std::fabs(va) / std::fabs(vb - va), ab);
        const Vector h = VAddScaled(a, 0.5, ab);
        const double vm = Evaluate_Superellipsoid(m, se);
        const double vh = Evaluate_Superellipsoid(h, se);
        // The two samples enclose the crossing themselves, so both ends can move at once.
        if (vm * vh < 0.0) {
            a = m;
            va = vm;
            b = h;
            vb = vh;
        } else if (std::fabs(vm) < std::fabs(vh)) {
            // The samples share a sign, so the one nearer to zero replaces the end with that same
            // sign and the crossing stays enclosed.
            if (vm * va < 0.0) {
                b = m;
                vb = vm;
            } else {
                a = m;
                va = vm;
            }
        } else {
            if (vh * va < 0.0) {
                b = h;
                vb = vh;
            } else {
                a = h;
                va = vh;
            }
        }
    }
    *out = std::fabs(va) < std::fabs(vb) ? a : b;
}

bool Insert_Superellipsoid_Hit(Superellipsoid* se, const Ray* ray, double depth, Istack* istack) {
    if (!(depth > MIN_DEPTH && depth < MAX_DEPTH)) return false;
    // Computed on the world ray, since the clip list and the stored hit use world coordinates.
    const Vector point = VAddScaled(ray->Origin, depth, ray->Direction);
    if (!Inside_Clip_List(point, se->Clip_List)) return false;
    Push_Shape_Hit(istack, se, depth, point);
    return true;
}

// ---- Slots ----

int All_Superellipsoid_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Superellipsoid* se = As_Superellipsoid(object);
    Stats[STAT_SUPERELLIPSOID_TESTS]++;

    Vector p, d;
    Inverse_Transform_Point(p, ray->Origin, se->Own_Transform);
    Inverse_Transform_Direction(d, ray->Direction, se->Own_Transform);
    const double len = VLength(d);
    // With a unit direction, parameters along the ray are distances in object space. Dividing one
    // by len gives the world depth, as is done on pushing.
    d = VScale(d, 1.0 / len);

    double tmin = 0.0, tmax = 0.0;
    for (int axis = 0; axis < 3; axis++)
        if (!Clip_To_Slab(p[axis], d[axis], axis == 0, tmin, tmax)) return 0;
    if (tmax < MIN_DEPTH) return 0;
    // Skips the stretch behind and just ahead of the origin. The test before it ensures the range
    // is not turned inside out.
    if (tmin < MIN_DEPTH) tmin = MIN_DEPTH;

    double distances[MAX_CANDIDATES];
    int count = 0;
    distances[count++] = tmin;
    distances[count++] = tmax;
    // Lets in plane crossings that rounding has put just beyond an end of the range.
    const double slack = (tmax - tmin) * ZERO_TOLERANCE;
    for (const auto& plane : CUTTING_PLANES) {
        const Vector n{plane[0], plane[1], plane[2]};
        const double dn = VDot(n, d);
        // A ray parallel to the plane never crosses it, or lies in it, and gives no cut.
        if (std::fabs(dn) < ZERO_TOLERANCE) continue;
        const double t = -VDot(n, p) / dn;
        if (t >= tmin - slack && t <= tmax + slack) distances[count++] = t;
    }
    // The crossings come in the order of the plane table, while the walk below needs neighbours
    // along the ray. Equal depths may remain and form pieces of no length.
    std::qsort(distances, static_cast<size_t>(count), sizeof(double), Compare_Distances);

    // Outside a CSG the first hit pushed ends the search; inside one every
    // hit is wanted.
    const bool in_csg = (se->Type & KIND_CSG_CHILD) != 0;
    bool pushed_any = false;
    auto push = [&](double t) {
        const bool pushed = Insert_Superellipsoid_Hit(se, ray, t / len, istack);
        pushed_any = pushed_any || pushed;
        return pushed;
    };
    // Every way out after sampling begins passes through here, so a ray counts as one success
    // however many hits it pushed.
    auto finish = [&]() {
        if (!pushed_any) return 0;
        Stats[Successes_Of(STAT_SUPERELLIPSOID_TESTS)]++;
        return 1;
    };

    Vector previous_point = VAddScaled(p, distances[0], d);
    double previous_value = Evaluate_Superellipsoid(previous_point, se);
    // The range may begin right on the surface, for example where the solid touches a face of the
    // cube; the loop below looks only at the far end of each piece.
    if (std::fabs(previous_value) < ZERO_TOLERANCE && push(distances[0]) && !in_csg)
        return finish();

    // On entry previous_point and previous_value belong to distances[i - 1], so F is evaluated
    // once per cut.
    for (int i = 1; i < count; i++) {
        const double t_start = distances[i - 1], t_end = distances[i];
        const Vector point = VAddScaled(p, t_end, d);
        const double value = Evaluate_Superellipsoid(point, se);
        // Tested before the sign change, so a cut lying on the surface is used as it is without
        // refinement.
        if (std::fabs(value) < ZERO_TOLERANCE) {
            if (push(t_end) && !in_csg) return finish();
        } else if (previous_value * value < 0.0) {
            Vector crossing;
            Find_Superellipsoid_Crossing(se, previous_value, previous_point, value, point,
                                         &crossing);
            // The crossing lies on the ray ahead of p, and d has unit length, so its distance from
            // p is its parameter.
            if (push(VDistance(crossing, p)) && !in_csg) return finish();
        } else if (t_start < t_end) {
            // Same sign at both ends: a secant search from the piece's start
            // for a dip through the surface. The crossing is refined from the
            // piece's start point with the value last seen, which has the
            // same sign as the start's.
            double t_prev = t_start, v_prev = previous_value;
            // The first probe sits very close to the start, so the two values give the local slope
            // of F.
            double t = t_start + (t_end - t_start) * 1e-4;
            for (int probe = 1;; probe++) {
                const Vector probe_point = VAddScaled(p, t, d);
                const double v_t = Evaluate_Superellipsoid(probe_point, se);
                bool found = false;
                double found_t = t;
                if (v_prev * v_t < 0.0) {
                    Vector crossing;
                    Find_Superellipsoid_Crossing(se, v_prev, previous_point, v_t, probe_point,
                                                 &crossing);
                    found = true;
                    found_t = VDistance(crossing, p);
                } else if (std::fabs(v_t) < ZERO_TOLERANCE) {
                    found = true;
                }
                if (found) {
                    // A secant hit that cannot be pushed ends the whole search.
                    if (!push(found_t) || !in_csg) return finish();
                    break;
                }
                // F is moving away from zero or standing still, so there is no dip to follow.
                // Leaving on equal values also keeps the divisor below from being zero.
                if ((v_prev > 0.0 && v_t > v_prev) || (v_prev < 0.0 && v_t < v_prev) ||
                    v_t == v_prev)
                    break;
                // Extends the line through the last two values to zero. Going from 0.3 at t = 0 to
                // 0.2 at t = 0.1 gives a step of -0.2, so the next probe is at 0.3. As the value
                // is shrinking, the probe moves forward.
                const double step = v_t * (t - t_prev) / (v_t - v_prev);
                // A jump longer than the piece predicts a zero outside it.
                if (std::fabs(step) > t_end - t_start) break;
                if (t >= t_end || probe >= MAX_ITERATIONS) break;
                t_prev = t;
                v_prev = v_t;
                t -= step;
            }
        }
        previous_point = point;
        previous_value = value;
    }
    return finish();
}

int Inside_Superellipsoid(const Vector& point, Object* object) {
    Superellipsoid* se = As_Superellipsoid(object);
    Vector p;
    Inverse_Transform_Point(p, point, se->Own_Transform);
    // The tolerance puts surface points inside the solid; inversion flips the answer, so they are
    // then outside.
    const bool inside = Evaluate_Superellipsoid(p, se) < ZERO_TOLERANCE;
    return inside != ((se->Flags & FLAG_INVERTED) != 0);
}

// The gradient of F up to a positive factor, in the form it takes on the
// surface, where the xy term equals 1 - |z|^q.
void Superellipsoid_Normal(Vector& result, Object* object, const Intersection* hit) {
    // Gradient components taken from the powers themselves, each power divided by its coordinate,
    // which also restores the sign. For exponents of 2 and the point (0.6, 0, 0.8), k is 0.64 and
    // w is 0, so n is (0.36 / 0.6, 0, 0.64 / 0.8) = (0.6, 0, 0.8).
    Superellipsoid* se = As_Superellipsoid(object);
    Vector p;
    Inverse_Transform_Point(p, hit->Point, se->Own_Transform);
    const double power_xy = se->Power.x, power_z = se->Power.z;

    double k = 0.0, dz = 0.0;
    if (p.z != 0.0) {
        k = Superellipsoid_Power(std::fabs(p.z), power_z);
        dz = k / p.z;
    }
    double w = 0.0, dx = 0.0, dy = 0.0;
    // Dividing by the larger of the two keeps the ratio at most 1. On the z axis both are zero,
    // neither branch runs, and only the z component remains.
    if (std::fabs(p.x) > std::fabs(p.y)) {
        w = Superellipsoid_Power(std::fabs(p.y / p.x), power_xy);
        dx = (1.0 - k) / p.x;
        dy = p.y != 0.0 ? w * (1.0 - k) / p.y : 0.0;
    } else if (p.y != 0.0) {
        w = Superellipsoid_Power(std::fabs(p.x / p.y), power_xy);
        dy = (1.0 - k) / p.y;
        dx = p.x != 0.0 ? w * (1.0 - k) / p.x : 0.0;
    }
    // The x and y terms were left without their common divisor 1 + w, so z is multiplied by it to
    // keep the direction right.
    Vector n{dx, dy, dz != 0.0 ? dz * (1.0 + w) : 0.0};
    Transform_Normal(n, n, se->Own_Transform);
    result = VScale(n, 1.0 / VLength(n));
}

Object* Copy_Superellipsoid(Object* object) {
    Superellipsoid* copy = Create_Superellipsoid();
    // The assignment below overwrites this pointer, so the transform made at creation has to be
    // freed first or it would leak.
    Free_Transform(copy->Own_Transform);
    *copy = *As_Superellipsoid(object);
    // Gives the copy a transform of its own, in place of the source's pointer brought over by the
    // assignment.
    copy->Own_Transform = Clone_Transform(object->Own_Transform);
    return copy;
}

void Translate_Superellipsoid(Object* object, const Vector&, const Transform* trans) {
    Transform_Superellipsoid(object, trans);
}

void Rotate_Superellipsoid(Object* object, const Vector&, const Transform* trans) {
    Transform_Superellipsoid(object, trans);
}

void Scale_Superellipsoid(Object* object, const Vector&, const Transform* trans) {
    Transform_Superellipsoid(object, trans);
}

void Transform_Superellipsoid(Object* object, const Transform* trans) {
    Superellipsoid* se = As_Superellipsoid(object);
    // The exponents and the object-space solid stay untouched; the box has to follow, because it
    // is derived from the transform.
    Combine_Transforms(se->Own_Transform, trans);
    Compute_Superellipsoid_BBox(se);
}

void Invert_Superellipsoid(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Superellipsoid(Object* object) {
    // Freed while the object still exists to supply the pointer.
    Free_Transform(object->Own_Transform);
    VYR_FREE(object);
}
