// Polygons: Compute_Polygon finds a plane frame from the first points that
// span one, and the intersection runs an even-odd crossing test over the
// outlines in that plane. The 2-D points never change after set-up; only the
// frame follows the transformations.
#include "geometry/polygon.h"

#include <cmath>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

const Object_Methods Polygon_Methods = {All_Polygon_Intersections,
                                        Inside_Polygon,
                                        Polygon_Normal,
                                        Default_UV_Coordinates,
                                        Copy_Polygon,
                                        Translate_Polygon,
                                        Rotate_Polygon,
                                        Scale_Polygon,
                                        Transform_Polygon,
                                        Invert_Polygon,
                                        Destroy_Polygon};

namespace {

constexpr double POINT_EPSILON = 1e-10;
constexpr double PARALLEL_EPSILON = 1e-10;
constexpr double MIN_DEPTH = 1e-8;
constexpr double MAX_DEPTH = 1e7;
// A box thinner than this on an axis is widened by it on both sides.
constexpr double THIN_BOX = 0.001;

Polygon* As_Polygon(Object* object) { return static_cast<Polygon*>(object); }

// The running corners of a set of points and the box they give.
struct Point_Bounds {
    double lower[3] = {BOUND_HUGE, BOUND_HUGE, BOUND_HUGE};
    double upper[3] = {-BOUND_HUGE, -BOUND_HUGE, -BOUND_HUGE};

    void Add(const Vector& p) {
        for (int axis = 0; axis < 3; axis++) {
            if (p[axis] < lower[axis]) lower[axis] = p[axis];
            if (p[axis] > upper[axis]) upper[axis] = p[axis];
        }
    }
    // A flat polygon lying in an axis plane gets a thin, non-empty box.
    void Store(BBox& box) const {
        Vector low, high;
        for (int axis = 0; axis < 3; axis++) {
            low[axis] = lower[axis];
            high[axis] = upper[axis];
            if (std::fabs(upper[axis] - lower[axis]) < THIN_BOX) {
                low[axis] -= THIN_BOX;
                high[axis] += THIN_BOX;
            }
        }
        Store_Shape_BBox(box, low, high);
    }
};

void Update_Surface_Normal(Polygon* polygon) {
    Vector n;
    Transform_Normal(n, Vector{0.0, 0.0, 1.0}, polygon->Own_Transform);
    polygon->Surface_Normal = VScale(n, 1.0 / VLength(n));
}

// The points span no plane: the polygon keeps its identity frame, is never
// hit, and is boxed by its points so that the hierarchy sees a finite box.
void Reject_Collinear_Polygon(Polygon* polygon, int n, const Vector* points) {
    polygon->Flags |= FLAG_DEGENERATE;
    Warning(0, "Points in polygon are co-linear. Ignoring polygon.");
    Point_Bounds bounds;
    for (int k = 0; k < n; k++) {
        bounds.Add(points[k]);
        polygon->Data->Points[k] = UV_Vector{0.0, 0.0};
    }
    bounds.Store(polygon->Bounding_Box);
}

// Even-odd test of (x, y) against the outlines; an outline closed by a
// repeat of its first point is followed by the next one, and the edge
// between them is not tested.
bool Inside_Outlines(const Polygon_Data* data, double x, double y) {
    const int n = data->Number;
    const UV_Vector* p = data->Points;
    if (n <= 1) return false;
    bool inside = false;
    UV_Vector previous = p[0], start = p[0];
    bool previous_below = y <= previous.v;
    int k = 1;
    while (k < n) {
        const UV_Vector current = p[k];
        const bool current_below = y <= current.v;
        if (previous_below != current_below) {
            const bool crosses = (current.v - y) * (previous.u - current.u) >=
                                 (current.u - x) * (previous.v - current.v);
            if (crosses == current_below) inside = !inside;
        }
        if (k < n - 2 && current.u == start.u && current.v == start.v) {
            start = previous = p[k + 1];
            previous_below = y <= previous.v;
            k += 2;
        } else {
            previous = current;
            previous_below = current_below;
            k++;
        }
    }
    return inside;
}

}  // namespace

// ---- Creation and set-up ----

Polygon* Create_Polygon() {
    Polygon* polygon = static_cast<Polygon*>(VYR_MALLOC(sizeof(Polygon), "polygon"));
    Init_Object_Header(polygon, &Polygon_Methods);
    polygon->Own_Transform = New_Transform();
    polygon->Surface_Normal = Vector{0.0, 0.0, 1.0};
    polygon->Data = nullptr;
    return polygon;
}

