// The surface of revolution: building each band's cubic in squared radius
// from the profile points and their end slopes, and rays met at the two
// discs and, per band the bounding cylinders let through, at the roots of
// one cubic in the ray depth.
#include "shapes/sor.h"

#include <algorithm>
#include <cmath>

#include "geometry/istack.h"
#include "geometry/polysolv.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shapes/bcyl.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

// The entries are positional and must keep the order of Object_Methods. The intersection, inside
// and side-hit slots read the shared spline, so Create_Sor, setting Number and Compute_Sor must
// come before them.
const Object_Methods Sor_Methods = {
    All_Sor_Intersections, Inside_Sor,    Sor_Normal, Sor_UV_Coordinates,
    Copy_Sor,              Translate_Sor, Rotate_Sor, Scale_Sor,
    Transform_Sor,         Invert_Sor,    Destroy_Sor};

namespace {

// Hits at or below this depth are dropped, so a ray leaving the surface does
// not meet its own start.
constexpr double DEPTH_TOLERANCE = 1e-4;
constexpr double MAX_DEPTH = 1e7;
// Directions, height differences and coefficients within this of zero.
constexpr double SOR_EPSILON = 1e-10;
// Discs of this squared radius or less are never hit.
constexpr double DISC_EPSILON = 1e-4;
// Start value for running minima and, negated, for running maxima. It lies above MAX_DEPTH.
constexpr double NO_HIT_YET = 2e10;

// Evaluates the band's cubic by Horner's rule. The result can be negative where the curve dips
// below the axis, so callers that need a radius clamp it first.
double Radius_Squared_At(const Sor_Segment& s, double y) {
    return ((s.A * y + s.B) * y + s.C) * y + s.D;
}

}  // namespace

// ---- Creation and bounds ----

Sor* Create_Sor() {
    Sor* sor = static_cast<Sor*>(VYR_MALLOC(sizeof(Sor), "surface of revolution"));
    Init_Object_Header(sor, &Sor_Methods);
    sor->Type = KIND_STURM_ALLOWED;
    sor->Flags = FLAG_CLOSED;
    sor->Own_Transform = New_Transform();
    sor->Number = 0;
    // A null Spline marks the surface as not yet built: Compute_Sor refuses to run otherwise, and
    // copying and destroying test for it.
    sor->Spline = nullptr;
    sor->Height1 = sor->Height2 = 0.0;
    sor->Radius1 = sor->Radius2 = 0.0;
    sor->Base_Radius_Squared = sor->Cap_Radius_Squared = 0.0;
    return sor;
}

