// The lathe shape: building the profile segments and their bounding
// cylinders, and rays met as the roots of one polynomial per segment (degree
// 2, 4 or 6 in the spline parameter), the segments visited nearest entry
// first.
#include "shapes/lathe.h"

#include <algorithm>
#include <cmath>

#include "geometry/istack.h"
#include "geometry/polysolv.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shapes/bcyl.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

// Traces rays against, and tests points for, the surface swept by turning a spline profile about
// the local y axis. Compute_Lathe must run once before rays or points arrive: it turns the point
// list into cubic coefficients and cylinders, and changes Number from points to segments. The
// intersection slot stores the segment index and spline parameter in the hit, and the normal and
// uv slots read them back instead of solving again. Copies keep their own transform but share one
// reference-counted Lathe_Spline, freed with its last holder.
const Object_Methods Lathe_Methods = {
    All_Lathe_Intersections, Inside_Lathe,    Lathe_Normal, Lathe_UV_Coordinates,
    Copy_Lathe,              Translate_Lathe, Rotate_Lathe, Scale_Lathe,
    Transform_Lathe,         Invert_Lathe,    Destroy_Lathe};

namespace {

// Hits at or below this depth are dropped, so a ray leaving the surface does
// not meet its own start.
constexpr double DEPTH_TOLERANCE = 1e-4;
constexpr double MAX_DEPTH = 1e7;
// Directions, heights and distances from the axis within this of zero.
constexpr double LATHE_EPSILON = 1e-10;
constexpr double NO_HIT_YET = 2e10;

// Neighbouring segments share points except in a Bezier profile, where each takes four of its own:
// 10 Bezier points give 2 segments and the last two points go unused. Too few points can give a
// negative count (2 cubic points give -1), which Compute_Lathe raises to 0.
int Segment_Count(int kind, int points) {
    switch (kind) {
    case LINEAR_SPLINE: return points - 1;
    case QUADRATIC_SPLINE: return points - 2;
    case CUBIC_SPLINE: return points - 3;
    case BEZIER_SPLINE: return points / 4;
    default: return 0;
    }
}

double Cubic_At(double a, double b, double c, double d, double t) {
    return ((a * t + b) * t + c) * t + d;
}

}  // namespace

// ---- Creation and bounds ----

Lathe* Create_Lathe() {
    Lathe* lathe = static_cast<Lathe*>(VYR_MALLOC(sizeof(Lathe), "lathe"));
    Init_Object_Header(lathe, &Lathe_Methods);
    lathe->Type = KIND_STURM_ALLOWED;
    lathe->Own_Transform = New_Transform();
    lathe->Spline_Type = LINEAR_SPLINE;
    lathe->Number = 0;
    lathe->Spline = nullptr;
    lathe->Height1 = lathe->Height2 = 0.0;
    lathe->Radius1 = lathe->Radius2 = 0.0;
    return lathe;
}

void Compute_Lathe(Lathe* lathe, const UV_Vector* points) {
    const int kind = lathe->Spline_Type;
    const int segments = std::max(0, Segment_Count(kind, lathe->Number));
    // Number is a segment count after the first call, so a second one would misread it as a point
    // count.
    if (lathe->Spline != nullptr) Error("Lathe segments are already defined.");

    // The segment array first: a profile without segments stops at the
    // allocator's zero-size error before the lathe holds any spline data.
    Lathe_Segment* array = static_cast<Lathe_Segment*>(
        VYR_MALLOC_ARRAY(segments, sizeof(Lathe_Segment), "spline segments of lathe"));
    Lathe_Spline* spline =
        static_cast<Lathe_Spline*>(VYR_MALLOC(sizeof(Lathe_Spline), "spline segments of lathe"));
    spline->References = 1;
    spline->Segments = array;
    // Null while the scratch arrays are being allocated; Destroy_Lathe tests for this, so it can
    // take a half-built lathe.
    spline->Cylinders = nullptr;
    lathe->Spline = spline;
    const int bytes = mem_array_bytes(segments, sizeof(double), "temp lathe data");
    double* inner = static_cast<double*>(VYR_MALLOC(bytes, "temp lathe data"));
    double* outer = static_cast<double*>(VYR_MALLOC(bytes, "temp lathe data"));
    double* lower = static_cast<double*>(VYR_MALLOC(bytes, "temp lathe data"));
    double* upper = static_cast<double*>(VYR_MALLOC(bytes, "temp lathe data"));

    UV_Vector least = {NO_HIT_YET, NO_HIT_YET}, greatest = {-NO_HIT_YET, -NO_HIT_YET};
    // Segment 2 starts at point 8 in a Bezier profile and at point 2 in the others, whose windows
    // overlap.
    const int step = kind == BEZIER_SPLINE ? 4 : 1;
    for (int i = 0, j = 0; i < segments; i++, j += step) {
        Lathe_Segment& s = spline->Segments[i];
        Spline_Segment_Coefficients(kind, &points[j], s.A, s.B, s.C, s.D);
        UV_Vector low, high;
        Spline_Segment_Extent(kind, &points[j], s.A, s.B, s.C, s.D, low, high);
        inner[i] = low.u;
        outer[i] = high.u;
        lower[i] = low.v;
        upper[i] = high.v;
        least = {std::fmin(least.u, low.u), std::fmin(least.v, low.v)};
        greatest = {std::fmax(greatest.u, high.u), std::fmax(greatest.v, high.v)};
    }
    lathe->Radius1 = least.u;
    lathe->Radius2 = greatest.u;
    lathe->Height1 = least.v;
    lathe->Height2 = greatest.v;
    lathe->Number = segments;

    // The extents are indexed by segment, and the ray and inside code uses the cylinders' entry
    // numbers as segment indices, so the order must match that of Segments.
    spline->Cylinders = Create_Bounding_Cylinders(segments, inner, outer, lower, upper);
    VYR_FREE(upper);
    VYR_FREE(lower);
    VYR_FREE(outer);
    VYR_FREE(inner);
}

