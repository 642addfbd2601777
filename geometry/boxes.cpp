// The box kind and the ray-box slab test. A box without an own transform is
// moved and scaled through its corners; a rotation or general transform
// gives it a transform for good, which later changes compose into.
#include "geometry/boxes.h"

#include <cmath>
#include <new>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

// Finds where a ray enters and leaves a box, and supplies the normal and texture coordinates of
// such hits. Intersect_Box clips one running interval of ray parameters against the x, y and z
// slabs in that order, remembering which face set each end, and All_Box_Intersections turns the
// ends into stack entries. The face number stored with a hit is what the normal and UV slots later
// work from. While the own transform is null the corners are world coordinates; once it exists,
// points and rays pass through its inverse first. Changes to corners or transform end by
// refreshing the bounding box.
const Object_Methods Box_Methods = {
    All_Box_Intersections, Inside_Box,   Box_Normal,   Box_UV_Coordinates,
    Copy_Box,              Translate_Box, Rotate_Box,  Scale_Box,
    Transform_Box,         Invert_Box,   Destroy_Box};

namespace {

// A direction component within this of zero runs parallel to the slab.
constexpr double PARALLEL_EPSILON = 1.0e-10;
// Candidate depths this close are ties; exits nearer than this are misses,
// and so are entry hits at most this far.
constexpr double DEPTH_EPSILON = 1.0e-6;

Box* As_Box(Object* object) { return static_cast<Box*>(object); }

// The running interval of the slab test and its faces.
struct Slab_Interval {
    // Both are ray parameters in units of the direction as passed in, not distances. On a tie a
    // face may change while its depth stays.
    double tmin, tmax;
    int face_in, face_out;
};

// On a tie, the face of the axis along which the ray travels more steeply
// wins: on y over the face found so far whatever it is, on z over an x or y
// face.
int Tie_Break(int axis, int current, int candidate, const Vector& d) {
    if (axis == 1) return std::fabs(d.y) > std::fabs(d.x) ? candidate : current;
    if ((current == BOX_FACE_LOWER_X || current == BOX_FACE_UPPER_X) &&
        std::fabs(d.z) > std::fabs(d.x))
        return candidate;
    if ((current == BOX_FACE_LOWER_Y || current == BOX_FACE_UPPER_Y) &&
        std::fabs(d.z) > std::fabs(d.y))
        return candidate;
    // Also reached on z when no face has been found yet: the tie then leaves BOX_NO_FACE in place,
    // however steep the ray.
    return current;
}

// Axis x opens the interval: [0, 2e10] narrowed by this axis's slab.
bool Open_Interval(double p, double d, double c1, double c2, Slab_Interval& s) {
    // A parallel ray is between the two planes either for its whole length or nowhere, so the
    // origin alone decides and the division by d is avoided.
    if (std::fabs(d) <= PARALLEL_EPSILON) {
        if (p < c1 || p > c2) return false;
        s = {0.0, BOUND_HUGE, BOX_NO_FACE, BOX_NO_FACE};
        return true;
    }
    const bool negative = d < 0.0;
    // The ray leaves through the plane it is heading for, the lower one when d is negative. With p
    // = -3, d = 1 and a slab from -1 to 1, the exit is (1 + 3) / 1 = 4 and the entry below is (-1
    // + 3) / 1 = 2. A negative exit puts the slab behind the origin.
    double t = ((negative ? c1 : c2) - p) / d;
    if (t < 0.0) return false;
    if (t > BOUND_HUGE) {
        s.tmax = BOUND_HUGE;
        s.face_out = BOX_NO_FACE;
    } else {
        s.tmax = t;
        s.face_out = negative ? BOX_FACE_LOWER_X : BOX_FACE_UPPER_X;
    }
    t = ((negative ? c2 : c1) - p) / d;
    // The entry plane is behind the origin, which therefore lies within this slab: the interval
    // starts at 0 with no entry face.
    if (t < 0.0) {
        s.tmin = 0.0;
        s.face_in = BOX_NO_FACE;
    } else if (s.tmax < t) {
        return false;
    } else {
        s.tmin = t;
        s.face_in = negative ? BOX_FACE_UPPER_X : BOX_FACE_LOWER_X;
    }
    return true;
}

// Axes y and z only narrow the interval.
bool Narrow_Interval(int axis, const Vector& p, const Vector& d, const Vector& c1,
                     const Vector& c2, Slab_Interval& s) {
    if (std::fabs(d[axis]) <= PARALLEL_EPSILON) return p[axis] >= c1[axis] && p[axis] <= c2[axis];
    // This follows the numbering of Box_Face: axis 1 gives 3 and 4, axis 2 gives 5 and 6.
    const int lower_face = 2 * axis + 1, upper_face = 2 * axis + 2;
    const bool negative = d[axis] < 0.0;

    const double exit = ((negative ? c1 : c2)[axis] - p[axis]) / d[axis];
    const int exit_face = negative ? lower_face : upper_face;
    if (s.tmin > exit) return false;
    // A clearly nearer exit replaces the end, one within 1e-6 of it only contests the face, and a
    // farther one changes nothing. The tie band keeps rounding from picking the face when a ray
    // leaves through an edge.
    if (exit <= s.tmax - DEPTH_EPSILON) {
        s.tmax = exit;
        s.face_out = exit_face;
    } else if (exit <= s.tmax + DEPTH_EPSILON) {
        s.face_out = Tie_Break(axis, s.face_out, exit_face, d);
    }

    const double entry = ((negative ? c2 : c1)[axis] - p[axis]) / d[axis];
    const int entry_face = negative ? upper_face : lower_face;
    // The entry mirrors the exit, with the larger depth winning. It comes second so that it is
    // compared with a tmax this axis has already narrowed.
    if (entry >= s.tmin + DEPTH_EPSILON) {
        if (s.tmax < entry) return false;
        s.tmin = entry;
        s.face_in = entry_face;
    } else if (entry >= s.tmin - DEPTH_EPSILON) {
        s.face_in = Tie_Break(axis, s.face_in, entry_face, d);
    }
    return true;
}

// Writes the hit at the given depth when its point passes the clip list.
bool Push_Box_Hit(Box* box, const Ray* ray, double depth, int face, Istack* istack) {
    // The depth fits the untransformed ray because the box-space direction was never normalised,
    // so the hit point needs no transform back.
    const Vector point = VAddScaled(ray->Origin, depth, ray->Direction);
    if (!Inside_Clip_List(point, box->Clip_List)) return false;
    Intersection* hit = Istack_Scratch_Entry(istack);
    hit->Depth = depth;
    hit->Point = point;
    hit->Hit_Object = box;
    hit->Private_Int_1 = face;
    hit->Owning_CSG = nullptr;
    Commit_Istack_Entry(istack);
    return true;
}

}  // namespace

