// The generic object operations: what all kinds share (bound and clip
// lists, textures, interior, uv transform) is handled here around the
// kind's own slot. Object lists are walked through the sibling links.
#include "geometry/objects.h"

#include <cmath>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "texture/interior.h"
#include "texture/texture.h"

// Surrounds the slots of a kind's method table with the work common to all objects. Bounds and
// clips are objects themselves, so transforms, copies, destruction and inside tests recurse
// through both lists. Clip_List may be the very pointer held in Bound_List; transforming, copying
// and destroying compare the two so that a shared list is handled once. A ray query passes the
// bounds first, then lets the kind fill an intersection stack, then scans that stack for the least
// depth. A new record needs Init_Object_Header before any of this, since the other functions read
// Methods and the lists unchecked.
void Init_Object_Header(Object* object, const Object_Methods* methods) {
    object->Methods = methods;
    object->Type = 0;
    object->Sibling = nullptr;
    object->Surface_Texture = nullptr;
    object->Interior_Texture = nullptr;
    object->Object_Interior = nullptr;
    object->Bound_List = nullptr;
    object->Clip_List = nullptr;
    object->Light_Group_Lights = nullptr;
    Make_Infinite_BBox(object->Bounding_Box);
    object->Own_Transform = nullptr;
    object->UV_Transform = nullptr;
    object->Photon_Density = 0.0f;
    object->Flags = 0;
}

int Inside_Object(const Vector& point, Object* object) {
    // The recursion makes each clip object honour its own clip list too. Unlike Inside_Clip_List,
    // this loop counts nothing in the statistics.
    for (Object* clip = object->Clip_List; clip != nullptr; clip = clip->Sibling)
        if (!Inside_Object(point, clip)) return 0;
    return Object_Inside(point, object) ? 1 : 0;
}

// ---- Generic transforms ----

namespace {

enum class Change { Translate, Rotate, Scale, General };

// One generic transform of the object: its lists, its textures, uv transform
// and interior, then the kind's slot for the change.
void Apply_Change(Object* object, Change change, const Vector& vector, const Transform* trans) {
    if (object == nullptr) return;
    // Bounds and clips take the same world-space change, so they keep their place relative to the
    // object.
    for (Object* bound = object->Bound_List; bound != nullptr; bound = bound->Sibling)
        Apply_Change(bound, change, vector, trans);
    // A shared list was already changed through Bound_List. Without this test a translation by 3
    // would move it by 6.
    if (object->Clip_List != object->Bound_List)
        for (Object* clip = object->Clip_List; clip != nullptr; clip = clip->Sibling)
            Apply_Change(clip, change, vector, trans);
    if (!(object->Flags & FLAG_UV_MAPPING)) {
        Transform_Textures(object->Surface_Texture, trans);
        Transform_Textures(object->Interior_Texture, trans);
    }
    // Created on first use as the identity, so the first combination yields trans itself and later
    // ones are applied after it.
    if (object->UV_Transform == nullptr) object->UV_Transform = New_Transform();
    Combine_Transforms(object->UV_Transform, trans);
    Transform_Interior(object->Object_Interior, trans);
    // The slot comes last because a kind may take its box from its first clip object, as
    // Compute_Plane_BBox does, and that box must already be up to date.
    switch (change) {
    case Change::Translate:
        object->Methods->Translate(object, vector, trans);
        break;
    case Change::Rotate:
        object->Methods->Rotate(object, vector, trans);
        break;
    case Change::Scale:
        object->Methods->Scale(object, vector, trans);
        break;
    case Change::General:
        object->Methods->Transform(object, trans);
        break;
    }
}

}  // namespace

void Translate_Object(Object* object, const Vector& vector, const Transform* trans) {
    Apply_Change(object, Change::Translate, vector, trans);
}

void Rotate_Object(Object* object, const Vector& vector, const Transform* trans) {
    Apply_Change(object, Change::Rotate, vector, trans);
}

void Scale_Object(Object* object, const Vector& vector, const Transform* trans) {
    Apply_Change(object, Change::Scale, vector, trans);
}

void Transform_Object(Object* object, const Transform* trans) {
    // The zero vector is only a filler: the Transform slot receives no vector.
    Apply_Change(object, Change::General, Vector{0.0, 0.0, 0.0}, trans);
}

void Invert_Object(Object* object) {
    if (object != nullptr) object->Methods->Invert(object);
}

// ---- Copies and destruction ----

