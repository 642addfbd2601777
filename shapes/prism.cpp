// The prism shape: building the outline segments, the point-in-outline test
// by counting crossings, and rays met at the caps and at the walls, where a
// wall point lies in the plane through the ray (vertical for a linear sweep,
// through the origin for a conic one): one polynomial of degree 1 to 3 per
// segment the ray can reach.
#include "shapes/prism.h"

#include <algorithm>
#include <cmath>

#include "geometry/istack.h"
#include "geometry/polysolv.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

// The slots are filled by position, so the order here must match the one in which Object_Methods
// declares its members. The uv slot takes the shared default, the others are defined below.
const Object_Methods Prism_Methods = {
    All_Prism_Intersections, Inside_Prism,    Prism_Normal, Default_UV_Coordinates,
    Copy_Prism,              Translate_Prism, Rotate_Prism, Scale_Prism,
    Transform_Prism,         Invert_Prism,    Destroy_Prism};

namespace {

// Hits at or below this depth are dropped, so a ray leaving the surface does
// not meet its own start.
constexpr double DEPTH_TOLERANCE = 1e-4;
// Hits at or beyond this depth are dropped as well. Caps are tested against both limits in prism
// space and again, like the walls, as ray depths in All_Prism_Intersections().
constexpr double MAX_DEPTH = 1e7;
// Directions, heights and point differences within this of zero.
constexpr double PRISM_EPSILON = 1e-10;
// Stands for unbounded: the start value of the minimum and maximum searches, and the half-width of
// a slab interval that does not limit the ray.
constexpr double BIG = 2e10;

// Room for two caps and three wall roots per segment, the most intersect_prism() can store, since
// it writes without a bounds check. Four segments need 2 + 3 * 4 = 14 entries. The long long
// factor keeps the product from overflowing int.
long long Hit_List_Capacity(int segments) { return 2 + 3LL * segments; }

// Finds the point that closes a sub-outline. The tolerance is applied to u and v separately, not
// to the distance.
bool Same_Point(const UV_Vector& a, const UV_Vector& b) {
    return std::fabs(a.u - b.u) < PRISM_EPSILON && std::fabs(a.v - b.v) < PRISM_EPSILON;
}

double Cubic_At(double a, double b, double c, double d, double t) {
    return ((a * t + b) * t + c) * t + d;
}

// The least and greatest of low·h1, low·h2, high·h1, high·h2.
void Scale_Range(double& low, double& high, double h1, double h2) {
    // Either factor may be negative, so which product is least is not known beforehand. The range
    // 1..2 with heights -1 and 3 gives -1, 3, -2 and 6, hence -2..6. The products are taken before
    // low is overwritten.
    const double values[4] = {low * h1, low * h2, high * h1, high * h2};
    low = *std::min_element(values, values + 4);
    high = *std::max_element(values, values + 4);
}

// Whether a ray heading along d from P can reach the segment's box.
bool Segment_Box_Reachable(const Prism_Segment& s, const Vector& P, const Vector& d) {
    // A direction component of exactly 0 passes both sign tests, so P must then lie within the
    // range on that axis. With d.x = 0, P.x = 0 and a box from 1 to 2, the second test rejects the
    // segment.
    return !((d.x >= 0.0 && s.X_Max < P.x) || (d.x <= 0.0 && s.X_Min > P.x) ||
             (d.z >= 0.0 && s.Y_Max < P.z) || (d.z <= 0.0 && s.Y_Min > P.z));
}

// The slab test of a cubic or Bezier segment's x and z ranges.
bool Segment_Slabs_Reachable(const Prism_Segment& s, const Vector& P, const Vector& d) {
    double near, far;
    // A ray parallel to the x slab is either outside it for good or not limited by it, which
    // leaves the decision to z.
    if (std::fabs(d.x) <= PRISM_EPSILON) {
        if (P.x < s.X_Min || P.x > s.X_Max) return false;
        near = -BIG;
        far = BIG;
    } else {
        const double t1 = (s.X_Min - P.x) / d.x, t2 = (s.X_Max - P.x) / d.x;
        near = std::min(t1, t2);
        far = std::max(t1, t2);
        if (far < PRISM_EPSILON || near > far) return false;
    }
    // The x interval has already passed its own test here, so the position in z decides alone.
    if (std::fabs(d.z) <= PRISM_EPSILON) return P.z >= s.Y_Min && P.z <= s.Y_Max;
    const double t1 = (s.Y_Min - P.z) / d.z, t2 = (s.Y_Max - P.z) / d.z;
    // The ray must be inside both slabs at once, so the intervals are intersected. An x interval
    // 2..5 and a z interval 6..8 give near = 6 and far = 5: a miss. A far end below the tolerance
    // means the box lies behind the start.
    near = std::max(near, std::min(t1, t2));
    far = std::min(far, std::max(t1, t2));
    return !(far < PRISM_EPSILON || near > far);
}

// The roots of q1·x(t) + q2·y(t) + q0 = 0 for the segment's spline kind
// (written highest power first through the coefficients of A, B, C and the
// constant b); returns their count.
int Wall_Roots(int kind, const Prism_Segment& s, double q1, double q2, double b, int sturm,
               double* roots) {
    // Roots outside 0..1 are returned too, and the callers drop them. The roots array needs room
    // for three.
    switch (kind) {
    case LINEAR_SPLINE: {
        const double a = q1 * s.C.u + q2 * s.C.v;
        // The plane runs parallel to this straight segment, so there is no single crossing, and
        // dividing by a would blow up.
        if (std::fabs(a) <= PRISM_EPSILON) return 0;
        roots[0] = -b / a;
        return 1;
    }
    case QUADRATIC_SPLINE: {
        const double c[3] = {q1 * s.B.u + q2 * s.B.v, q1 * s.C.u + q2 * s.C.v, b};
        return Solve_Polynomial(2, c, roots, 0, 0.0);
    }
    case CUBIC_SPLINE:
    case BEZIER_SPLINE: {
        const double c[4] = {q1 * s.A.u + q2 * s.A.v, q1 * s.B.u + q2 * s.B.v,
                             q1 * s.C.u + q2 * s.C.v, b};
        return Solve_Polynomial(3, c, roots, sturm, 0.0);
    }
    default:
        return 0;
    }
}

}  // namespace

