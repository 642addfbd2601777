// Cones and cylinders in their canonical space: the ray is taken in through
// the own transform, the side and cap crossings are collected in a fixed
// order and then pushed with their side index.
#include "geometry/cones.h"

#include <cmath>
#include <utility>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

// Intersects rays with cones and cylinders by moving the ray into a canonical space where the side
// is a simple quadratic. The frame methods work out the own transform and Base_Z from the end
// points and radii, and must run after those are set. Later moves only compose into the transform
// and recompute the box. The intersection slot stores a side index with each hit, and the normal
// slot uses it to choose the formula. The own transform is created with the record, so the slots
// use it without a null test.
const Object_Methods Cone_Methods = {All_Cone_Intersections,
                                     Inside_Cone,
                                     Cone_Normal,
                                     Default_UV_Coordinates,
                                     Copy_Cone,
                                     Translate_Cone,
                                     Rotate_Cone,
                                     Scale_Cone,
                                     Transform_Cone,
                                     Invert_Cone,
                                     Destroy_Cone};

namespace {

constexpr double CONE_EPSILON = 1e-10;
// These limits apply to distances along the normalised canonical direction, not to the depths
// stored in hits.
constexpr double MIN_DEPTH = 1e-6;
constexpr double MAX_DEPTH = 1e7;

Cone* As_Cone(Object* object) { return static_cast<Cone*>(object); }

bool Is_Cylinder(const Cone* cone) { return (cone->Flags & FLAG_CYLINDER) != 0; }

bool In_Range(double t) { return t > MIN_DEPTH && t < MAX_DEPTH; }

// The defaults describe the canonical solid itself, so the record is usable before a frame method
// has run. The flags are assigned last and replace whatever the header held.
Cone* New_Cone_Record(double base_radius, uint32_t flags) {
    Cone* cone = static_cast<Cone*>(VYR_MALLOC(sizeof(Cone), "cone"));
    Init_Object_Header(cone, &Cone_Methods);
    cone->Apex = Vector{0.0, 0.0, 1.0};
    cone->Base = Vector{0.0, 0.0, 0.0};
    cone->Apex_Radius = 1.0;
    cone->Base_Radius = base_radius;
    cone->Base_Z = 0.0;
    cone->Own_Transform = New_Transform();
    cone->Bounding_Box.Lower = Float_Vector{-1.0f, -1.0f, 0.0f};
    cone->Bounding_Box.Lengths = Float_Vector{2.0f, 2.0f, 1.0f};
    cone->Flags = flags;
    return cone;
}

// Crossings collected before any is pushed: distance along the unit
// canonical direction and side index.
struct Cone_Candidate {
    double t;
    int side;
};

}  // namespace

// ---- Creation and frames ----

Cone* Create_Cone() { return New_Cone_Record(0.0, FLAG_CLOSED); }

Cone* Create_Cylinder() { return New_Cone_Record(1.0, FLAG_CLOSED | FLAG_CYLINDER); }

// Only Apex_Radius is used; Base_Radius is ignored. With the base at the origin, the apex at (0,
// 0, 5) and radius 2, canonical z = 1 corresponds to height 5 and canonical radius 1 to 2. The
// length is checked before it is divided by.
void Compute_Cylinder_Frame(Cone* cone) {
    Vector axis = VSub(cone->Apex, cone->Base);
    const double length = VLength(axis);
    if (length < CONE_EPSILON) Error("Degenerate cylinder, base point = apex point.");
    axis = VScale(axis, 1.0 / length);
    Coordinate_Frame_Transform(cone->Own_Transform, cone->Base, axis, cone->Apex_Radius, length);
    cone->Base_Z = 0.0;
    Compute_Cone_BBox(cone);
}