Object* Copy_Object(Object* object) {
    if (object == nullptr) return nullptr;
    // The kind's copy may be a byte copy whose pointers still lead to the original's members, so
    // the lines below replace them. Own_Transform is not among them: the Copy slot must duplicate
    // that itself.
    Object* copy = object->Methods->Copy(object);
    copy->Methods = object->Methods;
    copy->Type = object->Type;
    copy->Bounding_Box = object->Bounding_Box;
    copy->Flags = object->Flags;
    copy->Sibling = nullptr;
    copy->Light_Group_Lights = nullptr;
    copy->Surface_Texture = Copy_Textures(object->Surface_Texture);
    copy->Interior_Texture = Copy_Textures(object->Interior_Texture);
    copy->Bound_List = Copy_Object_List(object->Bound_List);
    copy->Object_Interior = Copy_Interior(object->Object_Interior);
    copy->UV_Transform = Clone_Transform(object->UV_Transform);
    // Keeps a shared list shared in the copy, so the pointer comparisons in Apply_Change and
    // Release_Common_Members still hold. Bound_List must be copied before this.
    copy->Clip_List = object->Clip_List == object->Bound_List ? copy->Bound_List
                                                              : Copy_Object_List(object->Clip_List);
    return copy;
}

Object* Copy_Object_List(Object* first) {
    Object* head = nullptr;
    Object** tail = &head;
    for (Object* object = first; object != nullptr; object = object->Sibling) {
        *tail = Copy_Object(object);
        // tail always addresses the null link at the end of the new list, because Copy_Object
        // clears Sibling. The first element therefore needs no special case.
        tail = &(*tail)->Sibling;
    }
    return head;
}

namespace {

// Frees what the common part owns, each member once.
void Release_Common_Members(Object* object) {
    // Own_Transform is left alone here, because freeing it belongs to the kind's Destroy slot.
    Destroy_Textures(object->Surface_Texture);
    Destroy_Textures(object->Interior_Texture);
    Destroy_Object_List(object->Bound_List);
    Destroy_Interior(object->Object_Interior);
    Free_Transform(object->UV_Transform);
    if (object->Clip_List != object->Bound_List) Destroy_Object_List(object->Clip_List);
}

}  // namespace

void Destroy_Object_List(Object* first) {
    while (first != nullptr) {
        // The link is read first, since Destroy frees the record that holds it.
        Object* next = first->Sibling;
        Release_Common_Members(first);
        first->Methods->Destroy(first);
        first = next;
    }
}

// Taking the address of the link lets one routine remove the head of a list or an object behind
// another's Sibling field.
void Unlink_And_Destroy_Object(Object** link) {
    Object* object = *link;
    if (object == nullptr) return;
    Release_Common_Members(object);
    *link = object->Sibling;
    object->Methods->Destroy(object);
}

void Default_UV_Coordinates(UV_Vector& result, Object*, const Intersection* hit) {
    result.u = hit->Point.x;
    result.v = hit->Point.y;
}

// ---- Ray and point tests ----

int Ray_Passes_Bounds(const Ray* ray, Object* bound_list) {
    for (Object* bound = bound_list; bound != nullptr; bound = bound->Sibling) {
        Stats[STAT_BOUNDING_OBJECT_TESTS]++;
        Intersection hit;
        // The inside test covers rays that start within a bound and never cross its surface, such
        // as one leaving a plane's surface deeper into its solid side. The hit itself is
        // discarded.
        if (!Intersect_Object(&hit, bound, ray) && !Inside_Object(ray->Origin, bound)) return 0;
        Stats[Successes_Of(STAT_BOUNDING_OBJECT_TESTS)]++;
    }
    return 1;
}

int Inside_Clip_List(const Vector& point, Object* clip_list) {
    for (Object* clip = clip_list; clip != nullptr; clip = clip->Sibling) {
        Stats[STAT_CLIPPING_OBJECT_TESTS]++;
        if (!Inside_Object(point, clip)) return 0;
        Stats[Successes_Of(STAT_CLIPPING_OBJECT_TESTS)]++;
    }
    return 1;
}

int Intersect_Object(Intersection* result, Object* object, const Ray* ray) {
    if (object == nullptr || !Ray_Passes_Bounds(ray, object->Bound_List)) return 0;
    const Scoped_Istack held;
    Istack* istack = held.istack;
    if (!All_Intersections(object, ray, istack)) return 0;
    // Entries come off the top, so among equal depths the one committed last
    // wins. A depth that is not a number is never the nearest.
    const Intersection* nearest = nullptr;
    // Starting at infinity lets any finite depth win. With 5, 2, 2 committed in that order, the
    // pops give 2, 2, 5: the first 2 is kept and the second fails the strict comparison.
    double best = INFINITY;
    while (istack->Top > 0) {
        const Intersection* hit = Pop_Istack_Entry(istack);
        if (hit->Depth < best) {
            best = hit->Depth;
            nearest = hit;
        }
    }
    // The hit is copied out while held still keeps the stack; without a hit, *result stays
    // untouched.
    if (nearest != nullptr) *result = *nearest;
    return nearest != nullptr;
}
