// Flat and smooth triangles. Both share the plane-and-edge intersection; the
// vertex order is fixed by Compute_Triangle so that the three edge tests all
// accept the interior whichever winding the scene gave.
#include "geometry/triangle.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"

// Reduces three vertices to a plane, a two-coordinate projection and a box, then answers ray,
// normal and transformation calls from that derived data. Creation fills in placeholder values,
// and Compute_Triangle has to run before a ray test means anything. Each transformation that moves
// the vertices ends by calling it again, because plane, axes, vertex order and box all depend on
// them. A triangle flagged degenerate is neither hit nor moved, and nothing here clears that flag.
// The smooth kind reuses the flat ray test and adds a weight gradient, from which its normal slot
// blends the vertex normals at the hit.
const Object_Methods Triangle_Methods = {All_Triangle_Intersections,
                                         Inside_Triangle,
                                         Triangle_Normal,
                                         Default_UV_Coordinates,
                                         Copy_Triangle,
                                         Translate_Triangle,
                                         Rotate_Triangle,
                                         Scale_Triangle,
                                         Transform_Triangle,
                                         Invert_Triangle,
                                         Destroy_Triangle};

// The entries are positional, as in the table above. The ray test and destruction are shared with
// the flat kind, since a Smooth_Triangle begins with a Triangle; copying and transforming are not,
// because they must also carry the vertex normals.
const Object_Methods Smooth_Triangle_Methods = {
    All_Triangle_Intersections, Inside_Triangle,       Smooth_Triangle_Normal,
    Default_UV_Coordinates,     Copy_Smooth_Triangle,  Translate_Smooth_Triangle,
    Rotate_Smooth_Triangle,     Scale_Smooth_Triangle, Transform_Smooth_Triangle,
    Invert_Smooth_Triangle,     Destroy_Triangle};

namespace {

// Bounds the divisor of the depth calculation away from zero.
constexpr double PARALLEL_EPSILON = 1e-10;
// Hits nearer than this are dropped, so a ray starting on the triangle does not meet it again at a
// depth of about zero.
constexpr double MIN_DEPTH = 1e-6;
constexpr double MAX_DEPTH = 1e7;
constexpr double BOX_MARGIN = 1e-10;
// Compared with squares, so a determinant or a component counts as usable from a magnitude of 1e-5
// upwards.
constexpr double DETERMINANT_EPSILON = 1e-10;
// Below this weight of the far edge a point counts as the first vertex.
constexpr double EDGE_WEIGHT_EPSILON = 1e-10;

// The two coordinates a projection axis keeps: x → (y, z), y → (x, z), z → (x, y).
constexpr int U_OF_AXIS[3] = {1, 0, 0};
constexpr int V_OF_AXIS[3] = {2, 2, 1};

// The axis of the largest magnitude; y wins a tie with x, z a tie with the
// larger of the two.
int Dominant_Axis(const Vector& v) {
    const double ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    if (ax > ay) return ax > az ? 0 : 2;
    return ay > az ? 1 : 2;
}

// The memory comes uninitialised from VYR_MALLOC and no constructor runs, so each field has to be
// assigned here or by the caller. Normal, offset and axis are placeholders that do not describe
// the default vertices: Compute_Triangle would give those the normal (0,0,-1) and axis 2.
void Init_Triangle(Triangle* triangle, const Object_Methods* methods) {
    Init_Object_Header(triangle, methods);
    triangle->Type = KIND_PATCH;
    triangle->Face_Normal = Vector{0.0, 1.0, 0.0};
    triangle->Plane_Offset = 0.0;
    triangle->Axis_Word = 0;
    triangle->Vertex1 = Vector{0.0, 0.0, 0.0};
    triangle->Vertex2 = Vector{1.0, 0.0, 0.0};
    triangle->Vertex3 = Vector{0.0, 1.0, 0.0};
}

// The cast is unchecked; the method table an object carries is what guarantees its kind. It also
// holds for a smooth triangle, which derives from Triangle.
Triangle* As_Triangle(Object* object) { return static_cast<Triangle*>(object); }
Smooth_Triangle* As_Smooth_Triangle(Object* object) {
    return static_cast<Smooth_Triangle*>(object);
}

bool Is_Degenerate(const Object* object) { return (object->Flags & FLAG_DEGENERATE) != 0; }

}  // namespace

