// The torus shape: rays are taken into the torus's space, rejected early by
// the hollow cylinder around it, moved close to it and solved as a quartic.
#include "geometry/torus.h"

#include <cmath>
#include <initializer_list>

#include "geometry/istack.h"
#include "geometry/polysolv.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"

// Intersects rays with a torus centred at the origin of its own space with the y axis as its axis,
// placed in the world by Own_Transform. A ray is transformed and normalised, tested against a
// cheap hollow cylinder, moved nearer and turned into a quartic whose roots are converted back to
// world depths. Inside test, normal and UV coordinates all work from the hit's position relative
// to the circle at the middle of the tube. Edits go into the transform and rebuild the box; the
// radii are never changed by them.
const Object_Methods Torus_Methods = {
    All_Torus_Intersections, Inside_Torus,    Torus_Normal,  Torus_UV_Coordinates,
    Copy_Torus,              Translate_Torus, Rotate_Torus,  Scale_Torus,
    Transform_Torus,         Invert_Torus,    Destroy_Torus};

namespace {

// Hits at or below this depth are dropped, so a ray leaving the surface does
// not meet its own start.
constexpr double DEPTH_TOLERANCE = 1e-4;
constexpr double MAX_DEPTH = 1e7;
// The quartic's constant term is dropped below this.
constexpr double ROOT_ELIMINATION_EPSILON = 1e-4;
// The bound test: parameters it counts lie in (BOUND_EPSILON, MAX_DEPTH), and
// directions within it of an axis are taken as along it.
constexpr double BOUND_EPSILON = 1e-10;

bool Bound_Parameter_Counts(double t) { return t > BOUND_EPSILON && t < MAX_DEPTH; }

constexpr double PI = 3.14159265358979323846;

// Whether one of the two roots of the cylinder x² + z² = radius² along the
// ray, (s − b)/a first, lies within the slab.
bool Meets_Cylinder_In_Slab(const Vector& p, const Vector& d, double a, double b,
                            double radius_squared, double y_bottom, double y_top) {
    // A quarter of the usual discriminant, because b is half the linear coefficient. The caller
    // makes sure that a is not close to zero, as both roots divide by it.
    const double disc = b * b - a * (p.x * p.x + p.z * p.z - radius_squared);
    if (disc < 0.0) return false;
    const double s = std::sqrt(disc);
    for (double t : {(s - b) / a, (-b - s) / a}) {
        if (!Bound_Parameter_Counts(t)) continue;
        // The cylinder is endless, so a root counts only where the ray's height lies between the
        // two caps.
        const double y = p.y + t * d.y;
        if (y >= y_bottom && y <= y_top) return true;
    }
    return false;
}

}  // namespace

// ---- Creation and bounds ----

Torus* Create_Torus() {
    Torus* torus = static_cast<Torus*>(VYR_MALLOC(sizeof(Torus), "torus"));
    Init_Object_Header(torus, &Torus_Methods);
    torus->Type = KIND_STURM_ALLOWED;
    torus->Own_Transform = New_Transform();
    // Zero radii describe no solid. The box depends on them, so it has to be computed after they
    // are set.
    torus->Major_Radius = 0.0;
    torus->Minor_Radius = 0.0;
    return torus;
}

void Compute_Torus_BBox(Torus* torus) {
    // In its own space the torus reaches R + r sideways and r up and down: radii 1 and 0.25 give a
    // box of 1.25 by 0.25 by 1.25 either side of the origin. It is rebuilt from the radii on each
    // call, so repeated transforms do not enlarge it.
    const double outer = torus->Major_Radius + torus->Minor_Radius;
    const double r = torus->Minor_Radius;
    BBox& box = torus->Bounding_Box;
    Store_Shape_BBox(box, Vector{-outer, -r, -outer}, Vector{outer, r, outer});
    Transform_BBox(box, torus->Own_Transform);
}