// Starts from the profile's radii and heights each time, so repeated transforms do not pile up
// slack in the box. Radius 2 and heights 1 to 4 give the lower corner (-2, 1, -2) and lengths (4,
// 3, 4) before the transform.
void Compute_Lathe_BBox(Lathe* lathe) {
    const double r = lathe->Radius2;
    BBox& box = lathe->Bounding_Box;
    box.Lower = VToFloat({-r, lathe->Height1, -r});
    box.Lengths = VToFloat({2.0 * r, lathe->Height2 - lathe->Height1, 2.0 * r});
    Transform_BBox(box, lathe->Own_Transform);
}

bool Push_Lathe_Hit(Lathe* lathe, const Ray* ray, Istack* istack, double depth, double t,
                    int segment) {
    // Written as a negated range so that a NaN depth is rejected too.
    if (!(depth > DEPTH_TOLERANCE && depth < MAX_DEPTH)) return false;
    const Vector point = VAddScaled(ray->Origin, depth, ray->Direction);
    if (!Inside_Clip_List(point, lathe->Clip_List)) return false;
    Intersection* hit = Istack_Scratch_Entry(istack);
    hit->Depth = depth;
    hit->Point = point;
    hit->Hit_Object = lathe;
    hit->Private_Int_1 = segment;
    hit->Private_Double = t;
    hit->Owning_CSG = nullptr;
    Commit_Istack_Entry(istack);
    return true;
}

// ---- Slots ----

