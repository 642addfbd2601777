// The sphere kind. An untransformed sphere is intersected, tested and
// bounded without any matrix; the ellipsoid takes rays and points into its
// own space, where centre and radius stay, and its table is switched in at
// the moment its transform is made.
#include "geometry/spheres.h"

#include <cmath>
#include <new>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"

// Intersects, measures and edits spheres through a table of function pointers that each object
// carries in Methods. A ray test yields two depths along the ray; those in range become points,
// pass the clip list and are committed to the intersection stack. Methods and Own_Transform change
// together in Make_Ellipsoid, because the transformed slots read the transform without a null
// test. The editing slots therefore look at Own_Transform first, and whichever way they change the
// shape, they end by recomputing the bounding box.
const Object_Methods Sphere_Methods = {
    All_Sphere_Intersections, Inside_Sphere,    Sphere_Normal,  Sphere_UV_Coordinates,
    Copy_Sphere,              Translate_Sphere, Rotate_Sphere,  Scale_Sphere,
    Transform_Sphere,         Invert_Sphere,    Destroy_Sphere};

// Differs from Sphere_Methods in the intersection, inside and normal slots alone. The shared
// editing and UV slots look at Own_Transform themselves and so serve both forms.
const Object_Methods Transformed_Sphere_Methods = {
    All_Transformed_Sphere_Intersections,
    Inside_Transformed_Sphere,
    Transformed_Sphere_Normal,
    Sphere_UV_Coordinates,
    Copy_Sphere,
    Translate_Sphere,
    Rotate_Sphere,
    Scale_Sphere,
    Transform_Sphere,
    Invert_Sphere,
    Destroy_Sphere};

namespace {

// Closest approaches behind this depth, and half-chords squared up to this,
// are misses.
constexpr double SPHERE_EPSILON = 1.0e-10;
// Hits are kept strictly between these depths.
constexpr double MIN_DEPTH = 1.0e-6;
constexpr double MAX_DEPTH = 1.0e7;
constexpr double PI = 3.14159265358979323846;

Sphere* As_Sphere(Object* object) { return static_cast<Sphere*>(object); }

// Both bounds are strict, and a NaN depth fails as well.
bool Depth_In_Range(double depth) { return depth > MIN_DEPTH && depth < MAX_DEPTH; }

// Writes the hit when its point passes the clip list.
bool Push_Sphere_Hit(Sphere* sphere, double depth, const Vector& point, Istack* istack) {
    // The clip test comes before the stack is touched, so a clipped point leaves no entry behind.
    if (!Inside_Clip_List(point, sphere->Clip_List)) return false;
    Intersection* hit = Istack_Scratch_Entry(istack);
    hit->Depth = depth;
    hit->Point = point;
    // Holds the point's x and y, not the angular coordinates, which Sphere_UV_Coordinates works
    // out from the point.
    hit->UV = {point.x, point.y};
    hit->Hit_Object = sphere;
    hit->Owning_CSG = nullptr;
    Commit_Istack_Entry(istack);
    return true;
}

// Makes the sphere an ellipsoid with an identity transform.
void Make_Ellipsoid(Sphere* sphere) {
    // Both fields have to change together: the transformed slots use Own_Transform unchecked,
    // while the plain ones would ignore it.
    sphere->Methods = &Transformed_Sphere_Methods;
    sphere->Own_Transform = New_Transform();
}

}  // namespace

bool Intersect_Sphere(const Ray* ray, const Vector& centre, double radius_squared,
                      double& depth1, double& depth2) {
    Stats[STAT_SPHERE_TESTS]++;
    // Runs from the ray's origin to the centre, so its projection on the unit direction is the
    // depth of the closest approach, positive when the sphere lies ahead.
    const Vector oc = VSub(centre, ray->Origin);
    const double oc2 = VDot(oc, oc);
    const double closest = VDot(oc, ray->Direction);
    // An origin outside or on the sphere with the centre not ahead can only move away. An origin
    // inside skips this test, since it meets the surface in whatever direction it looks.
    if (oc2 >= radius_squared && closest < SPHERE_EPSILON) return false;
    // Pythagoras on the closest approach: squared radius less squared distance from centre to ray.
    // With the centre 5 straight ahead and a squared radius of 4, this is (4 - 25) + 25 = 4,
    // giving depths 3 and 7.
    const double half_chord2 = (radius_squared - oc2) + closest * closest;
    // Also turns a grazing ray into a miss, so a hit has two distinct crossings and the root gets
    // a positive argument.
    if (half_chord2 <= SPHERE_EPSILON) return false;
    const double half_chord = std::sqrt(half_chord2);
    depth1 = closest - half_chord;
    depth2 = closest + half_chord;
    // Counted for the line meeting the sphere, before callers check whether either depth is in
    // range.
    Stats[Successes_Of(STAT_SPHERE_TESTS)]++;
    return true;
}

