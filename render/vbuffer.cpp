// The vista buffer and the screen projection it is built from: the
// projection frame of the camera, the screen rectangles of boxes, faces,
// triangles and leaves, the vista tree with its per-row pruning, the primary
// ray tracer that walks it and the drawing of its rectangles. Owns
// Vista_Tree and the projection frame.
#include "render/vbuffer.h"

#include <algorithm>
#include <cmath>

#include "geometry/bbox.h"
#include "geometry/boxes.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/triangle.h"
#include "parser/parse.h"
#include "render/atmosph.h"
#include "render/camera.h"
#include "render/lighting.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shapes/hfield.h"
#include "shell/platform_hooks.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyrlux.h"
#include "shell/vyrmsend.h"

// Finds beforehand which pixels the scene's objects can cover, so that primary rays test few of
// them. Initialize_Vista_Buffer sets the camera frame and the viewing pyramid, then project_object
// walks the bounding tree and collects the screen rectangles of visible leaves in Vista_Tree.
// Prune_Vista_Tree marks the nodes whose rectangle misses a row, and Trace_Vista_Ray then checks
// only the column in unmarked nodes. Pruning for a row therefore has to come before tracing its
// rays. Both walks use the shared Projection_Queue as their stack.
Projection_Tree* Vista_Tree = nullptr;
Vector Vista_Origin;
Vector Vista_Right;
Vector Vista_Up;
Vector Vista_Forward;

namespace {

constexpr double PERPENDICULAR_TOLERANCE = 1e-10;
// A frame point this close to the perspective eye plane projects to the
// screen centre.
constexpr double EYE_PLANE_Z = -0.9999999999;

// Camera rays are traced up to one and a half pixels beyond the picture's
// edges: the row above the first one that antialiasing traces, the
// sub-samples of edge pixels. The viewing pyramid reaches this many pixels
// beyond each edge so that what only those rays see still gets a leaf.
constexpr double PYRAMID_REACH_PIXELS = 2.0;

// The viewing pyramid |x| <= a (z + 1), |y| <= b (z + 1), where a and b are
// half the picture (0.5) and the reach in picture units, set with the
// projection frame; and the same as unit half-spaces n . P <= d in the
// order -x, +x, -y, +y.
double Pyramid_Half_Width = 0.5;
double Pyramid_Half_Height = 0.5;
Vector Pyramid_Normals[4];
double Pyramid_Distances[4];

// For a picture 800 pixels wide the half width is 0.5 + 2 / 800 = 0.5025. The factors wide and
// high give the normals unit length: x <= a (z + 1) becomes wide * x - a * wide * z <= a * wide,
// which is normal 1 with its distance.
void Set_Viewing_Pyramid() {
    Pyramid_Half_Width = 0.5 + PYRAMID_REACH_PIXELS / Parsed_Scene.Screen_Width;
    Pyramid_Half_Height = 0.5 + PYRAMID_REACH_PIXELS / Parsed_Scene.Screen_Height;
    const double wide = 1.0 / std::sqrt(1.0 + Pyramid_Half_Width * Pyramid_Half_Width);
    const double high = 1.0 / std::sqrt(1.0 + Pyramid_Half_Height * Pyramid_Half_Height);
    Pyramid_Normals[0] = {-wide, 0.0, -Pyramid_Half_Width * wide};
    Pyramid_Normals[1] = {wide, 0.0, -Pyramid_Half_Width * wide};
    Pyramid_Normals[2] = {0.0, -high, -Pyramid_Half_Height * high};
    Pyramid_Normals[3] = {0.0, high, -Pyramid_Half_Height * high};
    Pyramid_Distances[0] = Pyramid_Distances[1] = Pyramid_Half_Width * wide;
    Pyramid_Distances[2] = Pyramid_Distances[3] = Pyramid_Half_Height * high;
}

// The box faces by corner index, as quadrilaterals in cyclic order.
constexpr int BOX_FACES[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 3, 7, 6}, {1, 3, 7, 5}, {0, 2, 6, 4}};

