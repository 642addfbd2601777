// The quadric shape: rays substituted into the polynomial give a quadratic
// in the ray parameter; transforms act on the coefficient matrix; boxes are
// derived in the frame centred on the quadric's vertex or centre.
#include "geometry/quadric.h"

#include <algorithm>
#include <cmath>

#include "geometry/istack.h"
#include "geometry/planes.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"

const Object_Methods Quadric_Methods = {
    All_Quadric_Intersections, Inside_Quadric,    Quadric_Normal,  Default_UV_Coordinates,
    Copy_Quadric,              Translate_Quadric, Rotate_Quadric,  Scale_Quadric,
    Transform_Quadric,         Invert_Quadric,    Destroy_Quadric};

namespace {

// Quadric hits lie strictly between these depths.
constexpr double MIN_DEPTH = 0.001;
constexpr double MAX_DEPTH = 1e7;
// Coefficients below this are taken as 0 when the box is derived.
constexpr double COEFFICIENT_EPSILON = 1e-10;
// A world normal within this of an axis lies on it.
constexpr double AXIS_EPSILON = 1e-10;
// The bound of an unbounded axis, and the largest length a stored box keeps.
constexpr double UNBOUNDED = 1e10;
constexpr float MAX_BOX_LENGTH = 1e6f;

double Evaluate_Quadric(const Quadric* q, const Vector& p) {
    const Vector& s = q->Squared_Coefficients;
    const Vector& c = q->Cross_Coefficients;
    const Vector& l = q->Linear_Coefficients;
    return s.x * p.x * p.x + s.y * p.y * p.y + s.z * p.z * p.z + c.x * p.x * p.y +
           c.y * p.x * p.z + c.z * p.y * p.z + l.x * p.x + l.y * p.y + l.z * p.z +
           q->Constant_Coefficient;
}

double Cut_Small(double value) { return std::fabs(value) < COEFFICIENT_EPSILON ? 0.0 : value; }

// Narrows min..max to the boxes of the clipping objects (inverted ones are
// skipped, planes give their one-sided bounds).
void Clip_Bounds(Object* clip_list, Vector& min, Vector& max) {
    min = {-BOUND_HUGE, -BOUND_HUGE, -BOUND_HUGE};
    max = {BOUND_HUGE, BOUND_HUGE, BOUND_HUGE};
    for (Object* clip = clip_list; clip != nullptr; clip = clip->Sibling) {
        if (clip->Flags & FLAG_INVERTED) continue;
        Vector lower, upper;
        if (clip->Methods == &Plane_Methods) {
            Tighten_Plane_Bounds(static_cast<const Plane*>(clip), lower, upper);
        } else {
            lower = VFromFloat(clip->Bounding_Box.Lower);
            for (int k = 0; k < 3; k++)
                upper[k] = static_cast<double>(clip->Bounding_Box.Lower[k]) +
                           static_cast<double>(clip->Bounding_Box.Lengths[k]);
        }
        for (int k = 0; k < 3; k++) {
            min[k] = std::max(min[k], lower[k]);
            max[k] = std::min(max[k], upper[k]);
        }
    }
}

}  // namespace

// ---- Creation ----

Quadric* Create_Quadric() {
    Quadric* quadric = static_cast<Quadric*>(VYR_MALLOC(sizeof(Quadric), "quadric"));
    Init_Object_Header(quadric, &Quadric_Methods);
    quadric->Squared_Coefficients = {1.0, 1.0, 1.0};
    quadric->Cross_Coefficients = {0.0, 0.0, 0.0};
    quadric->Linear_Coefficients = {0.0, 0.0, 0.0};
    quadric->Constant_Coefficient = 1.0;
    quadric->Has_Own_Bounds = 0;
    quadric->Solid_Outside_Bounds = 0;
    return quadric;
}

// ---- Bounds ----

