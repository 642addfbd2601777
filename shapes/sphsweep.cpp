// The sphere sweep: building its spline segments, its box and inside test,
// the Bernstein sign pre-test in front of the polynomial solver, and rays
// met at the joint spheres, at each segment's end discs and on the envelope
// of its moving sphere, pruned to the crossings of the union's boundary.
#include "shapes/sphsweep.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry/istack.h"
#include "geometry/polysolv.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"

// Turns modeling spheres into polynomial segments and answers ray and point queries on the solid
// they sweep. Compute_Sphere_Sweep fills the segments and joint spheres, and it must run before a
// ray can hit anything. A ray is taken into the sweep's own space, its hits with the joint spheres
// and segments are collected in one list, and that list is sorted, pruned to the outer boundary
// and pushed in world space. The hit lists belong to the sweep and each ray overwrites them, so
// one sweep can serve only one ray at a time. Transform slots either move the modeling spheres and
// rebuild, or collect the change in the own transform.
const Object_Methods Sphere_Sweep_Methods = {
    All_Sphere_Sweep_Intersections, Inside_Sphere_Sweep,    Sphere_Sweep_Normal,
    Default_UV_Coordinates,         Copy_Sphere_Sweep,      Translate_Sphere_Sweep,
    Rotate_Sphere_Sweep,            Scale_Sphere_Sweep,     Transform_Sphere_Sweep,
    Invert_Sphere_Sweep,            Destroy_Sphere_Sweep};

