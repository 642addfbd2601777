// The light buffers: the six cube-face projection trees of each point light,
// the face rectangles of objects and the shadow-ray walk through a face tree.
// Owns Light_Buffers_Built.
#include "render/lbuffer.h"

#include <algorithm>
#include <cmath>

#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/triangle.h"
#include "parser/parse.h"
#include "render/point.h"
#include "render/statistics.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "shell/vyrmsend.h"

// Projects the bounding hierarchy onto cube faces around each light, so a shadow ray needs to
// search one face tree only. Initialize_Light_Buffers gathers the lights, Build_Light_Trees starts
// a build per face, and bbox_invisible walks the hierarchy once for all of them, with calc_points
// turning objects into face rectangles. The finished roots go straight into the lights' own
// arrays. Intersect_Light_Tree then walks one of these trees per call, and Free_Light_Buffers must
// run while the light list still exists.
bool Light_Buffers_Built = false;

namespace {

// Inside a face pyramid u / w and v / w lie between -1 and 1, so projected coordinates run from
// -32000 to 32000. The x and y given to Intersect_Light_Tree must use the same scale.
constexpr double FACE_SCALE = 32000.0;
constexpr double ZERO_TOLERANCE = 1e-10;
// Covers the fraction of a unit that Widen_By_Face_Point loses by truncating to int: an edge at
// 100.9 becomes 100, and the margin moves it out to 102.
constexpr int LIGHT_MARGIN = 2;

// The face pyramid |u| <= w, |v| <= w as the half-spaces -u - w <= 0,
// u - w <= 0, -v - w <= 0, v - w <= 0.
constexpr double HALF_SQRT2 = 0.7071067812;
// Unit normals pointing out of the pyramid: a point is inside when its dot product with each is at
// most 0. For (1, 0, 2) the products are about -2.12, -0.71, -1.41 and -1.41.
const Vector FACE_NORMALS[4] = {{-HALF_SQRT2, 0.0, -HALF_SQRT2},
                                {HALF_SQRT2, 0.0, -HALF_SQRT2},
                                {0.0, -HALF_SQRT2, -HALF_SQRT2},
                                {0.0, HALF_SQRT2, -HALF_SQRT2}};

// The box faces by corner index, as quadrilaterals in cyclic order.
constexpr int BOX_FACES[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 3, 7, 6}, {1, 3, 7, 5}, {0, 2, 6, 4}};

