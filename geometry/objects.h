// The object record that every shape, light source and CSG node begins with,
// the table of the eleven operations each kind supplies, and the generic
// operations over objects and sibling-linked object lists: transforms,
// copies, destruction, inside tests through clip lists, bound tests and the
// nearest hit of a ray with one object. No globals.
#pragma once
#include <cstdint>

#include "geometry/bbox.h"
#include "geometry/matrices.h"

struct Ray;
struct Istack;
struct Intersection;
struct Texture;
struct Interior;
struct Light_Source;
struct Object;

// Kind bits (Object::Type).
enum : uint32_t {
    KIND_PATCH = 0x1,             // no inside
    KIND_TEXTURED = 0x2,          // a texture was given in the scene
    KIND_COMPOUND = 0x4,          // a CSG node
    KIND_STURM_ALLOWED = 0x8,     // the kind can solve with Sturm sequences
    KIND_LIGHT_SOURCE = 0x20,     // a light source; its shape is its looks-like object
    KIND_CSG_CHILD = 0x100,       // child of a CSG node or light group
    KIND_HIERARCHY_ALLOWED = 0x200,  // the kind may carry an internal hierarchy
    KIND_LIGHT_ONLY_UNION = 0x400,
    KIND_LIGHT_GROUP = 0x800,
    KIND_LIGHT_GROUP_LIGHT = 0x1000,
    KIND_CSG_DIFFERENCE = 0x2000
};

// Object flags (Object::Flags).
enum : uint32_t {
    FLAG_NO_SHADOW = 0x1,
    FLAG_CLOSED = 0x2,
    FLAG_INVERTED = 0x4,
    FLAG_SMOOTHED = 0x8,
    FLAG_CYLINDER = 0x10,
    FLAG_DEGENERATE = 0x20,
    FLAG_STURM = 0x40,
    FLAG_OPAQUE = 0x80,
    FLAG_MULTI_TEXTURE = 0x100,
    FLAG_INFINITE = 0x200,        // placed in the hierarchy without its box
    FLAG_HIERARCHY = 0x400,
    FLAG_HOLLOW = 0x800,
    FLAG_HOLLOW_SET = 0x1000,
    FLAG_UV_MAPPING = 0x2000,     // textures stay put under the generic transforms
    FLAG_DOUBLE_ILLUMINATE = 0x4000,
    FLAG_NO_IMAGE = 0x8000,       // invisible to camera rays
    FLAG_NO_REFLECTION = 0x10000, // invisible to reflected rays
    FLAG_NO_GLOBAL_LIGHTS = 0x20000,
    FLAG_NO_GLOBAL_LIGHTS_SET = 0x40000,
    FLAG_PHOTON_TARGET = 0x80000,
    FLAG_PHOTON_PASS_THROUGH = 0x100000,
    FLAG_PHOTON_REFLECTION_ON = 0x200000,
    FLAG_PHOTON_REFLECTION_OFF = 0x400000,
    FLAG_PHOTON_REFRACTION_ON = 0x800000,
    FLAG_PHOTON_REFRACTION_OFF = 0x1000000,
    FLAG_PHOTON_NO_COLLECT = 0x2000000
};

// The operations of a kind, in slot order. Rays and points are in world
// space. All_Intersections commits every hit that passes the object's clip
// list into the stack and returns nonzero when it committed one; Inside
// honours inversion but not the clip list; Normal gives the unit world normal
// of a hit; Copy duplicates the record with the kind's own data (the common
// part is then repaired by Copy_Object); Translate, Rotate and Scale receive
// the vector and the transform already built from it; Destroy frees the
// kind's data and the record (the common members are freed before).
typedef int (*All_Intersections_Method)(Object* object, const Ray* ray, Istack* istack);
typedef int (*Inside_Method)(const Vector& point, Object* object);
typedef void (*Normal_Method)(Vector& result, Object* object, const Intersection* hit);
typedef void (*UV_Coordinates_Method)(UV_Vector& result, Object* object,
                                      const Intersection* hit);
typedef Object* (*Copy_Method)(Object* object);
typedef void (*Translate_Method)(Object* object, const Vector& vector, const Transform* trans);
typedef void (*Rotate_Method)(Object* object, const Vector& vector, const Transform* trans);
typedef void (*Scale_Method)(Object* object, const Vector& vector, const Transform* trans);
typedef void (*Transform_Method)(Object* object, const Transform* trans);
typedef void (*Invert_Method)(Object* object);
typedef void (*Destroy_Method)(Object* object);

