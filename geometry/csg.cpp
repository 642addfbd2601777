// CSG nodes: their children's hits are gathered in a private stack and only
// the hits that lie on the combined surface reach the caller's stack; the
// bounding box combines the children's boxes.
#include "geometry/csg.h"

#include <algorithm>

#include "geometry/istack.h"
#include "geometry/planes.h"
#include "geometry/quadric.h"
#include "geometry/ray.h"
#include "render/lighting.h"
#include "render/point.h"
#include "render/statistics.h"
#include "shapes/hfield.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

namespace {

// A node's hits always carry the child hit, so it has no normal of its own.
void No_CSG_Normal(Vector&, Object*, const Intersection*) {}

}  // namespace

// Combines child objects into unions, merges, intersections and differences by filtering the
// children's hits with inside tests. A node has no transform of its own: moves and inversions are
// handed on to the children. The method table is also the node's kind; inversion swaps it, and
// Compute_CSG_BBox compares against it to choose how to bound. Where hits must be filtered, a
// child's hits go to a private stack, are tested against the clip list or the other children, and
// the survivors are copied to the caller's stack. Bounds and textures are likewise gathered by
// walking the sibling list.
const Object_Methods CSG_Union_Methods = {
    All_CSG_Union_Intersections, Inside_CSG_Union, No_CSG_Normal,    Default_UV_Coordinates,
    Copy_CSG,                    Translate_CSG,    Rotate_CSG,       Scale_CSG,
    Transform_CSG,               Invert_CSG_Union, Destroy_CSG};

// Differs from the union table only in the intersection slot: the solid is the same, but surfaces
// inside another child are dropped.
const Object_Methods CSG_Merge_Methods = {
    All_CSG_Merge_Intersections, Inside_CSG_Union, No_CSG_Normal,    Default_UV_Coordinates,
    Copy_CSG,                    Translate_CSG,    Rotate_CSG,       Scale_CSG,
    Transform_CSG,               Invert_CSG_Union, Destroy_CSG};

const Object_Methods CSG_Intersection_Methods = {
    All_CSG_Intersection_Intersections, Inside_CSG_Intersection, No_CSG_Normal,
    Default_UV_Coordinates,             Copy_CSG,                Translate_CSG,
    Rotate_CSG,                         Scale_CSG,               Transform_CSG,
    Invert_CSG_Intersection,            Destroy_CSG};

namespace {

// Boxes whose lengths exceed this are replaced by the infinite box.
constexpr double MAX_BOX_LENGTH = 1e6;

// Split_Flag starts at 0, and Create_CSG_Union alone raises it afterwards. The children are
// attached by the caller.
CSG* Create_CSG(const Object_Methods* methods, const char* description) {
    CSG* csg = static_cast<CSG*>(VYR_MALLOC(sizeof(CSG), description));
    Init_Object_Header(csg, methods);
    csg->Type = KIND_COMPOUND;
    csg->Children = nullptr;
    csg->Split_Flag = 0;
    return csg;
}

CSG* As_CSG(Object* object) { return static_cast<CSG*>(object); }

// A light source without a shape of its own: it takes no part in inside
// tests.
bool Is_Shapeless_Light(Object* object) {
    // The type bit is tested first, since the cast to Light_Source is valid only for lights.
    return (object->Type & KIND_LIGHT_SOURCE) &&
           static_cast<Light_Source*>(object)->looks_like == nullptr;
}

// Whether a union's or merge's child is seen by the ray being traced. A
// merge lets a shadow-testing ray see every child that casts shadows.
bool Child_Is_Visible(const Object* child, const Ray* ray, bool merge) {
    return Object_Is_Visible(child, merge && (ray->Flags & RAY_SHADOW_TEST));
}

// Copies a kept hit onto the caller's stack, marked with the node when the
// node is multi-textured.
void Keep_Hit(const Intersection* hit, CSG* csg, Istack* istack) {
    // The whole record is copied, so Hit_Object still names the child. Without the multi-texture
    // flag, an Owning_CSG set by a nested node survives.
    Intersection* kept = Istack_Scratch_Entry(istack);
    *kept = *hit;
    if (csg->Flags & FLAG_MULTI_TEXTURE) kept->Owning_CSG = csg;
    Commit_Istack_Entry(istack);
}

// Whether every child but one (shapeless lights aside) contains the point.
bool Inside_All_Other_Children(CSG* csg, const Object* except, const Vector& point) {
    // The child that made the hit is left out because the point lies on its own surface, where
    // rounding could make its inside test go either way. With no other child the answer is true.
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling) {
        if (child == except || Is_Shapeless_Light(child)) continue;
        if (!Inside_Object(point, child)) return false;
    }
    return true;
}

