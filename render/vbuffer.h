// The vista buffer: the bounding hierarchy projected onto the screen from
// the camera as a projection tree, pruned per screen row, through which
// primary rays test only the objects whose screen rectangles hold their
// column; the screen projection of boxes, faces, triangles and leaves it is
// built from; and the drawing of its rectangles on the preview display.
// Owns Vista_Tree and the projection frame.
#pragma once
#include "geometry/ray.h"
#include "render/vlbuffer.h"
#include "texture/texture_types.h"

struct BBox_Node;
struct Object;

// The vista tree of the frame; null when there is none.
extern Projection_Tree* Vista_Tree;

// The projection frame: the image plane's centre and the camera's axes each
// divided by its vector's length (image plane z = 0, image -0.5 .. 0.5,
// perspective eye at z = -1).
extern Vector Vista_Origin;
extern Vector Vista_Right;
extern Vector Vista_Up;
extern Vector Vista_Forward;

// Decides whether the buffer can be used (bounding on, a perspective or
// orthographic camera without normal pattern or focal blur, no antialiasing
// jitter above 1; otherwise the Vista_Buffer option goes off) and builds the
// tree.
void Initialize_Vista_Buffer();
// The vista tree of one bounding node, made into the build.
void project_object(Projection_Build* build, BBox_Node* bbox_node);
// Draws the tree's rectangles when Draw_Vistas is on and the display is open.
void Show_Vistas();
// Draws the rectangles of the subtree of node.
void Draw_Vista_Tree(const Projection_Tree* tree, int node, int* full_drawn_red, int* full_drawn_blue);
// kind 0 red, 1 green, 2 blue, other white; a full-screen rectangle is drawn
// once for kind 0 and once for kind 2, never for other kinds.
void Draw_Vista_Rectangle(const Projection_Rect& rect, int kind, int* full_drawn_red,
                          int* full_drawn_blue);
// Marks every reachable node pruned or not for the row; nothing without a tree.
void Prune_Vista_Tree(int row);
// Trace for a primary ray through the vista tree; the same results and
// special depths as Trace.
double Trace_Vista_Ray(Ray* ray, Colour* colour, double weight, int column);
// Frees the tree when the option is on.
void Destroy_Vista_Buffer();

// ---- Screen projection ----

// The projection frame from the scene's camera, and the viewing pyramid
// (the picture and two pixels beyond each edge) that projections are
// clipped to; fatal "Cannot use non-perpendicular camera vectors with vista
// buffer." when two of its vectors are not perpendicular.
void Set_Vista_Frame();
// A world point into frame coordinates.
void Project_Point_To_Camera(Vector* point);
// The perspective screen pixel of a frame point (column, row from the top).
void Perspective_Screen_Point(const Vector& point, int* column, int* row);
// A quadrilateral / triangle in frame coordinates clipped to the viewing
// pyramid: what remains widens rect and sets *visible to 1.
void Project_Face(Projection_Rect* rect, const Vector& c0, const Vector& c1, const Vector& c2,
                  const Vector& c3, int* visible);
void Project_Triangle(Projection_Rect* rect, const Vector& p1, const Vector& p2,
                      const Vector& p3, int* visible);
// Eight box corners in frame coordinates (bit 0 of the index the x side,
// bit 1 y, bit 2 z): narrows rect to the box's screen rectangle and sets
// *visible to 1 when any of it is visible; otherwise leaves both alone.
void Project_BBox(Projection_Rect* rect, const Vector* corners, int* visible);
// The leaf rectangle of one object, with its margin; true when it gets a leaf.
bool Vista_Leaf_Rectangle(Object* object, Projection_Rect* rect);