// Reads Number + 3 points: band i spans points i+1 and i+2, while points i and i+3 only shape the
// end slopes. Number = 4 therefore reads points[0] to points[6]. Number must be at least 1, since
// the first and last bands supply the disc radii.
void Compute_Sor(Sor* sor, const UV_Vector* points) {
    if (sor->Spline != nullptr) Error("Surface of revolution segments are already defined.");
    const int n = sor->Number;
    // Heights two points apart must differ: checked before anything is held.
    for (int i = 0; i < n; i++) {
        // These two differences are the divisors of the slopes k1 and k2 below.
        if (std::fabs(points[i + 2].v - points[i].v) < SOR_EPSILON ||
            std::fabs(points[i + 3].v - points[i + 1].v) < SOR_EPSILON)
            Error("Incorrect point in surface of revolution.");
    }
    const char* description = "spline segments of surface of revoluion";
    Sor_Segment* segments = static_cast<Sor_Segment*>(
        VYR_MALLOC_ARRAY(n, sizeof(Sor_Segment), description));
    Sor_Spline* spline = static_cast<Sor_Spline*>(VYR_MALLOC(sizeof(Sor_Spline), description));
    spline->References = 1;
    spline->Segments = segments;
    // Filled in last, once the radius range of each band is known.
    spline->Cylinders = nullptr;
    sor->Spline = spline;
    const int bytes = mem_array_bytes(n, sizeof(double), "temp lathe data");
    double* inner = static_cast<double*>(VYR_MALLOC(bytes, "temp lathe data"));
    double* outer = static_cast<double*>(VYR_MALLOC(bytes, "temp lathe data"));
    double* lower = static_cast<double*>(VYR_MALLOC(bytes, "temp lathe data"));
    double* upper = static_cast<double*>(VYR_MALLOC(bytes, "temp lathe data"));

    double least_radius = NO_HIT_YET, greatest_radius = -NO_HIT_YET;
    double least_height = NO_HIT_YET, greatest_height = -NO_HIT_YET;
    for (int i = 0; i < n; i++) {
        const double r0 = points[i].u, r1 = points[i + 1].u, r2 = points[i + 2].u,
                     r3 = points[i + 3].u;
        const double h0 = points[i].v, h1 = points[i + 1].v, h2 = points[i + 2].v,
                     h3 = points[i + 3].v;
        // The slope of the radius at a point is taken across its two neighbours, so adjoining
        // bands get the same slope at their shared point and join smoothly. Radii 1, 2, 3 at
        // heights 0, 1, 2 give k1 = (3 - 1) / (2 - 0) = 1.
        const double k1 = (r2 - r0) / (h2 - h0);
        const double k2 = (r3 - r1) / (h3 - h1);

        // r² and its derivative match the points and their slopes at h1, h2.
        Matrix m = {{h1 * h1 * h1, h1 * h1, h1, 1.0},
                    {h2 * h2 * h2, h2 * h2, h2, 1.0},
                    {3.0 * h1 * h1, 2.0 * h1, 1.0, 0.0},
                    {3.0 * h2 * h2, 2.0 * h2, 1.0, 0.0}};
        MInvers(m, m);
        // The unknown is r², so a radius slope k becomes 2·r·k. A point of radius 2 with slope 1
        // asks for value 4 and derivative 4.
        const double b[4] = {r1 * r1, r2 * r2, 2.0 * r1 * k1, 2.0 * r2 * k2};
        double coefficient[4];
        for (int row = 0; row < 4; row++) {
            coefficient[row] =
                m[row][0] * b[0] + m[row][1] * b[1] + m[row][2] * b[2] + m[row][3] * b[3];
            // Rounding residue of the inversion becomes an exact zero. A straight band of radius 2
            // then has D = 4 and zeros elsewhere, and the polynomials built from it lose their
            // leading terms cleanly.
            if (std::fabs(coefficient[row]) < SOR_EPSILON) coefficient[row] = 0.0;
        }
        Sor_Segment& s = segments[i];
        s = {coefficient[0], coefficient[1], coefficient[2], coefficient[3]};

        // The radius range: the ends and the turning points of r² inside the
        // band. A turning point below the axis (r² < 0) counts as radius 0.
        double candidates[4] = {r1, r2, r1, r2};
        const double slope[3] = {3.0 * s.A, 2.0 * s.B, s.C};
        double roots[2];
        const int count = Solve_Polynomial(2, slope, roots, 0, 0.0);
        // At most two roots can replace slots 0 and 1. The end radii are repeated in slots 2 and
        // 3, so they stay in the range whatever is overwritten.
        for (int k = 0; k < count; k++) {
            const double y = roots[k];
            if (y >= h1 && y <= h2)
                candidates[k] = std::sqrt(std::max(0.0, Radius_Squared_At(s, y)));
        }
        inner[i] = *std::min_element(candidates, candidates + 4);
        outer[i] = *std::max_element(candidates, candidates + 4);
        lower[i] = h1;
        upper[i] = h2;
        least_radius = std::min(least_radius, inner[i]);
        greatest_radius = std::max(greatest_radius, outer[i]);
        least_height = std::min(least_height, h1);
        greatest_height = std::max(greatest_height, h2);
    }
    sor->Radius1 = least_radius;
    sor->Radius2 = greatest_radius;
    sor->Height1 = least_height;
    sor->Height2 = greatest_height;
    // The disc radii come from the cubics at the outer ends, not from the points, so that discs
    // and side meet. The clamp removes a slightly negative r² left by rounding at a pointed end.
    sor->Cap_Radius_Squared = std::max(0.0, Radius_Squared_At(segments[n - 1], upper[n - 1]));
    sor->Base_Radius_Squared = std::max(0.0, Radius_Squared_At(segments[0], lower[0]));

    // Entry i of the cylinders describes band i; the intersection, inside and uv slots index
    // Entries with a band number and depend on this order.
    spline->Cylinders = Create_Bounding_Cylinders(n, inner, outer, lower, upper);
    VYR_FREE(upper);
    VYR_FREE(lower);
    VYR_FREE(outer);
    VYR_FREE(inner);
}