namespace {

// Piece hits are looked for within this depth on both sides of the origin.
constexpr double MAX_SWEEP_DEPTH = 1e7;
// Directions and discriminants within this of zero; the solver's epsilon.
constexpr double SWEEP_EPSILON = 1e-10;
// Where |A(t)| is at most this the ray runs nearly square to the curve and
// the sphere at t stands in for the envelope.
constexpr double ENVELOPE_EPSILON = 1e-4;
constexpr double BIG = 2e10;

// Rows j give the weights of four consecutive modeling spheres in
// coefficient j.
constexpr double CATMULL_ROM_BASIS[4][4] = {{0.0, 1.0, 0.0, 0.0},
                                           {-0.5, 0.0, 0.5, 0.0},
                                           {1.0, -2.5, 2.0, -0.5},
                                           {-0.5, 1.5, -1.5, 0.5}};
// Row 0 sums to 1 and the other rows to 0, so the four weights sum to 1 at every t. A B-spline
// segment starts at a blend of three spheres (1/6, 2/3, 1/6), whereas a Catmull-Rom segment starts
// exactly at the second of its four.
constexpr double B_SPLINE_BASIS[4][4] = {{1.0 / 6.0, 2.0 / 3.0, 1.0 / 6.0, 0.0},
                                        {-0.5, 0.0, 0.5, 0.0},
                                        {0.5, -1.0, 0.5, 0.0},
                                        {-1.0 / 6.0, 0.5, -0.5, 1.0 / 6.0}};

// 60 / C(6, k) and 2520 / C(10, k): power coefficients times these, summed
// as below, give the Bernstein coefficients over [0, 1], scaled.
constexpr double BERNSTEIN_SCALE_6[7] = {60, 10, 4, 3, 4, 10, 60};
// Both tables read the same from either end, so they can be applied to coefficients stored highest
// power first without reversing the index.
constexpr double BERNSTEIN_SCALE_10[11] = {2520, 252, 56, 21, 12, 10, 12, 21, 56, 252, 2520};

// The piece hits list has room for the joint spheres' and segments' usual
// hits with this margin.
constexpr int ALL_HITS_MARGIN = 64;

// Horner's scheme from the highest used coefficient down: a linear segment starts at coefficient
// 1, a cubic one at 3.
Vector Centre_At(const Sphere_Sweep_Segment& s, double t) {
    Vector c = s.Centre_Coefficients[s.Coefficient_Count - 1];
    for (int k = s.Coefficient_Count - 2; k >= 0; k--)
        c = VAdd(VScale(c, t), s.Centre_Coefficients[k]);
    return c;
}

double Radius_At(const Sphere_Sweep_Segment& s, double t) {
    double r = s.Radius_Coefficients[s.Coefficient_Count - 1];
    for (int k = s.Coefficient_Count - 2; k >= 0; k--) r = r * t + s.Radius_Coefficients[k];
    return r;
}

// Lowest power first: value of the polynomial of the given order at t.
double Lowest_First_At(const double* p, int order, double t) {
    // Reads p[0] to p[order], so the array needs order + 1 entries.
    double value = p[order];
    for (int k = order - 1; k >= 0; k--) value = value * t + p[k];
    return value;
}

// r = p·q, lowest power first; r has room for both orders' sum.
void Multiply(const double* p, int p_order, const double* q, int q_order, double* r) {
    // r is cleared before p and q are read, so it must not be the same array as either of them.
    for (int k = 0; k <= p_order + q_order; k++) r[k] = 0.0;
    for (int i = 0; i <= p_order; i++)
        for (int j = 0; j <= q_order; j++) r[i + j] += p[i] * q[j];
}

// E(t) = |point − C(t)|² − r(t)² of a cubic segment, highest power first.
void Cubic_Distance_Polynomial(const Sphere_Sweep_Segment& s, const Vector& point, double e[7]) {
    const Vector* c = s.Centre_Coefficients;
    const double* r = s.Radius_Coefficients;
    // Working relative to c0 leaves Q only in the terms of power 3 and lower. E is negative where
    // the point is inside the sphere at t, zero on its surface and positive outside.
    const Vector Q = VSub(point, c[0]);
    e[0] = VDot(c[3], c[3]) - r[3] * r[3];
    e[1] = 2.0 * (VDot(c[3], c[2]) - r[3] * r[2]);
    e[2] = 2.0 * VDot(c[3], c[1]) + VDot(c[2], c[2]) - 2.0 * r[3] * r[1] - r[2] * r[2];
    e[3] = -2.0 * (VDot(Q, c[3]) - VDot(c[2], c[1]) + r[3] * r[0] + r[2] * r[1]);
    e[4] = -2.0 * (VDot(Q, c[2]) + r[2] * r[0]) + VDot(c[1], c[1]) - r[1] * r[1];
    e[5] = -2.0 * (VDot(Q, c[1]) + r[1] * r[0]);
    e[6] = VDot(Q, Q) - r[0] * r[0];
}

// The flat disc where the swept volume meets an end sphere.
bool Disc_Hit(const Vector& O, const Vector& D, const Sphere_Sweep_Sphere& sphere,
              const Vector& centre_derivative, double radius_derivative, double normal_sign,
              Sphere_Sweep_Intersection& hit) {
    // The disc lies in the plane (P − centre)·C' = −r·r', which holds the circle where the end
    // sphere touches the envelope. With the centre at 0, radius 1, C' = (4,0,0) and r' = −1, the
    // plane is x = 0.25, shifted towards the thinner side.
    const double along = VDot(D, centre_derivative);
    // Rejects rays parallel to the disc. A zero derivative also ends here, which keeps the
    // division by its length below from being a division by zero.
    if (std::fabs(along) <= SWEEP_EPSILON) return false;
    const double s =
        -(VDot(VSub(O, sphere.Centre), centre_derivative) + sphere.Radius * radius_derivative) /
        along;
    // Written as a negated range test so that a depth that is not a number is rejected too.
    if (!(s > -MAX_SWEEP_DEPTH && s < MAX_SWEEP_DEPTH)) return false;
    const Vector P = VAddScaled(O, s, D);
    if (VLengthSqr(VSub(P, sphere.Centre)) >= sphere.Radius * sphere.Radius) return false;
    hit.Depth = s;
    hit.Point = P;
    // The sign is −1 for a start disc and +1 for an end disc, so both normals point out of the
    // segment. The pruning step relies on this to tell entries from exits.
    hit.Normal = VScale(centre_derivative, normal_sign / VLength(centre_derivative));
    return true;
}

// Allocates the segment and joint arrays and the per-ray lists on the first
// build; later builds reuse them.
void Allocate_Sweep_Arrays(Sphere_Sweep* sweep) {
    // The counts are fixed on the first build, so Modeling_Sphere_Count and Interpolation must be
    // final by then; a rebuild only overwrites the contents.
    if (sweep->Segments == nullptr) {
        const int M = sweep->Modeling_Sphere_Count;
        // A cubic segment uses four consecutive spheres and the next one starts one sphere later,
        // so 6 modeling spheres give 3 segments; linear sweeps get one per neighbouring pair, here
        // 5.
        const int G = sweep->Interpolation == SWEEP_LINEAR ? M - 1 : M - 3;
        // Too few spheres give no segments: the allocator's zero-size error.
        sweep->Segment_Count = std::max(0, G);
        sweep->Segments = static_cast<Sphere_Sweep_Segment*>(VYR_MALLOC_ARRAY(
            sweep->Segment_Count, sizeof(Sphere_Sweep_Segment), "sphere sweep segments"));
    }
    if (sweep->Spheres == nullptr) {
        sweep->Sphere_Count = sweep->Segment_Count + 1;
        sweep->Spheres = static_cast<Sphere_Sweep_Sphere*>(VYR_MALLOC_ARRAY(
            sweep->Sphere_Count, sizeof(Sphere_Sweep_Sphere), "sphere sweep spheres"));
    }
    // All_Hits stands for all three lists: they are allocated together here, and both the ray test
    // and the destructor check only this pointer.
    if (sweep->All_Hits == nullptr) {
        const int S = sweep->Sphere_Count, G = sweep->Segment_Count;
        const int bytes = static_cast<int>(sizeof(Sphere_Sweep_Intersection));
        // Three segments and four joints give 2·7 + 64 = 78 entries. The sum is done in long long
        // so that large counts do not overflow before the allocator sees them.
        const long long capacity = 2LL * (S + G) + ALL_HITS_MARGIN;
        sweep->All_Hits = static_cast<Sphere_Sweep_Intersection*>(
            VYR_MALLOC_ARRAY(capacity, bytes, "sphere sweep intersections"));
        sweep->All_Hit_Capacity = static_cast<int>(capacity);
        sweep->Sphere_Hits = static_cast<Sphere_Sweep_Intersection*>(
            VYR_MALLOC(2 * bytes, "Sphere sweep sphere intersections"));
        sweep->Segment_Hits = static_cast<Sphere_Sweep_Intersection*>(VYR_MALLOC(
            SWEEP_SEGMENT_HIT_CAPACITY * bytes, "Sphere sweep segment intersections"));
    }
}

}  // namespace