double Axis_Value(const Vector& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The axis a face looks along, and its two in-face axes (u, v).
int Face_Axis(int face) { return face / 2; }
int U_Axis(int face) { return face < 2 ? 1 : 0; }
int V_Axis(int face) { return face < 4 ? 2 : 1; }

// Puts the light at the origin and makes w the distance along the face's direction, hence the sign
// flip for odd faces. With the light at (0, 0, 0), the point (-4, 2, 1) becomes (2, 1, 4) on face
// 1 and projects to (16000, 8000).
Vector Face_Coordinates(const Vector& p, int face, const Vector& centre) {
    const Vector d = VSub(p, centre);
    const double s = (face % 2 == 0) ? 1.0 : -1.0;
    return {Axis_Value(d, U_Axis(face)), Axis_Value(d, V_Axis(face)),
            s * Axis_Value(d, Face_Axis(face))};
}

bool In_Face_Pyramid(const Vector& p) { return std::fabs(p.x) <= p.z && std::fabs(p.y) <= p.z; }

// True when every point lies beyond one and the same side of the pyramid.
bool All_Beyond_One_Side(const Vector* points, int count) {
    // Each flag survives only while all points share that side. Points such as (3, 0, 1) and (-3,
    // 0, 1) clear each other's flags, because the shape between them may cross the pyramid.
    bool u_high = true, u_low = true, v_high = true, v_low = true;
    for (int i = 0; i < count; i++) {
        const Vector& p = points[i];
        u_high = u_high && p.x > p.z;
        u_low = u_low && -p.x > p.z;
        v_high = v_high && p.y > p.z;
        v_low = v_low && -p.y > p.z;
    }
    return u_high || u_low || v_high || v_low;
}

void Widen_By_Face_Point(Projection_Rect* rect, const Vector& p) {
    double a = 0.0, b = 0.0;
    // A clipped point with w near 0 lies at the pyramid's tip, where u and v are near 0 too, so it
    // goes to the face centre instead of being divided.
    if (std::fabs(p.z) >= ZERO_TOLERANCE) {
        a = p.x / p.z;
        b = p.y / p.z;
        if (std::fabs(a) < ZERO_TOLERANCE) a = 0.0;
        if (std::fabs(b) < ZERO_TOLERANCE) b = 0.0;
    }
    Widen_Rect(*rect, static_cast<int>(FACE_SCALE * a), static_cast<int>(FACE_SCALE * b));
}

void Clip_To_Face(Vector* points, int* count) {
    Clip_Polygon(points, count, FACE_NORMALS[0], FACE_NORMALS[1], FACE_NORMALS[2],
                 FACE_NORMALS[3], 0.0, 0.0, 0.0, 0.0);
}

void Project_Clipped(Projection_Rect* rect, const Vector* input, int count, bool* visible) {
    // Each of the four planes can add one corner to a convex polygon, so a quadrilateral may grow
    // to 8 points. Clipping a copy keeps the caller's corners intact for the next box face.
    Vector points[8];
    for (int i = 0; i < count; i++) points[i] = input[i];
    Clip_To_Face(points, &count);
    if (count == 0) return;
    for (int i = 0; i < count; i++) Widen_By_Face_Point(rect, points[i]);
    *visible = true;
}

// Enough when every point is inside the pyramid: in front of the light, the projection of a convex
// shape is bounded by its projected corners.
void Project_All(Projection_Rect* rect, const Vector* points, int count, bool* visible) {
    for (int i = 0; i < count; i++) Widen_By_Face_Point(rect, points[i]);
    *visible = true;
}

// Clips whole faces because a box can cover part of the pyramid without having a corner in it, as
// a large box around the light does.
void Project_Box_Faces(Projection_Rect* rect, const Vector* corners, bool* visible) {
    for (const auto& face : BOX_FACES)
        Project_Light_Buffer_Face(rect, corners[face[0]], corners[face[1]], corners[face[2]],
                                  corners[face[3]], visible);
}

// Lights whose roots the light buffers own: neither area lights nor
// shadowless lights (parallel lights and cylinders are skipped when
// building, so their roots stay null).
bool Has_Light_Buffers(const Light_Source* light) {
    return !light->area_light && light->light_type != SHADOWLESS_LIGHT;
}

// The lights whose trees are built: those that own light buffers, less
// parallel lights and cylinders.
bool Gets_Light_Buffers(const Light_Source* light) {
    return Has_Light_Buffers(light) && !light->parallel && light->light_type != CYLINDER_LIGHT;
}

// Levels of inner nodes from node down to its deepest leaf.
int Inner_Levels(const BBox_Node* node) {
    // A leaf gives 0 and a node with only leaves below gives 1. Build_Light_Trees sizes its
    // scratch from this depth.
    int deepest = 0;
    for (int i = 0; i < node->Entries; i++) {
        const int below = Inner_Levels(Node_Children(node)[i]);
        if (below > deepest) deepest = below;
    }
    return node->Entries > 0 ? deepest + 1 : 0;
}

bool Rects_Overlap(const Projection_Rect& a, const Projection_Rect& b) {
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

// True when the node's box lies wholly behind the face's plane through the
// light or wholly outside its pyramid on one side.
bool Box_Outside_Face(const BBox& box, int face, const Vector& centre) {
    const Vector lower = {box.Lower.x, box.Lower.y, box.Lower.z};
    const Vector lengths = {box.Lengths.x, box.Lengths.y, box.Lengths.z};
    const int axis = Face_Axis(face);
    const double low = Axis_Value(lower, axis), c = Axis_Value(centre, axis);
    // The box's greatest w, measured to its far side along the face's direction.
    const double reach =
        (face % 2 == 0) ? low + Axis_Value(lengths, axis) - c : c - low;
    if (reach <= 0.0) return true;
    // a and b are the box's least and greatest u, then v. As w never exceeds reach, a > reach
    // means u > w throughout. With reach 3, a box with u from 5 to 6 is dropped, while u from 2 to
    // 6 is kept.
    for (int other : {U_Axis(face), V_Axis(face)}) {
        const double a = Axis_Value(lower, other) - Axis_Value(centre, other);
        const double b = a + Axis_Value(lengths, other);
        if (a > reach || b < -reach) return true;
    }
    return false;
}

}  // namespace

void Initialize_Light_Buffers() {
    // The build walks the bounding hierarchy and only shadow rays use the trees, so the option is
    // cleared when either is off.
    if (!(Current_Options.Quality_Flags & QUALITY_SHADOWS) || !Current_Options.Bounding)
        Current_Options.Option_Flags &= ~USE_LIGHT_BUFFER;
    if (!(Current_Options.Option_Flags & USE_LIGHT_BUFFER)) return;
    Send_Progress("Creating light buffers", PROGRESS_CREATING_LIGHT_BUFFERS);
    Light_Buffers_Built = true;
    int count = 0;
    for (Light_Source* light = Parsed_Scene.Light_Sources; light != nullptr; light = light->next_light)
        if (Gets_Light_Buffers(light)) count++;
    if (count == 0) return;
    // Raw memory, so no constructor runs: three fields are filled here, and Build_Light_Trees must
    // set the others before reading them.
    auto* lights = static_cast<Light_Face_Builds*>(
        VYR_MALLOC(count * static_cast<int>(sizeof(Light_Face_Builds)), "light buffer builds"));
    int l = 0;
    for (Light_Source* light = Parsed_Scene.Light_Sources; light != nullptr; light = light->next_light) {
        if (!Gets_Light_Buffers(light)) continue;
        Send_ProgressUpdate(PROGRESS_CREATING_LIGHT_BUFFERS, 1);
        lights[l].Roots = light->light_buffers;
        lights[l].Centre = light->centre;
        lights[l].Projected_Through = light->projected_through;
        l++;
    }
    Build_Light_Trees(lights, count);
    VYR_FREE(lights);
}

void Free_Light_Buffers() {
    if ((Current_Options.Option_Flags & USE_LIGHT_BUFFER) && Light_Buffers_Built) {
        for (Light_Source* light = Parsed_Scene.Light_Sources; light != nullptr;
             light = light->next_light)
            if (Has_Light_Buffers(light)) Free_Light_Face_Trees(light->light_buffers);
    }
    Light_Buffers_Built = false;
}

void Project_Light_Buffer_Face(Projection_Rect* rect, const Vector& c0, const Vector& c1,
                               const Vector& c2, const Vector& c3, bool* visible) {
    const Vector quad[4] = {c0, c1, c2, c3};
    Project_Clipped(rect, quad, 4, visible);
}

// Takes the cheapest sufficient route: corners alone when all are inside the pyramid, nothing when
// all are in front but beyond one side, and polygon clipping otherwise. A point with w of 0 or
// less forces clipping, since it cannot be projected by division.
void calc_points(Projection_Rect* rect, Object* object, int face, const Vector& centre,
                 int clip_flag, const Projection_Rect& clip_rect) {
    if (object->Flags & FLAG_INFINITE) {
        *rect = FULL_PROJECTION_RECT;
        return;
    }
    if (face > 5) Error("Illegal axis in module calc_points() in lbuffer.c.");
    Vector points[8];
    // A triangle's own vertices give a tighter rectangle than its box. Smooth triangles are read
    // through the same type, so their vertices must stay in the Triangle part.
    const bool triangle =
        object->Methods == &Triangle_Methods || object->Methods == &Smooth_Triangle_Methods;
    int count = 8;
    if (triangle) {
        const Triangle* t = static_cast<const Triangle*>(object);
        points[0] = t->Vertex1;
        points[1] = t->Vertex2;
        points[2] = t->Vertex3;
        count = 3;
    } else {
        const BBox& box = object->Bounding_Box;
        // Bits 0, 1 and 2 of k pick the far side in x, y and z, the numbering BOX_FACES relies on.
        // Its row 0, 1, 3, 2 is the low-z face; the order 0, 1, 2, 3 would make a crossed
        // quadrilateral.
        for (int k = 0; k < 8; k++)
            points[k] = {box.Lower.x + ((k & 1) ? box.Lengths.x : 0.0f),
                         box.Lower.y + ((k & 2) ? box.Lengths.y : 0.0f),
                         box.Lower.z + ((k & 4) ? box.Lengths.z : 0.0f)};
    }
    bool any_behind = false, all_inside = true;
    for (int i = 0; i < count; i++) {
        points[i] = Face_Coordinates(points[i], face, centre);
        if (points[i].z <= 0.0) any_behind = true;
        if (!In_Face_Pyramid(points[i])) all_inside = false;
    }
    *rect = EMPTY_PROJECTION_RECT;
    bool visible = false;
    if (!any_behind && all_inside)
        Project_All(rect, points, count, &visible);
    else if (any_behind || !All_Beyond_One_Side(points, count))
        triangle ? Project_Clipped(rect, points, 3, &visible)
                 : Project_Box_Faces(rect, points, &visible);

    if (visible && clip_flag) {
        if (Rect_Is_Empty(*rect) || Rect_Is_Empty(clip_rect) || !Rects_Overlap(*rect, clip_rect)) {
            visible = false;
        } else {
            // An x range of -100 to 500 cut to a clip range of 0 to 300 becomes 0 to 300, and -2
            // to 302 once the margin is added.
            rect->x1 = std::max(rect->x1, clip_rect.x1);
            rect->y1 = std::max(rect->y1, clip_rect.y1);
            rect->x2 = std::min(rect->x2, clip_rect.x2);
            rect->y2 = std::min(rect->y2, clip_rect.y2);
        }
    }
    // A rejection by clip_rect leaves projected values in rect, so it is emptied again, and the
    // margin is kept for visible objects.
    if (!visible) {
        *rect = EMPTY_PROJECTION_RECT;
        return;
    }
    rect->x1 -= LIGHT_MARGIN;
    rect->y1 -= LIGHT_MARGIN;
    rect->x2 += LIGHT_MARGIN;
    rect->y2 += LIGHT_MARGIN;
}

// The faces seen can only shrink from parent to child, and a branch is dropped once no light sees
// it. Leaves are added on the way down and inner nodes closed on the way back, so children enter a
// build before their parent.
void bbox_invisible(Light_Face_Builds* lights, int count, const uint8_t* faces, BBox_Node* bbox_node,
                    char* scratch) {
    Pump_Messages(1);
    uint8_t* seen = reinterpret_cast<uint8_t*>(scratch);
    bool any = false;
    for (int l = 0; l < count; l++) {
        seen[l] = 0;
        for (int face = 0; face < LIGHT_BUFFER_FACES; face++)
            if ((faces[l] & (1u << face)) && !Box_Outside_Face(bbox_node->Box, face, lights[l].Centre))
                seen[l] |= static_cast<uint8_t>(1u << face);
        any = any || seen[l] != 0;
    }
    if (!any) return;
    if (bbox_node->Entries == 0) {
        Object* object = Node_Object(bbox_node);
        if (object->Flags & FLAG_NO_SHADOW) return;
        for (int l = 0; l < count; l++) {
            Light_Face_Builds& light = lights[l];
            for (int face = 0; face < LIGHT_BUFFER_FACES; face++) {
                if (!(seen[l] & (1u << face))) continue;
                Projection_Rect rect;
                calc_points(&rect, object, face, light.Centre, light.Projected_Through != nullptr,
                            light.Clip_Rect[face]);
                if (!Rect_Is_Empty(rect)) Add_Projection_Leaf(&light.Face[face], bbox_node, rect);
            }
        }
        return;
    }
    Prefetch_Bounding_Children(bbox_node);
    // The pending top of each face's build before the children, after the
    // seen faces in this level's part of the scratch.
    int* first = reinterpret_cast<int*>(scratch + ((count + sizeof(int) - 1) / sizeof(int)) * sizeof(int));
    // Must be recorded before any child runs: the mark separates this subtree's entries from those
    // already pending in the build.
    for (int l = 0; l < count; l++)
        for (int face = 0; face < LIGHT_BUFFER_FACES; face++)
            if (seen[l] & (1u << face)) first[l * LIGHT_BUFFER_FACES + face] = lights[l].Face[face].Top;
    // Siblings reuse this space in turn, so the scratch needed depends on depth and not on the
    // number of nodes.
    char* below = reinterpret_cast<char*>(first + count * LIGHT_BUFFER_FACES);
    for (int i = 0; i < bbox_node->Entries; i++)
        bbox_invisible(lights, count, seen, Node_Children(bbox_node)[i], below);
    for (int l = 0; l < count; l++)
        for (int face = 0; face < LIGHT_BUFFER_FACES; face++)
            if (seen[l] & (1u << face))
                Close_Projection_Inner(&lights[l].Face[face], bbox_node, first[l * LIGHT_BUFFER_FACES + face]);
}

void Build_Light_Trees(Light_Face_Builds* lights, int count) {
    uint8_t* faces = static_cast<uint8_t*>(VYR_MALLOC(count, "temporary tree entry"));
    for (int l = 0; l < count; l++) {
        Light_Face_Builds& light = lights[l];
        light.Faces = 0;
        for (int face = 0; face < LIGHT_BUFFER_FACES; face++) {
            light.Roots[face] = nullptr;
            light.Clip_Rect[face] = EMPTY_PROJECTION_RECT;
            if (light.Projected_Through != nullptr) {
                calc_points(&light.Clip_Rect[face], light.Projected_Through, face, light.Centre, 0,
                            EMPTY_PROJECTION_RECT);
                // The light cannot pass through a face where the object is not seen.
                if (Rect_Is_Empty(light.Clip_Rect[face])) continue;
            }
            // Marks a build that was started. Faces skipped above have none, so the walk and the
            // finishing loop may touch only faces whose bit is set.
            light.Faces |= 1u << face;
            Start_Projection_Build(&light.Face[face], "light tree node");
        }
        faces[l] = static_cast<uint8_t>(light.Faces);
    }
    // A level of the walk: the faces each light sees there, then where each
    // face's build stood before the level's children.
    const int level = static_cast<int>(((count + sizeof(int) - 1) / sizeof(int)) * sizeof(int) +
                                       count * LIGHT_BUFFER_FACES * sizeof(int));
    if (Scene_BBox_Root != nullptr) {
        // One level more than Inner_Levels, because leaves write their seen bytes too. With 5
        // lights and 4-byte ints a level takes 5 bytes rounded up to 8 plus 30 ints, 128 bytes;
        // bbox_invisible must advance by the same amount.
        char* scratch = static_cast<char*>(
            VYR_MALLOC((Inner_Levels(Scene_BBox_Root) + 1) * level, "temporary tree entry"));
        bbox_invisible(lights, count, faces, Scene_BBox_Root, scratch);
        VYR_FREE(scratch);
    }
    VYR_FREE(faces);
    for (int l = 0; l < count; l++)
        for (int face = 0; face < LIGHT_BUFFER_FACES; face++)
            if (lights[l].Faces & (1u << face)) lights[l].Roots[face] = Finish_Projection_Build(&lights[l].Face[face]);
}

void Build_Light_Face_Trees(Projection_Tree* roots[LIGHT_BUFFER_FACES], const Vector& centre,
                            Object* projected_through) {
    Light_Face_Builds light;
    light.Roots = roots;
    light.Centre = centre;
    light.Projected_Through = projected_through;
    Build_Light_Trees(&light, 1);
}

void Free_Light_Face_Trees(Projection_Tree* roots[LIGHT_BUFFER_FACES]) {
    for (int face = 0; face < LIGHT_BUFFER_FACES; face++) {
        Destroy_Projection_Tree(roots[face]);
        roots[face] = nullptr;
    }
}

// Rectangles select leaves by (x, y), the leaves' real boxes are then tested against the ray and
// queued, and objects are intersected only after the walk. The point must be where the ray crosses
// this tree's face, or blockers are missed.
int Intersect_Light_Tree(const Ray* ray, const Projection_Tree* tree, int x, int y,
                         Intersection* best, Object** blocker) {
    if (tree == nullptr) return 0;
    Ray_Info info;
    Start_Projection_Walk(ray, &info);
    // Counted here and added once: every rectangle tested, and those holding
    // the point.
    uint64_t tests = 1, holding = 0;
    const Projection_Node* nodes = tree->Nodes;
    Node_Queue* stack = Projection_Queue;
    if (Rect_Holds(nodes[tree->Root].Rect, x, y)) {
        holding++;
        Push_Projection_Node(tree->Root);
    }
    while (stack->Top > 0) {
        const Projection_Node& node = nodes[stack->Queue[--stack->Top]];
        if (node.Flags & PROJECTION_LEAF) {
            Test_And_Enqueue_Node(Projection_Priority_Queue, node.Node, node.Node->Box, &info);
            continue;
        }
        // Every child is written on top and kept there when it holds the
        // point: the same pushes, in order, without a branch to mispredict.
        const int first = node.First, end = first + node.Entries;
        tests += node.Entries;
        // The loop writes a slot for each child, kept or not, without checking for space, so room
        // for all of them is secured first.
        Reserve_Node_Queue(node.Entries);
        int* top = stack->Queue + stack->Top;
        // With children 7, 8 and 9 where only 8 fails, 7 is kept, 8 is written above it, 9
        // overwrites 8, and top ends two slots higher.
        for (int child = first; child < end; child++) {
            const Projection_Rect& r = nodes[child].Rect;
            const bool holds = (r.x1 <= x) & (x <= r.x2) & (r.y1 <= y) & (y <= r.y2);
            *top = child;
            top += holds;
            if (holds) Prefetch_Projection_Node(nodes, nodes[child]);
        }
        const unsigned pushed = static_cast<unsigned>(top - stack->Queue);
        // stack->Top still holds the height before the children, so the difference is the number
        // kept.
        holding += pushed - stack->Top;
        stack->Top = pushed;
    }
    Stats[STAT_LIGHT_BUFFER_TESTS] += tests;
    Stats[Successes_Of(STAT_LIGHT_BUFFER_TESTS)] += holding;
    return Intersect_Queued_Objects(ray, best, blocker, false);
}