// Whether some visible child but one (shapeless lights aside) contains the
// point.
bool Inside_Other_Visible_Child(CSG* csg, const Object* except, const Vector& point,
                                const Ray* ray) {
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling) {
        if (child == except || Is_Shapeless_Light(child)) continue;
        // A child the ray cannot see must not hide the surfaces of the others either.
        if (!Child_Is_Visible(child, ray, true)) continue;
        if (Inside_Object(point, child)) return true;
    }
    return false;
}

}  // namespace

// ---- Creation ----

CSG* Create_CSG_Union() {
    CSG* csg = Create_CSG(&CSG_Union_Methods, "union");
    csg->Split_Flag = 1;
    return csg;
}

CSG* Create_CSG_Merge() { return Create_CSG(&CSG_Merge_Methods, "merge"); }

CSG* Create_CSG_Intersection() { return Create_CSG(&CSG_Intersection_Methods, "intersection"); }

// ---- Intersections ----

int All_CSG_Union_Intersections(Object* object, const Ray* ray, Istack* istack) {
    CSG* csg = As_CSG(object);
    Stats[STAT_CSG_UNION_TESTS]++;
    int found = 0;
    if (csg->Clip_List == nullptr) {
        // Nothing has to be filtered here, so the children write straight to the caller's stack;
        // surfaces inside other children remain in the result.
        for (Object* child = csg->Children; child != nullptr; child = child->Sibling)
            if (Child_Is_Visible(child, ray, false) && Ray_Passes_Bounds(ray, child->Bound_List) &&
                All_Intersections(child, ray, istack))
                found = 1;
    } else {
        const Scoped_Istack held;
        Istack* own = held.istack;
        for (Object* child = csg->Children; child != nullptr; child = child->Sibling) {
            if (!Child_Is_Visible(child, ray, false) || !Ray_Passes_Bounds(ray, child->Bound_List))
                continue;
            All_Intersections(child, ray, own);
            // Draining the private stack after each child leaves it empty for the next one, so no
            // hit is handled twice.
            while (own->Top > 0) {
                const Intersection* hit = Pop_Istack_Entry(own);
                if (!Inside_Clip_List(hit->Point, csg->Clip_List)) continue;
                Keep_Hit(hit, csg, istack);
                found = 1;
            }
        }
    }
    if (found) Stats[Successes_Of(STAT_CSG_UNION_TESTS)]++;
    return found;
}

int All_CSG_Intersection_Intersections(Object* object, const Ray* ray, Istack* istack) {
    CSG* csg = As_CSG(object);
    Stats[STAT_CSG_INTERSECTION_TESTS]++;
    const Scoped_Istack held;
    Istack* own = held.istack;
    int found = 0;
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling) {
        if (!Ray_Passes_Bounds(ray, child->Bound_List) || !All_Intersections(child, ray, own))
            continue;
        // The stack is drained child by child because the test must know whose surface the hit is
        // on. If A spans depths 2 to 6 and B spans 4 to 9, A's hit at 2 and B's at 9 are dropped,
        // while 4 and 6 are kept.
        while (own->Top > 0) {
            const Intersection* hit = Pop_Istack_Entry(own);
            if (!Inside_All_Other_Children(csg, child, hit->Point) ||
                !Inside_Clip_List(hit->Point, csg->Clip_List))
                continue;
            Keep_Hit(hit, csg, istack);
            found = 1;
        }
    }
    if (found) Stats[Successes_Of(STAT_CSG_INTERSECTION_TESTS)]++;
    return found;
}