// ---- Creation, segments and bounds ----

Sphere_Sweep* Create_Sphere_Sweep() {
    Sphere_Sweep* sweep =
        static_cast<Sphere_Sweep*>(VYR_MALLOC(sizeof(Sphere_Sweep), "sphere sweep"));
    Init_Object_Header(sweep, &Sphere_Sweep_Methods);
    // The unset kind and the null arrays mark a sweep that is not yet built: Compute_Sphere_Sweep
    // returns early on the first, and the allocation and cleanup code test the second.
    sweep->Interpolation = SWEEP_UNSET;
    sweep->Modeling_Sphere_Count = 0;
    sweep->Modeling_Spheres = nullptr;
    sweep->Sphere_Count = 0;
    sweep->Spheres = nullptr;
    sweep->Segment_Count = 0;
    sweep->Segments = nullptr;
    sweep->Depth_Tolerance = 1e-6;
    sweep->All_Hit_Capacity = 0;
    sweep->All_Hits = sweep->Sphere_Hits = sweep->Segment_Hits = nullptr;
    return sweep;
}

void Compute_Sphere_Sweep(Sphere_Sweep* sweep) {
    const int kind = sweep->Interpolation;
    // An unset or unknown kind leaves the arrays as they are; on a new sweep they stay null and
    // rays then report no hit.
    if (kind != SWEEP_LINEAR && kind != SWEEP_CATMULL_ROM && kind != SWEEP_B_SPLINE) return;
    Allocate_Sweep_Arrays(sweep);
    const Sphere_Sweep_Sphere* P = sweep->Modeling_Spheres;
    const int G = sweep->Segment_Count;

    for (int i = 0; i < G; i++) {
        Sphere_Sweep_Segment& s = sweep->Segments[i];
        if (kind == SWEEP_LINEAR) {
            s.Coefficient_Count = 2;
            s.Centre_Coefficients[0] = P[i].Centre;
            s.Centre_Coefficients[1] = VSub(P[i + 1].Centre, P[i].Centre);
            s.Radius_Coefficients[0] = P[i].Radius;
            s.Radius_Coefficients[1] = P[i + 1].Radius - P[i].Radius;
            // Clears the terms a linear segment does not use, so that no coefficient is left
            // uninitialised.
            s.Centre_Coefficients[2] = s.Centre_Coefficients[3] = Vector{0.0, 0.0, 0.0};
            s.Radius_Coefficients[2] = s.Radius_Coefficients[3] = 0.0;
        } else {
            const double(*basis)[4] =
                kind == SWEEP_CATMULL_ROM ? CATMULL_ROM_BASIS : B_SPLINE_BASIS;
            s.Coefficient_Count = 4;
            // Coefficient j is the weighted sum of spheres i to i + 3 by basis row j, with radii
            // blended like centres. Catmull-Rom radii 1, 2, 4, 3 give the coefficients 2, 1.5,
            // 2.5, −2, so r(0) = 2 and r(1) = 4, the two middle radii.
            for (int j = 0; j < 4; j++) {
                Vector c = {0.0, 0.0, 0.0};
                double r = 0.0;
                for (int k = 0; k < 4; k++) {
                    c = VAddScaled(c, basis[j][k], P[i + k].Centre);
                    r += basis[j][k] * P[i + k].Radius;
                }
                s.Centre_Coefficients[j] = c;
                s.Radius_Coefficients[j] = r;
            }
        }

        const int K = s.Coefficient_Count;
        Vector end_centre = {0.0, 0.0, 0.0}, end_derivative = {0.0, 0.0, 0.0};
        double end_radius = 0.0, end_radius_derivative = 0.0;
        // At t = 1 every power of t is 1, so the value is the plain sum of the coefficients and
        // the derivative is the sum of k times coefficient k. For 2, 1.5, 2.5, −2 that gives 4 and
        // 1.5 + 5 − 6 = 0.5.
        for (int k = 0; k < K; k++) {
            end_centre = VAdd(end_centre, s.Centre_Coefficients[k]);
            end_radius += s.Radius_Coefficients[k];
            if (k > 0) {
                end_derivative = VAddScaled(end_derivative, k, s.Centre_Coefficients[k]);
                end_radius_derivative += k * s.Radius_Coefficients[k];
            }
        }
        s.Start_Sphere = {s.Centre_Coefficients[0], s.Radius_Coefficients[0]};
        s.End_Sphere = {end_centre, end_radius};
        s.Start_Centre_Derivative = s.Centre_Coefficients[1];
        s.Start_Radius_Derivative = s.Radius_Coefficients[1];
        s.End_Centre_Derivative = end_derivative;
        s.End_Radius_Derivative = end_radius_derivative;
    }

    // Neighbouring segments meet in the same sphere, so storing each start and then the last end
    // gives each joint once, not twice.
    for (int i = 0; i < G; i++) sweep->Spheres[i] = sweep->Segments[i].Start_Sphere;
    if (G > 0) sweep->Spheres[sweep->Sphere_Count - 1] = sweep->Segments[G - 1].End_Sphere;
}