void Tighten_Plane_Bounds(const Plane* plane, Vector& min, Vector& max) {
    min = {-UNBOUNDED, -UNBOUNDED, -UNBOUNDED};
    max = {UNBOUNDED, UNBOUNDED, UNBOUNDED};

    // The solid as N · X < v in world space, N of unit length.
    Vector normal = plane->Unit_Normal;
    double v = -plane->Plane_Offset;
    if (plane->Own_Transform != nullptr) {
        // The object-space function n · X + offset, taken to world space,
        // has the gradient Transform_Normal(n) and at the world origin the
        // value n · (origin in object space) + offset.
        Vector object_origin;
        Inverse_Transform_Point(object_origin, Vector{0.0, 0.0, 0.0}, plane->Own_Transform);
        const double at_origin = VDot(plane->Unit_Normal, object_origin) + plane->Plane_Offset;
        Transform_Normal(normal, plane->Unit_Normal, plane->Own_Transform);
        const double length = VLength(normal);
        normal = VScale(normal, 1.0 / length);
        v = -at_origin / length;
    }

    for (int k = 0; k < 3; k++) {
        if (std::fabs(1.0 - std::fabs(normal[k])) < AXIS_EPSILON) {
            if (normal[k] > 0.0)
                max[k] = v;
            else
                min[k] = -v;
        }
    }
}