void Compute_Cone_Frame(Cone* cone) {
    // Nearly equal radii would put the tip immensely far away and make the division below blow up,
    // so the shape becomes a cylinder. The flag is set here because Compute_Cylinder_Frame does
    // not set it.
    if (std::fabs(cone->Apex_Radius - cone->Base_Radius) < CONE_EPSILON) {
        cone->Flags |= FLAG_CYLINDER;
        Compute_Cylinder_Frame(cone);
        return;
    }
    if (cone->Apex_Radius < cone->Base_Radius) {
        std::swap(cone->Apex, cone->Base);
        std::swap(cone->Apex_Radius, cone->Base_Radius);
    }
    Vector axis = VSub(cone->Apex, cone->Base);
    const double length = VLength(axis);
    if (length < CONE_EPSILON) Error("Degenerate cone/cylinder.");
    axis = VScale(axis, 1.0 / length);

    // The tip of the full cone lies `extension` behind the base end.
    const double extension = length * cone->Base_Radius / (cone->Apex_Radius - cone->Base_Radius);
    // Measuring from the tip makes the radius proportional to z. For radii 1 and 3 and length 4,
    // the extension is 4 * 1 / (3 - 1) = 2, the full length 6 and Base_Z 2 / 6 = 1/3, where the
    // radius is 3 * 1/3 = 1 again.
    const Vector origin = VAddScaled(cone->Base, -extension, axis);
    cone->Base_Z = extension / (length + extension);
    Coordinate_Frame_Transform(cone->Own_Transform, origin, axis, cone->Apex_Radius,
                               length + extension);
    Compute_Cone_BBox(cone);
}

void Compute_Cone_BBox(Cone* cone) {
    BBox& box = cone->Bounding_Box;
    // Base_Z must be final before this runs. A width of -1 to 1 suits cones too, as their radius
    // reaches 1 at z = 1.
    Store_Shape_BBox(box, Vector{-1.0, -1.0, cone->Base_Z}, Vector{1.0, 1.0, 1.0});
    Transform_BBox(box, cone->Own_Transform);
}

// ---- Slots ----

int All_Cone_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Cone* cone = As_Cone(object);
    Stats[STAT_CONE_CYLINDER_TESTS]++;

    Vector p, d;
    Inverse_Transform_Point(p, ray->Origin, cone->Own_Transform);
    Inverse_Transform_Direction(d, ray->Direction, cone->Own_Transform);
    // The direction is normalised so that the epsilons mean the same at every scale; len turns t
    // back into the caller's depth. If a transform halves the direction to len 0.5, t = 3 becomes
    // depth 6.
    const double len = VLength(d);
    d = VScale(d, 1.0 / len);

    // Four is enough: at most two side crossings and two caps.
    Cone_Candidate candidates[4];
    int count = 0;
    const double base_z = cone->Base_Z;
    // Keeps a side crossing only between the two ends. For a cone this also removes the mirrored
    // half below the tip, which satisfies the same equation.
    auto try_side = [&](double t) {
        const double z = p.z + t * d.z;
        if (In_Range(t) && z >= base_z && z <= 1.0) candidates[count++] = {t, CONE_SIDE_SURFACE};
    };

    if (Is_Cylinder(cone)) {
        // Solves a*t*t + 2*b*t + c = 0, hence no factors 2 and 4 in the roots. From (-3, 0, 0.5)
        // along (1, 0, 0): a = 1, b = -3, c = 8, disc = 1, so t is 4 and 2. A ray along the axis
        // has a near 0 and can meet only the caps.
        const double a = d.x * d.x + d.y * d.y;
        if (a > CONE_EPSILON) {
            const double b = p.x * d.x + p.y * d.y;
            const double c = p.x * p.x + p.y * p.y - 1.0;
            const double disc = b * b - a * c;
            if (disc >= 0.0) {
                const double s = std::sqrt(disc);
                try_side((s - b) / a);
                try_side((-b - s) / a);
            }
        }
    } else {
        const double a = d.x * d.x + d.y * d.y - d.z * d.z;
        const double b = d.x * p.x + d.y * p.y - d.z * p.z;
        const double c = p.x * p.x + p.y * p.y - p.z * p.z;
        // The ray runs parallel to a line on the cone's side, so the squared term vanishes and
        // 2*b*t + c = 0 leaves one crossing. With b near zero as well there is no single crossing
        // to report.
        if (std::fabs(a) < CONE_EPSILON) {
            if (std::fabs(b) > CONE_EPSILON) try_side(-0.5 * c / b);
        } else {
            const double disc = b * b - a * c;
            if (disc >= 0.0) {
                const double s = std::sqrt(disc);
                try_side((-b - s) / a);
                try_side((s - b) / a);
            }
        }
    }

    if ((cone->Flags & FLAG_CLOSED) && std::fabs(d.z) > CONE_EPSILON) {
        auto radius_squared_at = [&](double t) {
            const double x = p.x + t * d.x, y = p.y + t * d.y;
            return x * x + y * y;
        };
        const double apex_t = (1.0 - p.z) / d.z;
        if (radius_squared_at(apex_t) <= 1.0 && In_Range(apex_t))
            candidates[count++] = {apex_t, CONE_APEX_CAP};
        const double base_t = (base_z - p.z) / d.z;
        // In a cone the radius equals z, so the base cap at base_z has squared radius base_z *
        // base_z.
        const double base_limit = Is_Cylinder(cone) ? 1.0 : base_z * base_z;
        if (radius_squared_at(base_t) <= base_limit && In_Range(base_t))
            candidates[count++] = {base_t, CONE_BASE_CAP};
    }

    if (count == 0) return 0;
    Stats[Successes_Of(STAT_CONE_CYLINDER_TESTS)]++;
    int pushed = 0;
    for (int i = 0; i < count; i++) {
        // The candidates are pushed in the order found, not sorted by depth. Clipping uses the
        // point on the caller's ray.
        const double depth = candidates[i].t / len;
        const Vector point = VAddScaled(ray->Origin, depth, ray->Direction);
        if (!Inside_Clip_List(point, cone->Clip_List)) continue;
        Push_Shape_Hit(istack, cone, depth, point, candidates[i].side);
        pushed++;
    }
    return pushed > 0;
}