bool Intersect_Box(const Ray* ray, const Transform* trans, const Vector& corner1,
                   const Vector& corner2, double& depth1, double& depth2, int& face1, int& face2) {
    Vector p = ray->Origin, d = ray->Direction;
    if (trans != nullptr) {
        Inverse_Transform_Point(p, p, trans);
        Inverse_Transform_Direction(d, d, trans);
    }
    Slab_Interval s;
    // The x axis has to come first, since Open_Interval gives s its first values. For the box from
    // -1 to 1, origin (0, 0, -3) and direction (0, 0, 1), x and y are parallel and leave [0,
    // 2e10]; z then cuts it to [2, 4] with entry face 5 and exit face 6.
    if (!Open_Interval(p.x, d.x, corner1.x, corner2.x, s)) return false;
    if (!Narrow_Interval(1, p, d, corner1, corner2, s)) return false;
    if (!Narrow_Interval(2, p, d, corner1, corner2, s)) return false;
    if (s.tmax < DEPTH_EPSILON) return false;
    depth1 = s.tmin;
    depth2 = s.tmax;
    face1 = s.face_in;
    face2 = s.face_out;
    return true;
}

int All_Box_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Box* box = As_Box(object);
    Stats[STAT_BOX_TESTS]++;
    double depth1, depth2;
    int face1, face2;
    if (!Intersect_Box(ray, box->Own_Transform, box->Corner1, box->Corner2, depth1, depth2, face1,
                       face2))
        return 0;
    bool pushed = false;
    // From an origin inside, depth1 is 0 and only the exit is pushed. The |= form still evaluates
    // the second push after a first success, and an entry removed by clipping does not hold back
    // the exit.
    if (depth1 > DEPTH_EPSILON) pushed |= Push_Box_Hit(box, ray, depth1, face1, istack);
    pushed |= Push_Box_Hit(box, ray, depth2, face2, istack);
    if (pushed) Stats[Successes_Of(STAT_BOX_TESTS)]++;
    return pushed;
}

int Inside_Box(const Vector& point, Object* object) {
    const Box* box = As_Box(object);
    Vector p = point;
    if (box->Own_Transform != nullptr) Inverse_Transform_Point(p, p, box->Own_Transform);
    const bool within = p.x >= box->Corner1.x && p.x <= box->Corner2.x &&
                        p.y >= box->Corner1.y && p.y <= box->Corner2.y &&
                        p.z >= box->Corner1.z && p.z <= box->Corner2.z;
    // Points on a face count as within; for an inverted box the answer is flipped, so the same
    // points are then outside.
    return within != ((box->Flags & FLAG_INVERTED) != 0);
}

