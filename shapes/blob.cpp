// The blob kind: building its elements from the parser's components, its
// bounding box and bounding-sphere tree, and the queries of rendering. A ray
// is cut into stretches at the entries and exits of the elements it meets;
// along each stretch the field minus the threshold is one quartic, kept as a
// running sum, and solved only when its Bernstein coefficients change sign.
// Owns nothing but the method table.
#include "shapes/blob.h"

#include <climits>
#include <initializer_list>
#include <cmath>
#include <cstring>
#include <new>

#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/polysolv.h"
#include "geometry/ray.h"
#include "render/point.h"
#include "render/statistics.h"
#include "shapes/bsphere.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "texture/texture.h"

// Turns a list of components into a density field and answers ray, inside, normal and texture
// queries on it. Allocate_Blob_Data must run before Build_Blob, while the components still hold
// their textures, because Build_Blob fills the arrays made there and frees the list. The queries
// map their ray or point into the blob's own space through Own_Transform, gather elements through
// the sphere tree with the blob's Queue as work stack, and sum what those elements contribute.
// Copies share one reference-counted Blob_Data, including the Intervals array that a ray query
// overwrites, while each copy has its own transform, textures and queue.
const Object_Methods Blob_Methods = {
    All_Blob_Intersections, Inside_Blob,  Blob_Normal,   Default_UV_Coordinates,
    Copy_Blob,              Translate_Blob, Rotate_Blob, Scale_Blob,
    Transform_Blob,         Invert_Blob,  Destroy_Blob};