int Screen_Width() { return Parsed_Scene.Screen_Width; }
int Screen_Height() { return Parsed_Scene.Screen_Height; }

// Behind the eye, at z below -1, the right-hand sides are negative, so no point there passes.
bool In_Pyramid(const Vector& p) {
    return std::fabs(p.x) <= Pyramid_Half_Width * (p.z + 1.0) &&
           std::fabs(p.y) <= Pyramid_Half_Height * (p.z + 1.0);
}

// Each of the four planes can add one vertex to a convex polygon, so the array needs room for
// count + 4 points: 8 for a box face, 7 for a triangle. A count of 0 afterwards means nothing is
// left inside.
void Clip_To_Pyramid(Vector* points, int* count) {
    Clip_Polygon(points, count, Pyramid_Normals[0], Pyramid_Normals[1], Pyramid_Normals[2],
                 Pyramid_Normals[3], Pyramid_Distances[0], Pyramid_Distances[1],
                 Pyramid_Distances[2], Pyramid_Distances[3]);
}

void Widen_By_Screen_Points(Projection_Rect* rect, const Vector* points, int count) {
    for (int i = 0; i < count; i++) {
        int column, row;
        Perspective_Screen_Point(points[i], &column, &row);
        Widen_Rect(*rect, column, row);
    }
}

// Keeps the overlap of the two. Without one, a low edge ends up above its high edge and nothing is
// signalled.
void Narrow_Rect(Projection_Rect* rect, const Projection_Rect& by) {
    if (by.x1 > rect->x1) rect->x1 = by.x1;
    if (by.y1 > rect->y1) rect->y1 = by.y1;
    if (by.x2 < rect->x2) rect->x2 = by.x2;
    if (by.y2 < rect->y2) rect->y2 = by.y2;
}

// The eight corners of the box from lower to upper, through trans when given,
// in frame coordinates.
void Frame_Box_Corners(Vector* corners, const Vector& lower, const Vector& upper,
                       const Transform* trans) {
    // Bits 0, 1 and 2 of k pick upper x, y and z: corner 5 is upper x, lower y, upper z. BOX_FACES
    // depends on this numbering; its face 4, 5, 7, 6 is the side at upper z.
    for (int k = 0; k < 8; k++) {
        Vector corner = {(k & 1) ? upper.x : lower.x, (k & 2) ? upper.y : lower.y,
                         (k & 4) ? upper.z : lower.z};
        if (trans != nullptr) Transform_Point(corner, corner, trans);
        Project_Point_To_Camera(&corner);
        corners[k] = corner;
    }
}

void Bounding_Box_Corners(Vector* corners, const Object* object) {
    const BBox& box = object->Bounding_Box;
    const Vector lower = {box.Lower.x, box.Lower.y, box.Lower.z};
    const Vector upper = {lower.x + box.Lengths.x, lower.y + box.Lengths.y,
                          lower.z + box.Lengths.z};
    // No transform is passed, as the bounding box is taken to be in scene coordinates already.
    Frame_Box_Corners(corners, lower, upper, nullptr);
}

bool Is_Triangle(const Object* object) {
    return object->Methods == &Triangle_Methods || object->Methods == &Smooth_Triangle_Methods;
}