// ---- Creation and bounds ----

Prism* Create_Prism() {
    // The memory comes from a plain allocation with no constructor run, so the fields are set by
    // hand. The caller fills in Number, the kinds and the heights before Compute_Prism().
    Prism* prism = static_cast<Prism*>(VYR_MALLOC(sizeof(Prism), "prism"));
    Init_Object_Header(prism, &Prism_Methods);
    prism->Type = KIND_STURM_ALLOWED;
    // Caps are on by default. With this flag cleared, intersect_prism() skips them and reports
    // walls alone.
    prism->Flags = FLAG_CLOSED;
    prism->Own_Transform = New_Transform();
    prism->Number = 0;
    prism->Spline_Type = LINEAR_SPLINE;
    prism->Sweep_Type = LINEAR_SWEEP;
    prism->Height1 = prism->Height2 = 0.0;
    prism->X_Min = prism->Z_Min = prism->X_Max = prism->Z_Max = 0.0;
    // Null marks a prism whose outline is not built: Compute_Prism() insists on it, and copying
    // and destroying skip the null pointers.
    prism->Spline = nullptr;
    prism->Hit_List = nullptr;
    prism->U_Min = prism->V_Min = prism->U_Max = prism->V_Max = 0.0;
    return prism;
}

// Turns the points into segments, bounds and a hit list. On entry Number holds the count of
// points, on return the count of segments. The sweep type and both heights must be set before,
// because a conic sweep scales the bounds by them.
void Compute_Prism(Prism* prism, const UV_Vector* points) {
    if (prism->Spline != nullptr) Error("Prism segments are already defined.");
    const int n = prism->Number;
    const int kind = prism->Spline_Type;
    if (kind < LINEAR_SPLINE || kind > BEZIER_SPLINE)
        Error("Unknown spline type in Compute_Prism().");

    // One segment per point is more than enough, as each pass of the loop makes one segment and
    // advances by at least one point.
    Prism_Segment* segments = static_cast<Prism_Segment*>(
        VYR_MALLOC_ARRAY(n, sizeof(Prism_Segment), "spline segments of prism"));
    Prism_Spline* spline =
        static_cast<Prism_Spline*>(VYR_MALLOC(sizeof(Prism_Spline), "spline segments of prism"));
    spline->References = 1;
    spline->Segments = segments;
    prism->Spline = spline;

    // The first point on the curve, which a later point must repeat to close the sub-outline.
    // Quadratic and cubic outlines start with a control point, so theirs is points[1]. The Bezier
    // case does not read it.
    UV_Vector first = kind == LINEAR_SPLINE ? points[0] : points[1];
    double x_min = BIG, y_min = BIG, x_max = -BIG, y_max = -BIG;
    int count = 0;
    int i = 0;
    while (i < n - 1) {
        // Checked before the coefficients read that far ahead. A quadratic or cubic outline that
        // is left open also ends here: four quadratic points give segments at i = 0 and 1, then i
        // = 2 finds n <= 4.
        if ((kind == QUADRATIC_SPLINE && n <= i + 2) || (kind == CUBIC_SPLINE && n <= i + 3))
            Error("Too few points in prism.");
        if (kind == BEZIER_SPLINE && n <= i + 3)
            Error("Too few points in prism. Prism not closed? Control points missing?");

        Prism_Segment& s = segments[count++];
        Spline_Segment_Coefficients(kind, &points[i], s.A, s.B, s.C, s.D);
        UV_Vector low, high;
        Spline_Segment_Extent(kind, &points[i], s.A, s.B, s.C, s.D, low, high);
        s.X_Min = low.u;
        s.Y_Min = low.v;
        s.X_Max = high.u;
        s.Y_Max = high.v;
        // Unscaled copies for Point_In_Prism_Curve(), which works in plain outline units. The X
        // and Y ranges above are scaled later for a conic sweep. U_Min is not needed there,
        // because crossings are counted towards greater u.
        s.V_Min = low.v;
        s.U_Max = high.u;
        s.V_Max = high.v;
        x_min = std::min(x_min, low.u);
        x_max = std::max(x_max, high.u);
        y_min = std::min(y_min, low.v);
        y_max = std::max(y_max, high.v);

        // Advance; a closed sub-outline is never joined to the next one.
        switch (kind) {
        case LINEAR_SPLINE:
            // If points 0 to 3 form a triangle with point 3 equal to point 0, then i = 2 closes
            // it, first becomes point 4 and i moves to 4. No wall is made from point 3 to point 4.
            if (Same_Point(points[i + 1], first)) {
                if (i + 2 < n) first = points[i + 2];
                i += 2;
            } else {
                i += 1;
            }
            break;
        case QUADRATIC_SPLINE:
            // The segment runs from points[i + 1] to points[i + 2]. After closing at i + 2, the
            // next sub-outline has its control point at i + 3 and its first curve point at i + 4.
            if (Same_Point(points[i + 2], first)) {
                if (i + 4 < n) first = points[i + 4];
                i += 3;
            } else {
                i += 1;
            }
            break;
        case CUBIC_SPLINE:
            // As in the quadratic case, but a trailing control point at i + 3 is skipped too, so
            // the next sub-outline starts at i + 4 and its curve at i + 5.
            if (Same_Point(points[i + 2], first)) {
                if (i + 5 < n) first = points[i + 5];
                i += 4;
            } else {
                i += 1;
            }
            break;
        default:  // BEZIER_SPLINE
            // Bezier segments share no entries in the array: each one takes four points of its
            // own.
            i += 4;
            break;
        }
    }

    prism->Number = count;
    // The U and V bounds stay in outline units for the inside test, while X and Z become the
    // bounds of the swept body and may be scaled below.
    prism->X_Min = prism->U_Min = x_min;
    prism->X_Max = prism->U_Max = x_max;
    prism->Z_Min = prism->V_Min = y_min;
    prism->Z_Max = prism->V_Max = y_max;
    // Sized by the segment count, so it has to come after Number is replaced.
    prism->Hit_List = static_cast<Prism_Hit*>(
        VYR_MALLOC_ARRAY(Hit_List_Capacity(count), sizeof(Prism_Hit), "prism intersection list"));

    if (prism->Sweep_Type == CONIC_SWEEP) {
        // The outline at height h is the plain one scaled by h.
        const double h1 = prism->Height1, h2 = prism->Height2;
        for (int k = 0; k < count; k++) {
            Scale_Range(segments[k].X_Min, segments[k].X_Max, h1, h2);
            Scale_Range(segments[k].Y_Min, segments[k].Y_Max, h1, h2);
        }
        Scale_Range(prism->X_Min, prism->X_Max, h1, h2);
        Scale_Range(prism->Z_Min, prism->Z_Max, h1, h2);
    }
}