void Compute_Quadric_BBox(Quadric* quadric, Vector min, Vector max) {
    double squared[3], half_linear[3];
    for (int k = 0; k < 3; k++) {
        squared[k] = Cut_Small(quadric->Squared_Coefficients[k]);
        half_linear[k] = Cut_Small(quadric->Linear_Coefficients[k] / 2.0);
    }
    for (int k = 0; k < 3; k++)
        if (Cut_Small(quadric->Cross_Coefficients[k] / 2.0) != 0.0) return;
    double constant = Cut_Small(quadric->Constant_Coefficient);

    // The centre K: moving the origin there turns each term s·x² + 2g·x into
    // s·x'² + 2(s·k + g)·x' and adds s·k² + 2g·k to the constant. An axis
    // with a squared term centres on −g/s, which removes its linear term.
    // The axis of a paraboloid (no squared term, a linear one) keeps its
    // linear term and centres on the vertex instead: its k absorbs the
    // constant, so the centred form has none and the paraboloid rows apply.
    Vector centre = {0.0, 0.0, 0.0};
    double centred_linear[3] = {0.0, 0.0, 0.0};
    if (half_linear[0] != 0.0 || half_linear[1] != 0.0 || half_linear[2] != 0.0) {
        int vertex_axis = -1;
        for (int k = 0; k < 3; k++) {
            if (squared[k] != 0.0) {
                centre[k] = -half_linear[k] / squared[k];
                constant += squared[k] * centre[k] * centre[k] + 2.0 * half_linear[k] * centre[k];
            } else if (half_linear[k] != 0.0) {
                centred_linear[k] = half_linear[k];
                if (vertex_axis < 0) vertex_axis = k;
            }
        }
        if (vertex_axis >= 0) {
            centre[vertex_axis] = -constant / (2.0 * half_linear[vertex_axis]);
            constant = 0.0;
        }
    }

    if (quadric->Clip_List != nullptr) Clip_Bounds(quadric->Clip_List, min, max);
    min = VSub(min, centre);
    max = VSub(max, centre);

    double A = squared[0], B = squared[1], C = squared[2];
    double g = centred_linear[0], h = centred_linear[1], i = centred_linear[2];
    double J = constant;
    // The solid is where the quadric is below 0; after the sign change it is
    // where the normalised form is above 0.
    const bool flipped = A < 0.0;
    if (flipped) {
        A = -A, B = -B, C = -C;
        g = -g, h = -h, i = -i;
        J = -J;
    }

    // The derived bounds ±limit per axis, by the shape the signs tell.
    Vector lower = {-UNBOUNDED, -UNBOUNDED, -UNBOUNDED};
    Vector upper = {UNBOUNDED, UNBOUNDED, UNBOUNDED};
    // Whether the solid reaches beyond the derived bounds of its surface
    // (it is the outside of that surface).
    bool solid_outside = false;
    auto bound = [&](int axis, double limit) {
        lower[axis] = -limit;
        upper[axis] = limit;
    };
    // The larger of f at the two ends of min..max on the axis.
    auto max_over = [&](int axis, auto f) { return std::max(f(min[axis]), f(max[axis])); };
    enum { X, Y, Z };

    if (A > 0 && B > 0 && C > 0 && J < 0) {  // ellipsoid
        solid_outside = flipped;
        bound(X, std::sqrt(-J / A));
        bound(Y, std::sqrt(-J / B));
        bound(Z, std::sqrt(-J / C));
    } else if (A == 0 && B > 0 && C > 0 && J < 0) {  // cylinder along x
        solid_outside = flipped;
        bound(Y, std::sqrt(-J / B));
        bound(Z, std::sqrt(-J / C));
    } else if (A > 0 && B == 0 && C > 0 && J < 0) {  // cylinder along y
        solid_outside = flipped;
        bound(X, std::sqrt(-J / A));
        bound(Z, std::sqrt(-J / C));
    } else if (A > 0 && B > 0 && C == 0 && J < 0) {  // cylinder along z
        solid_outside = flipped;
        bound(X, std::sqrt(-J / A));
        bound(Y, std::sqrt(-J / B));
    } else if (A > 0 && B < 0 && C < 0 && J == 0) {  // cone along x
        solid_outside = !flipped;
        bound(Y, max_over(X, [&](double x) {
                  return std::fabs(x * std::sqrt(-1.0 / B) / std::sqrt(1.0 / A));
              }));
        bound(Z, max_over(X, [&](double x) {
                  return std::fabs(x * std::sqrt(-1.0 / C) / std::sqrt(1.0 / A));
              }));
    } else if (A > 0 && B < 0 && C > 0 && J == 0) {  // cone along y
        solid_outside = flipped;
        bound(X, max_over(Y, [&](double y) {
                  return std::fabs(y * std::sqrt(1.0 / A) / std::sqrt(-1.0 / B));
              }));
        bound(Z, max_over(Y, [&](double y) {
                  return std::fabs(y * std::sqrt(1.0 / C) / std::sqrt(-1.0 / B));
              }));
    } else if (A > 0 && B > 0 && C < 0 && J == 0) {  // cone along z
        solid_outside = flipped;
        bound(X, max_over(Z, [&](double z) {
                  return std::fabs(z * std::sqrt(1.0 / A) / std::sqrt(-1.0 / C));
              }));
        bound(Y, max_over(Z, [&](double z) {
                  return std::fabs(z * std::sqrt(1.0 / B) / std::sqrt(-1.0 / C));
              }));
    } else if (A > 0 && B < 0 && C < 0 && J > 0) {  // hyperboloid along x
        solid_outside = !flipped;
        bound(Y, max_over(X, [&](double x) { return std::sqrt(-(A * x * x + J) / B); }));
        bound(Z, max_over(X, [&](double x) { return std::sqrt(-(A * x * x + J) / C); }));
    } else if (A > 0 && B < 0 && C > 0 && J < 0) {  // hyperboloid along y
        solid_outside = flipped;
        bound(X, max_over(Y, [&](double y) { return std::sqrt((-J - B * y * y) / A); }));
        bound(Z, max_over(Y, [&](double y) { return std::sqrt((-J - B * y * y) / C); }));
    } else if (A > 0 && B > 0 && C < 0 && J < 0) {  // hyperboloid along z
        solid_outside = flipped;
        bound(X, max_over(Z, [&](double z) { return std::sqrt((-J - C * z * z) / A); }));
        bound(Y, max_over(Z, [&](double z) { return std::sqrt((-J - C * z * z) / B); }));
    }
    // Paraboloids; only elliptic ones (both squared terms of one sign) are
    // bounded this way, a saddle keeps the clip bounds.
    else if (A == 0 && g != 0 && B * C > 0 && J == 0) {  // paraboloid along x
        solid_outside = B < 0;
        bound(Y, max_over(X, [&](double x) { return std::sqrt(std::fabs(x * 2.0 * g / B)); }));
        bound(Z, max_over(X, [&](double x) { return std::sqrt(std::fabs(x * 2.0 * g / C)); }));
    } else if (B == 0 && h != 0 && A * C > 0 && J == 0) {  // paraboloid along y
        solid_outside = flipped;
        bound(X, max_over(Y, [&](double y) { return std::sqrt(std::fabs(y * 2.0 * h / A)); }));
        bound(Z, max_over(Y, [&](double y) { return std::sqrt(std::fabs(y * 2.0 * h / C)); }));
    } else if (C == 0 && i != 0 && A * B > 0 && J == 0) {  // paraboloid along z
        solid_outside = flipped;
        bound(X, max_over(Z, [&](double z) { return std::sqrt(std::fabs(z * 2.0 * i / A)); }));
        bound(Y, max_over(Z, [&](double z) { return std::sqrt(std::fabs(z * 2.0 * i / B)); }));
    }

    for (int k = 0; k < 3; k++) {
        lower[k] = std::max(lower[k], min[k]);
        upper[k] = std::min(upper[k], max[k]);
    }

    quadric->Solid_Outside_Bounds = solid_outside ? 1 : 0;
    BBox& box = quadric->Bounding_Box;
    const double volume =
        (upper.x - lower.x) * (upper.y - lower.y) * (upper.z - lower.z);
    const float current_volume = box.Lengths.x * box.Lengths.y * box.Lengths.z;
    if (volume >= static_cast<double>(current_volume)) return;

    quadric->Has_Own_Bounds = 1;
    lower = VAdd(lower, centre);
    upper = VAdd(upper, centre);
    Store_BBox_Corners(box, lower, upper);
    if (box.Lengths.x > MAX_BOX_LENGTH || box.Lengths.y > MAX_BOX_LENGTH ||
        box.Lengths.z > MAX_BOX_LENGTH)
        Make_Infinite_BBox(box);
}