// The rectangle of an object under a perspective camera; false when none of
// it is visible.
bool Perspective_Rectangle(Object* object, Projection_Rect* rect) {
    Vector corners[8];
    int visible = 0;
    // Boxes and height fields are projected from their own corners through Own_Transform. That
    // fits closer than the bounding box when the object is turned: a unit cube turned 45 degrees
    // about y has a bounding box about 1.41 wide.
    if (object->Methods == &Box_Methods) {
        const Box* box = static_cast<const Box*>(object);
        Frame_Box_Corners(corners, box->Corner1, box->Corner2, object->Own_Transform);
        Project_BBox(rect, corners, &visible);
    } else if (object->Methods == &HField_Methods) {
        const HField* field = static_cast<const HField*>(object);
        Frame_Box_Corners(corners, field->Lower, field->Upper, object->Own_Transform);
        Project_BBox(rect, corners, &visible);
    } else if (Is_Triangle(object)) {
        const Triangle* triangle = static_cast<const Triangle*>(object);
        Vector p1 = triangle->Vertex1, p2 = triangle->Vertex2, p3 = triangle->Vertex3;
        Project_Point_To_Camera(&p1);
        Project_Point_To_Camera(&p2);
        Project_Point_To_Camera(&p3);
        // Project_Triangle widens the rectangle it gets, while Project_BBox narrows it. Hence a
        // separate empty one here; widening rect, which comes in full, would leave it full.
        Projection_Rect covered = EMPTY_PROJECTION_RECT;
        Project_Triangle(&covered, p1, p2, p3, &visible);
        if (visible) Narrow_Rect(rect, covered);
    } else {
        Bounding_Box_Corners(corners, object);
        Project_BBox(rect, corners, &visible);
    }
    return visible != 0;
}

// Orthographic rays start on the plane of Location, frame z = -1, so a box
// is invisible only when it lies wholly behind that plane.
bool Orthographic_Rectangle(Object* object, Projection_Rect* rect) {
    Vector corners[8];
    Bounding_Box_Corners(corners, object);
    bool in_front = false;
    for (const Vector& corner : corners)
        if (corner.z >= -1.0) in_front = true;
    if (!in_front) return false;
    *rect = EMPTY_PROJECTION_RECT;
    const int w = Screen_Width(), h = Screen_Height();
    for (const Vector& corner : corners) {
        // Parallel rays need no division by depth. Clamping leaves an object beyond the side as a
        // strip on the edge: x from 0.7 to 0.9 gives column 800 of 800, which the margin without
        // antialiasing turns into column 799 alone.
        const double x = std::fmin(std::fmax(corner.x, -0.5), 0.5);
        const double y = std::fmin(std::fmax(corner.y, -0.5), 0.5);
        Widen_Rect(*rect, w / 2 + static_cast<int>(w * x), h / 2 - static_cast<int>(h * y));
    }
    return true;
}

// Screen points are cut towards zero, so w * x = -10.7 becomes -10, one column too far right; the
// low margin takes that back. With antialiasing, columns 100 to 200 become 98 to 202 for a
// perspective camera and 98 to 201 for an orthographic one.
void Apply_Leaf_Margin(Projection_Rect* rect, int camera_type) {
    const int w = Screen_Width(), h = Screen_Height();
    int low = 1, high = 1, top = 0;
    if (Current_Options.Option_Flags & ANTIALIAS) {
        // Method 1 traces one row above the window's first row with
        // antialiasing, so a rectangle may begin at row -1.
        low = 2;
        high = camera_type == PERSPECTIVE_CAMERA ? 2 : 1;
        top = -1;
    }
    rect->x1 = std::max(rect->x1 - low, 0);
    rect->x2 = std::min(rect->x2 + high, w - 1);
    rect->y1 = std::max(rect->y1 - low, top);
    rect->y2 = std::min(rect->y2 + high, h - 1);
}

}  // namespace

// ---- Screen projection ----

void Set_Vista_Frame() {
    const Camera* camera = Parsed_Scene.Camera;
    // This origin puts the eye at frame z = -1 and the picture plane at z = 0.
    Vista_Origin = VAdd(camera->Location, camera->Direction);
    const Vector right = VNormalize(camera->Right);
    const Vector up = VNormalize(camera->Up);
    const Vector forward = VNormalize(camera->Direction);
    // Separate dot products give a point's coordinates only when the axes are at right angles.
    if (std::fabs(VDot(right, up)) > PERPENDICULAR_TOLERANCE ||
        std::fabs(VDot(right, forward)) > PERPENDICULAR_TOLERANCE ||
        std::fabs(VDot(up, forward)) > PERPENDICULAR_TOLERANCE)
        Error("Cannot use non-perpendicular camera vectors with vista buffer.");
    // Dividing the unit axis by the vector's length makes the dot product count in picture widths:
    // with Right 1.33 long, a point 0.665 to the right gets x = 0.5, the picture's edge.
    Vista_Right = VScale(right, 1.0 / VLength(camera->Right));
    Vista_Up = VScale(up, 1.0 / VLength(camera->Up));
    Vista_Forward = VScale(forward, 1.0 / VLength(camera->Direction));
    Set_Viewing_Pyramid();
}