// Builds the box from the untransformed bounds and the whole transform, so repeated
// transformations do not enlarge an already enlarged box. It needs the bounds from Compute_Prism()
// and Height1 <= Height2.
void Compute_Prism_BBox(Prism* prism) {
    BBox& box = prism->Bounding_Box;
    box.Lower = VToFloat({prism->X_Min, prism->Height1, prism->Z_Min});
    box.Lengths = VToFloat({prism->X_Max - prism->X_Min, prism->Height2 - prism->Height1,
                            prism->Z_Max - prism->Z_Min});
    Transform_BBox(box, prism->Own_Transform);
}

// Takes outline units, so callers with a conic sweep divide by the height first. In a square from
// 0 to 2, the point (1, 1) skips top and bottom by v and the left side by U_Max, then crosses the
// right side once: odd, so inside.
bool Point_In_Prism_Curve(const Prism* prism, double u, double v) {
    if (u < prism->U_Min || u > prism->U_Max || v < prism->V_Min || v > prism->V_Max ||
        prism->Number == 0)
        return false;
    const int sturm = (prism->Flags & FLAG_STURM) != 0;
    int crossings = 0;
    for (int i = 0; i < prism->Number; i++) {
        const Prism_Segment& s = prism->Spline->Segments[i];
        if (v < s.V_Min || v > s.V_Max || u > s.U_Max) continue;
        // The roots are the parameters at which the segment has the height v. The x position at
        // each one then tells whether the crossing lies on the side of greater u.
        const double c[4] = {s.A.v, s.B.v, s.C.v, s.D.v - v};
        double roots[3];
        const int count = Solve_Polynomial(3, c, roots, sturm, 0.0);
        for (int k = count - 1; k >= 0; k--) {
            const double t = roots[k];
            if (t >= 0.0 && t <= 1.0 && Cubic_At(s.A.u, s.B.u, s.C.u, s.D.u, t) - u >= 0.0)
                crossings++;
        }
    }
    // Parity makes holes work: a point within an inner sub-outline crosses that one and the outer
    // one, which gives an even count.
    return (crossings & 1) != 0;
}