// Works from the modeling spheres, not the segments, so it does not depend on a build. Linear and
// B-spline weights are never negative and sum to 1, so the sweep stays within the spheres' own
// extent and one radius is enough.
void Compute_Sphere_Sweep_BBox(Sphere_Sweep* sweep) {
    // A Catmull-Rom curve may overshoot its spheres; two radii cover it.
    const double m = sweep->Interpolation == SWEEP_CATMULL_ROM ? 2.0 : 1.0;
    Vector low = {BIG, BIG, BIG}, high = {-BIG, -BIG, -BIG};
    for (int i = 0; i < sweep->Modeling_Sphere_Count; i++) {
        const Sphere_Sweep_Sphere& sphere = sweep->Modeling_Spheres[i];
        for (int axis = 0; axis < 3; axis++) {
            low[axis] = std::min(low[axis], sphere.Centre[axis] - m * sphere.Radius);
            high[axis] = std::max(high[axis], sphere.Centre[axis] + m * sphere.Radius);
        }
    }
    BBox& box = sweep->Bounding_Box;
    box.Lower = VToFloat(low);
    // The box is stored as a lower corner and lengths, first in own space; the own transform is
    // applied to it last.
    box.Lengths = VToFloat(VSub(high, low));
    if (sweep->Own_Transform != nullptr) Transform_BBox(box, sweep->Own_Transform);
}

int Solve_Sweep_Polynomial(int degree, const double* coefficients, double* roots, int use_sturm,
                           double epsilon) {
    // Every degree other than 6 takes the table for 10, so callers may pass only these two.
    const double* scale = degree == 6 ? BERNSTEIN_SCALE_6 : BERNSTEIN_SCALE_10;
    double b[11];
    for (int k = 0; k <= degree; k++) b[k] = coefficients[k] * scale[k];
    bool below = false, above = false;
    // Pass m reads Bernstein coefficient m from the end of the shrinking array, then adds to each
    // entry its right neighbour to prepare the next. For t − 0.5 as degree 6 the values run −30,
    // −20, −10, 0, 10, so the sign change shows at m = 4 and the solver is called. The polynomial
    // lies within the range of these values on [0, 1].
    for (int m = 0; m <= degree; m++) {
        const double e = b[degree - m];
        if (e < 0.0) below = true;
        if (e > 0.0) above = true;
        if (below && above)
            return Solve_Polynomial(degree, coefficients, roots, use_sturm, epsilon);
        for (int k = 0; k < degree - m; k++) b[k] = b[k] + b[k + 1];
    }
    return 0;
}

// ---- Pieces of a ray ----

int Intersect_Sweep_Sphere(const Vector& O, const Vector& D, const Sphere_Sweep_Sphere& sphere,
                           Sphere_Sweep_Intersection* hits) {
    const Vector V = VSub(sphere.Centre, O);
    const double b = VDot(V, D);
    const double r_squared = sphere.Radius * sphere.Radius;
    const double distance_squared = VLengthSqr(V);
    // With the origin outside the sphere and the centre not ahead, both crossings lie behind. An
    // origin inside goes on and gets one negative and one positive depth.
    if (distance_squared >= r_squared && b < SWEEP_EPSILON) return 0;
    const double disc = r_squared - distance_squared + b * b;
    // Grazing rays count as misses, so hits come only in pairs of one entry and one exit.
    if (disc <= SWEEP_EPSILON) return 0;
    const double q = std::sqrt(disc);
    // This short form of the quadratic needs a unit direction. From (0,0,−5) along +z to a sphere
    // of radius 2 at 0: b = 5, disc = 4 − 25 + 25 = 4, and the depths are 3 and 7.
    const double depths[2] = {b - q, b + q};
    for (int k = 0; k < 2; k++) {
        hits[k].Depth = depths[k];
        hits[k].Point = VAddScaled(O, depths[k], D);
        hits[k].Normal = VScale(VSub(hits[k].Point, sphere.Centre), 1.0 / sphere.Radius);
    }
    return 1;
}