int All_Lathe_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Lathe* lathe = static_cast<Lathe*>(object);
    Stats[STAT_LATHE_TESTS]++;

    Vector P, d;
    Inverse_Transform_Point(P, ray->Origin, lathe->Own_Transform);
    Inverse_Transform_Direction(d, ray->Direction, lathe->Own_Transform);
    // The direction is made unit in lathe space, so depths found below are local and must be
    // divided by this length to suit the world ray. Under a scale of 2 a unit world direction has
    // local length 0.5, and local depth 3 becomes 3 / 0.5 = 6.
    const double length = VLength(d);
    d = VScale(d, 1.0 / length);
    Stats[STAT_LATHE_BOUND_TESTS]++;

    // Height and radius slabs, then the ray's distance from the axis.
    if ((d.y >= 0.0 && P.y > lathe->Height2) || (d.y <= 0.0 && P.y < lathe->Height1) ||
        (d.x >= 0.0 && P.x > lathe->Radius2) || (d.x <= 0.0 && P.x < -lathe->Radius2))
        return 0;
    const double a = d.x * d.x + d.z * d.z;
    double axis_distance = std::fabs(P.x * d.z - P.z * d.x);
    if (a > 0.0) axis_distance /= std::sqrt(a);
    if (axis_distance > lathe->Radius2) return 0;

    BCyl* cylinders = lathe->Spline->Cylinders;
    const int intervals = Intersect_Bounding_Cylinders(cylinders, P, d);
    if (intervals == 0) return 0;
    Stats[Successes_Of(STAT_LATHE_BOUND_TESTS)]++;

    const double b = P.x * d.x + P.z * d.z;
    const double c = P.x * P.x + P.z * P.z;
    const double dy2 = d.y * d.y;
    // A CSG child needs its farther hits as well, so the early stop below is switched off for it.
    const bool every_hit = (lathe->Type & KIND_CSG_CHILD) != 0;
    const int sturm = (lathe->Flags & FLAG_STURM) != 0;
    double best = NO_HIT_YET;
    bool found = false;

    for (int n = 0; n < intervals; n++) {
        const BCyl_Intersection& interval = cylinders->Intervals[n];
        // Intervals come in order of entry, so an accepted hit at 2.5 rules out a cylinder entered
        // at 3.0. Both are local depths, and hits that were clipped away do not count towards
        // best.
        if (!every_hit && best < interval.D[0]) break;
        const int segment = interval.N;
        const Lathe_Segment& s = lathe->Spline->Segments[segment];
        const UV_Vector &A = s.A, &B = s.B, &C = s.C, &D = s.D;
        // Putting the depth s = (h − Py) / dy into r² = a·s² + 2b·s + c and multiplying by dy²
        // removes the depth and leaves a polynomial in t, stored highest power first.
        const double e = D.v - P.y;

        // a·(h − Py)² + 2b·dy·(h − Py) + dy²·(c − r²) in powers of t.
        const double coefficients[7] = {
            a * A.v * A.v - dy2 * A.u * A.u,
            2.0 * (a * A.v * B.v - dy2 * A.u * B.u),
            a * (2.0 * A.v * C.v + B.v * B.v) - dy2 * (2.0 * A.u * C.u + B.u * B.u),
            2.0 * (a * (A.v * e + B.v * C.v) + b * A.v * d.y - dy2 * (A.u * D.u + B.u * C.u)),
            a * (2.0 * B.v * e + C.v * C.v) + 2.0 * b * B.v * d.y -
                dy2 * (2.0 * B.u * D.u + C.u * C.u),
            2.0 * (C.v * (a * e + b * d.y) - dy2 * C.u * D.u),
            e * (a * e + 2.0 * b * d.y) + dy2 * (c - D.u * D.u)};
        double roots[6];
        int count;
        switch (lathe->Spline_Type) {
        case LINEAR_SPLINE:
            // Relies on linear segments having zero A and B, which makes the first four
            // coefficients vanish. For the wall r = 1, h = t with P = (-1.8, 0, 0) and d = (0.8,
            // 0.6, 0), 0.64t² − 1.728t + 0.8064 has the root t = 0.6, at depth 0.6 / 0.6 = 1.
            count = Solve_Polynomial(2, &coefficients[4], roots, 0, 0.0);
            break;
        case QUADRATIC_SPLINE:
            count = Solve_Polynomial(4, &coefficients[2], roots, sturm, 0.0);
            break;
        case CUBIC_SPLINE:
        case BEZIER_SPLINE:
            count = Solve_Polynomial(6, coefficients, roots, sturm, 0.0);
            break;
        default:
            count = 0;
            break;
        }

        for (int k = count - 1; k >= 0; k--) {
            const double t = roots[k];
            // Other roots lie on the curve's extension past the segment. Both ends are kept, so a
            // hit on a joint is not lost between neighbours.
            if (t < 0.0 || t > 1.0) continue;
            if (std::fabs(d.y) > LATHE_EPSILON) {
                const double depth = (Cubic_At(A.v, B.v, C.v, D.v, t) - P.y) / d.y;
                if (Push_Lathe_Hit(lathe, ray, istack, depth / length, t, segment)) {
                    found = true;
                    best = std::fmin(best, depth);
                }
            } else {
                // A horizontal ray: its depths come from the radius equation.
                const double r = Cubic_At(A.u, B.u, C.u, D.u, t);
                const double radial[3] = {a, 2.0 * b, c - r * r};
                double depths[2];
                const int depth_count = Solve_Polynomial(2, radial, depths, 0, 0.0);
                for (int m = depth_count - 1; m >= 0; m--) {
                    if (Push_Lathe_Hit(lathe, ray, istack, depths[m] / length, t, segment)) {
                        found = true;
                        best = std::fmin(best, depths[m]);
                    }
                }
            }
        }
    }

    if (found) Stats[Successes_Of(STAT_LATHE_TESTS)]++;
    return found;
}