// P and d are in prism space with d of unit length; length is what d measured before, so k /
// length is the depth along the world ray. Fills the prism's own Hit_List, which the next call
// overwrites, and returns the count, in no depth order.
int intersect_prism(Prism* prism, const Vector& P, const Vector& d, double length) {
    const double h1 = prism->Height1, h2 = prism->Height2;
    const int kind = prism->Spline_Type;
    const int sturm = (prism->Flags & FLAG_STURM) != 0;
    const bool closed = (prism->Flags & FLAG_CLOSED) != 0;
    Prism_Hit* hits = prism->Hit_List;
    int count = 0;

    if (prism->Sweep_Type != LINEAR_SWEEP && prism->Sweep_Type != CONIC_SWEEP)
        Error("Unknown sweep type in intersect_prism().");
    // A ray parallel to the caps meets the walls only between them.
    if (std::fabs(d.y) < PRISM_EPSILON) {
        if (P.y < h1 || P.y > h2) return 0;
    } else if (closed) {
        const bool conic = prism->Sweep_Type == CONIC_SWEEP;
        const struct { double height; int kind; } caps[2] = {{h2, PRISM_UPPER_CAP},
                                                            {h1, PRISM_LOWER_CAP}};
        for (const auto& cap : caps) {
            // A conic cap at height 0 is a single point.
            if (conic && std::fabs(cap.height) <= PRISM_EPSILON) continue;
            const double k = (cap.height - P.y) / d.y;
            if (!(k > DEPTH_TOLERANCE && k < MAX_DEPTH)) continue;
            double u = P.x + k * d.x, v = P.z + k * d.z;
            if (conic) {
                // Brings the cap point back to the plain outline: at height 2 the point (4, 6) is
                // tested as (2, 3).
                u /= cap.height;
                v /= cap.height;
            }
            if (Point_In_Prism_Curve(prism, u, v)) hits[count++] = {k / length, 0.0, 0, cap.kind};
        }
    }
    double roots[3];
    if (prism->Sweep_Type == LINEAR_SWEEP) {
        // A vertical ray runs along the straight walls.
        if (std::fabs(d.x) <= PRISM_EPSILON && std::fabs(d.z) <= PRISM_EPSILON) return count;
        for (int i = 0; i < prism->Number; i++) {
            const Prism_Segment& s = prism->Spline->Segments[i];
            Stats[STAT_PRISM_BOUND_TESTS]++;
            if (!Segment_Box_Reachable(s, P, d)) continue;
            if ((kind == CUBIC_SPLINE || kind == BEZIER_SPLINE) &&
                !Segment_Slabs_Reachable(s, P, d))
                continue;
            Stats[Successes_Of(STAT_PRISM_BOUND_TESTS)]++;
            // The wall point lies in the ray's vertical plane.
            const double b = d.z * (s.D.u - P.x) - d.x * (s.D.v - P.z);
            // The plane is d.z * (x - P.x) - d.x * (z - P.z) = 0, which gives the factors d.z and
            // -d.x and the constant b above.
            const int root_count = Wall_Roots(kind, s, d.z, -d.x, b, sturm, roots);
            for (int r = root_count - 1; r >= 0; r--) {
                const double t = roots[r];
                if (t < 0.0 || t > 1.0) continue;
                // Solved on an axis along which the ray moves. The early return for vertical rays
                // ensures that d.z is large enough when d.x is not.
                const double k = std::fabs(d.x) > PRISM_EPSILON
                                     ? (Cubic_At(s.A.u, s.B.u, s.C.u, s.D.u, t) - P.x) / d.x
                                     : (Cubic_At(s.A.v, s.B.v, s.C.v, s.D.v, t) - P.z) / d.z;
                const double y = P.y + k * d.y;
                if (y < h1 || y > h2) continue;
                // The depth is not checked here, so hits behind the start may be stored;
                // All_Prism_Intersections() drops them.
                hits[count++] = {k / length, t, i, PRISM_SIDE};
            }
        }
    } else {
        // A wall point (h·x(t), h, h·y(t)) lies in the plane through the
        // origin and the ray. The walls slant, so a vertical ray can cross
        // them too.
        const double k1 = P.z * d.y - P.y * d.z;
        const double k2 = P.y * d.x - P.x * d.y;
        const double k3 = P.x * d.z - P.z * d.x;
        for (int i = 0; i < prism->Number; i++) {
            const Prism_Segment& s = prism->Spline->Segments[i];
            if (!Segment_Box_Reachable(s, P, d)) continue;
            const double b = k3 + k1 * s.D.u + k2 * s.D.v;
            const int root_count = Wall_Roots(kind, s, k1, k2, b, sturm, roots);
            for (int r = root_count - 1; r >= 0; r--) {
                const double t = roots[r];
                if (t < 0.0 || t > 1.0) continue;
                const double X = Cubic_At(s.A.u, s.B.u, s.C.u, s.D.u, t);
                double k;
                // At depth k the ray must satisfy x = X * y, which gives k. With X = 1, P = (3, 1,
                // 0) and d = (-1, 0, 0), k = (1 - 3) / -1 = 2, the point x = 1 at height 1. When
                // the divisor vanishes, the same relation in z is used instead.
                if (std::fabs(d.x - X * d.y) > PRISM_EPSILON) {
                    k = (X * P.y - P.x) / (d.x - X * d.y);
                } else {
                    const double Z = Cubic_At(s.A.v, s.B.v, s.C.v, s.D.v, t);
                    if (std::fabs(d.z - Z * d.y) <= PRISM_EPSILON) continue;
                    k = (Z * P.y - P.z) / (d.z - Z * d.y);
                }
                const double y = P.y + k * d.y;
                if (y < h1 || y > h2) continue;
                hits[count++] = {k / length, t, i, PRISM_SIDE};
            }
        }
    }
    return count;
}