// ---- Creation and derived data ----

Triangle* Create_Triangle() {
    Triangle* triangle = static_cast<Triangle*>(VYR_MALLOC(sizeof(Triangle), "triangle"));
    Init_Triangle(triangle, &Triangle_Methods);
    return triangle;
}

Smooth_Triangle* Create_Smooth_Triangle() {
    Smooth_Triangle* triangle =
        static_cast<Smooth_Triangle*>(VYR_MALLOC(sizeof(Smooth_Triangle), "smooth triangle"));
    Init_Triangle(triangle, &Smooth_Triangle_Methods);
    triangle->Vertex_Normal1 = Vector{0.0, 1.0, 0.0};
    triangle->Vertex_Normal2 = Vector{0.0, 1.0, 0.0};
    triangle->Vertex_Normal3 = Vector{0.0, 1.0, 0.0};
    // With a zero gradient the weight is 0 everywhere, so until Compute_Triangle runs the normal
    // slot returns Vertex_Normal1.
    triangle->Weight_Gradient = Vector{0.0, 0.0, 0.0};
    return triangle;
}

bool Compute_Triangle(Triangle* triangle, bool smooth) {
    const Vector e1 = VSub(triangle->Vertex1, triangle->Vertex2);
    const Vector e2 = VSub(triangle->Vertex3, triangle->Vertex2);
    Vector normal = VCross(e1, e2);
    const double length = VLength(normal);
    // Coinciding or collinear vertices give a zero cross product. Leaving here avoids dividing by
    // zero, and the earlier plane, axes and box stay as they were.
    if (length == 0.0) {
        triangle->Flags |= FLAG_DEGENERATE;
        return false;
    }
    normal = VScale(normal, 1.0 / length);
    triangle->Face_Normal = normal;
    // Any vertex gives the same offset, as all three lie in the plane, so the exchange below does
    // not disturb it.
    triangle->Plane_Offset = -VDot(normal, triangle->Vertex1);

    // Dropping the axis the normal leans towards most keeps the projected triangle as large as
    // possible; it cannot collapse to a line.
    const int axis = Dominant_Axis(normal);
    triangle->Axis_Word =
        (triangle->Axis_Word & ~TRIANGLE_PROJECTION_AXIS_MASK) | static_cast<uint32_t>(axis);

    // Order the vertices so that the third lies on the inner side of the
    // first edge test; the normal keeps the direction computed above.
    const int u = U_OF_AXIS[axis], v = V_OF_AXIS[axis];
    const Vector& v1 = triangle->Vertex1;
    const Vector& v2 = triangle->Vertex2;
    const Vector& v3 = triangle->Vertex3;
    // This is the first edge test of All_Triangle_Intersections with Vertex3 as the point, so the
    // two must change together. For (0,0,0), (0,1,0), (1,0,0) the axis is z and the comparison is
    // -1 < 0, so the first two vertices are exchanged.
    if ((v2[u] - v3[u]) * (v2[v] - v1[v]) < (v2[v] - v3[v]) * (v2[u] - v1[u])) {
        std::swap(triangle->Vertex1, triangle->Vertex2);
        // Each vertex normal has to stay with its vertex, or shading would blend the wrong ones.
        if (smooth) {
            Smooth_Triangle* s = static_cast<Smooth_Triangle*>(triangle);
            std::swap(s->Vertex_Normal1, s->Vertex_Normal2);
        }
    }

    if (!smooth) {
        Compute_Triangle_BBox(triangle);
        return true;
    }

    Smooth_Triangle* s = static_cast<Smooth_Triangle*>(triangle);
    // Taken after the possible exchange, since that changes which edge lies opposite Vertex1.
    const int edge_axis = Dominant_Axis(VSub(s->Vertex3, s->Vertex2));
    s->Axis_Word = (s->Axis_Word & TRIANGLE_PROJECTION_AXIS_MASK) |
                   (static_cast<uint32_t>(edge_axis) << TRIANGLE_EDGE_AXIS_SHIFT);

    const Vector edge = VNormalize(VSub(s->Vertex2, s->Vertex3));
    const Vector d = VSub(s->Vertex1, s->Vertex3);
    // The vector runs from Vertex1 at right angles to the opposite edge, and the next step divides
    // it by that distance. For (0,0,0), (1,0,0), (0,1,0) the direction is (0.707,0.707,0), the
    // distance 0.707 and the gradient (1,1,0); the point (0.25,0.25,0) then has weight 0.5.
    Vector gradient = VNormalize(VSub(VScale(edge, VDot(edge, d)), d));
    gradient = VScale(gradient, 1.0 / -VDot(d, gradient));
    s->Weight_Gradient = gradient;

    const double d1 = VDot(s->Face_Normal, s->Vertex_Normal1);
    const double d2 = VDot(s->Face_Normal, s->Vertex_Normal2);
    const double d3 = VDot(s->Face_Normal, s->Vertex_Normal3);
    Compute_Triangle_BBox(s);
    // Either side of the face will do, so the winding does not matter, but a vertex normal lying
    // exactly in the face fails.
    if ((d1 < 0.0 && d2 < 0.0 && d3 < 0.0) || (d1 > 0.0 && d2 > 0.0 && d3 > 0.0)) return true;
    s->Flags |= FLAG_DEGENERATE;
    return false;
}