// Counts where the profile crosses the point's height at or beyond its radius; an odd count is
// inside. For a wall between radii 1 and 2, a point at radius 1.5 has one crossing and is inside,
// while one at 0.5 has two and is outside.
int Inside_Lathe(const Vector& point, Object* object) {
    const Lathe* lathe = static_cast<const Lathe*>(object);
    Vector p;
    Inverse_Transform_Point(p, point, lathe->Own_Transform);
    const double r0 = std::sqrt(p.x * p.x + p.z * p.z);
    bool inside = false;
    if (p.y >= lathe->Height1 && p.y <= lathe->Height2 && r0 >= lathe->Radius1 &&
        r0 <= lathe->Radius2) {
        const BCyl* cylinders = lathe->Spline->Cylinders;
        const int sturm = (lathe->Flags & FLAG_STURM) != 0;
        int crossings = 0;
        for (int i = 0; i < lathe->Number; i++) {
            const BCyl_Entry& entry = cylinders->Entries[i];
            if (p.y < cylinders->Heights[entry.H1] - LATHE_EPSILON ||
                p.y > cylinders->Heights[entry.H2] + LATHE_EPSILON)
                continue;
            const Lathe_Segment& s = lathe->Spline->Segments[i];
            const double height[4] = {s.A.v, s.B.v, s.C.v, s.D.v - p.y};
            double roots[3];
            const int count = Solve_Polynomial(3, height, roots, sturm, 0.0);
            for (int k = count - 1; k >= 0; k--) {
                const double t = roots[k];
                if (t >= 0.0 && t <= 1.0 && Cubic_At(s.A.u, s.B.u, s.C.u, s.D.u, t) - r0 >= 0.0)
                    crossings++;
            }
        }
        inside = (crossings & 1) != 0;
    }
    // Applied last, so that an inverted lathe contains the points the bounds test turned down.
    return (lathe->Flags & FLAG_INVERTED) ? !inside : inside;
}

void Lathe_Normal(Vector& result, Object* object, const Intersection* hit) {
    const Lathe* lathe = static_cast<const Lathe*>(object);
    const Lathe_Segment& s = lathe->Spline->Segments[hit->Private_Int_1];
    const double t = hit->Private_Double;
    Vector p;
    Inverse_Transform_Point(p, hit->Point, lathe->Own_Transform);
    Vector normal = {0.0, 1.0, 0.0};
    const double axis_squared = p.x * p.x + p.z * p.z;
    // The squared distance is compared, so radii up to 1e-5 count as the axis, where no radial
    // direction exists and the y axis is kept.
    if (axis_squared > LATHE_EPSILON) {
        const double r = std::sqrt(axis_squared);
        const double dr = (3.0 * s.A.u * t + 2.0 * s.B.u) * t + s.C.u;
        const double dh = (3.0 * s.A.v * t + 2.0 * s.B.v) * t + s.C.v;
        // In the profile plane (dh, -dr) is perpendicular to the tangent. The radial part is
        // spread over x and z, and the whole is multiplied by r, which the final normalising
        // undoes.
        normal = {dh * p.x, -r * dr, dh * p.z};
    }
    Transform_Normal(normal, normal, lathe->Own_Transform);
    result = VNormalize(normal);
}

void Lathe_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit) {
    const Lathe* lathe = static_cast<const Lathe*>(object);
    Vector p;
    Inverse_Transform_Point(p, hit->Point, lathe->Own_Transform);
    result.u = Revolution_U(p.x, p.z);
    // Segment 2 of 5 at t = 0.5 gives v = 2.5 / 5 = 0.5.
    result.v = std::fmin(1.0, (hit->Private_Int_1 + hit->Private_Double) / lathe->Number);
}

Object* Copy_Lathe(Object* object) {
    const Lathe* source = static_cast<const Lathe*>(object);
    Lathe* copy = Create_Lathe();
    // The byte copy overwrites the pointer to this transform, so it is freed first. The clone then
    // lets the copy move on its own.
    Free_Transform(copy->Own_Transform);
    *copy = *source;
    copy->Own_Transform = Clone_Transform(source->Own_Transform);
    if (copy->Spline != nullptr) copy->Spline->References++;
    return copy;
}

void Translate_Lathe(Object* object, const Vector&, const Transform* trans) {
    Transform_Lathe(object, trans);
}

void Rotate_Lathe(Object* object, const Vector&, const Transform* trans) {
    Transform_Lathe(object, trans);
}

void Scale_Lathe(Object* object, const Vector&, const Transform* trans) {
    Transform_Lathe(object, trans);
}

// The new transform must be combined before the box is built from it.
void Transform_Lathe(Object* object, const Transform* trans) {
    Lathe* lathe = static_cast<Lathe*>(object);
    Combine_Transforms(lathe->Own_Transform, trans);
    Compute_Lathe_BBox(lathe);
}

void Invert_Lathe(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Lathe(Object* object) {
    Lathe* lathe = static_cast<Lathe*>(object);
    Free_Transform(lathe->Own_Transform);
    Lathe_Spline* spline = lathe->Spline;
    // A lathe that was never computed has no shared data to release.
    if (spline != nullptr && --spline->References == 0) {
        if (spline->Cylinders != nullptr) Destroy_Bounding_Cylinders(spline->Cylinders);
        VYR_FREE(spline->Segments);
        VYR_FREE(spline);
    }
    VYR_FREE(lathe);
}