namespace {

// Strengths and squared radii below this are degenerate.
constexpr double DEGENERATE_LIMIT = 1.0e-10;
// Added to the squared radius of a transformed element's bounding sphere.
constexpr double SPHERE_SLACK = 1.0e-10;
// Discriminants below this are misses; directions below it are parallel.
constexpr double INTERVAL_EPSILON = 1.0e-10;
// Elements' intervals start no nearer than this along the blob-space ray.
constexpr double INTERVAL_MIN_DEPTH = 0.01;
// Interval depths closer than this form no stretch.
constexpr double STRETCH_EPSILON = 1.0e-10;
// The first depth becomes the origin of the solved polynomial unless it is
// below this.
constexpr double SHIFT_LIMIT = 0.001;
constexpr double SOLVER_EPSILON = 1.0e-11;
// Hits are kept strictly between these depths along the world ray.
constexpr double MIN_HIT_DEPTH = 0.01;
constexpr double MAX_HIT_DEPTH = 1.0e7;
// A point is inside when its field exceeds the threshold less this.
constexpr double INSIDE_TOLERANCE = 1.0e-6;
// A transformed element's sphere from its mapped box is replaced by the one
// from the largest singular value when that is larger by this fraction.
constexpr double SINGULAR_VALUE_TOLERANCE = 1.0e-6;

// The cast is unchecked, so the object must really be a Blob.
Blob* As_Blob(Object* object) { return static_cast<Blob*>(object); }

// Elements a component gives.
int Elements_Of(const Blob_Component* component) {
    // A cylinder becomes its body and two hemispherical caps, so one sphere and one cylinder need
    // 1 + 3 = 4 elements. Array sizes and the order of Element_Textures rest on this number
    // matching what Build_Blob writes.
    return component->Kind == BLOB_CYLINDER ? 3 : 1;
}

// The shared checks of allocating and building; returns the element count.
int Count_Blob_Elements(const Blob_Component* components, int count) {
    // The count only has to be positive. The number returned comes from walking the list itself.
    if (count < 1) Error("Need at least one component in a blob.");
    int number = 0;
    for (const Blob_Component* c = components; c != nullptr; c = c->Next) {
        number += Elements_Of(c);
        if (number >= MAX_BLOB_ELEMENTS)
            Error("There are more than %d components in a blob.", MAX_BLOB_ELEMENTS);
    }
    return number;
}

// The largest singular value of the transform's linear part: the square
// root of the largest eigenvalue of MᵀM, found by Jacobi rotations.
double Largest_Singular_Value(const Matrix m) {
    double a[3][3];
    // A matrix and its transpose have the same singular values, so the result does not depend on
    // whether points are taken as rows or columns.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            a[i][j] = m[0][i] * m[0][j] + m[1][i] * m[1][j] + m[2][i] * m[2][j];
    for (int sweep = 0; sweep < 50; sweep++) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        const double diagonal = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
        if (off <= 1e-30 * diagonal || off == 0.0) break;
        for (int p = 0; p < 2; p++)
            for (int q = p + 1; q < 3; q++) {
                // An entry that is already 0 needs no rotation and would be divided by in theta.
                if (a[p][q] == 0.0) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                // This is the smaller root of t² + 2·theta·t - 1 = 0, which keeps the rotation
                // within 45 degrees. Theta 0 must count as positive: for the block (2, 1; 1, 2) it
                // gives t = 1, and the diagonal becomes 1 and 3, the two eigenvalues.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) /
                                 (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                // Columns are rotated first and rows second, which keeps the matrix symmetric.
                // Both old values are saved because each new entry needs the pair.
                for (int k = 0; k < 3; k++) {
                    const double kp = a[k][p], kq = a[k][q];
                    a[k][p] = c * kp - s * kq;
                    a[k][q] = s * kp + c * kq;
                }
                for (int k = 0; k < 3; k++) {
                    const double pk = a[p][k], qk = a[q][k];
                    a[p][k] = c * pk - s * qk;
                    a[q][k] = s * pk + c * qk;
                }
            }
    }
    // The diagonal now holds the eigenvalues in no particular order, hence the maximum over all
    // three.
    return std::sqrt(std::fmax(a[0][0], std::fmax(a[1][1], a[2][2])));
}

// Visits every element whose bounding sphere holds the blob-space point:
// through the tree when there is one, else every element in order.
template <class Visit>
void Visit_Elements_At(Blob* blob, const Vector& point, Visit visit) {
    Blob_Data* data = blob->Data;
    // Without a tree the point is tested against no sphere, so a visitor must cope with elements
    // that do not reach it. Blob_Element_Field returns 0 for those and Blob_Element_Gradient
    // leaves its sum unchanged.
    if (data->Tree == nullptr) {
        for (int i = 0; i < data->Number; i++) visit(&data->Elements[i]);
        return;
    }
    int count = 0;
    // The root goes in untested; only children are checked against their spheres.
    Insert_Blob_Queue(blob, data->Tree, &count);
    while (count > 0) {
        // Taking from the end makes the queue a stack. It is indexed through the blob each time
        // because Insert_Blob_Queue may move the array.
        const BSphere_Node* node = blob->Queue[--count];
        if (node->Entries <= 0) {
            visit(node->Element);
            continue;
        }
        for (int i = 0; i < node->Entries; i++) {
            BSphere_Node* child = node->Children[i];
            if (VLengthSqr(VSub(point, child->Centre)) <= child->Radius_Squared)
                Insert_Blob_Queue(blob, child, &count);
        }
    }
}

// The point in the blob's own space.
Vector Blob_Space_Point(const Blob* blob, const Vector& point) {
    Vector local = point;
    if (blob->Own_Transform != nullptr) Inverse_Transform_Point(local, point, blob->Own_Transform);
    return local;
}

// The coefficients of the element's field along origin + u·direction (blob
// space, direction not normalised), highest power first.
void Element_Ray_Quartic(const Blob_Element* element, const Vector& origin,
                         const Vector& direction, double* q) {
    double a, b, c;
    if (element->Kind == BLOB_SPHERE) {
        const Vector d = VSub(origin, element->Centre);
        a = VDot(direction, direction);
        b = VDot(d, direction);
        c = VDot(d, d);
    } else {
        Vector p, v;
        Inverse_Transform_Point(p, origin, element->Trans);
        // The mapped direction must keep its length: u then means the same place on the ray for
        // every element, and only so can their quartics be added.
        Inverse_Transform_Direction(v, direction, element->Trans);
        switch (element->Kind) {
            case BLOB_ELLIPSOID: {
                const Vector d = VSub(p, element->Centre);
                a = VDot(v, v);
                b = VDot(d, v);
                c = VDot(d, d);
                break;
            }
            case BLOB_CYLINDER:
                // The body's field depends only on the distance from the z axis, so z drops out.
                // The ends at z = 0 and z = Length are enforced by the interval, not by the
                // quartic.
                a = v.x * v.x + v.y * v.y;
                b = p.x * v.x + p.y * v.y;
                c = p.x * p.x + p.y * p.y;
                break;
            case BLOB_APEX_HEMISPHERE:
                // Moves the apex cap's centre to the origin, after which both caps share the same
                // formulas.
                p.z -= element->Length;
                [[fallthrough]];
            case BLOB_BASE_HEMISPHERE:
                a = VDot(v, v);
                b = VDot(p, v);
                c = VDot(p, p);
                break;
            default:
                Error("Unknown blob component in All_Blob_Intersections().");
        }
    }
    // The squared distance along the ray is z = a·u² + 2b·u + c, and the field c0·z² + c1·z + c2
    // is expanded in u. With c0 = 1, c1 = -2, c2 = 1 and a unit direction aimed at a centre 2
    // away, a = 1, b = -2, c = 4 give 1, -8, 22, -24, 9: the field is 0 at u = 1 and 1 at u = 2.
    const double c0 = element->c[0], c1 = element->c[1], c2 = element->c[2];
    q[0] = c0 * a * a;
    q[1] = 4.0 * a * b * c0;
    q[2] = c0 * (4.0 * b * b + 2.0 * a * c) + a * c1;
    q[3] = 4.0 * b * c * c0 + 2.0 * b * c1;
    q[4] = c0 * c * c + c1 * c + c2;
}

// Whether the quartic p (highest power first) may cross 0 on [u0, u1]: its
// Bernstein coefficients there change sign.
bool Stretch_May_Cross(const double* p, double u0, double u1) {
    const double A = p[0], B = p[1], C = p[2], D = p[3], E = p[4];
    // Substituting u = u0 + w·s moves the stretch onto s from 0 to 1; a0 to a4 are the
    // coefficients of the powers of s.
    const double w = u1 - u0, w2 = w * w;
    const double a4 = A * w2 * w2;
    const double a3 = (4.0 * A * u0 + B) * w2 * w;
    const double a2 = (6.0 * A * u0 * u0 + 3.0 * B * u0 + C) * w2;
    const double a1 = (4.0 * A * u0 * u0 * u0 + 3.0 * B * u0 * u0 + 2.0 * C * u0 + D) * w;
    const double a0 = (((A * u0 + B) * u0 + C) * u0 + D) * u0 + E;
    // On the stretch the curve stays between the smallest and largest of these five values, so a
    // crossing is not missed, though the answer may be true without one. For (u - 0.5)² on [0, 1]
    // they are 0.25, 0, -0.083, 0, 0.25, so even a touching double root goes on to the solver.
    const double b[5] = {a0, a0 + a1 / 4.0, a0 + a1 / 2.0 + a2 / 6.0,
                         a0 + 3.0 * a1 / 4.0 + a2 / 2.0 + a3 / 4.0, a0 + a1 + a2 + a3 + a4};
    // Zeros fit either sign. When the others all agree in sign the curve can reach 0 only at an
    // end of the stretch, and that does not count as a crossing.
    bool all_non_negative = true, all_non_positive = true;
    for (double value : b) {
        if (value < 0.0) all_non_negative = false;
        if (value > 0.0) all_non_positive = false;
    }
    return !all_non_negative && !all_non_positive;
}

// Interval of a sphere of squared radius r2 about centre along p + t·d
// (|d| = 1), its depths divided by scale and then raised to 0 below the
// minimum; 1 when it meets the sphere in a chord.
int Sphere_Interval(const Vector& p, const Vector& d, const Vector& centre, double r2,
                    double scale, double minimum, double* entry, double* exit) {
    const Vector offset = VSub(p, centre);
    const double b = VDot(offset, d), c = VDot(offset, offset);
    // This is r2 less the squared distance of the centre from the line, which holds only for a
    // unit direction.
    const double disc = b * b - c + r2;
    if (disc < INTERVAL_EPSILON) return 0;
    const double s = std::sqrt(disc);
    // Depths measured with a unit direction in element space are divided by scale to become
    // blob-space depths.
    double out = (s - b) / scale, in = (-b - s) / scale;
    if (minimum > out) out = 0.0;
    if (minimum > in) in = 0.0;
    // Both ends at 0 mean the sphere lies behind the start of the ray. A ray starting inside keeps
    // its far end, so -2 to 3 becomes 0 to 3.
    if (out == in) return 0;
    if (out < in) {
        const double swap = out;
        out = in;
        in = swap;
    }
    *entry = in;
    *exit = out;
    return 1;
}

// Finds the stretch of the ray on which the element's field can differ from 0, in blob-space
// depths. The direction must have length 1, since spheres use it as it stands. The return value is
// 1 only when entry and exit hold a usable interval.
int Element_Interval(const Vector& origin, const Vector& direction, const Blob_Element* element,
                     double minimum, double* entry, double* exit) {
    *entry = BOUND_HUGE;
    *exit = -BOUND_HUGE;
    if (element->Kind == BLOB_SPHERE)
        return Sphere_Interval(origin, direction, element->Centre, element->Radius_Squared, 1.0,
                               minimum, entry, exit);
    // Unknown kinds leave here, before Trans is followed; every kind that goes on must have one.
    switch (element->Kind) {
        case BLOB_ELLIPSOID:
        case BLOB_CYLINDER:
        case BLOB_BASE_HEMISPHERE:
        case BLOB_APEX_HEMISPHERE:
            break;
        default:
            return 0;
    }
    Vector p, d;
    Inverse_Transform_Point(p, origin, element->Trans);
    Inverse_Transform_Direction(d, direction, element->Trans);
    // Lambda is the length in element space of one unit of blob-space depth. For an element scaled
    // up by 2 it is 0.5, so an element depth of 3 is a blob depth of 6.
    const double lambda = VLength(d);
    d = VScale(d, 1.0 / lambda);
    const double r2 = element->Radius_Squared;

    if (element->Kind == BLOB_ELLIPSOID)
        return Sphere_Interval(p, d, element->Centre, r2, lambda, minimum, entry, exit);

    if (element->Kind == BLOB_CYLINDER) {
        const double length = element->Length;
        // The body's interval runs between the extremes of up to four crossings, two with the wall
        // and two with the end discs. With none, entry stays huge and exit hugely negative, and
        // the comparison at the end fails.
        auto widen = [&](double t) {
            if (t < *entry) *entry = t;
            if (t > *exit) *exit = t;
        };
        const double a = d.x * d.x + d.y * d.y;
        // A ray along the axis has a = 0 and never crosses the wall; the end discs alone then give
        // its interval.
        if (a > INTERVAL_EPSILON) {
            const double b = p.x * d.x + p.y * d.y;
            const double c = p.x * p.x + p.y * p.y - r2;
            const double disc = b * b - a * c;
            if (disc > INTERVAL_EPSILON) {
                const double s = std::sqrt(disc);
                for (double t : {(s - b) / a, (-b - s) / a}) {
                    const double z = p.z + t * d.z;
                    // The wall formula describes an endless cylinder, so crossings beyond the ends
                    // are dropped.
                    if (z >= 0.0 && z <= length) widen(t);
                }
            }
        }
        if (std::fabs(d.z) > INTERVAL_EPSILON) {
            for (double t : {-p.z / d.z, (length - p.z) / d.z}) {
                const double x = p.x + t * d.x, y = p.y + t * d.y;
                if (x * x + y * y <= r2) widen(t);
            }
        }
        *entry /= lambda;
        *exit /= lambda;
        // An interval wholly behind the start becomes 0 to 0 and is refused by the strict
        // comparison.
        if (minimum > *entry) *entry = 0.0;
        if (minimum > *exit) *exit = 0.0;
        return *entry < *exit;
    }

    // The caps: the sphere's chord, cut at the cap's plane.
    if (element->Kind == BLOB_APEX_HEMISPHERE) p.z -= element->Length;
    // From here p is relative to the cap's own centre, so the cutting plane is z = 0 for both
    // caps.
    const double b = VDot(p, d), c = VDot(p, p);
    const double disc = b * b - c + r2;
    if (disc < INTERVAL_EPSILON) return 0;
    const double s = std::sqrt(disc);
    double out = s - b, in = -b - s;
    const double z1 = p.z + in * d.z, z2 = p.z + out * d.z;
    auto plane = [&]() {
        // Called only when the two ends of the chord lie on different sides of the plane, so d.z
        // cannot be 0 here.
        const double v = -p.z / d.z;
        return minimum > v ? 0.0 : v;
    };
    // The base cap keeps the part with z below 0, the apex cap the part above. With squared radius
    // 1 and a ray from z = -3 along +z, the chord is 2 to 4 and the plane is at 3, so the base
    // gets 2 to 3 and the apex 3 to 4. An end on the sphere is not raised to 0, so a cap behind or
    // around the start can give negative depths, which All_Blob_Intersections copes with.
    if (element->Kind == BLOB_BASE_HEMISPHERE) {
        if (z1 >= 0.0 && z2 >= 0.0) return 0;
        if (z1 < 0.0 && z2 >= 0.0) out = plane();
        else if (z2 < 0.0 && z1 >= 0.0) in = plane();
    } else {
        if (z1 <= 0.0 && z2 <= 0.0) return 0;
        if (z1 <= 0.0 && z2 > 0.0) in = plane();
        else if (z2 <= 0.0 && z1 > 0.0) out = plane();
    }
    *entry = in / lambda;
    *exit = out / lambda;
    return 1;
}

// Pushes the hit when it passes the clip list; true when pushed.
bool Push_Blob_Hit(Blob* blob, double depth, const Ray* ray, Istack* istack) {
    const Vector point = VAddScaled(ray->Origin, depth, ray->Direction);
    // Tested before an entry is taken, so a clipped hit leaves the stack untouched. The test uses
    // the world-space point.
    if (!Inside_Clip_List(point, blob->Clip_List)) return false;
    Intersection* hit = Istack_Scratch_Entry(istack);
    hit->Depth = depth;
    hit->Point = point;
    hit->UV = UV_Vector{point.x, point.y};
    hit->Hit_Object = blob;
    hit->Owning_CSG = nullptr;
    Commit_Istack_Entry(istack);
    return true;
}

// Collects the intervals of the elements whose bounding spheres the ray's
// line passes through; returns the number of records.
int Collect_Ray_Intervals(Blob* blob, const Vector& origin, const Vector& direction) {
    Blob_Data* data = blob->Data;
    // Each element adds an entry and an exit, and Intervals has room for 2 * Number records, so it
    // suffices as long as no element is reached twice.
    int records = 0;
    auto add = [&](Blob_Element* element) {
        double entry, exit;
        if (Collect_Blob_Intervals(origin, direction, element, INTERVAL_MIN_DEPTH, &entry, &exit))
            Insert_Blob_Interval(element, entry, exit, data->Intervals, &records);
    };
    if (data->Tree == nullptr) {
        for (int i = 0; i < data->Number; i++) add(&data->Elements[i]);
        return records;
    }
    int count = 0;
    Insert_Blob_Queue(blob, data->Tree, &count);
    while (count > 0) {
        const BSphere_Node* node = blob->Queue[--count];
        if (node->Entries <= 0) {
            add(node->Element);
            continue;
        }
        for (int i = 0; i < node->Entries; i++) {
            BSphere_Node* child = node->Children[i];
            Stats[STAT_BLOB_BOUND_TESTS]++;
            const Vector d = VSub(child->Centre, origin);
            const double b = VDot(d, direction);
            // With a unit direction the left side is the squared distance of the centre from the
            // ray's line. A centre at (3, 4, 0) from the origin and a ray along x give 25 - 9 =
            // 16. Spheres behind the origin pass as well and are sorted out by Element_Interval.
            if (VDot(d, d) - b * b <= child->Radius_Squared) {
                Stats[Successes_Of(STAT_BLOB_BOUND_TESTS)]++;
                Insert_Blob_Queue(blob, child, &count);
            }
        }
    }
    return records;
}

}  // namespace