// Overwrites the point with its frame coordinates, so Set_Vista_Frame must have run. The camera's
// Location becomes (0, 0, -1).
void Project_Point_To_Camera(Vector* point) {
    const Vector offset = VSub(*point, Vista_Origin);
    *point = {VDot(offset, Vista_Right), VDot(offset, Vista_Up), VDot(offset, Vista_Forward)};
}

// z + 1 is the depth from the eye in units of Direction; dividing by it brings the point onto the
// picture plane. On an 800 x 600 picture (0.5, 0.25, 1) gives x = 0.25 and y = 0.125, hence column
// 600 and row 225.
void Perspective_Screen_Point(const Vector& point, int* column, int* row) {
    double x = 0.0, y = 0.0;
    if (point.z >= EYE_PLANE_Z) {
        x = point.x / (point.z + 1.0);
        y = point.y / (point.z + 1.0);
    }
    const int w = Screen_Width(), h = Screen_Height();
    *column = w / 2 + static_cast<int>(w * x);
    *row = h / 2 - static_cast<int>(h * y);
}

// Adds the face to rect, so several faces can share one rectangle. When clipping leaves nothing,
// rect and visible stay untouched, so the caller sets visible to 0 first.
void Project_Face(Projection_Rect* rect, const Vector& c0, const Vector& c1, const Vector& c2,
                  const Vector& c3, int* visible) {
    Vector points[8] = {c0, c1, c2, c3};
    int count = 4;
    Clip_To_Pyramid(points, &count);
    if (count == 0) return;
    Widen_By_Screen_Points(rect, points, count);
    *visible = 1;
}

void Project_Triangle(Projection_Rect* rect, const Vector& p1, const Vector& p2,
                      const Vector& p3, int* visible) {
    Vector points[8] = {p1, p2, p3};
    int count = 3;
    // The pyramid is convex, so three vertices inside mean the whole triangle is inside and needs
    // no clipping.
    bool inside = true;
    for (int i = 0; i < 3; i++)
        if (points[i].z < -1.0 || !In_Pyramid(points[i])) inside = false;
    if (!inside) Clip_To_Pyramid(points, &count);
    if (count == 0) return;
    Widen_By_Screen_Points(rect, points, count);
    *visible = 1;
}

void Project_BBox(Projection_Rect* rect, const Vector* corners, int* visible) {
    Projection_Rect covered = EMPTY_PROJECTION_RECT;
    bool inside = true;
    for (int k = 0; k < 8; k++)
        if (corners[k].z <= -1.0 || !In_Pyramid(corners[k])) inside = false;
    if (inside) {
        Widen_By_Screen_Points(&covered, corners, 8);
    } else {
        // A corner outside may lie behind the eye, where it has no usable projection, so the faces
        // are clipped first. With the eye inside the box a face is still found, since the pyramid
        // has no far end and must leave the box through one.
        int any_face = 0;
        for (const auto& face : BOX_FACES)
            Project_Face(&covered, corners[face[0]], corners[face[1]], corners[face[2]],
                         corners[face[3]], &any_face);
        if (!any_face) return;
    }
    Narrow_Rect(rect, covered);
    *visible = 1;
}