int Intersect_Sweep_Segment(const Vector& O, const Vector& D, const Sphere_Sweep_Segment& segment,
                            Sphere_Sweep_Intersection* hits) {
    int count = 0;
    // A slot is kept only when count advances, so the next piece writes over it after a miss.
    if (Disc_Hit(O, D, segment.Start_Sphere, segment.Start_Centre_Derivative,
                 segment.Start_Radius_Derivative, -1.0, hits[count]))
        count++;
    if (Disc_Hit(O, D, segment.End_Sphere, segment.End_Centre_Derivative,
                 segment.End_Radius_Derivative, 1.0, hits[count]))
        count++;

    // The polynomials of the envelope, lowest power first: the ray's point at
    // depth s is on the sphere of parameter t when s² + B(t)·s + E(t) = 0 and
    // on the envelope when also A(t)·s + G(t) = 0, with A = B' and G = E'.
    // Eliminating s gives P = G² − A·B·G + A²·E.
    const Vector* c = segment.Centre_Coefficients;
    const double* r = segment.Radius_Coefficients;
    const Vector Q = VSub(O, c[0]);
    double roots[10];
    int root_count;
    double A[3], B[4], E[7], G[6];
    const bool cubic = segment.Coefficient_Count == 4;
    const int order = cubic ? 3 : 1;  // of C(t)
    // B(t) is 2·D·(O − C(t)) expanded in powers of t; A is its derivative, term by term.
    B[0] = 2.0 * VDot(D, Q);
    for (int k = 1; k <= order; k++) B[k] = -2.0 * VDot(D, c[k]);
    for (int k = 0; k < order; k++) A[k] = (k + 1) * B[k + 1];
    if (cubic) {
        double e[7];
        Cubic_Distance_Polynomial(segment, O, e);
        for (int k = 0; k <= 6; k++) E[k] = e[6 - k];
        for (int k = 0; k < 6; k++) G[k] = (k + 1) * E[k + 1];
        // Each of the three products has order 10: 5 + 5 for G², 2 + 3 + 5 for A·B·G, and 4 + 6
        // for A²·E.
        double GG[11], AB[6], ABG[11], AA[5], AAE[11], P[11];
        Multiply(G, 5, G, 5, GG);
        Multiply(A, 2, B, 3, AB);
        Multiply(AB, 5, G, 5, ABG);
        Multiply(A, 2, A, 2, AA);
        Multiply(AA, 4, E, 6, AAE);
        // The products are lowest power first, but the solver takes the highest first, so the
        // index is reversed here.
        for (int k = 0; k <= 10; k++) P[10 - k] = GG[k] - ABG[k] + AAE[k];
        root_count = Solve_Sweep_Polynomial(10, P, roots, 1, SWEEP_EPSILON);
    } else {
        // With a linear centre and radius A is constant and P shrinks to a quadratic, so its
        // coefficients are written out directly. Here B(t) = b + a·t, E(t) = e + d·t + cc·t² and
        // G(t) = d + 2·cc·t.
        const double a = -2.0 * VDot(D, c[1]);
        const double b = 2.0 * VDot(D, Q);
        const double cc = VDot(c[1], c[1]) - r[1] * r[1];
        const double d = -2.0 * (VDot(Q, c[1]) + r[0] * r[1]);
        const double e = VDot(Q, Q) - r[0] * r[0];
        E[0] = e;
        E[1] = d;
        E[2] = cc;
        G[0] = d;
        G[1] = 2.0 * cc;
        const double P[3] = {4.0 * cc * cc - a * a * cc, 4.0 * cc * d - 2.0 * a * b * cc,
                             d * d - a * b * d + a * a * e};
        root_count = Solve_Polynomial(2, P, roots, 1, SWEEP_EPSILON);
    }
    const int G_order = cubic ? 5 : 1;
    const int A_order = cubic ? 2 : 0;

    for (int k = 0; k < root_count; k++) {
        const double t = roots[k];
        // Roots outside [0, 1] belong to the curve's continuation past the segment's ends.
        if (t < 0.0 || t > 1.0) continue;
        const double a_t = Lowest_First_At(A, A_order, t);
        // Depth comes from dividing by A(t), so a tiny A(t) would make it useless. Take O =
        // (1,0,−5), D = (0,0,1), an axis from 0 to (2,0,0) and radius 1: A = 0 and P = 64t² − 64t
        // + 16 has its root at t = 0.5. The sphere at (1,0,0) then gives depths 4 and 6.
        if (std::fabs(a_t) > ENVELOPE_EPSILON) {
            const double s = -Lowest_First_At(G, G_order, t) / a_t;
            if (!(s > -MAX_SWEEP_DEPTH && s < MAX_SWEEP_DEPTH)) continue;
            Sphere_Sweep_Intersection& hit = hits[count++];
            hit.Depth = s;
            hit.Point = VAddScaled(O, s, D);
            // The envelope touches the sphere of parameter t at this point, so both share the
            // normal, which runs from that sphere's centre to the hit.
            hit.Normal = VNormalize(VSub(hit.Point, Centre_At(segment, t)));
        } else {
            // Nearly square to the curve: the sphere at t stands in.
            const Sphere_Sweep_Sphere sphere = {Centre_At(segment, t), Radius_At(segment, t)};
            // Writes two entries at once; two discs plus two for each of at most ten roots is what
            // SWEEP_SEGMENT_HIT_CAPACITY allows for.
            if (Intersect_Sweep_Sphere(O, D, sphere, &hits[count])) count += 2;
        }
    }
    return count;
}