// ---- Building ----

Blob* Create_Blob() {
    Blob* blob = new (VYR_MALLOC(sizeof(Blob), "blob")) Blob;
    Init_Object_Header(blob, &Blob_Methods);
    blob->Type = KIND_STURM_ALLOWED | KIND_HIERARCHY_ALLOWED;
    // This flag makes Build_Blob build the sphere tree, so it has to be cleared before that call
    // if the tree is unwanted.
    blob->Flags = FLAG_HIERARCHY;
    // Copying, transforming and destroying a blob all accept a null Data; the queries need it set.
    blob->Data = nullptr;
    blob->Element_Textures = nullptr;
    blob->Queue = static_cast<BSphere_Node**>(VYR_MALLOC(sizeof(BSphere_Node*), "blob queue"));
    // The size must not start at 0, because Insert_Blob_Queue grows it by doubling.
    blob->Queue_Size = 1;
    return blob;
}

// Build_Blob releases each component with VYR_FREE, so components must come from this allocator
// and not from the stack or plain new.
Blob_Component* Create_Blob_Component() {
    Blob_Component* component =
        new (VYR_MALLOC(sizeof(Blob_Component), "blob component")) Blob_Component;
    component->Kind = 0;
    component->Centre = {0.0, 0.0, 0.0};
    component->Length = 0.0;
    component->Radius_Squared = 0.0;
    component->Strength = 0.0;
    component->Texture_List = nullptr;
    component->Trans = nullptr;
    component->Next = nullptr;
    return component;
}