void Box_Normal(Vector& result, Object* object, const Intersection* hit) {
    // Indexed directly by face number; slot 0 only fills the place of BOX_NO_FACE, which the range
    // check below rejects.
    static const Vector OUTWARD[7] = {
        {0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    const Box* box = As_Box(object);
    const int face = hit->Private_Int_1;
    if (face < BOX_FACE_LOWER_X || face > BOX_FACE_UPPER_Z)
        Error("Unknown box side in Box_Normal().");
    result = OUTWARD[face];
    // A transform can change the length of the normal, so it is normalised again; the table
    // entries already have length 1.
    if (box->Own_Transform != nullptr) {
        Transform_Normal(result, result, box->Own_Transform);
        result = VNormalize(result);
    }
}

// The six faces unfolded into a cross on the unit square: faces 1, 6, 2, 5 in
// the middle band from left to right, face 3 below face 6 and face 4 above.
void Box_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit) {
    const Box* box = As_Box(object);
    Vector p = hit->Point;
    if (box->Own_Transform != nullptr) Inverse_Transform_Point(p, p, box->Own_Transform);
    // Fractions of the box's extent, 0 at Corner1 and 1 at Corner2, so each face fills a cell 1/4
    // wide and 1/3 high.
    const double x = (p.x - box->Corner1.x) / (box->Corner2.x - box->Corner1.x);
    const double y = (p.y - box->Corner1.y) / (box->Corner2.y - box->Corner1.y);
    const double z = (p.z - box->Corner1.z) / (box->Corner2.z - box->Corner1.z);
    switch (hit->Private_Int_1) {
    case BOX_FACE_LOWER_X:
        result = {z / 4.0, y / 3.0 + 1.0 / 3.0};
        break;
    case BOX_FACE_UPPER_X:
        // Runs backwards so that neighbouring cells join: at z = 1 this gives u = 0.5, the same as
        // the upper z face at x = 1.
        result = {0.75 - z / 4.0, y / 3.0 + 1.0 / 3.0};
        break;
    case BOX_FACE_LOWER_Y:
        result = {x / 4.0 + 0.25, z / 3.0};
        break;
    case BOX_FACE_UPPER_Y:
        result = {x / 4.0 + 0.25, 1.0 - z / 3.0};
        break;
    case BOX_FACE_LOWER_Z:
        result = {1.0 - x / 4.0, y / 3.0 + 1.0 / 3.0};
        break;
    case BOX_FACE_UPPER_Z:
        result = {x / 4.0 + 0.25, y / 3.0 + 1.0 / 3.0};
        break;
    default:
        Error("Unknown box side in Box_Normal().");
    }
}

Box* Create_Box() {
    Box* box = new (VYR_MALLOC(sizeof(Box), "box")) Box;
    Init_Object_Header(box, &Box_Methods);
    box->Corner1 = {-1.0, -1.0, -1.0};
    box->Corner2 = {1.0, 1.0, 1.0};
    box->Bounding_Box.Lower = {-1.0f, -1.0f, -1.0f};
    box->Bounding_Box.Lengths = {2.0f, 2.0f, 2.0f};
    return box;
}

void Compute_Box_BBox(Box* box) {
    // Starts again from the corners each time, so repeated rotations do not enlarge a box that was
    // already enlarged.
    Store_Shape_BBox(box->Bounding_Box, box->Corner1, box->Corner2);
    if (box->Own_Transform != nullptr) Transform_BBox(box->Bounding_Box, box->Own_Transform);
}

Object* Copy_Box(Object* object) {
    Box* copy = Create_Box();
    *copy = *As_Box(object);
    // The assignment copied the source's pointer. Each box needs its own transform, because
    // Destroy_Box frees it.
    copy->Own_Transform = Clone_Transform(object->Own_Transform);
    return copy;
}

void Translate_Box(Object* object, const Vector& vector, const Transform* trans) {
    Box* box = As_Box(object);
    // With a transform the corners are object coordinates, so a world-space shift must be composed
    // into the transform instead of added to them.
    if (box->Own_Transform != nullptr) {
        Transform_Box(box, trans);
        return;
    }
    box->Corner1 = VAdd(box->Corner1, vector);
    box->Corner2 = VAdd(box->Corner2, vector);
    Compute_Box_BBox(box);
}

void Rotate_Box(Object* object, const Vector&, const Transform* trans) {
    Transform_Box(object, trans);
}

void Scale_Box(Object* object, const Vector& vector, const Transform* trans) {
    Box* box = As_Box(object);
    if (box->Own_Transform != nullptr) {
        Transform_Box(box, trans);
        return;
    }
    box->Corner1 = VComponentMul(box->Corner1, vector);
    box->Corner2 = VComponentMul(box->Corner2, vector);
    // A negative factor reverses the order of the corners: -1 and 3 scaled by -2 become 2 and -6,
    // and are swapped to -6 and 2. The slab and inside tests rely on Corner1 being the lower one.
    for (int axis = 0; axis < 3; axis++)
        if (box->Corner1[axis] > box->Corner2[axis]) {
            const double lower = box->Corner2[axis];
            box->Corner2[axis] = box->Corner1[axis];
            box->Corner1[axis] = lower;
        }
    Compute_Box_BBox(box);
}

void Transform_Box(Object* object, const Transform* trans) {
    Box* box = As_Box(object);
    // From here on Own_Transform stays set, which sends later translations and scalings through
    // this method too.
    if (box->Own_Transform == nullptr) box->Own_Transform = New_Transform();
    Combine_Transforms(box->Own_Transform, trans);
    Compute_Box_BBox(box);
}

void Invert_Box(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Box(Object* object) {
    Free_Transform(object->Own_Transform);
    VYR_FREE(As_Box(object));
}