int All_CSG_Merge_Intersections(Object* object, const Ray* ray, Istack* istack) {
    CSG* csg = As_CSG(object);
    Stats[STAT_CSG_MERGE_TESTS]++;
    const Scoped_Istack held;
    Istack* own = held.istack;
    int found = 0;
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling) {
        if (!Child_Is_Visible(child, ray, true) || !Ray_Passes_Bounds(ray, child->Bound_List) ||
            !All_Intersections(child, ray, own))
            continue;
        // The reverse of the intersection's choice: a hit survives only outside the other visible
        // children. With A from 2 to 6 and B from 4 to 9, the hits at 2 and 9 stay, and those at 4
        // and 6 are interior and go.
        while (own->Top > 0) {
            const Intersection* hit = Pop_Istack_Entry(own);
            if (!Inside_Clip_List(hit->Point, csg->Clip_List) ||
                Inside_Other_Visible_Child(csg, child, hit->Point, ray))
                continue;
            Keep_Hit(hit, csg, istack);
            found = 1;
        }
    }
    if (found) Stats[Successes_Of(STAT_CSG_MERGE_TESTS)]++;
    return found;
}

// ---- Inside tests ----

int Inside_CSG_Union(const Vector& point, Object* object) {
    // FLAG_INVERTED is not consulted: inversion has already changed the method table and the
    // children, so a flip here would undo it. A node without children contains no point.
    for (Object* child = As_CSG(object)->Children; child != nullptr; child = child->Sibling)
        if (!Is_Shapeless_Light(child) && Inside_Object(point, child)) return 1;
    return 0;
}

int Inside_CSG_Intersection(const Vector& point, Object* object) {
    // One child that misses the point settles it. With no children, or only shapeless lights, each
    // point counts as inside.
    for (Object* child = As_CSG(object)->Children; child != nullptr; child = child->Sibling)
        if (!Is_Shapeless_Light(child) && !Inside_Object(point, child)) return 0;
    return 1;
}

// ---- Copies, transforms, inversion ----

Object* Copy_CSG(Object* object) {
    CSG* copy = static_cast<CSG*>(VYR_MALLOC(sizeof(CSG), "csg"));
    *copy = *As_CSG(object);
    // The assignment above brought over the original's child pointer, so the list is duplicated to
    // give each node children of its own to destroy.
    copy->Children = Copy_Object_List(As_CSG(object)->Children);
    if (copy->Type & KIND_LIGHT_GROUP) {
        // The copied list head still refers to the original's lights. It is cleared before linking
        // so that the copy builds its own list.
        copy->Light_Group_Lights = nullptr;
        Link_Light_Group(copy);
    }
    return copy;
}

void Translate_CSG(Object* object, const Vector& vector, const Transform* trans) {
    for (Object* child = As_CSG(object)->Children; child != nullptr; child = child->Sibling)
        Translate_Object(child, vector, trans);
    // The box is carried through the same matrix as the children instead of being recomputed from
    // them. The other three change slots do likewise.
    Transform_BBox(object->Bounding_Box, trans);
}

void Rotate_CSG(Object* object, const Vector& vector, const Transform* trans) {
    for (Object* child = As_CSG(object)->Children; child != nullptr; child = child->Sibling)
        Rotate_Object(child, vector, trans);
    Transform_BBox(object->Bounding_Box, trans);
}

void Scale_CSG(Object* object, const Vector& vector, const Transform* trans) {
    for (Object* child = As_CSG(object)->Children; child != nullptr; child = child->Sibling)
        Scale_Object(child, vector, trans);
    Transform_BBox(object->Bounding_Box, trans);
}

void Transform_CSG(Object* object, const Transform* trans) {
    for (Object* child = As_CSG(object)->Children; child != nullptr; child = child->Sibling)
        Transform_Object(child, trans);
    Transform_BBox(object->Bounding_Box, trans);
}