void Compute_Triangle_BBox(Triangle* triangle) {
    const Vector* corners[3] = {&triangle->Vertex1, &triangle->Vertex2, &triangle->Vertex3};
    Vector lower, upper;
    for (int axis = 0; axis < 3; axis++) {
        double low = (*corners[0])[axis], high = low;
        for (int i = 1; i < 3; i++) {
            const double value = (*corners[i])[axis];
            if (value < low) low = value;
            if (value > high) high = value;
        }
        // A triangle lying in the plane z = 0 has no thickness there; the margin makes its z range
        // -1e-10 to 1e-10.
        lower[axis] = low - BOX_MARGIN;
        upper[axis] = high + BOX_MARGIN;
    }
    Store_Shape_BBox(triangle->Bounding_Box, lower, upper);
}

double Smooth_Interpolation_Parameter(const Vector& point, const Vector& a, const Vector& b,
                                      const Vector& c) {
    const Vector dp = VSub(point, a);
    const Vector db = VSub(b, a);
    const Vector bc = VSub(b, c);

    // Coordinate planes in the order tried: xy, xz, yz.
    static constexpr int PLANES[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    double q = 0.0;
    bool solved = false;
    for (const auto& plane : PLANES) {
        const int i = plane[0], j = plane[1];
        // Cramer's rule for dp·s + bc·q = db in two coordinates, where q is the fraction from b to
        // c. With a = (0,0,0), b = (1,0,0), c = (0,1,0) and the point (0.25,0.25,0), det is -0.5,
        // q is 0.5, the meeting point is (0.5,0.5,0) and the result 0.5. A point equal to a makes
        // every determinant zero.
        const double det = dp[i] * bc[j] - bc[i] * dp[j];
        if (det * det < DETERMINANT_EPSILON) continue;
        q = (dp[i] * db[j] - db[i] * dp[j]) / det;
        solved = true;
        break;
    }
    if (!solved) {
        std::fputs("all determinants too small\n", stderr);
        return 0.0;
    }

    const Vector meeting = VSub(VAddScaled(b, q, VSub(c, b)), a);
    // Both vectors lie along the same line from a, so any axis gives the same ratio; the first one
    // large enough to divide by is used.
    for (int axis = 0; axis < 3; axis++)
        if (meeting[axis] * meeting[axis] >= DETERMINANT_EPSILON) return dp[axis] / meeting[axis];
    return 0.0;
}

// ---- Slots ----

int All_Triangle_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Triangle* triangle = As_Triangle(object);
    Stats[STAT_TRIANGLE_TESTS]++;
    // Tested after the count, so degenerate triangles still appear in the statistics.
    if (Is_Degenerate(triangle)) return 0;

    const Vector& origin = ray->Origin;
    const Vector& direction = ray->Direction;
    const double s = VDot(triangle->Face_Normal, direction);
    if (std::fabs(s) < PARALLEL_EPSILON) return 0;
    // Solves Face_Normal · (origin + depth·direction) + Plane_Offset = 0 for the depth.
    const double depth = -(VDot(triangle->Face_Normal, origin) + triangle->Plane_Offset) / s;
    if (depth < MIN_DEPTH || depth > MAX_DEPTH) return 0;

    const int axis = Projection_Axis(triangle);
    const int u = U_OF_AXIS[axis], v = V_OF_AXIS[axis];
    const double su = origin[u] + depth * direction[u];
    const double tv = origin[v] + depth * direction[v];
    const Vector* edges[3][2] = {{&triangle->Vertex2, &triangle->Vertex1},
                                 {&triangle->Vertex3, &triangle->Vertex2},
                                 {&triangle->Vertex1, &triangle->Vertex3}};
    for (const auto& edge : edges) {
        const Vector& a = *edge[0];
        const Vector& b = *edge[1];
        // The comparison is strict, so a point exactly on an edge is accepted and two triangles
        // sharing an edge leave no gap between them. It relies on the vertex order set by
        // Compute_Triangle.
        if ((a[u] - su) * (a[v] - b[v]) < (a[v] - tv) * (a[u] - b[u])) return 0;
    }

    // Counted before clipping, so a hit that the clip list removes is still a success here.
    Stats[Successes_Of(STAT_TRIANGLE_TESTS)]++;
    const Vector point = VAddScaled(origin, depth, direction);
    if (!Inside_Clip_List(point, triangle->Clip_List)) return 0;
    Push_Shape_Hit(istack, triangle, depth, point);
    return 1;
}