void Clear_Blob_Element(Blob_Element* element) {
    element->Kind = 0;
    element->Index = 0;
    element->Centre = {0.0, 0.0, 0.0};
    element->Length = 0.0;
    element->Radius_Squared = 0.0;
    for (double& c : element->c) c = 0.0;
    for (double& q : element->Ray_Coefficients) q = 0.0;
    element->Trans = nullptr;
}

// A component without a transform is turned into an ellipsoid here, so a cylinder must already
// have its Trans by the time this is called. One that has a transform keeps its kind and only
// gathers the new one.
void Transform_Blob_Component(Blob_Component* component, const Transform* trans) {
    if (component->Trans == nullptr) {
        component->Kind = BLOB_ELLIPSOID;
        component->Trans = New_Transform();
    }
    Combine_Transforms(component->Trans, trans);
    if (component->Texture_List != nullptr) Transform_Textures(component->Texture_List, trans);
}

void Translate_Blob_Component(Blob_Component* component, const Vector& vector) {
    Transform trans;
    Translation_Transform(&trans, vector);
    if (component->Trans != nullptr) {
        Transform_Blob_Component(component, &trans);
        return;
    }
    // Moving a plain sphere needs no matrix: it stays a sphere, which rays and points can test
    // without any inverse transform.
    component->Centre = VAdd(component->Centre, vector);
    if (component->Texture_List != nullptr) Transform_Textures(component->Texture_List, &trans);
}

void Rotate_Blob_Component(Blob_Component* component, const Vector& degrees) {
    Transform trans;
    Rotation_Transform(&trans, degrees);
    if (component->Trans != nullptr) {
        Transform_Blob_Component(component, &trans);
        return;
    }
    // A sphere looks the same from every side, so turning it moves only its centre.
    Transform_Point(component->Centre, component->Centre, &trans);
    if (component->Texture_List != nullptr) Transform_Textures(component->Texture_List, &trans);
}

void Scale_Blob_Component(Blob_Component* component, const Vector& factors) {
    Transform trans;
    Scaling_Transform(&trans, factors);
    // Only unequal factors force a sphere into an ellipsoid with a matrix; equal ones go into its
    // centre and radius below.
    if ((factors.x != factors.y || factors.x != factors.z) && component->Trans == nullptr) {
        component->Kind = BLOB_ELLIPSOID;
        component->Trans = New_Transform();
    }
    if (component->Trans != nullptr) {
        Transform_Blob_Component(component, &trans);
        return;
    }
    const double s = factors.x;
    component->Centre = VScale(component->Centre, s);
    // The stored radius is squared, so it grows by the square of the factor: scaling by 3 turns 4
    // into 36, a radius of 2 into 6. A negative factor still leaves it positive.
    component->Radius_Squared *= s * s;
    if (component->Texture_List != nullptr) Transform_Textures(component->Texture_List, &trans);
}

// Makes the arrays that Build_Blob fills and gives each element its own copy of its component's
// textures. The components are only read here and stay with the caller.
void Allocate_Blob_Data(Blob* blob, Blob_Component* components, int count) {
    const int number = Count_Blob_Elements(components, count);
    Blob_Data* data = new (VYR_MALLOC(sizeof(Blob_Data), "blob data")) Blob_Data;
    data->References = 1;
    data->Number = number;
    data->Threshold = 0.0;
    data->Elements = static_cast<Blob_Element*>(
        VYR_MALLOC(number * static_cast<int>(sizeof(Blob_Element)), "blob data"));
    data->Intervals = static_cast<Blob_Interval*>(
        VYR_MALLOC(2 * number * static_cast<int>(sizeof(Blob_Interval)), "blob intervals"));
    data->Tree = nullptr;
    // Destroy_Blob reads the kind and transform of every element, so these need values even if
    // Build_Blob never runs.
    for (int i = 0; i < number; i++) Clear_Blob_Element(&data->Elements[i]);
    blob->Data = data;

    blob->Element_Textures = static_cast<Texture**>(
        VYR_MALLOC_ARRAY(number, sizeof(Texture*), "blob texture list"));
    // Index follows the order in which Build_Blob writes elements, so Element_Textures[i] belongs
    // to Elements[i]. The three parts of a cylinder each get a copy.
    int index = 0;
    for (const Blob_Component* c = components; c != nullptr; c = c->Next)
        for (int k = 0; k < Elements_Of(c); k++)
            blob->Element_Textures[index++] = Copy_Textures(c->Texture_List);
}