// Compares instead of subtracting, because a depth difference below 1 would be cut to 0 as an int.
// Hits at equal depth may end up in either order.
int Compare_Sphere_Sweep_Hits(const void* a, const void* b) {
    const double da = static_cast<const Sphere_Sweep_Intersection*>(a)->Depth;
    const double db = static_cast<const Sphere_Sweep_Intersection*>(b)->Depth;
    if (da < db) return -1;
    if (da == db) return 0;
    return 1;
}

int Remove_Inner_Sphere_Sweep_Hits(Sphere_Sweep_Intersection* hits, int count,
                                   const Vector& direction) {
    // The first hit enters the union and the last leaves it; between them a
    // hit stays only where it crosses from outside every piece or back.
    int inside = 1;
    // The counter is the number of pieces the ray is in, starting at 1 after the first hit.
    // Entries at 1 and 3 with exits at 5 and 8 leave only 1 and 8; with an exit at 3 and an entry
    // at 5 all four stay, since the ray passes through a gap. Lists of up to two hits come back
    // unchanged.
    int i = 1;
    while (i < count - 1) {
        bool stays;
        // A normal facing against the ray marks an entry. This is why each piece must report
        // outward normals and why the list must be sorted by depth first.
        if (VDot(hits[i].Normal, direction) < 0.0) {
            stays = inside == 0;
            inside++;
        } else {
            stays = inside == 1;
            inside--;
        }
        if (stays) {
            i++;
        } else {
            // Closing the gap moves the next hit to index i, so i must not advance after a
            // removal.
            std::copy(hits + i + 1, hits + count, hits + i);
            count--;
        }
    }
    return count;
}

// ---- Slots ----

int All_Sphere_Sweep_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Sphere_Sweep* sweep = static_cast<Sphere_Sweep*>(object);
    Stats[STAT_SPHERE_SWEEP_TESTS]++;
    if (sweep->All_Hits == nullptr) return 0;

    Vector O = ray->Origin, D = ray->Direction;
    double length = 1.0;
    const Transform* own = sweep->Own_Transform;
    if (own != nullptr) {
        Inverse_Transform_Point(O, ray->Origin, own);
        Inverse_Transform_Direction(D, ray->Direction, own);
        // The piece tests need a unit direction, so depths below are measured in own space, at
        // length times the world depth. For a sweep enlarged twice length is 0.5, and an own depth
        // of 3 becomes 3 / 0.5 = 6 in the world.
        length = VLength(D);
        D = VScale(D, 1.0 / length);
    }

    Sphere_Sweep_Intersection* all = sweep->All_Hits;
    const int capacity = sweep->All_Hit_Capacity;
    int count = 0;
    for (int i = 0; i < sweep->Sphere_Count; i++) {
        Sphere_Sweep_Intersection* pair = sweep->Sphere_Hits;
        // Checked before copying, so a full list drops a whole pair instead of running past its
        // end.
        if (!Intersect_Sweep_Sphere(O, D, sweep->Spheres[i], pair) || count + 2 > capacity)
            continue;
        // Hits behind the origin are kept for now. For a ray starting inside the sweep they hold
        // the entries that the pruning needs to count pieces correctly.
        for (int k = 0; k < 2; k++)
            if (pair[k].Depth > -MAX_SWEEP_DEPTH && pair[k].Depth < MAX_SWEEP_DEPTH)
                all[count++] = pair[k];
    }
    for (int i = 0; i < sweep->Segment_Count; i++) {
        const int n = Intersect_Sweep_Segment(O, D, sweep->Segments[i], sweep->Segment_Hits);
        // A segment's hits go in together or not at all, so its entries are not separated from its
        // exits by the capacity limit.
        if (n == 0 || count + n > capacity) continue;
        std::copy(sweep->Segment_Hits, sweep->Segment_Hits + n, all + count);
        count += n;
    }
    if (count > 0) {
        std::qsort(all, count, sizeof(Sphere_Sweep_Intersection), Compare_Sphere_Sweep_Hits);
        count = Remove_Inner_Sphere_Sweep_Hits(all, count, D);
    }

    int pushed = 0;
    for (int i = 0; i < count; i++) {
        Sphere_Sweep_Intersection found = all[i];
        if (own != nullptr) {
            // Depth, point and normal all go back to world space before the tolerance and clip
            // tests, which are made on world values.
            found.Depth /= length;
            Transform_Point(found.Point, found.Point, own);
            Transform_Normal(found.Normal, found.Normal, own);
            // The transform may change the normal's length, so it is made unit again.
            found.Normal = VNormalize(found.Normal);
        }
        // Only here, after pruning, are hits behind or too close to the origin dropped; dropping
        // them earlier would upset the count of pieces.
        if (!(found.Depth > sweep->Depth_Tolerance)) continue;
        if (!Inside_Clip_List(found.Point, sweep->Clip_List)) continue;
        // The entry is filled in place and counts only once committed, so both tests come before
        // it is requested.
        Intersection* hit = Istack_Scratch_Entry(istack);
        hit->Depth = found.Depth;
        hit->Point = found.Point;
        hit->Normal = found.Normal;
        hit->UV = {found.Point.x, found.Point.y};
        hit->Hit_Object = sweep;
        hit->Owning_CSG = nullptr;
        Commit_Istack_Entry(istack);
        pushed = 1;
    }
    if (pushed) Stats[Successes_Of(STAT_SPHERE_SWEEP_TESTS)]++;
    return pushed;
}