// The greatest radius bounds x and z on both sides. With Radius2 = 2 and heights 0 to 3 the
// object-space box starts at (-2, 0, -2) with lengths (4, 3, 4), and is then carried through the
// own transform.
void Compute_Sor_BBox(Sor* sor) {
    const double r = sor->Radius2;
    BBox& box = sor->Bounding_Box;
    box.Lower = VToFloat({-r, sor->Height1, -r});
    box.Lengths = VToFloat({2.0 * r, sor->Height2 - sor->Height1, 2.0 * r});
    Transform_BBox(box, sor->Own_Transform);
}

// Takes two depths for one hit: depth runs along the caller's ray and is used for the range test
// and the point, object_depth runs along the normalized object-space ray and is only stored. On
// false nothing has been committed to the stack.
bool Push_Sor_Hit(Sor* sor, const Ray* ray, Istack* istack, double depth, double object_depth,
                  int kind, int segment) {
    // Written as a negated range so that a NaN depth, which fails both comparisons, is rejected
    // too.
    if (!(depth > DEPTH_TOLERANCE && depth < MAX_DEPTH)) return false;
    const Vector point = VAddScaled(ray->Origin, depth, ray->Direction);
    if (!Inside_Clip_List(point, sor->Clip_List)) return false;
    Intersection* hit = Istack_Scratch_Entry(istack);
    hit->Depth = depth;
    hit->Point = point;
    hit->Hit_Object = sor;
    hit->Private_Int_1 = kind;
    hit->Private_Int_2 = segment;
    hit->Private_Double = object_depth;
    hit->Owning_CSG = nullptr;
    Commit_Istack_Entry(istack);
    return true;
}

// ---- Slots ----

int All_Sor_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Sor* sor = static_cast<Sor*>(object);
    Stats[STAT_SOR_TESTS]++;

    Vector P, D;
    Inverse_Transform_Point(P, ray->Origin, sor->Own_Transform);
    Inverse_Transform_Direction(D, ray->Direction, sor->Own_Transform);
    // D is normalized, so object-space depths k are length times the caller's depths. If scaling
    // by 2 leaves D with length 0.5, a root k = 3 is reported as depth 3 / 0.5 = 6.
    const double length = VLength(D);
    D = VScale(D, 1.0 / length);
    Stats[STAT_SOR_BOUND_TESTS]++;

    // Height and x slabs, then the ray's distance from the axis.
    if ((D.y >= 0.0 && P.y > sor->Height2) || (D.y <= 0.0 && P.y < sor->Height1) ||
        (D.x >= 0.0 && P.x > sor->Radius2) || (D.x <= 0.0 && P.x < -sor->Radius2))
        return 0;
    // Distance of the ray's line from the y axis, seen in the x–z plane. For P = (3, 0, -5) and D
    // = (0, 0, 1) it is 3. A vertical ray has a = 0 and distance 0, so it passes here and only the
    // slabs above can have rejected it.
    const double a = D.x * D.x + D.z * D.z;
    double axis_distance = std::fabs(P.x * D.z - P.z * D.x);
    if (a > 0.0) axis_distance /= std::sqrt(a);
    if (axis_distance > sor->Radius2) return 0;

    // Kept in object-space depth k, the same measure as the interval bounds it is compared with
    // below.
    double nearest = NO_HIT_YET;
    bool found = false;
    // A ray almost parallel to the discs is left out, since the division by D.y would be
    // meaningless.
    if ((sor->Flags & FLAG_CLOSED) && std::fabs(D.y) > SOR_EPSILON) {
        const struct { double height, radius_squared; int kind; } discs[2] = {
            {sor->Height1, sor->Base_Radius_Squared, SOR_BASE_DISC},
            {sor->Height2, sor->Cap_Radius_Squared, SOR_CAP_DISC}};
        for (const auto& disc : discs) {
            if (disc.radius_squared <= DISC_EPSILON) continue;
            const double k = (disc.height - P.y) / D.y;
            const double x = P.x + k * D.x, z = P.z + k * D.z;
            if (x * x + z * z > disc.radius_squared) continue;
            if (Push_Sor_Hit(sor, ray, istack, k / length, k, disc.kind, 0)) {
                found = true;
                // Only accepted hits lower nearest. A clipped or too close hit must not end the
                // band search early, because a farther band may hold the first visible hit.
                nearest = std::min(nearest, k);
            }
        }
    }

    BCyl* cylinders = sor->Spline->Cylinders;
    // The intervals are written into the cylinders, which copies share, so they hold only until
    // the next call for the same spline.
    const int intervals = Intersect_Bounding_Cylinders(cylinders, P, D);
    // No band can be hit, so any result rests on the discs alone.
    if (intervals == 0) {
        if (!found) return 0;
        Stats[Successes_Of(STAT_SOR_BOUND_TESTS)]++;
        Stats[Successes_Of(STAT_SOR_TESTS)]++;
        return 1;
    }
    Stats[Successes_Of(STAT_SOR_BOUND_TESTS)]++;

    // With a and c this gives the squared axis distance at depth k as a·k² + 2b·k + c; b is half
    // the linear coefficient.
    const double b = P.x * D.x + P.z * D.z;
    const double c = P.x * P.x + P.z * P.z;
    // Inside a CSG parent each crossing is needed to decide between inside and outside, so the
    // early stop below is switched off.
    const bool every_hit = (sor->Type & KIND_CSG_CHILD) != 0;
    const int sturm = (sor->Flags & FLAG_STURM) != 0;
    for (int n = 0; n < intervals; n++) {
        const BCyl_Intersection& interval = cylinders->Intervals[n];
        // Once an accepted hit lies before the start of this interval, later bands cannot be
        // nearer. This relies on the intervals coming in order of their entry depth.
        if (!every_hit && nearest < interval.D[0]) break;
        const int segment = interval.N;
        const Sor_Segment& s = sor->Spline->Segments[segment];
        const BCyl_Entry& entry = cylinders->Entries[segment];
        const double lower = cylinders->Heights[entry.H1], upper = cylinders->Heights[entry.H2];

        // r²(Py + k·Dy) = a·k² + 2b·k + c as a cubic in k.
        const double cubic[4] = {
            s.A * D.y * D.y * D.y,
            (3.0 * s.A * P.y + s.B) * D.y * D.y - a,
            (3.0 * s.A * P.y * P.y + 2.0 * s.B * P.y + s.C) * D.y - 2.0 * b,
            Radius_Squared_At(s, P.y) - c};
        double roots[3];
        // For a band of constant radius 2, P = (-5, 0, 0) and D = (1, 0, 0), the coefficients are
        // 0, -1, 10, -21 and the roots are k = 3 and 7.
        const int count = Solve_Polynomial(3, cubic, roots, sturm, 0.0);
        for (int r = count - 1; r >= 0; r--) {
            const double k = roots[r];
            const double y = P.y + k * D.y;
            // The cubic describes the surface only within its own band; roots beyond it lie on the
            // curve's continuation. Both ends are included so that a hit exactly on a seam is
            // kept.
            if (y < lower || y > upper) continue;
            if (Push_Sor_Hit(sor, ray, istack, k / length, k, SOR_SIDE, segment)) {
                found = true;
                nearest = std::min(nearest, k);
            }
        }
    }

    if (found) Stats[Successes_Of(STAT_SOR_TESTS)]++;
    return found;
}

