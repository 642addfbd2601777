// Discs: the ray is taken into the disc's frame, meets the plane z = 0 and
// counts between the two radii (both rims included).
#include "geometry/discs.h"

#include <cmath>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"

// Finds where rays meet flat discs by carrying each ray into the disc's own frame, where the disc
// is part of the plane z = 0. Own_Transform drives the hits, the inside test and the bounding box,
// while the world normal is stored beside it, so a transformation has to update transform, normal
// and box together; Transform_Disc does so, and the translate, rotate and scale slots go through
// it. Compute_Disc discards what the transform held and rebuilds it from Centre and Unit_Normal,
// so it has to run before any transformation that should last.
const Object_Methods Disc_Methods = {All_Disc_Intersections,
                                     Inside_Disc,
                                     Disc_Normal,
                                     Default_UV_Coordinates,
                                     Copy_Disc,
                                     Translate_Disc,
                                     Rotate_Disc,
                                     Scale_Disc,
                                     Transform_Disc,
                                     Invert_Disc,
                                     Destroy_Disc};

namespace {

// Compared with the z of a unit-length direction, so the limit does not depend on how the disc is
// scaled.
constexpr double PARALLEL_EPSILON = 1e-10;
constexpr double MIN_DEPTH = 0.001;
constexpr double MAX_DEPTH = 1e7;
// Half the thickness of the box along the normal.
constexpr double BOX_HALF_THICKNESS = 0.001;

Disc* As_Disc(Object* object) { return static_cast<Disc*>(object); }

}  // namespace

Disc* Create_Disc() {
    Disc* disc = static_cast<Disc*>(VYR_MALLOC(sizeof(Disc), "disc"));
    Init_Object_Header(disc, &Disc_Methods);
    disc->Centre = Vector{0.0, 0.0, 0.0};
    disc->Unit_Normal = Vector{0.0, 0.0, 1.0};
    disc->Plane_Offset = 0.0;
    disc->Inner_Radius_Squared = 0.0;
    disc->Outer_Radius_Squared = 1.0;
    disc->Own_Transform = New_Transform();
    disc->Bounding_Box.Lower = Float_Vector{-1.0f, -1.0f, static_cast<float>(-BOX_HALF_THICKNESS)};
    disc->Bounding_Box.Lengths =
        Float_Vector{2.0f, 2.0f, static_cast<float>(2.0 * BOX_HALF_THICKNESS)};
    return disc;
}

// Both scale factors are 1, so the radii stay in world units. Unit_Normal must have length 1 here,
// because the frame's rotation angle is taken from its z.
void Compute_Disc(Disc* disc) {
    Coordinate_Frame_Transform(disc->Own_Transform, disc->Centre, disc->Unit_Normal, 1.0, 1.0);
    Compute_Disc_BBox(disc);
}

// Starts again from the radius each time instead of transforming the previous box, so repeated
// rotations do not inflate it. The hole is ignored.
void Compute_Disc_BBox(Disc* disc) {
    const double r = std::sqrt(disc->Outer_Radius_Squared);
    BBox& box = disc->Bounding_Box;
    Store_Shape_BBox(box, Vector{-r, -r, -BOX_HALF_THICKNESS}, Vector{r, r, BOX_HALF_THICKNESS});
    Transform_BBox(box, disc->Own_Transform);
}

int All_Disc_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Disc* disc = As_Disc(object);
    Stats[STAT_DISC_TESTS]++;

    Vector p, v;
    Inverse_Transform_Point(p, ray->Origin, disc->Own_Transform);
    Inverse_Transform_Direction(v, ray->Direction, disc->Own_Transform);
    // Keeps the length before normalizing, to turn distances in the disc's frame back into ray
    // parameters.
    const double len = VLength(v);
    v = VScale(v, 1.0 / len);

    if (std::fabs(v.z) <= PARALLEL_EPSILON) return 0;
    const double t = -p.z / v.z;
    if (t < 0.0) return 0;
    const double u = p.x + t * v.x, w = p.y + t * v.y;
    const double r2 = u * u + w * w;
    if (r2 < disc->Inner_Radius_Squared || r2 > disc->Outer_Radius_Squared) return 0;
    // With a disc scaled by 2, a unit direction has len 0.5 here; a distance t = 3 in the disc's
    // frame then gives depth 6.
    const double depth = t / len;
    if (depth <= MIN_DEPTH || depth >= MAX_DEPTH) return 0;

    Stats[Successes_Of(STAT_DISC_TESTS)]++;
    const Vector point = VAddScaled(ray->Origin, depth, ray->Direction);
    if (!Inside_Clip_List(point, disc->Clip_List)) return 0;
    Push_Shape_Hit(istack, disc, depth, point);
    return 1;
}

int Inside_Disc(const Vector& point, Object* object) {
    Disc* disc = As_Disc(object);
    Vector p;
    Inverse_Transform_Point(p, point, disc->Own_Transform);
    return (disc->Flags & FLAG_INVERTED) ? p.z >= 0.0 : p.z < 0.0;
}

void Disc_Normal(Vector& result, Object* object, const Intersection*) {
    result = As_Disc(object)->Unit_Normal;
}

Object* Copy_Disc(Object* object) {
    Disc* copy = Create_Disc();
    // The structure copy overwrites the pointer to the transform made by Create_Disc, so that one
    // is freed first; the clone then keeps the two discs from sharing one.
    Free_Transform(copy->Own_Transform);
    *copy = *As_Disc(object);
    copy->Own_Transform = Clone_Transform(object->Own_Transform);
    return copy;
}

void Translate_Disc(Object* object, const Vector&, const Transform* trans) {
    Transform_Disc(object, trans);
}

void Rotate_Disc(Object* object, const Vector&, const Transform* trans) {
    Transform_Disc(object, trans);
}

void Scale_Disc(Object* object, const Vector&, const Transform* trans) {
    Transform_Disc(object, trans);
}

void Transform_Disc(Object* object, const Transform* trans) {
    Disc* disc = As_Disc(object);
    Vector n;
    Transform_Normal(n, disc->Unit_Normal, trans);
    // Scaling changes the normal's length: scaling z by 2 turns (0, 0, 1) into (0, 0, 0.5).
    disc->Unit_Normal = VScale(n, 1.0 / VLength(n));
    Combine_Transforms(disc->Own_Transform, trans);
    Compute_Disc_BBox(disc);
}

void Invert_Disc(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Disc(Object* object) {
    Free_Transform(object->Own_Transform);
    VYR_FREE(object);
}