struct Object_Methods {
    All_Intersections_Method All_Intersections;
    Inside_Method Inside;
    Normal_Method Normal;
    UV_Coordinates_Method UV_Coordinates;
    Copy_Method Copy;
    Translate_Method Translate;
    Rotate_Method Rotate;
    Scale_Method Scale;
    Transform_Method Transform;
    Invert_Method Invert;
    Destroy_Method Destroy;
};

// The common part. A kind's record derives from it and adds its own fields;
// records stay trivially copyable, since copies start as byte copies. The
// kind is told by the address of the method table, which a few kinds replace
// at run time.
struct Object {
    const Object_Methods* Methods;
    uint32_t Type;                // KIND_ bits
    Object* Sibling;              // next in whatever list holds the object
    Texture* Surface_Texture;     // outside texture list; null = none
    Texture* Interior_Texture;    // texture of the inside surface; null = none
    Interior* Object_Interior;
    Object* Bound_List;           // a ray must meet (or start inside) every one
    Object* Clip_List;            // a hit counts only inside every one; may be Bound_List
    Light_Source* Light_Group_Lights;  // the lights of the object's light group
    BBox Bounding_Box;            // world-space box, recomputed after every change
    Transform* Own_Transform;     // the kind's object-to-world transform, if it keeps one
    Transform* UV_Transform;      // every generic transform since creation; null before
    float Photon_Density;
    uint32_t Flags;               // FLAG_ bits
};

// Gives the common part of a new record its creation values: the kind's
// table, no kind bits, no flags, every pointer null, photon density 0 and the
// infinite box.
void Init_Object_Header(Object* object, const Object_Methods* methods);

// Thin wrappers over the slots.
inline int All_Intersections(Object* object, const Ray* ray, Istack* istack) {
    return object->Methods->All_Intersections(object, ray, istack);
}
inline int Object_Inside(const Vector& point, Object* object) {
    return object->Methods->Inside(point, object);
}
inline void Object_Normal(Vector& result, Object* object, const Intersection* hit) {
    object->Methods->Normal(result, object, hit);
}
inline void Object_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit) {
    object->Methods->UV_Coordinates(result, object, hit);
}

// Nonzero when the point is inside every object of the clip list (their own
// clip lists included) and inside the object itself.
int Inside_Object(const Vector& point, Object* object);

// The generic transforms: the bound list, the clip list (once when it is the
// bound list), the textures (unless uv_mapping), the uv transform and the
// interior, then the kind's own slot. A null object does nothing.
void Translate_Object(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Object(Object* object, const Vector& vector, const Transform* trans);
void Scale_Object(Object* object, const Vector& vector, const Transform* trans);
void Transform_Object(Object* object, const Transform* trans);
void Invert_Object(Object* object);  // null does nothing

// Deep copy: the kind's copy, then copies of the textures, interior, bound and
// clip lists (one copy when they are one list) and uv transform; no sibling
// and no light-group lights. Null gives null.
Object* Copy_Object(Object* object);
// Copies a sibling-linked list in order; null gives null.
Object* Copy_Object_List(Object* first);
// Destroys every object of a sibling-linked list with everything it owns;
// null does nothing.
void Destroy_Object_List(Object* first);
// Destroys the object *link points to and makes *link point to its sibling.
void Unlink_And_Destroy_Object(Object** link);

// uv = (x, y) of the hit point: the mapping of kinds without their own.
void Default_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit);

// Nonzero when the ray meets, or starts inside, every object of the list (an
// empty list passes). Counts in the "Bounding Object" row.
int Ray_Passes_Bounds(const Ray* ray, Object* bound_list);
// Nonzero when the point is inside every object of the list (an empty list
// contains every point). Counts in the "Clipping Object" row.
int Inside_Clip_List(const Vector& point, Object* clip_list);

// The nearest hit of the ray with the object (after its bound list) copied
// into *result; among equal depths the one committed last. Returns 1 when
// there is one. Visibility filters are the caller's business.
int Intersect_Object(Intersection* result, Object* object, const Ray* ray);