// Gives a sphere in blob space that encloses the element's reach, used for the bounding box and
// for the leaves of the tree. Its size is worked out in element space first and then carried
// through the element's transform.
void Blob_Element_Bounding_Sphere(const Blob_Element* element, Vector& centre,
                                  double& radius_squared) {
    const double r2 = element->Radius_Squared;
    switch (element->Kind) {
        case BLOB_CYLINDER:
            centre = {0.0, 0.0, element->Length / 2.0};
            // The sphere passes through the rims of both ends. For Length 6 and squared radius 16
            // the centre is at z = 3 and the squared radius is 16 + 9 = 25.
            radius_squared = r2 + (element->Length / 2.0) * (element->Length / 2.0);
            break;
        case BLOB_BASE_HEMISPHERE:
            centre = {0.0, 0.0, 0.0};
            radius_squared = r2;
            break;
        case BLOB_APEX_HEMISPHERE:
            centre = {0.0, 0.0, element->Length};
            radius_squared = r2;
            break;
        default:
            centre = element->Centre;
            radius_squared = r2;
            break;
    }
    if (element->Trans == nullptr) return;
    // The radius grows by the most the transform stretches any direction.
    // The mapped box of a cube of side rho gives that for rotations and
    // scalings; under a shear it falls short, and the largest singular value
    // of the linear part takes over.
    const double rho = std::sqrt(radius_squared);
    Transform_Point(centre, centre, element->Trans);
    BBox box;
    // Only the mapped side lengths are used, so the cube may sit at the origin. With rho 5 and a
    // scaling of (1, 2, 1) the sides become 5, 10 and 5, and m is 10.
    box.Lower = {0.0f, 0.0f, 0.0f};
    const float side = static_cast<float>(rho);
    box.Lengths = {side, side, side};
    Transform_BBox(box, element->Trans);
    double m = std::fmax(std::fabs(static_cast<double>(box.Lengths.x)),
                         std::fmax(std::fabs(static_cast<double>(box.Lengths.y)),
                                   std::fabs(static_cast<double>(box.Lengths.z))));
    const double stretched = rho * Largest_Singular_Value(element->Trans->matrix);
    // The margin keeps the box's value when the two differ only by rounding, as they can because
    // the box is held in floats.
    if (stretched > m * (1.0 + SINGULAR_VALUE_TOLERANCE)) m = stretched;
    radius_squared = m * m + SPHERE_SLACK;
}

// Turns the components into elements, then derives the bounding box and the tree. It consumes the
// list: components and their textures are freed, so the caller must not use them afterwards.
void Build_Blob(Blob* blob, double threshold, Blob_Component* components, int count) {
    // Elements are written below without comparing index to data->Number, so the list must be the
    // same one that Allocate_Blob_Data counted.
    Count_Blob_Elements(components, count);
    Blob_Data* data = blob->Data;
    data->Threshold = threshold;

    int index = 0;
    Blob_Component* component = components;
    while (component != nullptr) {
        const double s = component->Strength, r2 = component->Radius_Squared;
        if (std::fabs(s) < DEGENERATE_LIMIT || r2 < DEGENERATE_LIMIT)
            Warning(0, "Degenerate Blob element");
        Blob_Element element;
        Clear_Blob_Element(&element);
        element.Kind = component->Kind;
        element.Centre = component->Centre;
        element.Length = component->Length;
        element.Radius_Squared = r2;
        // The transform passes from the component to the element. All three parts of a cylinder
        // hold the same pointer, and Destroy_Blob frees it through the body alone.
        element.Trans = component->Trans;
        if (component->Texture_List != nullptr) blob->Flags |= FLAG_MULTI_TEXTURE;
        // These coefficients give s·(1 - z/r2)² for the squared distance z: full strength at the
        // centre, falling smoothly to 0 at the radius. With s = 2 and r2 = 4 they are 0.125, -1
        // and 2, so the field is 1.125 at z = 1 and 0 at z = 4.
        element.c[0] = s / (r2 * r2);
        element.c[1] = (s * -2.0) / r2;
        element.c[2] = s;
        switch (component->Kind) {
            case BLOB_SPHERE:
            case BLOB_ELLIPSOID:
                data->Elements[index++] = element;
                break;
            case BLOB_CYLINDER:
                for (int16_t kind : {BLOB_CYLINDER, BLOB_BASE_HEMISPHERE, BLOB_APEX_HEMISPHERE}) {
                    element.Kind = kind;
                    data->Elements[index++] = element;
                }
                break;
            default:
                Error("Unknown blob component.");
        }
        // The link is read before the component is freed. Its Trans is left alone, since the
        // elements now hold it.
        Blob_Component* next = component->Next;
        Destroy_Textures(component->Texture_List);
        VYR_FREE(component);
        component = next;
    }
    // Index lets a query that reaches an element through the tree find its slot in
    // Element_Textures.
    for (int i = 0; i < data->Number; i++) data->Elements[i].Index = i;

    // The box of the elements that can raise the field.
    Vector low{BOUND_HUGE, BOUND_HUGE, BOUND_HUGE}, high{-BOUND_HUGE, -BOUND_HUGE, -BOUND_HUGE};
    for (int i = 0; i < data->Number; i++) {
        const Blob_Element* element = &data->Elements[i];
        // c[2] is the strength. An element with a negative one can only lower the sum and would
        // enlarge the box for nothing.
        if (!(element->c[2] > 0.0)) continue;
        Vector centre;
        double radius_squared;
        Blob_Element_Bounding_Sphere(element, centre, radius_squared);
        const double r = std::sqrt(radius_squared);
        for (int axis = 0; axis < 3; axis++) {
            if (centre[axis] - r < low[axis]) low[axis] = centre[axis] - r;
            if (centre[axis] + r > high[axis]) high[axis] = centre[axis] + r;
        }
    }
    blob->Bounding_Box.Lower = VToFloat(low);
    blob->Bounding_Box.Lengths = VToFloat(VSub(high, low));
    // The box was gathered in blob space, while the object's Bounding_Box is kept in world space.
    if (blob->Own_Transform != nullptr) Transform_BBox(blob->Bounding_Box, blob->Own_Transform);

    // Without the flag Tree stays null, and the queries go through the elements one by one.
    if (!(blob->Flags & FLAG_HIERARCHY)) return;
    const int number = data->Number;
    BSphere_Node** nodes = static_cast<BSphere_Node**>(VYR_MALLOC(
        2 * number * static_cast<int>(sizeof(BSphere_Node*)), "blob bounding hierarchy"));
    for (int i = 0; i < number; i++) {
        BSphere_Node* leaf =
            new (VYR_MALLOC(sizeof(BSphere_Node), "blob bounding hierarchy")) BSphere_Node;
        leaf->Entries = 0;
        // Leaves point into the Elements array, so it must not be moved or reallocated while the
        // tree exists.
        leaf->Element = &data->Elements[i];
        Blob_Element_Bounding_Sphere(leaf->Element, leaf->Centre, leaf->Radius_Squared);
        nodes[i] = leaf;
    }
    Build_Bounding_Sphere_Tree(&data->Tree, number, nodes);
    // Only the temporary pointer array goes; the leaves live on in the tree until Destroy_Blob.
    VYR_FREE(nodes);
}

