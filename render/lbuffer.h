// The light buffers: for a point light, the bounding hierarchy projected onto
// the six faces of a cube around the light as projection trees, through
// which a shadow ray tests only the objects whose face rectangles hold the
// point where it crosses its face. Owns the built flag; the trees hang from
// the lights.
#pragma once
#include <cstdint>

#include "geometry/vector.h"
#include "render/vlbuffer.h"

struct Ray;
struct Intersection;
struct Object;
struct BBox_Node;

// Faces +X, -X, +Y, -Y, +Z, -Z.
constexpr int LIGHT_BUFFER_FACES = 6;

// Set while light trees are built for the frame.
extern bool Light_Buffers_Built;

// Builds the trees of every eligible light when the Light_Buffer option,
// shadows and bounding are on (otherwise the option goes off).
void Initialize_Light_Buffers();
void Free_Light_Buffers();

// The six trees of a light at centre (null where nothing can shadow through
// that face); with projected_through only what covers that object's face
// rectangle, and no tree on a face where the object is not seen.
void Build_Light_Face_Trees(Projection_Tree* roots[LIGHT_BUFFER_FACES], const Vector& centre,
                            Object* projected_through);
// Destroys the six trees and clears the roots.
void Free_Light_Face_Trees(Projection_Tree* roots[LIGHT_BUFFER_FACES]);

// The face trees of one light being built: where they go, the light's centre
// and projected_through object, the faces built (bit f for face f), the
// build of each and, with a projected_through object, the rectangle of each
// face that every rectangle is limited to.
struct Light_Face_Builds {
    Projection_Tree** Roots;
    Vector Centre;
    Object* Projected_Through;
    unsigned Faces;
    Projection_Build Face[LIGHT_BUFFER_FACES];
    Projection_Rect Clip_Rect[LIGHT_BUFFER_FACES];
};

// The face trees of count lights, made in one walk of the bounding
// hierarchy that reads each node and object once for all of them; each
// light's trees are those Build_Light_Face_Trees makes.
void Build_Light_Trees(Light_Face_Builds* lights, int count);

// The light trees of one bounding node, made into the builds: faces[l] holds
// the faces of light l still seen from above (bit f for face f). On each
// face boxes behind it or outside its pyramid are left out, with everything
// under them, and so are no_shadow objects. scratch holds room for a level
// of the walk (count bytes and 6 count ints) for each level below.
void bbox_invisible(Light_Face_Builds* lights, int count, const uint8_t* faces, BBox_Node* bbox_node,
                    char* scratch);
// The face rectangle of one object with its 2-unit margin; empty when the
// object is not seen through the face.
void calc_points(Projection_Rect* rect, Object* object, int face, const Vector& centre,
                 int clip_flag, const Projection_Rect& clip_rect);
// A quadrilateral in face coordinates (u, v, w) clipped to the face's
// pyramid: what remains widens rect and sets *visible.
void Project_Light_Buffer_Face(Projection_Rect* rect, const Vector& c0, const Vector& c1,
                               const Vector& c2, const Vector& c3, bool* visible);

// The nearest hit of the shadow ray among the objects of the tree projected
// over (x, y), nearer than best->Depth: best and *blocker are written and 1
// returned. A null tree gives 0. The hits taken are those the bounding walk
// takes (each object's nearest, however close to the origin), so the two
// find the same blockers.
int Intersect_Light_Tree(const Ray* ray, const Projection_Tree* tree, int x, int y,
                         Intersection* best, Object** blocker);