int Inside_Sphere_Sweep(const Vector& point, Object* object) {
    const Sphere_Sweep* sweep = static_cast<const Sphere_Sweep*>(object);
    Vector p = point;
    if (sweep->Own_Transform != nullptr) Inverse_Transform_Point(p, point, sweep->Own_Transform);
    // A sweep with no valid kind or no segments contains no point, and the inverted flag does not
    // change that answer.
    if (sweep->Interpolation < SWEEP_LINEAR || sweep->Interpolation > SWEEP_B_SPLINE ||
        sweep->Segment_Count <= 0)
        return 0;

    // Inside when the point lies in some sphere of a segment: E(t) <= 0 at
    // an end, or a root of E(t) in [0, 1] between them. The ends matter for
    // points inside every sphere of a segment, where E has no root at all.
    bool inside = false;
    for (int i = 0; i < sweep->Segment_Count && !inside; i++) {
        const Sphere_Sweep_Segment& s = sweep->Segments[i];
        for (const Sphere_Sweep_Sphere* end : {&s.Start_Sphere, &s.End_Sphere})
            if (VLengthSqr(VSub(p, end->Centre)) <= end->Radius * end->Radius) inside = true;
        // The cheap distance tests at both ends come first, and the polynomial is solved only when
        // both fail.
        if (inside) break;
        double roots[6];
        int count;
        if (s.Coefficient_Count == 2) {
            const Vector* c = s.Centre_Coefficients;
            const double* r = s.Radius_Coefficients;
            const Vector Q = VSub(p, c[0]);
            // E(t) of a linear segment, highest power first as the solver takes it; it has the
            // same sign meaning as the cubic form.
            const double e[3] = {VDot(c[1], c[1]) - r[1] * r[1],
                                 -2.0 * (VDot(Q, c[1]) + r[0] * r[1]), VDot(Q, Q) - r[0] * r[0]};
            count = Solve_Polynomial(2, e, roots, 1, SWEEP_EPSILON);
        } else {
            double e[7];
            Cubic_Distance_Polynomial(s, p, e);
            // For a point well away from the segment the Bernstein pre-test usually settles this
            // without the full solver.
            count = Solve_Sweep_Polynomial(6, e, roots, 1, SWEEP_EPSILON);
        }
        // Both ends are already known to be outside, so a root between them means that E reaches
        // zero and some sphere of the segment touches or holds the point.
        for (int k = 0; k < count; k++)
            if (roots[k] >= 0.0 && roots[k] <= 1.0) inside = true;
    }
    return (sweep->Flags & FLAG_INVERTED) ? !inside : inside;
}

void Sphere_Sweep_Normal(Vector& result, Object*, const Intersection* hit) { result = hit->Normal; }