// On false the object gets no leaf, and rays traced through the vista tree never test it. The
// rectangle may therefore be too large but must not be too small.
bool Vista_Leaf_Rectangle(Object* object, Projection_Rect* rect) {
    *rect = FULL_PROJECTION_RECT;
    const int camera_type = Parsed_Scene.Camera->Camera_Type;
    if (camera_type != PERSPECTIVE_CAMERA && camera_type != ORTHOGRAPHIC_CAMERA)
        Error("Wrong camera type in project_object().");
    // Infinite objects keep the full rectangle and get no margins.
    if (object->Flags & FLAG_INFINITE) return true;
    const bool visible = camera_type == PERSPECTIVE_CAMERA ? Perspective_Rectangle(object, rect)
                                                           : Orthographic_Rectangle(object, rect);
    if (!visible) {
        *rect = EMPTY_PROJECTION_RECT;
        return false;
    }
    Apply_Leaf_Margin(rect, camera_type);
    return !Rect_Is_Empty(*rect);
}

// ---- The vista tree ----

void Initialize_Vista_Buffer() {
    // Cleared before the early return, so that without a vista buffer pruning, drawing and
    // destruction find null and do nothing.
    Vista_Tree = nullptr;
    const Camera* camera = Parsed_Scene.Camera;
    // Jitter of an amount above 1 moves sub-samples out of their pixel by
    // more than the leaf margins allow for.
    const unsigned jittered = ANTIALIAS | JITTER;
    const bool wide_jitter = (Current_Options.Option_Flags & jittered) == jittered &&
                             Current_Options.Jitter_Amount > 1.0;
    // The rectangles hold only for rays that leave the camera as the projection assumes, which a
    // normal pattern or a lens changes. Clearing the flag in Current_Options also turns the buffer
    // off for code that tests it later.
    if (!Current_Options.Bounding || camera->Normal_Pattern != nullptr ||
        (camera->Camera_Type != PERSPECTIVE_CAMERA &&
         camera->Camera_Type != ORTHOGRAPHIC_CAMERA) ||
        (camera->Aperture != 0.0 && camera->Blur_Samples > 0) || wide_jitter)
        Current_Options.Option_Flags &= ~USE_VISTA_BUFFER;
    if (!(Current_Options.Option_Flags & USE_VISTA_BUFFER)) return;
    Send_Progress("Creating vista buffer", PROGRESS_CREATING_VISTA_BUFFER);
    Set_Vista_Frame();
    Projection_Build build;
    Start_Projection_Build(&build, "vista tree node");
    project_object(&build, Scene_BBox_Root);
    Vista_Tree = Finish_Projection_Build(&build);
}

void project_object(Projection_Build* build, BBox_Node* bbox_node) {
    if (bbox_node->Entries == 0) {
        Pump_Messages(0);
        Projection_Rect rect;
        if (Vista_Leaf_Rectangle(Node_Object(bbox_node), &rect)) Add_Projection_Leaf(build, bbox_node, rect);
        return;
    }
    Prefetch_Bounding_Children(bbox_node);
    // Entries added from first on belong to this node. A leaf child out of view adds none, so the
    // node can get fewer children than bbox_node has.
    const int first = build->Top;
    for (int i = 0; i < bbox_node->Entries; i++) project_object(build, Node_Children(bbox_node)[i]);
    Close_Projection_Inner(build, bbox_node, first);
}