namespace {

// Inverting the children is one half of complementing a node; the callers do the other half by
// swapping the method table. Intersection_Bounds reads the flag to leave an inverted node out of
// its parent's bounds.
void Invert_Children_And_Flag(CSG* csg) {
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling)
        Invert_Object(child);
    csg->Flags ^= FLAG_INVERTED;
}

}  // namespace

void Invert_CSG_Union(Object* object) {
    // Being outside a union means being outside each of its children, so the complement is the
    // intersection of the inverted children.
    object->Methods = &CSG_Intersection_Methods;
    Invert_Children_And_Flag(As_CSG(object));
}

void Invert_CSG_Intersection(Object* object) {
    // Being outside an intersection means being outside at least one child. A union inverted twice
    // therefore ends as a merge: the same solid, but without its inner surfaces.
    object->Methods = &CSG_Merge_Methods;
    Invert_Children_And_Flag(As_CSG(object));
}

void Destroy_CSG(Object* object) {
    // The children go first, as the list head is stored in the node.
    Destroy_Object_List(As_CSG(object)->Children);
    VYR_FREE(object);
}

// ---- Bounding box ----

namespace {

// The child's box as lower and upper corners in double.
void Box_Corners(const BBox& box, Vector& lower, Vector& upper) {
    for (int k = 0; k < 3; k++) {
        lower[k] = box.Lower[k];
        // Each term is widened before the addition, so the sum is not rounded to float: 16777216 +
        // 1 would stay 16777216 in float.
        upper[k] = static_cast<double>(box.Lower[k]) + static_cast<double>(box.Lengths[k]);
    }
}

// Boxes that do not overlap leave min above max on some axis; Compute_CSG_BBox checks for that.
void Narrow_To(Vector& min, Vector& max, const Vector& lower, const Vector& upper) {
    for (int k = 0; k < 3; k++) {
        min[k] = std::max(min[k], lower[k]);
        max[k] = std::min(max[k], upper[k]);
    }
}

// The overlap of the children of an intersection. Quadrics are bounded last,
// within the overlap of all others.
void Intersection_Bounds(CSG* csg, Vector& min, Vector& max) {
    // Starts from the widest bounds, which each usable child can only narrow. If none is usable,
    // they stay this wide.
    min = {-BOUND_HUGE, -BOUND_HUGE, -BOUND_HUGE};
    max = {BOUND_HUGE, BOUND_HUGE, BOUND_HUGE};
    Quadric** quadrics = nullptr;
    int quadric_count = 0;
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling) {
        // An inverted child fills the space outside its shape, so its box says nothing about where
        // the overlap ends.
        if ((child->Flags & FLAG_INVERTED) || child->Methods == &HField_Methods) continue;
        Vector lower, upper;
        // Quadrics are set aside because their box is computed within limits, and those are
        // tightest once the other children have been taken in.
        if (child->Methods == &Quadric_Methods) {
            quadrics = static_cast<Quadric**>(
                VYR_REALLOC(quadrics, (quadric_count + 1) * static_cast<int>(sizeof(Quadric*)),
                            "temporary quadric list"));
            quadrics[quadric_count++] = static_cast<Quadric*>(child);
            continue;
        }
        if (child->Methods == &Plane_Methods)
            Tighten_Plane_Bounds(static_cast<const Plane*>(child), lower, upper);
        else
            Box_Corners(child->Bounding_Box, lower, upper);
        Narrow_To(min, max, lower, upper);
    }
    for (int i = 0; i < quadric_count; i++) {
        // This refreshes the box stored in the quadric itself, which is read back below. Each
        // quadric narrows the limits for the next one, so their order can affect the result.
        Compute_Quadric_BBox(quadrics[i], min, max);
        // A solid beyond its surface's box is unbounded, as an inverted child.
        if (quadrics[i]->Solid_Outside_Bounds) continue;
        Vector lower, upper;
        Box_Corners(quadrics[i]->Bounding_Box, lower, upper);
        Narrow_To(min, max, lower, upper);
    }
    // Only the temporary array of pointers is released; the quadrics still belong to the child
    // list.
    if (quadrics != nullptr) VYR_FREE(quadrics);
}