// A patch encloses no volume, which is also why inversion has nothing to change.
int Inside_Triangle(const Vector&, Object*) { return 0; }

void Triangle_Normal(Vector& result, Object* object, const Intersection*) {
    result = As_Triangle(object)->Face_Normal;
}

void Smooth_Triangle_Normal(Vector& result, Object* object, const Intersection* hit) {
    const Smooth_Triangle* s = As_Smooth_Triangle(object);
    const Vector d = VSub(hit->Point, s->Vertex1);
    const double w = VDot(d, s->Weight_Gradient);
    // At Vertex1 the division by w below would break down, and the blend tends to the first normal
    // there anyway.
    if (w < EDGE_WEIGHT_EPSILON) {
        result = s->Vertex_Normal1;
        return;
    }
    // Vertex1 + d / w lies on the edge Vertex2-Vertex3; along is its fraction
    // from Vertex2 to Vertex3.
    const int a = Edge_Axis(s);
    const double k = d[a] / w;
    // The edge axis has the largest difference between Vertex2 and Vertex3, which keeps this
    // divisor away from zero. In the unit example, the hit (0.25,0.25,0) has w = 0.5 and along =
    // 0.5, so the three normals weigh 0.5, 0.25 and 0.25.
    const double along = (k + s->Vertex1[a] - s->Vertex2[a]) / (s->Vertex3[a] - s->Vertex2[a]);
    Vector n;
    for (int axis = 0; axis < 3; axis++)
        n[axis] = s->Vertex_Normal1[axis] +
                  w * ((s->Vertex_Normal2[axis] - s->Vertex_Normal1[axis]) +
                       along * (s->Vertex_Normal3[axis] - s->Vertex_Normal2[axis]));
    result = VScale(n, 1.0 / VLength(n));
}

// The assignment overwrites the whole new object, header included, so any pointer in it refers to
// the same data as the original's.
Object* Copy_Triangle(Object* object) {
    Triangle* copy = Create_Triangle();
    *copy = *As_Triangle(object);
    return copy;
}

Object* Copy_Smooth_Triangle(Object* object) {
    Smooth_Triangle* copy = Create_Smooth_Triangle();
    *copy = *As_Smooth_Triangle(object);
    return copy;
}

