// Constructive solid geometry: union, merge and intersection nodes (a
// difference is an intersection whose later children are inverted), their
// bounding boxes, and the textures of multi-textured nodes. The node's
// operation is its method table, which inversion replaces. No globals.
#pragma once
#include <type_traits>

#include "geometry/objects.h"

// The children are linked through their siblings, last-written child first;
// in a difference the last child of the list is the base object.
struct CSG : Object {
    Object* Children;
    int Split_Flag;  // unions: 1 at creation, "split_union" sets it
};
static_assert(std::is_trivially_copyable<CSG>::value, "copies start as byte copies");

extern const Object_Methods CSG_Union_Methods;
extern const Object_Methods CSG_Merge_Methods;
extern const Object_Methods CSG_Intersection_Methods;  // intersections and differences

// Empty nodes: kind bit KIND_COMPOUND, the infinite box, no children.
CSG* Create_CSG_Union();
CSG* Create_CSG_Merge();
CSG* Create_CSG_Intersection();

// The node's box from its children: around all of them for unions and
// merges, their overlap for intersections (inverted children and height
// fields left out, planes and quadrics bounded within the overlap). An empty
// result gives the warning "Degenerate CSG bounding box (not used!)."; the
// box is replaced only by a smaller one.
void Compute_CSG_BBox(CSG* csg);

// The textures of the children containing the point, each weighted
// 1/count, written to the renderer's lists (which Reserve_Weight_Lists may
// replace). Fatal "No textures in multi-texture CSG object." when none is
// found.
void Collect_CSG_Textures(CSG* csg, const Vector& point, int& count, Texture**& textures,
                          double*& weights);
// Its recursive step: counts the textures found from count on, storing them
// at textures[count] when textures is not null.
void Collect_CSG_Textures_Rec(CSG* csg, const Vector& point, int& count, Texture** textures);

// The slots of the three tables.
int All_CSG_Union_Intersections(Object* object, const Ray* ray, Istack* istack);
int All_CSG_Merge_Intersections(Object* object, const Ray* ray, Istack* istack);
int All_CSG_Intersection_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_CSG_Union(const Vector& point, Object* object);
int Inside_CSG_Intersection(const Vector& point, Object* object);
Object* Copy_CSG(Object* object);
void Translate_CSG(Object* object, const Vector& vector, const Transform* trans);
void Rotate_CSG(Object* object, const Vector& vector, const Transform* trans);
void Scale_CSG(Object* object, const Vector& vector, const Transform* trans);
void Transform_CSG(Object* object, const Transform* trans);
// A union or merge becomes an intersection, an intersection a merge, of the
// inverted children.
void Invert_CSG_Union(Object* object);
void Invert_CSG_Intersection(Object* object);
void Destroy_CSG(Object* object);