// Finds the band at the point's height and compares squared distances, so no root is taken. The
// height and radius test first spares the search for points that cannot be inside.
int Inside_Sor(const Vector& point, Object* object) {
    const Sor* sor = static_cast<const Sor*>(object);
    Vector p;
    Inverse_Transform_Point(p, point, sor->Own_Transform);
    const double axis_squared = p.x * p.x + p.z * p.z;
    bool inside = false;
    if (p.y >= sor->Height1 && p.y <= sor->Height2 &&
        axis_squared <= sor->Radius2 * sor->Radius2) {
        const BCyl* cylinders = sor->Spline->Cylinders;
        for (int i = 0; i < sor->Number; i++) {
            const BCyl_Entry& entry = cylinders->Entries[i];
            if (p.y < cylinders->Heights[entry.H1] || p.y > cylinders->Heights[entry.H2]) continue;
            // The first band containing the height decides. On a seam either neighbour would do,
            // as both cubics meet there. A negative r² makes the point outside.
            inside = axis_squared <= Radius_Squared_At(sor->Spline->Segments[i], p.y);
            break;
        }
    }
    // Inversion is applied last, so points turned away by the quick test count as inside an
    // inverted surface.
    return (sor->Flags & FLAG_INVERTED) ? !inside : inside;
}