void Translate_Triangle(Object* object, const Vector& vector, const Transform*) {
    Triangle* t = As_Triangle(object);
    if (Is_Degenerate(t)) return;
    t->Vertex1 = VAdd(t->Vertex1, vector);
    t->Vertex2 = VAdd(t->Vertex2, vector);
    t->Vertex3 = VAdd(t->Vertex3, vector);
    Compute_Triangle(t, false);
}

void Rotate_Triangle(Object* object, const Vector&, const Transform* trans) {
    Transform_Triangle(object, trans);
}

// A zero factor can flatten the triangle: (1,0,1) moves (0,1,0) onto (0,0,0). Compute_Triangle
// then flags it, and later transformations leave it alone.
void Scale_Triangle(Object* object, const Vector& vector, const Transform*) {
    Triangle* t = As_Triangle(object);
    if (Is_Degenerate(t)) return;
    t->Vertex1 = VComponentMul(t->Vertex1, vector);
    t->Vertex2 = VComponentMul(t->Vertex2, vector);
    t->Vertex3 = VComponentMul(t->Vertex3, vector);
    Compute_Triangle(t, false);
}

void Transform_Triangle(Object* object, const Transform* trans) {
    Triangle* t = As_Triangle(object);
    if (Is_Degenerate(t)) return;
    // Source and result are the same vector, so Transform_Point must tolerate that.
    Transform_Point(t->Vertex1, t->Vertex1, trans);
    Transform_Point(t->Vertex2, t->Vertex2, trans);
    Transform_Point(t->Vertex3, t->Vertex3, trans);
    Compute_Triangle(t, false);
}

void Translate_Smooth_Triangle(Object* object, const Vector& vector, const Transform*) {
    Smooth_Triangle* t = As_Smooth_Triangle(object);
    if (Is_Degenerate(t)) return;
    t->Vertex1 = VAdd(t->Vertex1, vector);
    t->Vertex2 = VAdd(t->Vertex2, vector);
    t->Vertex3 = VAdd(t->Vertex3, vector);
    Compute_Triangle(t, true);
}

void Rotate_Smooth_Triangle(Object* object, const Vector&, const Transform* trans) {
    Transform_Smooth_Triangle(object, trans);
}

void Scale_Smooth_Triangle(Object* object, const Vector& vector, const Transform*) {
    Smooth_Triangle* t = As_Smooth_Triangle(object);
    if (Is_Degenerate(t)) return;
    t->Vertex1 = VComponentMul(t->Vertex1, vector);
    t->Vertex2 = VComponentMul(t->Vertex2, vector);
    t->Vertex3 = VComponentMul(t->Vertex3, vector);
    // Normals take the inverse scaling.
    for (Vector* normal : {&t->Vertex_Normal1, &t->Vertex_Normal2, &t->Vertex_Normal3}) {
        // Dividing keeps the normal perpendicular to the stretched surface. Scaling by (2,1,1)
        // turns (0.707,0.707,0) into (0.447,0.894,0) once normalised. Each factor must be nonzero.
        const Vector n{normal->x / vector.x, normal->y / vector.y, normal->z / vector.z};
        *normal = VNormalize(n);
    }
    Compute_Triangle(t, true);
}

void Transform_Smooth_Triangle(Object* object, const Transform* trans) {
    Smooth_Triangle* t = As_Smooth_Triangle(object);
    if (Is_Degenerate(t)) return;
    Transform_Point(t->Vertex1, t->Vertex1, trans);
    Transform_Point(t->Vertex2, t->Vertex2, trans);
    Transform_Point(t->Vertex3, t->Vertex3, trans);
    // Moved before Compute_Triangle, which compares these normals with the new face normal.
    Transform_Normal(t->Vertex_Normal1, t->Vertex_Normal1, trans);
    Transform_Normal(t->Vertex_Normal2, t->Vertex_Normal2, trans);
    Transform_Normal(t->Vertex_Normal3, t->Vertex_Normal3, trans);
    Compute_Triangle(t, true);
}

void Invert_Triangle(Object*) {}

void Invert_Smooth_Triangle(Object*) {}

// Serves both kinds, since each is a single allocated block.
void Destroy_Triangle(Object* object) { VYR_FREE(object); }