// ---- Slots ----

int All_Prism_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Prism* prism = static_cast<Prism*>(object);
    if (prism->Flags & FLAG_DEGENERATE) return 0;
    Stats[STAT_PRISM_TESTS]++;

    Vector P, d;
    Inverse_Transform_Point(P, ray->Origin, prism->Own_Transform);
    Inverse_Transform_Direction(d, ray->Direction, prism->Own_Transform);
    // Taken before d is made unit, to convert depths back. If the prism is scaled by 2, a unit
    // world direction has length 0.5 here, and k = 3 becomes the world depth 6.
    const double length = VLength(d);
    d = VScale(d, 1.0 / length);

    Stats[STAT_PRISM_BOUND_TESTS]++;
    if ((d.x >= 0.0 && P.x > prism->X_Max) || (d.x <= 0.0 && P.x < prism->X_Min) ||
        (d.z >= 0.0 && P.z > prism->Z_Max) || (d.z <= 0.0 && P.z < prism->Z_Min))
        return 0;
    Stats[Successes_Of(STAT_PRISM_BOUND_TESTS)]++;

    const int count = intersect_prism(prism, P, d, length);
    if (count == 0) return 0;
    Stats[Successes_Of(STAT_PRISM_TESTS)]++;

    int pushed = 0;
    for (int i = 0; i < count; i++) {
        const Prism_Hit& found = prism->Hit_List[i];
        if (!(found.Depth > DEPTH_TOLERANCE && found.Depth < MAX_DEPTH)) continue;
        // The point is computed on the world ray, as it is tested against the clip list and stored
        // in world space.
        const Vector point = VAddScaled(ray->Origin, found.Depth, ray->Direction);
        if (!Inside_Clip_List(point, prism->Clip_List)) continue;
        Intersection* hit = Istack_Scratch_Entry(istack);
        hit->Depth = found.Depth;
        hit->Point = point;
        hit->Hit_Object = prism;
        // Kind, segment and parameter are what Prism_Normal() reads back to rebuild the wall's
        // tangent.
        hit->Private_Int_1 = found.Kind;
        hit->Private_Int_2 = found.Segment;
        hit->Private_Double = found.Parameter;
        hit->Owning_CSG = nullptr;
        Commit_Istack_Entry(istack);
        pushed = 1;
    }
    return pushed;
}