void Prune_Vista_Tree(int row) {
    Projection_Tree* tree = Vista_Tree;
    if (tree == nullptr) return;
    // Counted here and added once: every rectangle tested, and those holding
    // the row.
    uint64_t tests = 0, holding = 0;
    // Besides testing the row, this sets or clears the pruned flag, replacing the mark of an
    // earlier row.
    auto row_inside = [row, &tests, &holding](Projection_Node& node) {
        tests++;
        if (row < node.Rect.y1 || row > node.Rect.y2) {
            node.Flags |= PROJECTION_PRUNED;
            return false;
        }
        holding++;
        node.Flags &= static_cast<uint8_t>(~PROJECTION_PRUNED);
        return true;
    };
    Projection_Node* nodes = tree->Nodes;
    Node_Queue* stack = Projection_Queue;
    stack->Top = 0;
    if (row_inside(nodes[tree->Root])) Push_Projection_Node(tree->Root);
    while (stack->Top > 0) {
        Projection_Node& node = nodes[stack->Queue[--stack->Top]];
        // A leaf was already tested when it was pushed. The second test leaves its flag the same
        // but adds to both counts again.
        if (node.Flags & PROJECTION_LEAF) {
            row_inside(node);
            continue;
        }
        // Nothing below a pruned node is visited, so flags there may date from an earlier row;
        // Trace_Vista_Ray does not enter such nodes.
        for (int child = node.First; child < node.First + node.Entries; child++)
            if (row_inside(nodes[child])) Push_Projection_Node(child);
    }
    Stats[STAT_VISTA_TESTS] += tests;
    Stats[Successes_Of(STAT_VISTA_TESTS)] += holding;
}

// Does the work of Trace for a primary ray in the given column, with the same return codes. Only
// the column is checked here, so the tree must be pruned for the ray's row.
double Trace_Vista_Ray(Ray* ray, Colour* colour, double weight, int column) {
    Pump_Messages(1);
    Stats[STAT_RAYS]++;
    *colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // The colour is already cleared when a ray ends here. Only rays of too little weight count as
    // saved, not those that are too deep.
    if (Trace_Level > Max_Trace_Level || weight < ADC_Bailout) {
        if (weight < ADC_Bailout) Stats[STAT_RAYS_SAVED]++;
        return TRACE_NOT_TRACED;
    }
    if (Trace_Level > Deepest_Trace_Level) Deepest_Trace_Level = Trace_Level;

    Intersection best;
    best.Depth = BOUND_HUGE;
    best.Hit_Object = nullptr;
    bool found = false;
    const Projection_Tree* tree = Vista_Tree;
    if (tree != nullptr) {
        Ray_Info info;
        Start_Projection_Walk(ray, &info);
        // Counted here and added once: every rectangle tested, and those
        // holding the column. Pruned nodes are neither tested nor entered.
        uint64_t tests = 1, holding = 0;
        const Projection_Node* nodes = tree->Nodes;
        Node_Queue* stack = Projection_Queue;
        const Projection_Rect& root = nodes[tree->Root].Rect;
        if (column >= root.x1 && column <= root.x2) {
            holding++;
            Push_Projection_Node(tree->Root);
        }
        while (stack->Top > 0) {
            const Projection_Node& node = nodes[stack->Queue[--stack->Top]];
            // Whole flag values are compared, so a node that also carries the pruned mark matches
            // neither case. This stops at a pruned root, which is pushed without a look at its
            // mark.
            if (node.Flags == PROJECTION_INNER) {
                // As in the light tree's walk: the same pushes, in order,
                // without a branch to mispredict.
                const int first = node.First, end = first + node.Entries;
                // The room must be there before top is taken, because the loop writes through it
                // unchecked.
                Reserve_Node_Queue(node.Entries);
                int* top = stack->Queue + stack->Top;
                // Every child is written, but top moves only past those that hold the column, so
                // the next write replaces a failed one. With Top at 4 and the second of three
                // children failing, slots 4 and 5 keep the first and third, and Top becomes 6.
                for (int child = first; child < end; child++) {
                    const Projection_Node& c = nodes[child];
                    const int tested = !(c.Flags & PROJECTION_PRUNED);
                    const bool holds = tested & (c.Rect.x1 <= column) & (column <= c.Rect.x2);
                    tests += tested;
                    *top = child;
                    top += holds;
                    if (holds) Prefetch_Projection_Node(nodes, c);
                }
                const unsigned pushed = static_cast<unsigned>(top - stack->Queue);
                holding += pushed - stack->Top;
                stack->Top = pushed;
            } else if (node.Flags == PROJECTION_LEAF) {
                // The rectangle only says that the pixel may see the object, so the ray is still
                // tested against the node's box before the object is queued for intersection.
                Test_And_Enqueue_Node(Projection_Priority_Queue, node.Node, node.Node->Box, &info);
            }
        }
        Stats[STAT_VISTA_TESTS] += tests;
        Stats[Successes_Of(STAT_VISTA_TESTS)] += holding;
        Object* object = nullptr;
        found = Intersect_Queued_Objects(ray, &best, &object, true) != 0;
    }

    if (found) {
        Shade_Ray_Hit(&best, colour, ray, 1.0);
    } else {
        // Set before the atmosphere step, which receives best, and also returned as the miss code.
        best.Depth = TRACE_NO_HIT;
        Shade_Escaping_Ray(ray, colour);
    }
    if ((Current_Options.Quality_Flags & QUALITY_MEDIA) && All_Interiors_Hollow(ray))
        Apply_Segment_Atmosphere(ray, &best, colour, 0);
    return best.Depth;
}