int All_Sphere_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Sphere* sphere = As_Sphere(object);
    double depths[2];
    if (!Intersect_Sphere(ray, sphere->Centre, sphere->Radius * sphere->Radius, depths[0],
                          depths[1]))
        return 0;
    bool pushed = false;
    // Both crossings are offered, the nearer first; an origin inside the sphere has a negative
    // first depth, which the range test drops.
    for (double depth : depths)
        if (Depth_In_Range(depth))
            pushed |= Push_Sphere_Hit(sphere, depth,
                                      VAddScaled(ray->Origin, depth, ray->Direction), istack);
    return pushed;
}

bool Nearest_Plain_Sphere_Hit(const Sphere* sphere, const Ray* ray, Intersection* hit) {
    return Nearest_Plain_Sphere_Hit(sphere, sphere->Centre, sphere->Radius * sphere->Radius, ray, hit);
}

bool Nearest_Plain_Sphere_Hit(const Sphere* sphere, const Vector& centre, double radius_squared, const Ray* ray,
                              Intersection* hit) {
    double depths[2];
    if (!Intersect_Sphere(ray, centre, radius_squared, depths[0], depths[1])) return false;
    // depths[0] <= depths[1], so the first in range is the nearest; were they
    // equal, both give the same point.
    const double depth = Depth_In_Range(depths[0]) ? depths[0] : depths[1];
    // The fallback to the far depth still needs its own check: a sphere wholly behind the origin
    // or too far away fails on both.
    if (!Depth_In_Range(depth)) return false;
    const Vector point = VAddScaled(ray->Origin, depth, ray->Direction);
    hit->Depth = depth;
    hit->Point = point;
    hit->UV = {point.x, point.y};
    // The record holds a non-const object pointer; the sphere is not modified here.
    hit->Hit_Object = const_cast<Sphere*>(sphere);
    // The record belongs to the caller, so these pointers are cleared to keep values from an
    // earlier use out of this hit.
    hit->Mesh_Triangle = nullptr;
    hit->Owning_CSG = nullptr;
    return true;
}

int All_Transformed_Sphere_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Sphere* sphere = As_Sphere(object);
    const Transform* trans = sphere->Own_Transform;
    Ray local;
    Inverse_Transform_Point(local.Origin, ray->Origin, trans);
    Inverse_Transform_Direction(local.Direction, ray->Direction, trans);
    // Intersect_Sphere needs a unit direction, but the length is kept: a depth in the sphere's
    // space divided by it is the depth along the world ray. Under a scaling by 2 the length is
    // 0.5, so a local depth of 3 becomes 6.
    const double length = VLength(local.Direction);
    local.Direction = VScale(local.Direction, 1.0 / length);
    double depths[2];
    if (!Intersect_Sphere(&local, sphere->Centre, sphere->Radius * sphere->Radius, depths[0],
                          depths[1]))
        return 0;
    bool pushed = false;
    for (double depth : depths) {
        // The range applies to the local depth, before the division by length.
        if (!Depth_In_Range(depth)) continue;
        Vector point = VAddScaled(local.Origin, depth, local.Direction);
        Transform_Point(point, point, trans);
        pushed |= Push_Sphere_Hit(sphere, depth / length, point, istack);
    }
    return pushed;
}

int Inside_Sphere(const Vector& point, Object* object) {
    const Sphere* sphere = As_Sphere(object);
    const double distance2 = VLengthSqr(VSub(point, sphere->Centre));
    const double radius2 = sphere->Radius * sphere->Radius;
    // Both comparisons are strict, so a point exactly on the surface is inside neither the solid
    // nor its inverse.
    return (sphere->Flags & FLAG_INVERTED) ? distance2 > radius2 : distance2 < radius2;
}

int Inside_Transformed_Sphere(const Vector& point, Object* object) {
    Vector local;
    Inverse_Transform_Point(local, point, object->Own_Transform);
    // Only the point changes space; the comparison and the inversion flag are left to the plain
    // test.
    return Inside_Sphere(local, object);
}

void Sphere_Normal(Vector& result, Object* object, const Intersection* hit) {
    const Sphere* sphere = As_Sphere(object);
    // A hit lies one radius from the centre, so dividing by the radius gives unit length without a
    // square root.
    result = VScale(VSub(hit->Point, sphere->Centre), 1.0 / sphere->Radius);
}

void Transformed_Sphere_Normal(Vector& result, Object* object, const Intersection* hit) {
    const Sphere* sphere = As_Sphere(object);
    Vector local;
    Inverse_Transform_Point(local, hit->Point, sphere->Own_Transform);
    // Not scaled by the radius, because transforming the normal changes its length anyway and the
    // last step normalises it.
    Vector normal = VSub(local, sphere->Centre);
    Transform_Normal(normal, normal, sphere->Own_Transform);
    result = VNormalize(normal);
}