// The box around every child of a union or merge.
void Union_Bounds(CSG* csg, Vector& min, Vector& max) {
    // The reversed start lets the first child set both corners. Without children min stays above
    // max, which the caller treats as degenerate.
    min = {BOUND_HUGE, BOUND_HUGE, BOUND_HUGE};
    max = {-BOUND_HUGE, -BOUND_HUGE, -BOUND_HUGE};
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling) {
        Vector lower, upper;
        Box_Corners(child->Bounding_Box, lower, upper);
        for (int k = 0; k < 3; k++) {
            min[k] = std::min(min[k], lower[k]);
            max[k] = std::max(max[k], upper[k]);
        }
    }
}

}  // namespace

void Compute_CSG_BBox(CSG* csg) {
    Vector min, max;
    // The table decides, not how the node was created: an inverted union is bounded as an
    // intersection here.
    if (csg->Methods == &CSG_Intersection_Methods)
        Intersection_Bounds(csg, min, max);
    else
        Union_Bounds(csg, min, max);

    // The node keeps its former box in this case. A flat box with min equal to max passes.
    if (min.x > max.x || min.y > max.y || min.z > max.z) {
        Warning(0, "Degenerate CSG bounding box (not used!).");
        return;
    }
    BBox& box = csg->Bounding_Box;
    const double volume = (max.x - min.x) * (max.y - min.y) * (max.z - min.z);
    const float current_volume = box.Lengths.x * box.Lengths.y * box.Lengths.z;
    // The box is replaced only by a strictly smaller one, so this method never enlarges it: a node
    // whose children have moved apart keeps the old box. The negated test also returns when the
    // volume is not a number.
    if (!(volume < static_cast<double>(current_volume))) return;
    Store_BBox_Corners(box, min, max);
    // One side over the limit is enough to make the whole box infinite. The test uses the lengths
    // as stored.
    if (box.Lengths.x > MAX_BOX_LENGTH || box.Lengths.y > MAX_BOX_LENGTH ||
        box.Lengths.z > MAX_BOX_LENGTH)
        Make_Infinite_BBox(box);
}

// ---- Multi-texture ----

void Collect_CSG_Textures_Rec(CSG* csg, const Vector& point, int& count, Texture** textures) {
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling) {
        // A difference takes its textures from the base object alone.
        if ((csg->Type & KIND_CSG_DIFFERENCE) && child->Sibling != nullptr) continue;
        // Runs before the descent, so a nested node that does not contain the point is skipped
        // with all its children.
        if (!Inside_Object(point, child)) continue;
        if (child->Type & KIND_COMPOUND) {
            // A nested node contributes its children's textures, not one of its own. The count is
            // shared through the recursion, so entries stay consecutive.
            Collect_CSG_Textures_Rec(As_CSG(child), point, count, textures);
        } else if (child->Surface_Texture != nullptr) {
            // A null list marks the counting pass, which only advances the count.
            if (textures != nullptr) textures[count] = child->Surface_Texture;
            count++;
        }
    }
}

// Walks the children twice with the same point: first to count, so that the lists can be reserved
// large enough, then to fill them. Both passes must accept the same children. The weights are
// equal, 0.25 each for four textures, and a texture shared by two children is listed twice.
void Collect_CSG_Textures(CSG* csg, const Vector& point, int& count, Texture**& textures,
                          double*& weights) {
    count = 0;
    Collect_CSG_Textures_Rec(csg, point, count, nullptr);
    // Stops before the weights below would be divided by zero.
    if (count == 0) Error("No textures in multi-texture CSG object.");
    Reserve_Weight_Lists(count, textures, weights);
    const int total = count;
    count = 0;
    Collect_CSG_Textures_Rec(csg, point, count, textures);
    for (int i = 0; i < total; i++) weights[i] = 1.0 / total;
}