void Update_Blob_Opacity_Flag(Blob* blob) {
    if (blob->Surface_Texture == nullptr || Test_Opacity(blob->Surface_Texture))
        blob->Flags |= FLAG_OPAQUE;
    // The elements are looked at after the surface texture because a single one that is not opaque
    // overrides it. Null element textures are skipped, since those elements show the surface
    // texture.
    if (!(blob->Flags & FLAG_MULTI_TEXTURE) || blob->Data == nullptr) return;
    for (int i = 0; i < blob->Data->Number; i++) {
        Texture* texture = blob->Element_Textures[i];
        if (texture != nullptr && !Test_Opacity(texture)) blob->Flags &= ~FLAG_OPAQUE;
    }
}

// ---- Object operations ----

Object* Copy_Blob(Object* object) {
    const Blob* source = As_Blob(object);
    Blob* copy = new (VYR_MALLOC(sizeof(Blob), "blob")) Blob;
    *copy = *source;
    // The plain struct assignment has copied the source's pointers. Everything Destroy_Blob frees
    // per blob must therefore be replaced here, or both blobs would free the same memory; only
    // Data remains shared and is counted.
    copy->Own_Transform = Clone_Transform(source->Own_Transform);
    if (source->Data != nullptr) {
        source->Data->References++;
        const int number = source->Data->Number;
        copy->Element_Textures = static_cast<Texture**>(
            VYR_MALLOC_ARRAY(number, sizeof(Texture*), "blob texture list"));
        for (int i = 0; i < number; i++)
            copy->Element_Textures[i] = Copy_Textures(source->Element_Textures[i]);
    }
    copy->Queue = static_cast<BSphere_Node**>(VYR_MALLOC(sizeof(BSphere_Node*), "blob queue"));
    // The queue holds nothing between queries, so the copy starts with an empty one of the
    // smallest size.
    copy->Queue_Size = 1;
    return copy;
}

// The vector is ignored: the transform has to describe the whole movement already. The same goes
// for rotating and scaling.
void Translate_Blob(Object* object, const Vector&, const Transform* trans) {
    Transform_Blob(object, trans);
}

void Rotate_Blob(Object* object, const Vector&, const Transform* trans) {
    Transform_Blob(object, trans);
}

void Scale_Blob(Object* object, const Vector&, const Transform* trans) {
    Transform_Blob(object, trans);
}

// The elements and their tree stay as built and only Own_Transform changes, so copies sharing the
// same Data are not affected. The box and the textures belong to this blob alone and are
// transformed directly.
void Transform_Blob(Object* object, const Transform* trans) {
    Blob* blob = As_Blob(object);
    if (blob->Own_Transform == nullptr) blob->Own_Transform = New_Transform();
    Transform_BBox(blob->Bounding_Box, trans);
    Combine_Transforms(blob->Own_Transform, trans);
    if (blob->Data == nullptr) return;
    for (int i = 0; i < blob->Data->Number; i++)
        if (blob->Element_Textures[i] != nullptr)
            Transform_Textures(blob->Element_Textures[i], trans);
}