// ---- Slots ----

int All_Quadric_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Quadric* quadric = static_cast<Quadric*>(object);
    Stats[STAT_QUADRIC_TESTS]++;

    const Vector& s = quadric->Squared_Coefficients;
    const Vector& c = quadric->Cross_Coefficients;
    const Vector& l = quadric->Linear_Coefficients;
    const Vector& o = ray->Origin;
    const Vector& v = ray->Direction;
    // Q(o + t·v) = a·t² + 2b·t + k.
    const double a = s.x * v.x * v.x + s.y * v.y * v.y + s.z * v.z * v.z + c.x * v.x * v.y +
                     c.y * v.x * v.z + c.z * v.y * v.z;
    const double b = v.x * (s.x * o.x + (c.x * o.y + c.y * o.z + l.x) / 2.0) +
                     v.y * (s.y * o.y + (c.x * o.x + c.z * o.z + l.y) / 2.0) +
                     v.z * (s.z * o.z + (c.y * o.x + c.z * o.y + l.z) / 2.0);
    const double k = Evaluate_Quadric(quadric, o);

    double depths[2];
    if (a != 0.0) {
        const double discriminant = b * b - a * k;
        if (discriminant <= 0.0) return 0;
        const double root = std::sqrt(discriminant);
        depths[0] = (root - b) / a;
        depths[1] = (-b - root) / a;
    } else {
        if (b == 0.0) return 0;
        depths[0] = -0.5 * k / b;
        depths[1] = MAX_DEPTH;
    }
    Stats[Successes_Of(STAT_QUADRIC_TESTS)]++;

    int pushed = 0;
    for (double depth : depths) {
        if (!(depth > MIN_DEPTH && depth < MAX_DEPTH)) continue;
        const Vector point = VAddScaled(o, depth, v);
        if (!Inside_Clip_List(point, quadric->Clip_List)) continue;
        Intersection* hit = Istack_Scratch_Entry(istack);
        hit->Depth = depth;
        hit->Point = point;
        hit->UV = {point.x, point.y};
        hit->Hit_Object = quadric;
        hit->Owning_CSG = nullptr;
        Commit_Istack_Entry(istack);
        pushed = 1;
    }
    return pushed;
}