// u turns once about the y axis from +x through +z; v runs from the -y pole
// (0) to the +y pole (1).
void Sphere_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit) {
    const Sphere* sphere = As_Sphere(object);
    Vector point = hit->Point, centre = sphere->Centre;
    if (sphere->UV_Transform != nullptr) {
        Inverse_Transform_Point(point, point, sphere->UV_Transform);
        // An ellipsoid's centre is in object coordinates while the hit point is in world ones, so
        // it passes through the world before both enter the UV space.
        if (sphere->Own_Transform != nullptr)
            Transform_Point(centre, centre, sphere->Own_Transform);
        Inverse_Transform_Point(centre, centre, sphere->UV_Transform);
    }
    Vector d = VSub(point, centre);
    const double length = VLength(d);
    // A point at the centre has no direction; result keeps what the caller had in it.
    if (length == 0.0) return;
    d = {d.x / length, d.y / length, d.z / length};
    const double v = std::asin(d.y) / PI + 0.5;
    const double s = d.x * d.x + d.z * d.z;
    double u;
    // Close to a pole the angle about the axis is undefined, so u is fixed at 0.
    if (s <= SPHERE_EPSILON) {
        u = 0.0;
    } else if (d.z == 0.0) {
        u = d.x > 0.0 ? 0.0 : 0.5;
    } else {
        // The arc cosine covers only half a turn, and the sign of z picks the half. For d = (0, 0,
        // -1), a is PI / 2 and u is 0.75; for (0, 0, 1) it is 0.25.
        const double a = std::acos(d.x / std::sqrt(s));
        u = d.z > 0.0 ? a / (2.0 * PI) : (2.0 * PI - a) / (2.0 * PI);
    }
    result = {u, v};
}

Sphere* Create_Sphere() {
    Sphere* sphere = new (VYR_MALLOC(sizeof(Sphere), "sphere")) Sphere;
    Init_Object_Header(sphere, &Sphere_Methods);
    sphere->Centre = {0.0, 0.0, 0.0};
    sphere->Radius = 1.0;
    return sphere;
}

void Compute_Sphere_BBox(Sphere* sphere) {
    // A negative radius draws the same sphere.
    const double r = std::fabs(sphere->Radius);
    const Vector& c = sphere->Centre;
    // The box is built in the centre's own coordinates and only then carried through the
    // transform, if there is one.
    Store_Shape_BBox(sphere->Bounding_Box, Vector{c.x - r, c.y - r, c.z - r},
                     Vector{c.x + r, c.y + r, c.z + r});
    if (sphere->Own_Transform != nullptr)
        Transform_BBox(sphere->Bounding_Box, sphere->Own_Transform);
}

Object* Copy_Sphere(Object* object) {
    Sphere* copy = Create_Sphere();
    *copy = *As_Sphere(object);
    // The assignment also copied the table pointer, so an ellipsoid stays one, and the source's
    // transform pointer. That pointer must be replaced, or destroying both spheres would free one
    // transform twice.
    copy->Own_Transform = Clone_Transform(object->Own_Transform);
    return copy;
}

void Translate_Sphere(Object* object, const Vector& vector, const Transform* trans) {
    Sphere* sphere = As_Sphere(object);
    // With an own transform the centre is in object coordinates, so a world translation has to go
    // into the transform instead.
    if (sphere->Own_Transform != nullptr) {
        Transform_Sphere(sphere, trans);
        return;
    }
    sphere->Centre = VAdd(sphere->Centre, vector);
    Compute_Sphere_BBox(sphere);
}

void Rotate_Sphere(Object* object, const Vector&, const Transform* trans) {
    Sphere* sphere = As_Sphere(object);
    if (sphere->Own_Transform != nullptr) {
        Transform_Sphere(sphere, trans);
        return;
    }
    // Turning about the origin moves the centre and leaves the radius as it was.
    Transform_Point(sphere->Centre, sphere->Centre, trans);
    Compute_Sphere_BBox(sphere);
}

void Scale_Sphere(Object* object, const Vector& vector, const Transform* trans) {
    Sphere* sphere = As_Sphere(object);
    if (sphere->Own_Transform != nullptr) {
        Transform_Sphere(sphere, trans);
        return;
    }
    // The comparison is exact, so the slightest difference between axes makes an ellipsoid. A
    // uniform factor of -3 takes centre (1, 0, 0) and radius 2 to centre (-3, 0, 0) and radius 6.
    if (vector.x == vector.y && vector.x == vector.z) {
        sphere->Centre = VScale(sphere->Centre, vector.x);
        sphere->Radius *= std::fabs(vector.x);
        Compute_Sphere_BBox(sphere);
        return;
    }
    Make_Ellipsoid(sphere);
    Transform_Sphere(sphere, trans);
}

void Transform_Sphere(Object* object, const Transform* trans) {
    Sphere* sphere = As_Sphere(object);
    if (sphere->Own_Transform == nullptr) Make_Ellipsoid(sphere);
    Combine_Transforms(sphere->Own_Transform, trans);
    Compute_Sphere_BBox(sphere);
}

// Toggles, so inverting twice restores the solid. The inside tests read the flag; the normals and
// the box do not.
void Invert_Sphere(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Sphere(Object* object) {
    // Must precede freeing the sphere, which holds the only pointer used to reach the transform.
    Free_Transform(object->Own_Transform);
    VYR_FREE(As_Sphere(object));
}