int Inside_Prism(const Vector& point, Object* object) {
    const Prism* prism = static_cast<const Prism*>(object);
    Vector p;
    Inverse_Transform_Point(p, point, prism->Own_Transform);
    bool inside = false;
    // The lower height counts as inside and the upper one does not, so two prisms stacked at a
    // shared height do not both claim it.
    if (p.y >= prism->Height1 && p.y < prism->Height2) {
        if (prism->Sweep_Type == CONIC_SWEEP) {
            // At |y| <= 1e-10 the outline shrinks to the origin: never inside.
            if (std::fabs(p.y) > PRISM_EPSILON)
                inside = Point_In_Prism_Curve(prism, p.x / p.y, p.z / p.y);
        } else {
            inside = Point_In_Prism_Curve(prism, p.x, p.z);
        }
    }
    return (prism->Flags & FLAG_INVERTED) ? !inside : inside;
}

void Prism_Normal(Vector& result, Object* object, const Intersection* hit) {
    const Prism* prism = static_cast<const Prism*>(object);
    // Serves both caps, and also a conic wall point too close to height 0 for the division below.
    Vector normal = {0.0, 1.0, 0.0};
    if (hit->Private_Int_1 == PRISM_SIDE) {
        const Prism_Segment& s = prism->Spline->Segments[hit->Private_Int_2];
        const double t = hit->Private_Double;
        const double dx = (3.0 * s.A.u * t + 2.0 * s.B.u) * t + s.C.u;
        const double dy = (3.0 * s.A.v * t + 2.0 * s.B.v) * t + s.C.v;
        switch (prism->Sweep_Type) {
        case LINEAR_SWEEP:
            // Perpendicular to the outline's tangent (dx, dy) and level, since a linear sweep has
            // vertical walls.
            normal = {dy, 0.0, -dx};
            break;
        case CONIC_SWEEP: {
            Vector p;
            Inverse_Transform_Point(p, hit->Point, prism->Own_Transform);
            // The y part makes the normal perpendicular to the line from the origin through p as
            // well. For dx = 0, dy = 1 and p = (2, 2, 0) it is (1, -1, 0), at right angles to (1,
            // 1, 0).
            if (std::fabs(p.y) > PRISM_EPSILON) normal = {dy, -(p.x * dy - p.z * dx) / p.y, -dx};
            break;
        }
        default:
            Error("Unknown sweep type in Prism_Normal().");
        }
    }
    Transform_Normal(normal, normal, prism->Own_Transform);
    result = VNormalize(normal);
}