int Inside_Cone(const Vector& point, Object* object) {
    Cone* cone = As_Cone(object);
    // A closed shape keeps points within 1e-10 of its surface out, an open
    // one takes them in.
    const double e = (cone->Flags & FLAG_CLOSED) ? -CONE_EPSILON : CONE_EPSILON;
    Vector p;
    Inverse_Transform_Point(p, point, cone->Own_Transform);
    const double r2 = p.x * p.x + p.y * p.y;
    bool inside;
    if (Is_Cylinder(cone))
        inside = r2 <= 1.0 + e && p.z >= -e && p.z <= 1.0 + e;
    else
        inside = r2 <= p.z * p.z + e && p.z >= cone->Base_Z - e && p.z <= 1.0 + e;
    // An inverted shape gives the opposite answer, margin included.
    return inside != ((cone->Flags & FLAG_INVERTED) != 0);
}

void Cone_Normal(Vector& result, Object* object, const Intersection* hit) {
    Cone* cone = As_Cone(object);
    Vector p;
    Inverse_Transform_Point(p, hit->Point, cone->Own_Transform);
    Vector n;
    switch (hit->Private_Int_1) {
    case CONE_BASE_CAP:
        n = Vector{0.0, 0.0, -1.0};
        break;
    case CONE_APEX_CAP:
        n = Vector{0.0, 0.0, 1.0};
        break;
    case CONE_SIDE_SURFACE:
        // This is the gradient of the side equation up to a factor of 2. On a cone at (0.5, 0,
        // 0.5) it gives (0.5, 0, -0.5), pointing outwards and back towards the tip side.
        n = Is_Cylinder(cone) ? Vector{p.x, p.y, 0.0} : Vector{p.x, p.y, -p.z};
        break;
    default:
        n = p;
        break;
    }
    Transform_Normal(n, n, cone->Own_Transform);
    result = VScale(n, 1.0 / VLength(n));
}

Object* Copy_Cone(Object* object) {
    Cone* copy = Create_Cone();
    // Create_Cone has already made a transform; it is freed before the assignment overwrites its
    // pointer, or it would leak.
    Free_Transform(copy->Own_Transform);
    *copy = *As_Cone(object);
    copy->Own_Transform = Clone_Transform(object->Own_Transform);
    return copy;
}

void Translate_Cone(Object* object, const Vector&, const Transform* trans) {
    Transform_Cone(object, trans);
}

void Rotate_Cone(Object* object, const Vector&, const Transform* trans) {
    Transform_Cone(object, trans);
}

void Scale_Cone(Object* object, const Vector&, const Transform* trans) {
    Transform_Cone(object, trans);
}

// Apex, Base and the radii keep their old values; after this only the transform tells where the
// solid is.
void Transform_Cone(Object* object, const Transform* trans) {
    Cone* cone = As_Cone(object);
    Combine_Transforms(cone->Own_Transform, trans);
    Compute_Cone_BBox(cone);
}

void Invert_Cone(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Cone(Object* object) {
    // The transform goes first, because its pointer lives in the record.
    Free_Transform(object->Own_Transform);
    VYR_FREE(object);
}