// Only the flag flips, so inverting twice restores the blob. Inside_Blob is where it takes effect
// here.
void Invert_Blob(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Blob(Object* object) {
    Blob* blob = As_Blob(object);
    Free_Transform(blob->Own_Transform);
    Blob_Data* data = blob->Data;
    if (data != nullptr) {
        // The textures go first because their number is read from Data, which may be freed below.
        for (int i = 0; i < data->Number; i++) Destroy_Textures(blob->Element_Textures[i]);
        VYR_FREE(blob->Element_Textures);
        if (--data->References == 0) {
            Destroy_Bounding_Sphere_Tree(data->Tree);
            for (int i = 0; i < data->Number; i++) {
                const int16_t kind = data->Elements[i].Kind;
                // The caps share the pointer of their cylinder's body and are left out so that it
                // is freed once.
                if (kind == BLOB_ELLIPSOID || kind == BLOB_CYLINDER)
                    Free_Transform(data->Elements[i].Trans);
            }
            VYR_FREE(data->Elements);
            VYR_FREE(data->Intervals);
            VYR_FREE(data);
        }
    }
    VYR_FREE(blob->Queue);
    VYR_FREE(blob);
}

// ---- Field ----

double Blob_Element_Field(const Blob_Element* element, const Vector& point) {
    const double r2 = element->Radius_Squared;
    double z;
    if (element->Kind == BLOB_SPHERE) {
        z = VLengthSqr(VSub(point, element->Centre));
        if (!(z < r2)) return 0.0;
    } else {
        Vector q;
        switch (element->Kind) {
            case BLOB_ELLIPSOID:
                Inverse_Transform_Point(q, point, element->Trans);
                z = VLengthSqr(VSub(q, element->Centre));
                if (!(z < r2)) return 0.0;
                break;
            case BLOB_CYLINDER:
                Inverse_Transform_Point(q, point, element->Trans);
                if (q.z < 0.0 || q.z > element->Length) return 0.0;
                z = q.x * q.x + q.y * q.y;
                if (z > r2) return 0.0;
                break;
            case BLOB_BASE_HEMISPHERE:
                Inverse_Transform_Point(q, point, element->Trans);
                if (q.z > 0.0) return 0.0;
                z = VLengthSqr(q);
                if (z > r2) return 0.0;
                break;
            case BLOB_APEX_HEMISPHERE:
                Inverse_Transform_Point(q, point, element->Trans);
                q.z -= element->Length;
                if (q.z < 0.0) return 0.0;
                z = VLengthSqr(q);
                if (z > r2) return 0.0;
                break;
            default:
                return 0.0;
        }
    }
    // Here z is the squared distance in element space, so no square root is needed.
    return (element->c[0] * z + element->c[1]) * z + element->c[2];
}

// Adds the element's share to the gradient, which the caller must set to zero first; out of reach
// it adds nothing. The vector points towards a falling field, which is outward for a positive
// strength.
void Blob_Element_Gradient(Vector& gradient, const Vector& point, const Blob_Element* element) {
    const double r2 = element->Radius_Squared;
    double z;
    Vector d;
    if (element->Kind == BLOB_SPHERE) {
        d = VSub(point, element->Centre);
        z = VLengthSqr(d);
        if (z > r2) return;
    } else {
        Vector q;
        Inverse_Transform_Point(q, point, element->Trans);
        switch (element->Kind) {
            case BLOB_ELLIPSOID:
                d = VSub(q, element->Centre);
                z = VLengthSqr(d);
                if (z > r2) return;
                break;
            case BLOB_CYLINDER:
                if (q.z < 0.0 || q.z > element->Length) return;
                // The body's field does not change along its axis, so its gradient has no z part
                // in element space.
                d = {q.x, q.y, 0.0};
                z = q.x * q.x + q.y * q.y;
                if (z > r2) return;
                break;
            case BLOB_BASE_HEMISPHERE:
                if (q.z > 0.0) return;
                d = q;
                z = VLengthSqr(q);
                if (z > r2) return;
                break;
            case BLOB_APEX_HEMISPHERE:
                q.z -= element->Length;
                if (q.z < 0.0) return;
                d = q;
                z = VLengthSqr(q);
                if (z > r2) return;
                break;
            default:
                return;
        }
        // The offset is carried back to blob space as a normal and must not be normalised, because
        // its length weighs this element against the others in the sum.
        Transform_Normal(d, d, element->Trans);
    }
    // This is minus the derivative of the field by z. With coefficients 0.125 and -1 at z = 1 it
    // is -0.25 + 1 = 0.75. The factor 2 from differentiating the squared distance is left out, as
    // Blob_Normal normalises the sum.
    const double f = (element->c[0] * -2.0) * z - element->c[1];
    gradient = VAddScaled(gradient, f, d);
}

// ---- Queries ----

void Insert_Blob_Queue(Blob* blob, BSphere_Node* node, int* count) {
    if (*count >= blob->Queue_Size) {
        // Checked before doubling so that the new size in bytes still fits an int. With 8-byte
        // pointers a queue of 2^26 entries may still double, while one of 2^27 would need 2^31
        // bytes.
        if (blob->Queue_Size > INT_MAX / 2 / static_cast<int>(sizeof(BSphere_Node*)))
            Error("Blob queue overflow!");
        blob->Queue_Size *= 2;
        blob->Queue = static_cast<BSphere_Node**>(VYR_REALLOC(
            blob->Queue, blob->Queue_Size * static_cast<int>(sizeof(BSphere_Node*)),
            "blob queue"));
    }
    blob->Queue[(*count)++] = node;
}

int Collect_Blob_Intervals(const Vector& origin, const Vector& direction,
                           const Blob_Element* element, double minimum_depth, double* entry,
                           double* exit) {
    Stats[STAT_BLOB_COMPONENT_TESTS]++;
    const int met = Element_Interval(origin, direction, element, minimum_depth, entry, exit);
    if (met) Stats[Successes_Of(STAT_BLOB_COMPONENT_TESTS)]++;
    return met;
}

// Keeps the records sorted by depth. The low bit of Kind tells an entry (0) from an exit (1), so
// the element kinds themselves must be even numbers.
void Insert_Blob_Interval(Blob_Element* element, double entry, double exit,
                          Blob_Interval* intervals, int* count) {
    // Each record goes before the first record whose depth is not smaller
    // (found by bisection: the list is sorted), the exit searched for after
    // the new entry.
    auto insert_at = [&](int from, int n, const Blob_Interval& record) {
        int low = from, high = n;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (intervals[middle].Depth < record.Depth) low = middle + 1;
            else high = middle;
        }
        // The source and target ranges overlap, which memmove allows and memcpy does not.
        std::memmove(&intervals[low + 1], &intervals[low],
                     static_cast<size_t>(n - low) * sizeof(Blob_Interval));
        intervals[low] = record;
        return low;
    };
    // Searching for the exit only behind the new entry keeps the pair in order even at equal
    // depths. Inserting 2 to 6 into the depths 1, 4 gives 1, 2, 4 and then 1, 2, 4, 6.
    const int at = insert_at(0, *count, Blob_Interval{element->Kind, entry, element});
    insert_at(at + 1, *count + 1, Blob_Interval{element->Kind + 1, exit, element});
    *count += 2;
}