Object* Copy_Prism(Object* object) {
    const Prism* source = static_cast<const Prism*>(object);
    Prism* copy = Create_Prism();
    // Create_Prism() allocated a transform that the assignment below would overwrite and leak.
    Free_Transform(copy->Own_Transform);
    *copy = *source;
    copy->Own_Transform = Clone_Transform(source->Own_Transform);
    if (copy->Spline != nullptr) {
        // The segments are shared and counted, but the hit list is written during intersection, so
        // the copy gets its own. Without it both prisms would free the same list.
        copy->Spline->References++;
        copy->Hit_List = static_cast<Prism_Hit*>(
            VYR_MALLOC_ARRAY(Hit_List_Capacity(copy->Number), sizeof(Prism_Hit),
                             "prism intersection list"));
    }
    return copy;
}

// The vector is ignored here and in the next two slots, since trans already carries the change.
void Translate_Prism(Object* object, const Vector&, const Transform* trans) {
    Transform_Prism(object, trans);
}

void Rotate_Prism(Object* object, const Vector&, const Transform* trans) {
    Transform_Prism(object, trans);
}

void Scale_Prism(Object* object, const Vector&, const Transform* trans) {
    Transform_Prism(object, trans);
}

void Transform_Prism(Object* object, const Transform* trans) {
    Prism* prism = static_cast<Prism*>(object);
    // The outline and its bounds stay in prism space; the transform alone changes, and the world
    // box must be rebuilt after it.
    Combine_Transforms(prism->Own_Transform, trans);
    Compute_Prism_BBox(prism);
}

// A toggle, so inverting twice restores the prism. Inside_Prism() applies the flag; the
// intersections do not depend on it.
void Invert_Prism(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Prism(Object* object) {
    Prism* prism = static_cast<Prism*>(object);
    Free_Transform(prism->Own_Transform);
    if (prism->Hit_List != nullptr) VYR_FREE(prism->Hit_List);
    Prism_Spline* spline = prism->Spline;
    // The last prism using the outline frees it, with the segments first because their pointer is
    // stored in the spline record.
    if (spline != nullptr && --spline->References == 0) {
        VYR_FREE(spline->Segments);
        VYR_FREE(spline);
    }
    VYR_FREE(prism);
}