// USE_VISTA_BUFFER must still be set as it was at building, or the tree is not released. Clearing
// the pointer makes a second call do nothing.
void Destroy_Vista_Buffer() {
    if ((Current_Options.Option_Flags & USE_VISTA_BUFFER) && Vista_Tree != nullptr) {
        Destroy_Projection_Tree(Vista_Tree);
        Vista_Tree = nullptr;
    }
}

// ---- Drawing ----

void Show_Vistas() {
    if (Vista_Tree == nullptr || !(Current_Options.Option_Flags & DRAW_VISTAS)) return;
    int full_drawn_red = 0, full_drawn_blue = 0;
    Draw_Vista_Tree(Vista_Tree, Vista_Tree->Root, &full_drawn_red, &full_drawn_blue);
}

void Draw_Vista_Tree(const Projection_Tree* tree, int node, int* full_drawn_red, int* full_drawn_blue) {
    Pump_Messages(1);
    Check_User_Abort(0);
    const Projection_Node& drawn = tree->Nodes[node];
    if (!(drawn.Flags & PROJECTION_LEAF)) {
        for (int child = drawn.First; child < drawn.First + drawn.Entries; child++)
            Draw_Vista_Tree(tree, child, full_drawn_red, full_drawn_blue);
        return;
    }
    // Compound objects are drawn as kind 2 and others as kind 0; this walk never passes kind 1.
    const int kind = (Node_Object(drawn.Node)->Type & KIND_COMPOUND) ? 2 : 0;
    Draw_Vista_Rectangle(drawn.Rect, kind, full_drawn_red, full_drawn_blue);
}

void Draw_Vista_Rectangle(const Projection_Rect& rect, int kind, int* full_drawn_red,
                          int* full_drawn_blue) {
    // Kind 0 comes out red, 1 green and 2 blue. With palette 'G' base is 255, so all three are
    // white.
    const int base = Current_Options.Palette == 'G' ? 255 : 0;
    int red = 255, green = 255, blue = 255;
    if (kind == 0) green = blue = base;
    if (kind == 1) red = blue = base;
    if (kind == 2) red = green = base;
    if (Rect_Is_Empty(rect)) return;
    const int w = Screen_Width(), h = Screen_Height();
    const int x1 = std::min(std::max(rect.x1, 0), w - 1);
    const int x2 = std::min(std::max(rect.x2, 0), w - 1);
    const int y1 = std::min(std::max(rect.y1, 0), h - 1);
    const int y2 = std::min(std::max(rect.y2, 0), h - 1);
    // A rectangle over the whole picture would hide what was drawn before, so it is drawn once for
    // kind 0 and once for kind 2 per walk. Kind 1 has no flag and is skipped.
    if (x1 == 0 && y1 == 0 && x2 == w - 1 && y2 == h - 1) {
        int* drawn = kind == 0 ? full_drawn_red : kind == 2 ? full_drawn_blue : nullptr;
        if (drawn == nullptr || *drawn) return;
        *drawn = 1;
    }
    if (Display_Opened) Display_Plot_Box_Hook(x1, y1, x2, y2, red, green, blue, 0);
}