void Compute_Polygon(Polygon* polygon, int n, const Vector* points) {
    if (polygon->Data != nullptr) Error("Polygon data already computed.");
    Polygon_Data* data =
        static_cast<Polygon_Data*>(VYR_MALLOC(sizeof(Polygon_Data), "polygon points"));
    data->References = 1;
    data->Number = n;
    data->Points = static_cast<UV_Vector*>(
        VYR_MALLOC(n * static_cast<int>(sizeof(UV_Vector)), "polygon points"));
    polygon->Data = data;

    // The frame: u from the first point that leaves the first one, v from
    // the first later point that spans a plane with u.
    const Vector o = points[0];
    int i = 1;
    Vector u{0.0, 0.0, 0.0};
    for (; i < n; i++) {
        u = VSub(points[i], o);
        if (VLengthSqr(u) > POINT_EPSILON) break;
    }
    if (i >= n) {
        Reject_Collinear_Polygon(polygon, n, points);
        return;
    }
    Vector v{0.0, 0.0, 0.0}, normal{0.0, 0.0, 0.0};
    int j = i + 1;
    for (; j < n; j++) {
        v = VSub(points[j], o);
        if (VLengthSqr(v) <= POINT_EPSILON) continue;
        normal = VCross(u, v);
        if (VLengthSqr(normal) > POINT_EPSILON) break;
    }
    if (j >= n) {
        Reject_Collinear_Polygon(polygon, n, points);
        return;
    }

    const Vector x = VCross(v, normal);
    const Vector x_axis = VNormalize(x);
    const Vector y_axis = VNormalize(VCross(normal, x));
    const Vector z_axis = VNormalize(normal);

    // World to plane: p goes to ((p - o)·X, (p - o)·Y, (p - o)·N).
    Matrix& inverse = polygon->Own_Transform->inverse;
    Matrix_Identity(inverse);
    for (int row = 0; row < 3; row++) {
        inverse[row][0] = x_axis[row];
        inverse[row][1] = y_axis[row];
        inverse[row][2] = z_axis[row];
    }
    inverse[3][0] = -VDot(o, x_axis);
    inverse[3][1] = -VDot(o, y_axis);
    inverse[3][2] = -VDot(o, z_axis);
    MInvers(polygon->Own_Transform->matrix, inverse);

    for (int k = 0; k < n; k++) {
        const Vector d = VSub(points[k], o);
        if (std::fabs(VDot(z_axis, d)) > POINT_EPSILON) {
            polygon->Flags |= FLAG_DEGENERATE;
            Warning(0, "Points in polygon are not co-planar. Ignoring polygons.");
        }
        data->Points[k] = UV_Vector{VDot(x_axis, d), VDot(y_axis, d)};
    }
    Update_Surface_Normal(polygon);
    Compute_Polygon_BBox(polygon);
}

void Compute_Polygon_BBox(Polygon* polygon) {
    Point_Bounds bounds;
    for (int k = 0; k < polygon->Data->Number; k++) {
        const UV_Vector& p = polygon->Data->Points[k];
        Vector world;
        Transform_Point(world, Vector{p.u, p.v, 0.0}, polygon->Own_Transform);
        bounds.Add(world);
    }
    bounds.Store(polygon->Bounding_Box);
}

// ---- Slots ----

int All_Polygon_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Polygon* polygon = As_Polygon(object);
    if (polygon->Flags & FLAG_DEGENERATE) return 0;
    Stats[STAT_POLYGON_TESTS]++;

    Vector p, d;
    Inverse_Transform_Point(p, ray->Origin, polygon->Own_Transform);
    Inverse_Transform_Direction(d, ray->Direction, polygon->Own_Transform);
    const double len = VLength(d);
    d = VScale(d, 1.0 / len);

    if (std::fabs(d.z) < PARALLEL_EPSILON) return 0;
    const double t = -p.z / d.z;
    if (t < MIN_DEPTH || t > MAX_DEPTH) return 0;
    if (!Inside_Outlines(polygon->Data, p.x + t * d.x, p.y + t * d.y)) return 0;

    Stats[Successes_Of(STAT_POLYGON_TESTS)]++;
    const double depth = t / len;
    const Vector point = VAddScaled(ray->Origin, depth, ray->Direction);
    if (!Inside_Clip_List(point, polygon->Clip_List)) return 0;
    Push_Shape_Hit(istack, polygon, depth, point);
    return 1;
}

int Inside_Polygon(const Vector&, Object*) { return 0; }

void Polygon_Normal(Vector& result, Object* object, const Intersection*) {
    result = As_Polygon(object)->Surface_Normal;
}

Object* Copy_Polygon(Object* object) {
    Polygon* copy = Create_Polygon();
    Free_Transform(copy->Own_Transform);
    *copy = *As_Polygon(object);
    copy->Own_Transform = Clone_Transform(object->Own_Transform);
    if (copy->Data != nullptr) copy->Data->References++;
    return copy;
}

void Translate_Polygon(Object* object, const Vector&, const Transform* trans) {
    Transform_Polygon(object, trans);
}

void Rotate_Polygon(Object* object, const Vector&, const Transform* trans) {
    Transform_Polygon(object, trans);
}

void Scale_Polygon(Object* object, const Vector&, const Transform* trans) {
    Transform_Polygon(object, trans);
}

void Transform_Polygon(Object* object, const Transform* trans) {
    Polygon* polygon = As_Polygon(object);
    Combine_Transforms(polygon->Own_Transform, trans);
    Update_Surface_Normal(polygon);
    // A rejected polygon's points need not describe it (collinear points have
    // no plane to project into): its box just follows the transformation.
    if (polygon->Data == nullptr || (polygon->Flags & FLAG_DEGENERATE))
        Transform_BBox(polygon->Bounding_Box, trans);
    else
        Compute_Polygon_BBox(polygon);
}

void Invert_Polygon(Object*) {}

void Destroy_Polygon(Object* object) {
    Polygon* polygon = As_Polygon(object);
    Polygon_Data* data = polygon->Data;
    if (data != nullptr && --data->References == 0) {
        VYR_FREE(data->Points);
        VYR_FREE(data);
    }
    Free_Transform(polygon->Own_Transform);
    VYR_FREE(polygon);
}