void Sor_Normal(Vector& result, Object* object, const Intersection* hit) {
    const Sor* sor = static_cast<const Sor*>(object);
    Vector normal;
    switch (hit->Private_Int_1) {
    case SOR_BASE_DISC:
        normal = {0.0, -1.0, 0.0};
        break;
    case SOR_CAP_DISC:
        normal = {0.0, 1.0, 0.0};
        break;
    default: {
        // The gradient of x² + z² − r²(y), halved; on the axis it may vanish.
        const Sor_Segment& s = sor->Spline->Segments[hit->Private_Int_2];
        Vector p;
        Inverse_Transform_Point(p, hit->Point, sor->Own_Transform);
        // On the cone r = y, where B = 1 and the other coefficients are 0, the point (1, 1, 0)
        // gives (1, -1, 0), which is perpendicular to the slant. Halving does not matter because
        // the result is normalized at the end.
        normal = {p.x, -0.5 * ((3.0 * s.A * p.y + 2.0 * s.B) * p.y + s.C), p.z};
        if (normal.x == 0.0 && normal.y == 0.0 && normal.z == 0.0) normal = {0.0, 1.0, 0.0};
        break;
    }
    }
    // The transform can change the length, so normalizing must follow it. FLAG_INVERTED is not
    // consulted: the normal keeps pointing out of the uninverted solid.
    Transform_Normal(normal, normal, sor->Own_Transform);
    result = VNormalize(normal);
}

// Runs v along the whole profile: -1 to 0 from the base centre to its rim, 0 to 1 up the side, and
// 1 to 2 from the cap rim to its centre.
void Sor_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit) {
    const Sor* sor = static_cast<const Sor*>(object);
    Vector p;
    Inverse_Transform_Point(p, hit->Point, sor->Own_Transform);
    const double rho = std::sqrt(p.x * p.x + p.z * p.z);
    result.u = Revolution_U(p.x, p.z);
    switch (hit->Private_Int_1) {
    case SOR_BASE_DISC:
        // The divisor is not zero for a real hit, since discs of squared radius up to DISC_EPSILON
        // are skipped during intersection.
        result.v = rho / std::sqrt(sor->Base_Radius_Squared) - 1.0;
        break;
    case SOR_CAP_DISC:
        result.v = 2.0 - rho / std::sqrt(sor->Cap_Radius_Squared);
        break;
    default: {
        const int segment = hit->Private_Int_2;
        const BCyl* cylinders = sor->Spline->Cylinders;
        const BCyl_Entry& entry = cylinders->Entries[segment];
        const double lower = cylinders->Heights[entry.H1], upper = cylinders->Heights[entry.H2];
        // Each band receives an equal share of v whatever its height. Halfway up segment 2 of 4, v
        // = 2.5 / 4 = 0.625.
        result.v = (segment + (p.y - lower) / (upper - lower)) / sor->Number;
        break;
    }
    }
}

Object* Copy_Sor(Object* object) {
    const Sor* source = static_cast<const Sor*>(object);
    Sor* copy = Create_Sor();
    // The transform made by Create_Sor must go before the byte copy overwrites its pointer. The
    // source's transform is then cloned, so moving one object leaves the other in place.
    Free_Transform(copy->Own_Transform);
    *copy = *source;
    copy->Own_Transform = Clone_Transform(source->Own_Transform);
    // Bands and cylinders stay shared; the count lets Destroy_Sor free them with their last user.
    if (copy->Spline != nullptr) copy->Spline->References++;
    return copy;
}

// The vector is ignored because trans already holds the movement; rotation and scaling work the
// same way.
void Translate_Sor(Object* object, const Vector&, const Transform* trans) {
    Transform_Sor(object, trans);
}

void Rotate_Sor(Object* object, const Vector&, const Transform* trans) {
    Transform_Sor(object, trans);
}

void Scale_Sor(Object* object, const Vector&, const Transform* trans) {
    Transform_Sor(object, trans);
}

// The band data stays in object space and only the own transform changes. The box is rebuilt from
// the extents each time, so it does not grow through repeated boxing of an earlier box.
void Transform_Sor(Object* object, const Transform* trans) {
    Sor* sor = static_cast<Sor*>(object);
    Combine_Transforms(sor->Own_Transform, trans);
    Compute_Sor_BBox(sor);
}

// Toggles the flag, so a second call restores the solid. The surface and its box are unaffected.
void Invert_Sor(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Sor(Object* object) {
    Sor* sor = static_cast<Sor*>(object);
    Free_Transform(sor->Own_Transform);
    Sor_Spline* spline = sor->Spline;
    // The count drops even when the spline survives for other copies. The cylinders and segments
    // must be freed before the spline that holds their pointers.
    if (spline != nullptr && --spline->References == 0) {
        if (spline->Cylinders != nullptr) Destroy_Bounding_Cylinders(spline->Cylinders);
        VYR_FREE(spline->Segments);
        VYR_FREE(spline);
    }
    VYR_FREE(sor);
}