int All_Blob_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Blob* blob = As_Blob(object);
    Blob_Data* data = blob->Data;
    Stats[STAT_BLOB_TESTS]++;

    Vector origin = ray->Origin, direction = ray->Direction;
    double lambda = 1.0;
    if (blob->Own_Transform != nullptr) {
        Inverse_Transform_Point(origin, ray->Origin, blob->Own_Transform);
        Inverse_Transform_Direction(direction, ray->Direction, blob->Own_Transform);
        // The interval and sphere tests need a unit direction. Lambda is kept to turn blob-space
        // depths back into world depths by division.
        lambda = VLength(direction);
        direction = VScale(direction, 1.0 / lambda);
    }

    const int records = Collect_Ray_Intervals(blob, origin, direction);
    if (records == 0) return 0;
    Blob_Interval* intervals = data->Intervals;

    // Shift the ray to the first record and scale its depths into [0, 1].
    double t0 = intervals[0].Depth;
    if (t0 < SHIFT_LIMIT) t0 = 0.0;
    double scale = 0.0;
    for (int i = 0; i < records; i++) {
        intervals[i].Depth -= t0;
        if (intervals[i].Depth > scale) scale = intervals[i].Depth;
    }
    origin = VAddScaled(origin, t0, direction);
    // The scale is 0 when no record lies beyond the new origin, and dividing by it must then be
    // avoided.
    if (scale == 0.0) {
        scale = 1.0;
    } else {
        // Stretching the direction by the same factor as the depths makes u in the quartics match
        // the scaled records, so this has to happen before any quartic is built.
        direction = VScale(direction, scale);
        for (int i = 0; i < records; i++) intervals[i].Depth /= scale;
    }

    // Starting from minus the threshold makes the roots of the running sum the places where the
    // field equals the threshold.
    double p[5] = {0.0, 0.0, 0.0, 0.0, -data->Threshold};
    const bool csg_child = blob->Type & KIND_CSG_CHILD;
    const int sturm = (blob->Flags & FLAG_STURM) ? 1 : 0;
    int active = 0;
    bool found = false;
    for (int i = 0; i < records; i++) {
        Blob_Element* element = intervals[i].Element;
        // The quartic is stored with the element so that its exit takes away the very numbers its
        // entry added.
        double* q = element->Ray_Coefficients;
        if ((intervals[i].Kind & 1) == 0) {
            Element_Ray_Quartic(element, origin, direction, q);
            for (int k = 0; k < 5; k++) p[k] += q[k];
            active++;
        } else {
            for (int k = 0; k < 5; k++) p[k] -= q[k];
            // With no element active the field is 0 up to the next entry, so there is no stretch
            // to solve.
            if (--active == 0) continue;
        }
        // Records at practically the same depth enclose no stretch, but their quartics have
        // already been added or removed above, so the next stretch is right.
        if (i + 1 < records &&
            !(std::fabs(intervals[i].Depth - intervals[i + 1].Depth) < STRETCH_EPSILON)) {
            const double u0 = intervals[i].Depth, u1 = intervals[i + 1].Depth;
            if (Stretch_May_Cross(p, u0, u1)) {
                double roots[4];
                const int n = Solve_Polynomial(4, p, roots, sturm, SOLVER_EPSILON);
                for (int k = 0; k < n; k++) {
                    const double u = roots[k];
                    // The quartic describes the field only between these two records; its roots
                    // elsewhere mean nothing.
                    if (u < u0 || u > u1) continue;
                    // Undoes the scaling, the shift and the blob's transform in turn. With t0 =
                    // 10, scale = 4 and lambda = 0.5, u = 0.25 is blob depth 11 and world depth
                    // 22.
                    const double depth = (u * scale + t0) / lambda;
                    if (!(depth > MIN_HIT_DEPTH && depth < MAX_HIT_DEPTH)) continue;
                    if (Push_Blob_Hit(blob, depth, ray, istack)) found = true;
                }
            }
        }
        // Stretches come in order of depth, so later ones hold no nearer hit and a blob on its own
        // can stop. A child of a CSG object goes on, as its later hits are wanted too. Hits
        // refused by the clip list do not set found, so the search continues past them.
        if (found && !csg_child) break;
    }
    if (found) Stats[Successes_Of(STAT_BLOB_TESTS)]++;
    return found;
}

// Sums the field at the point and compares it with the threshold. A point right on the surface
// counts as inside, and as outside once the blob is inverted.
int Inside_Blob(const Vector& point, Object* object) {
    Blob* blob = As_Blob(object);
    const Vector local = Blob_Space_Point(blob, point);
    double field = 0.0;
    Visit_Elements_At(blob, local,
                      [&](const Blob_Element* element) { field += Blob_Element_Field(element, local); });
    const bool inside = field > blob->Data->Threshold - INSIDE_TOLERANCE;
    return (blob->Flags & FLAG_INVERTED) ? !inside : inside;
}

void Blob_Normal(Vector& result, Object* object, const Intersection* hit) {
    Blob* blob = As_Blob(object);
    const Vector local = Blob_Space_Point(blob, hit->Point);
    Vector gradient{0.0, 0.0, 0.0};
    Visit_Elements_At(blob, local, [&](const Blob_Element* element) {
        Blob_Element_Gradient(gradient, local, element);
    });
    const double length2 = gradient.x * gradient.x + gradient.y * gradient.y + gradient.z * gradient.z;
    // The contributions can cancel to a zero vector, which has no direction; the x axis then
    // stands in and avoids a division by 0.
    result = length2 != 0.0 ? VScale(gradient, 1.0 / std::sqrt(length2)) : Vector{1.0, 0.0, 0.0};
    if (blob->Own_Transform != nullptr) {
        Transform_Normal(result, result, blob->Own_Transform);
        // The transform can change the length, so the normal is brought back to length 1.
        result = VNormalize(result);
    }
}

void Blob_Element_Texture_Weight(const Blob* blob, const Blob_Element* element,
                                 Texture* texture, const Vector& point, int* count,
                                 Texture** textures, double* weights) {
    // The absolute value lets elements of negative strength colour the surface as well.
    const double weight = std::fabs(Blob_Element_Field(element, point));
    if (!(weight > 0.0)) return;
    if (texture == nullptr) texture = blob->Surface_Texture;
    // The candidate is written to the slot behind the list before the search, and counts only if
    // no match raises an earlier weight instead. That slot exists because the lists are reserved
    // by element count and each visit adds at most one entry.
    textures[*count] = texture;
    for (int i = 0; i < *count; i++)
        if (textures[i] == texture) {
            weights[i] += weight;
            return;
        }
    weights[(*count)++] = weight;
}

void Collect_Blob_Textures(Blob* blob, const Vector& point, int* count, Texture**& textures,
                           double*& weights) {
    // Must come before any element is visited, as Blob_Element_Texture_Weight writes without
    // checking the size. The lists are passed by reference, so the caller's pointers may change.
    Reserve_Weight_Lists(blob->Data->Number, textures, weights);
    const Vector local = Blob_Space_Point(blob, point);
    *count = 0;
    Visit_Elements_At(blob, local, [&](const Blob_Element* element) {
        Blob_Element_Texture_Weight(blob, element, blob->Element_Textures[element->Index], local,
                                    count, textures, weights);
    });
    if (*count == 0) return;
    double sum = 0.0;
    for (int i = 0; i < *count; i++) sum += weights[i];
    // Scales the weights to add up to 1: fields of 0.3 and -0.1 have weights 0.3 and 0.1, which
    // become 0.75 and 0.25.
    if (sum > 0.0)
        for (int i = 0; i < *count; i++) weights[i] *= 1.0 / sum;
}