int Inside_Quadric(const Vector& point, Object* object) {
    return Evaluate_Quadric(static_cast<const Quadric*>(object), point) <= 0.0;
}

void Quadric_Normal(Vector& result, Object* object, const Intersection* hit) {
    const Quadric* q = static_cast<const Quadric*>(object);
    const Vector& s = q->Squared_Coefficients;
    const Vector& c = q->Cross_Coefficients;
    const Vector& l = q->Linear_Coefficients;
    const Vector& p = hit->Point;
    const Vector gradient = {2.0 * s.x * p.x + c.x * p.y + c.y * p.z + l.x,
                             c.x * p.x + 2.0 * s.y * p.y + c.z * p.z + l.y,
                             c.y * p.x + c.z * p.y + 2.0 * s.z * p.z + l.z};
    const double length = VLength(gradient);
    if (length == 0.0)
        result = {1.0, 0.0, 0.0};
    else
        result = VScale(gradient, 1.0 / length);
}

Object* Copy_Quadric(Object* object) {
    Quadric* copy = Create_Quadric();
    *copy = *static_cast<const Quadric*>(object);
    return copy;
}

void Translate_Quadric(Object* object, const Vector&, const Transform* trans) {
    Transform_Quadric(object, trans);
}

void Rotate_Quadric(Object* object, const Vector&, const Transform* trans) {
    Transform_Quadric(object, trans);
}

void Scale_Quadric(Object* object, const Vector&, const Transform* trans) {
    Transform_Quadric(object, trans);
}

void Transform_Quadric(Object* object, const Transform* trans) {
    Quadric* q = static_cast<Quadric*>(object);
    Vector& s = q->Squared_Coefficients;
    Vector& c = q->Cross_Coefficients;
    Vector& l = q->Linear_Coefficients;

    // Q(w) = w̃·M·w̃ᵀ with w̃ = (x, y, z, 1) and M upper triangular; a world
    // point w is the object point w̃·N, so the new matrix is N·M·Nᵀ.
    Matrix m = {{s.x, c.x, c.y, l.x},
                {0.0, s.y, c.z, l.y},
                {0.0, 0.0, s.z, l.z},
                {0.0, 0.0, 0.0, q->Constant_Coefficient}};
    Matrix_Pre_Multiply(trans->inverse, m);
    Matrix transposed;
    Matrix_Transpose(transposed, trans->inverse);
    Matrix_Post_Multiply(m, transposed);

    s = {m[0][0], m[1][1], m[2][2]};
    c = {m[0][1] + m[1][0], m[0][2] + m[2][0], m[1][2] + m[2][1]};
    l = {m[0][3] + m[3][0], m[1][3] + m[3][1], m[2][3] + m[3][2]};
    q->Constant_Coefficient = m[3][3];

    Transform_BBox(q->Bounding_Box, trans);
}

void Invert_Quadric(Object* object) {
    Quadric* q = static_cast<Quadric*>(object);
    q->Squared_Coefficients = VNegate(q->Squared_Coefficients);
    q->Cross_Coefficients = VNegate(q->Cross_Coefficients);
    q->Linear_Coefficients = VNegate(q->Linear_Coefficients);
    q->Constant_Coefficient = -q->Constant_Coefficient;
    q->Flags ^= FLAG_INVERTED;
}

void Destroy_Quadric(Object* object) { VYR_FREE(object); }