Object* Copy_Sphere_Sweep(Object* object) {
    const Sphere_Sweep* source = static_cast<const Sphere_Sweep*>(object);
    // Starting from a new sweep gives the copy its own arrays and hit lists, so destroying or
    // transforming one leaves the other untouched.
    Sphere_Sweep* copy = Create_Sphere_Sweep();
    copy->Interpolation = source->Interpolation;
    copy->Modeling_Sphere_Count = source->Modeling_Sphere_Count;
    if (source->Modeling_Sphere_Count > 0) {
        const int bytes = mem_array_bytes(source->Modeling_Sphere_Count,
                                          sizeof(Sphere_Sweep_Sphere), "modeling sphere");
        copy->Modeling_Spheres =
            static_cast<Sphere_Sweep_Sphere*>(VYR_MALLOC(bytes, "modeling sphere"));
        std::copy(source->Modeling_Spheres,
                  source->Modeling_Spheres + source->Modeling_Sphere_Count, copy->Modeling_Spheres);
    }
    copy->Depth_Tolerance = source->Depth_Tolerance;
    // Must follow the copying of the kind and the modeling spheres, from which the segments are
    // rebuilt. An unbuilt source gives an unbuilt copy.
    if (source->Segments != nullptr) Compute_Sphere_Sweep(copy);
    copy->Own_Transform = Clone_Transform(source->Own_Transform);
    return copy;
}

void Translate_Sphere_Sweep(Object* object, const Vector& vector, const Transform* trans) {
    Sphere_Sweep* sweep = static_cast<Sphere_Sweep*>(object);
    // The modeling spheres live in own space, beneath the own transform. Once there is one, moving
    // them would apply the translation before it instead of after, so the change is combined into
    // the transform.
    if (sweep->Own_Transform != nullptr) {
        Transform_Sphere_Sweep(object, trans);
        return;
    }
    for (int i = 0; i < sweep->Modeling_Sphere_Count; i++)
        sweep->Modeling_Spheres[i].Centre = VAdd(sweep->Modeling_Spheres[i].Centre, vector);
    Compute_Sphere_Sweep(sweep);
    Compute_Sphere_Sweep_BBox(sweep);
}

void Rotate_Sphere_Sweep(Object* object, const Vector&, const Transform* trans) {
    Sphere_Sweep* sweep = static_cast<Sphere_Sweep*>(object);
    if (sweep->Own_Transform != nullptr) {
        Transform_Sphere_Sweep(object, trans);
        return;
    }
    // Only the centres turn; a rotation leaves the radii as they are.
    for (int i = 0; i < sweep->Modeling_Sphere_Count; i++)
        Transform_Point(sweep->Modeling_Spheres[i].Centre, sweep->Modeling_Spheres[i].Centre,
                        trans);
    Compute_Sphere_Sweep(sweep);
    Compute_Sphere_Sweep_BBox(sweep);
}

void Scale_Sphere_Sweep(Object* object, const Vector& vector, const Transform* trans) {
    Sphere_Sweep* sweep = static_cast<Sphere_Sweep*>(object);
    // Unequal factors would turn spheres into ellipsoids, which a single radius cannot describe,
    // so such a scale goes into the own transform and stays there for all later changes.
    if (vector.x != vector.y || vector.x != vector.z) {
        if (sweep->Own_Transform == nullptr) sweep->Own_Transform = New_Transform();
        Transform_Sphere_Sweep(object, trans);
        return;
    }
    if (sweep->Own_Transform != nullptr) {
        Transform_Sphere_Sweep(object, trans);
        return;
    }
    for (int i = 0; i < sweep->Modeling_Sphere_Count; i++) {
        Sphere_Sweep_Sphere& sphere = sweep->Modeling_Spheres[i];
        sphere.Centre = VScale(sphere.Centre, vector.x);
        // An equal scale applies to radii as well as centres, so the sweep keeps its shape and
        // needs no own transform.
        sphere.Radius *= vector.x;
    }
    Compute_Sphere_Sweep(sweep);
    Compute_Sphere_Sweep_BBox(sweep);
}

void Transform_Sphere_Sweep(Object* object, const Transform* trans) {
    Sphere_Sweep* sweep = static_cast<Sphere_Sweep*>(object);
    if (sweep->Own_Transform == nullptr) sweep->Own_Transform = New_Transform();
    Combine_Transforms(sweep->Own_Transform, trans);
    // The segments stay in own space and need no rebuild; only the world box changes.
    Compute_Sphere_Sweep_BBox(sweep);
}

// Flips the flag that the inside test reads; inverting twice restores the sweep.
void Invert_Sphere_Sweep(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Sphere_Sweep(Object* object) {
    Sphere_Sweep* sweep = static_cast<Sphere_Sweep*>(object);
    Free_Transform(sweep->Own_Transform);
    if (sweep->Modeling_Spheres != nullptr) VYR_FREE(sweep->Modeling_Spheres);
    if (sweep->Spheres != nullptr) VYR_FREE(sweep->Spheres);
    if (sweep->Segments != nullptr) VYR_FREE(sweep->Segments);
    // The three hit lists are allocated together, so one check covers them all.
    if (sweep->All_Hits != nullptr) {
        VYR_FREE(sweep->All_Hits);
        VYR_FREE(sweep->Sphere_Hits);
        VYR_FREE(sweep->Segment_Hits);
    }
    VYR_FREE(sweep);
}