// Looks for a crossing with the boundary of the ring-shaped cylinder: first its flat caps, then
// its outer and inner walls. An origin within the ring is covered too, since the ray must leave
// through one of these.
bool Test_Torus_Bound(const Vector& p, const Vector& d, double y_bottom, double y_top,
                      double inner_squared, double outer_squared) {
    // A level ray never meets the caps, and at a height outside the slab it misses the walls as
    // well.
    if (std::fabs(d.y) < BOUND_EPSILON) {
        if (p.y < y_bottom || p.y > y_top) return false;
    } else {
        for (double plane_y : {y_top, y_bottom}) {
            const double t = (plane_y - p.y) / d.y;
            if (!Bound_Parameter_Counts(t)) continue;
            const double x = p.x + t * d.x;
            const double z = p.z + t * d.z;
            const double r_squared = x * x + z * z;
            // The cap is a ring, so a crossing through the hole does not count yet; the ray may
            // still meet a wall.
            if (r_squared >= inner_squared && r_squared <= outer_squared) return true;
        }
    }

    const double a = d.x * d.x + d.z * d.z;
    // A ray along the axis keeps its distance from it, so only the caps could have been met, and
    // they were not.
    if (a <= BOUND_EPSILON) return false;
    const double b = p.x * d.x + p.z * d.z;
    return Meets_Cylinder_In_Slab(p, d, a, b, outer_squared, y_bottom, y_top) ||
           Meets_Cylinder_In_Slab(p, d, a, b, inner_squared, y_bottom, y_top);
}

// ---- Slots ----

int All_Torus_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Torus* torus = static_cast<Torus*>(object);
    const double R = torus->Major_Radius;
    const double r = torus->Minor_Radius;
    Stats[STAT_TORUS_TESTS]++;

    Vector p, d;
    Inverse_Transform_Point(p, ray->Origin, torus->Own_Transform);
    Inverse_Transform_Direction(d, ray->Direction, torus->Own_Transform);
    const double length = VLength(d);
    d = VScale(d, 1.0 / length);

    // When the tube is thicker than the major radius the hole closes, and the inner wall shrinks
    // to the axis.
    const double inner = r > R ? 0.0 : (R - r) * (R - r);
    const double outer = (R + r) * (R + r);
    Stats[STAT_TORUS_BOUND_TESTS]++;
    if (!Test_Torus_Bound(p, d, -r, r, inner, outer)) return 0;
    Stats[Successes_Of(STAT_TORUS_BOUND_TESTS)]++;

    // Start the quartic just outside the sphere of radius R + 2r: its
    // coefficients stay small, and the shift is added back to every root.
    const double near_radius = R + 2.0 * r;
    double shift = 0.0;
    // Moving by the distance to this sphere cannot carry the start inside it, whatever the
    // direction, so no crossing is passed. With R = 1, r = 0.25 and a start 10 away, the shift is
    // 8.5 and the start stays at least 1.5 from the centre, beyond the torus's reach of 1.25.
    if (VDot(p, p) > near_radius * near_radius) {
        shift = VLength(p) - near_radius;
        p = VAddScaled(p, shift, d);
    }

    const double k = VDot(p, p) - R * R - r * r;
    const double pd = VDot(p, d);
    // Highest power first, from (|q|² - R² - r²)² + 4R²(q.y² - r²) = 0 with q = p + t·d. For R =
    // 1, r = 0.25, p = (1.5, 0, 0) and d = (-1, 0, 0) the roots are 0.25, 0.75, 2.25 and 2.75, and
    // their product 1.16015625 is the constant term.
    const double quartic[5] = {
        1.0,
        4.0 * pd,
        2.0 * k + 4.0 * pd * pd + 4.0 * R * R * d.y * d.y,
        4.0 * (k * pd + 2.0 * R * R * p.y * d.y),
        k * k + 4.0 * R * R * (p.y * p.y - r * r)};
    double roots[4];
    const int count = Solve_Polynomial(4, quartic, roots, (torus->Flags & FLAG_STURM) != 0,
                                       ROOT_ELIMINATION_EPSILON);
    if (count == 0) return 0;
    // Counts a ray whose quartic has roots, even if the depth range or the clip list then drops
    // them all.
    Stats[Successes_Of(STAT_TORUS_TESTS)]++;

    int pushed = 0;
    for (int i = count - 1; i >= 0; i--) {
        // Undoes the two changes in reverse order: first the shift along the unit direction, then
        // the scaling of that direction.
        const double depth = (roots[i] + shift) / length;
        if (!(depth > DEPTH_TOLERANCE && depth < MAX_DEPTH)) continue;
        // Taken from the world ray, so the shifted start does not enter the stored point.
        const Vector point = VAddScaled(ray->Origin, depth, ray->Direction);
        if (!Inside_Clip_List(point, torus->Clip_List)) continue;
        Intersection* hit = Istack_Scratch_Entry(istack);
        hit->Depth = depth;
        hit->Point = point;
        hit->UV = {point.x, point.y};
        hit->Hit_Object = torus;
        hit->Owning_CSG = nullptr;
        Commit_Istack_Entry(istack);
        pushed = 1;
    }
    return pushed;
}

int Inside_Torus(const Vector& point, Object* object) {
    const Torus* torus = static_cast<const Torus*>(object);
    Vector p;
    Inverse_Transform_Point(p, point, torus->Own_Transform);
    // Signed distance from the tube's middle circle, measured in the plane of the ring. With R = 2
    // and r = 0.5, the point (2.3, 0.3, 0) gives d = 0.3 and 0.09 + 0.09 = 0.18, within 0.25 and
    // so inside.
    const double d = std::sqrt(p.x * p.x + p.z * p.z) - torus->Major_Radius;
    const bool inside = p.y * p.y + d * d <= torus->Minor_Radius * torus->Minor_Radius;
    return (torus->Flags & FLAG_INVERTED) ? !inside : inside;
}

void Torus_Normal(Vector& result, Object* object, const Intersection* hit) {
    const Torus* torus = static_cast<const Torus*>(object);
    const double R = torus->Major_Radius;
    Vector p;
    Inverse_Transform_Point(p, hit->Point, torus->Own_Transform);
    const double distance = std::sqrt(p.x * p.x + p.z * p.z);
    Vector nearest_centre = {0.0, 0.0, 0.0};
    // The normal points away from the nearest point of the middle circle. On the axis no single
    // point is nearest, so the origin stands in and the division by zero is avoided.
    if (distance > BOUND_EPSILON) nearest_centre = {R * p.x / distance, 0.0, R * p.z / distance};
    Vector normal = VSub(p, nearest_centre);
    Transform_Normal(normal, normal, torus->Own_Transform);
    result = VNormalize(normal);
}

void Torus_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit) {
    const Torus* torus = static_cast<const Torus*>(object);
    Vector p;
    Inverse_Transform_Point(p, hit->Point, torus->Own_Transform);
    const double phi = std::atan2(p.z, p.x);
    // The angle around the tube, zero on the outermost circle, where v is 0.5; the top of the tube
    // gives 0.75.
    const double theta = std::atan2(p.y, std::sqrt(p.x * p.x + p.z * p.z) - torus->Major_Radius);
    // Runs against phi: +x gives 0.5 and +z gives 0.25.
    result.u = 1.0 - (phi + PI) / (2.0 * PI);
    result.v = (theta + PI) / (2.0 * PI);
}

Object* Copy_Torus(Object* object) {
    const Torus* source = static_cast<const Torus*>(object);
    Torus* copy = Create_Torus();
    // Released before the assignment replaces the pointer; the clone then keeps the two tori from
    // sharing one transform.
    Free_Transform(copy->Own_Transform);
    *copy = *source;
    copy->Own_Transform = Clone_Transform(source->Own_Transform);
    return copy;
}

void Translate_Torus(Object* object, const Vector&, const Transform* trans) {
    Transform_Torus(object, trans);
}

void Rotate_Torus(Object* object, const Vector&, const Transform* trans) {
    Transform_Torus(object, trans);
}

void Scale_Torus(Object* object, const Vector&, const Transform* trans) {
    Transform_Torus(object, trans);
}

void Transform_Torus(Object* object, const Transform* trans) {
    Torus* torus = static_cast<Torus*>(object);
    // Moves, turns and scales all arrive here, so the torus keeps its radii and its place at the
    // origin of its own space.
    Combine_Transforms(torus->Own_Transform, trans);
    Compute_Torus_BBox(torus);
}

// Only the inside test reads this flag; intersections and normals are the same for the inverse.
void Invert_Torus(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Torus(Object* object) {
    // The pointer is read from the object, so the transform goes first.
    Free_Transform(object->Own_Transform);
    VYR_FREE(object);
}
