// The bicubic patch: bounding spheres, de Casteljau halving and the
// flatness test of control nets, the sub-net tree of type-1 patches, rays
// met at the two triangles of each flat sub-net with the exact surface
// normal interpolated over them, and the transforms, which move the control
// points themselves.
#include "shapes/bezier.h"

#include <algorithm>
#include <cmath>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

// Finds where rays meet a patch in one of two ways: Patch_Type 0 halves the control net anew for
// each ray, while type 1 walks a tree that Precompute_Bicubic_Patch has built beforehand. Both
// discard sub-nets whose bounding sphere the ray misses and end in Push_Corner_Triangles, which
// stores depth, normal and UV in the hit, so the normal and UV slots merely read them back. The
// tree holds copies of corners and spheres, so it must be rebuilt whenever the control points,
// Flatness or step limits change; the transforms do this themselves and then refresh the bounding
// box. A type 1 patch without a tree reports no hits.
const Object_Methods Bicubic_Patch_Methods = {
    All_Bicubic_Patch_Intersections, Inside_Bicubic_Patch,    Bicubic_Patch_Normal,
    Bicubic_Patch_UV_Coordinates,    Copy_Bicubic_Patch,      Translate_Bicubic_Patch,
    Rotate_Bicubic_Patch,            Scale_Bicubic_Patch,     Transform_Bicubic_Patch,
    Invert_Bicubic_Patch,            Destroy_Bicubic_Patch};

namespace {

// Lengths, areas and determinants within this of zero.
constexpr double BEZIER_EPSILON = 1e-10;
// Triangle hits nearer than this are not reported.
constexpr double BEZIER_MIN_DEPTH = 1e-5;
// Starting value for the minimum and maximum search of the bounding box. Coordinates larger than
// this in size could leave the starting value itself as a bound.
constexpr double BIG = 2e10;

Vector Midpoint(const Vector& a, const Vector& b) { return VScale(VAdd(a, b), 0.5); }

// Splits the cubic p0..p3 at t = 1/2 into low and high halves.
void Halve_Curve(const Vector p[4], Vector low[4], Vector high[4]) {
    // Three rounds of midpoints give both halves. With the scalars 0, 0, 8, 8 the first round
    // gives 0, 4, 8, the second 2, 6 and the third 4, so low is 0, 0, 2, 4 and high is 4, 6, 8, 8.
    const Vector p01 = Midpoint(p[0], p[1]), p12 = Midpoint(p[1], p[2]),
                 p23 = Midpoint(p[2], p[3]);
    const Vector p012 = Midpoint(p01, p12), p123 = Midpoint(p12, p23);
    const Vector m = Midpoint(p012, p123);
    // The point m ends one half and starts the other, so neighbouring sub-nets share their border
    // exactly. low must not be the same array as p, because p[3] is still read after low[3] is
    // written.
    low[0] = p[0];
    low[1] = p01;
    low[2] = p012;
    low[3] = m;
    high[0] = m;
    high[1] = p123;
    high[2] = p23;
    high[3] = p[3];
}

// The cubic Bernstein polynomials and their derivatives at x.
void Bernstein(double x, double b[4], double db[4]) {
    const double y = 1.0 - x;
    // The four weights sum to 1 and the four derivatives to 0 at every x. At x = 0.5 they are
    // 0.125, 0.375, 0.375, 0.125 and -0.75, -0.75, 0.75, 0.75.
    b[0] = y * y * y;
    b[1] = 3.0 * x * y * y;
    b[2] = 3.0 * x * x * y;
    b[3] = x * x * x;
    db[0] = -3.0 * y * y;
    db[1] = 3.0 * (y * y - 2.0 * x * y);
    db[2] = 3.0 * (2.0 * x * y - x * x);
    db[3] = 3.0 * x * x;
}

// The corners of a net in the order P[0][0], P[0][3], P[3][3], P[3][0].
void Net_Corners(const Bezier_Net net, Vector corners[4]) {
    // The first index runs with u and the second with v, so the corners lie at (u_lo, v_lo),
    // (u_lo, v_hi), (u_hi, v_hi), (u_hi, v_lo). This walk around the border is what
    // Push_Corner_Triangles relies on when it pairs corners with parameters.
    corners[0] = net[0][0];
    corners[1] = net[0][3];
    corners[2] = net[3][3];
    corners[3] = net[3][0];
}

// Commits a triangle hit when it passes the clip list.
int Push_Triangle_Hit(Bicubic_Patch* patch, Istack* istack, double depth, const Vector& point,
                      const Vector& normal, double u, double v) {
    if (!Inside_Clip_List(point, patch->Clip_List)) return 0;
    // The record is filled completely before it is committed. Normal and UV have to be stored
    // here, since the later slots have no other source for them.
    Intersection* hit = Istack_Scratch_Entry(istack);
    hit->Depth = depth;
    hit->Point = point;
    hit->Normal = normal;
    // The interpolation takes v before u; exchanging the two would mirror the texture coordinates
    // across the diagonal.
    Bezier_Interpolate_UV(v, u, patch->UV_Corners, hit->UV);
    hit->Hit_Object = patch;
    hit->Owning_CSG = nullptr;
    Commit_Istack_Entry(istack);
    return 1;
}

// The two triangles of a flat sub-net from its corners and range.
int Push_Corner_Triangles(const Ray* ray, Bicubic_Patch* patch, const Vector corners[4],
                          double u_lo, double u_hi, double v_lo, double v_hi, Istack* istack) {
    // Both triangles share the diagonal from corner 0 to corner 2, and each parameter array
    // follows the order of its corners. The four corners need not lie in one plane, so one ray can
    // hit both triangles and the result ranges from 0 to 2.
    const Vector first[3] = {corners[0], corners[1], corners[2]};
    const double first_u[3] = {u_lo, u_lo, u_hi}, first_v[3] = {v_lo, v_hi, v_hi};
    const Vector second[3] = {corners[0], corners[2], corners[3]};
    const double second_u[3] = {u_lo, u_hi, u_hi}, second_v[3] = {v_lo, v_hi, v_lo};
    int count = 0;
    double depth, u, v;
    Vector point, normal;
    if (Intersect_Bezier_Triangle(patch, ray, first, first_u, first_v, depth, point, normal, u, v))
        count += Push_Triangle_Hit(patch, istack, depth, point, normal, u, v);
    if (Intersect_Bezier_Triangle(patch, ray, second, second_u, second_v, depth, point, normal, u,
                                  v))
        count += Push_Triangle_Hit(patch, istack, depth, point, normal, u, v);
    return count;
}

}  // namespace

// ---- Creation, tree and bounds ----

Bicubic_Patch* Create_Bicubic_Patch() {
    Bicubic_Patch* patch =
        static_cast<Bicubic_Patch*>(VYR_MALLOC(sizeof(Bicubic_Patch), "bicubic patch"));
    Init_Object_Header(patch, &Bicubic_Patch_Methods);
    patch->Type = KIND_PATCH;
    // A type of -1 fits neither intersection mode: precomputation skips it and an intersection
    // test ends in Error, so a type must be set before the patch is traced.
    patch->Patch_Type = -1;
    // With both step limits at 0 the net is never halved, and the whole patch is met as two
    // triangles.
    patch->U_Steps = patch->V_Steps = 0;
    for (auto& row : patch->Control_Points)
        for (Vector& point : row) point = {0.0, 0.0, 0.0};
    patch->UV_Corners[0] = {0.0, 0.0};
    patch->UV_Corners[1] = {1.0, 0.0};
    patch->UV_Corners[2] = {1.0, 1.0};
    patch->UV_Corners[3] = {0.0, 1.0};
    // The flatness test is strict, so at 0 no net counts as flat and halving runs on to the step
    // limits.
    patch->Flatness = 0.0;
    patch->Accuracy = 0.01;
    patch->Node_Tree = nullptr;
    return patch;
}

// The centre is the mean of the 16 control points and the radius reaches the farthest of them. A
// Bezier surface stays within the convex hull of its control points, so the sphere encloses the
// surface piece as well as the triangles drawn between its corners, though it need not be the
// smallest such sphere.
void Bezier_Bounding_Sphere(const Bezier_Net net, Vector& centre, double& radius_squared) {
    Vector sum = {0.0, 0.0, 0.0};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) sum = VAdd(sum, net[i][j]);
    centre = VScale(sum, 0.0625);
    radius_squared = 0.0;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            radius_squared = std::max(radius_squared, VLengthSqr(VSub(net[i][j], centre)));
}

// Halves along the first index. The points of one u curve are not adjacent in memory, so each is
// gathered into a local column, halved, and spread back into the two nets.
void Bezier_Halve_U(const Bezier_Net net, Bezier_Net low, Bezier_Net high) {
    for (int j = 0; j < 4; j++) {
        const Vector column[4] = {net[0][j], net[1][j], net[2][j], net[3][j]};
        Vector low_column[4], high_column[4];
        Halve_Curve(column, low_column, high_column);
        for (int i = 0; i < 4; i++) {
            low[i][j] = low_column[i];
            high[i][j] = high_column[i];
        }
    }
}

// Halves along the second index. Here each row is already a contiguous curve and goes to
// Halve_Curve directly, which is why low must be a different net from the input.
void Bezier_Halve_V(const Bezier_Net net, Bezier_Net low, Bezier_Net high) {
    for (int i = 0; i < 4; i++) Halve_Curve(net[i], low[i], high[i]);
}

// Measures how far the 16 control points stray from the plane through three corners and returns 1
// only if the largest distance is below Flatness; a distance equal to it still counts as not flat.
// Nets whose corners span no plane return 0, so they are halved further until the step limits stop
// them.
int Bezier_Subpatch_Flatness(const Bicubic_Patch* patch, const Bezier_Net net) {
    const Vector A = net[0][0];
    Vector B = net[0][3];
    // An edge collapsed to a point, as in a three-sided patch, gives no direction for the plane,
    // so the opposite corner stands in for B.
    if (VLength(VSub(A, B)) < BEZIER_EPSILON) {
        B = net[3][3];
        if (VLength(VSub(A, B)) < BEZIER_EPSILON) return 0;
    }
    const Vector C = net[3][0];
    if (VLength(VSub(B, C)) < BEZIER_EPSILON) return 0;

    const Vector BA = VSub(A, B), BC = VSub(C, B);
    const Vector n = VCross(BA, BC);
    const double n_squared = VLengthSqr(n);
    // The squared cross product equals the product of the squared side lengths times the squared
    // sine of the angle between them. Comparing it with that product makes the test independent of
    // patch size: it rejects sides within about 1e-5 radians of parallel.
    if (n_squared <= BEZIER_EPSILON * VLengthSqr(BA) * VLengthSqr(BC)) return 0;
    const Vector unit = VScale(n, 1.0 / std::sqrt(n_squared));
    const double offset = -VDot(unit, A);
    const double unit_length = VLength(unit);

    double largest = 0.0;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            double distance = 0.0;
            if (unit_length >= BEZIER_EPSILON)
                distance = std::fabs(VDot(unit, net[i][j]) + offset) / unit_length;
            largest = std::max(largest, distance);
        }
    return patch->Flatness > largest ? 1 : 0;
}

// Room for four children is reserved even when a node is split in one direction and uses two; the
// node's Count tells how many slots are valid.
Bezier_Node** Create_Bezier_Children() {
    return static_cast<Bezier_Node**>(VYR_MALLOC(4 * sizeof(Bezier_Node*), "bezier children"));
}

Bezier_Vertices* Create_Bezier_Vertices() {
    return static_cast<Bezier_Vertices*>(VYR_MALLOC(sizeof(Bezier_Vertices), "bezier vertices"));
}

namespace {

// Builds the children of an inner node one by one; each is counted as soon
// as it is made, so that a node left half built (a fatal error or a stop
// while its subtree is made) is freed whole.
void Add_Bezier_Child(const Bicubic_Patch* patch, Bezier_Node* node, const Bezier_Net net,
                      double u_lo, double u_hi, double v_lo, double v_hi, int depth) {
    Bezier_Node** children = static_cast<Bezier_Node**>(node->Data);
    children[node->Count] = Build_Bezier_Tree(patch, net, u_lo, u_hi, v_lo, v_hi, depth);
    node->Count++;
}

void Make_Inner_Node(Bezier_Node* node) {
    // Data is set before the type changes. If the allocation fails, the node is still a leaf with
    // null Data, a state Destroy_Bezier_Node accepts.
    node->Data = Create_Bezier_Children();
    node->Node_Type = BEZIER_INNER_NODE;
}

}  // namespace

// The four range values give the place of this net in the whole patch, and depth counts the
// halvings so far. A net is split in both directions while both step limits allow it, then only in
// the direction with steps left. With U_Steps 2 and V_Steps 1 the root gets four children, each of
// these is halved in u, and there are at most 8 leaves.
Bezier_Node* Build_Bezier_Tree(const Bicubic_Patch* patch, const Bezier_Net net, double u_lo,
                               double u_hi, double v_lo, double v_hi, int depth) {
    // Polled before the node is allocated, so a stop raised here leaves nothing of this call to
    // free.
    Poll_Stop_Request();
    Bezier_Node* node = static_cast<Bezier_Node*>(VYR_MALLOC(sizeof(Bezier_Node), "bezier node"));
    // The node starts as an empty leaf so that the handler below can destroy it whatever step
    // fails.
    node->Node_Type = BEZIER_LEAF_NODE;
    node->Count = 0;
    node->Data = nullptr;
    try {
        Bezier_Bounding_Sphere(net, node->Centre, node->Radius_Squared);
        const bool flat = Bezier_Subpatch_Flatness(patch, net) != 0;
        const double u_mid = 0.5 * (u_lo + u_hi), v_mid = 0.5 * (v_lo + v_hi);

        if (!flat && depth < patch->U_Steps) {
            Bezier_Net low, high;
            Bezier_Halve_U(net, low, high);
            Make_Inner_Node(node);
            if (depth < patch->V_Steps) {
                Bezier_Net low_low, low_high, high_low, high_high;
                Bezier_Halve_V(low, low_low, low_high);
                Bezier_Halve_V(high, high_low, high_high);
                Add_Bezier_Child(patch, node, low_low, u_lo, u_mid, v_lo, v_mid, depth + 1);
                Add_Bezier_Child(patch, node, low_high, u_lo, u_mid, v_mid, v_hi, depth + 1);
                Add_Bezier_Child(patch, node, high_low, u_mid, u_hi, v_lo, v_mid, depth + 1);
                Add_Bezier_Child(patch, node, high_high, u_mid, u_hi, v_mid, v_hi, depth + 1);
            } else {
                Add_Bezier_Child(patch, node, low, u_lo, u_mid, v_lo, v_hi, depth + 1);
                Add_Bezier_Child(patch, node, high, u_mid, u_hi, v_lo, v_hi, depth + 1);
            }
        } else if (!flat && depth < patch->V_Steps) {
            Bezier_Net low, high;
            Bezier_Halve_V(net, low, high);
            Make_Inner_Node(node);
            Add_Bezier_Child(patch, node, low, u_lo, u_hi, v_lo, v_mid, depth + 1);
            Add_Bezier_Child(patch, node, high, u_lo, u_hi, v_mid, v_hi, depth + 1);
        } else {
            // A leaf is made when the net is flat or when no steps remain, however curved it still
            // is. It keeps the corners and the range but not the control net.
            Bezier_Vertices* vertices = Create_Bezier_Vertices();
            // The range ends come from repeated halving of 0 to 1, so they are fractions such as
            // 3/8 and survive the conversion to float exactly through 24 halvings.
            vertices->UV_Box[0] = static_cast<float>(u_lo);
            vertices->UV_Box[1] = static_cast<float>(u_hi);
            vertices->UV_Box[2] = static_cast<float>(v_lo);
            vertices->UV_Box[3] = static_cast<float>(v_hi);
            Net_Corners(net, vertices->Vertices);
            node->Data = vertices;
        }
    } catch (...) {
        // Frees this node with the children counted so far. Rethrowing lets each calling level do
        // the same, so the whole unfinished tree is released.
        Destroy_Bezier_Node(node);
        throw;
    }
    return node;
}

// Frees a subtree from the bottom up. It visits Count children rather than four, because the
// remaining slots were never filled. The node itself must not be null.
void Destroy_Bezier_Node(Bezier_Node* node) {
    if (node->Node_Type == BEZIER_INNER_NODE) {
        Bezier_Node** children = static_cast<Bezier_Node**>(node->Data);
        for (int k = 0; k < node->Count; k++) Destroy_Bezier_Node(children[k]);
        VYR_FREE(children);
    } else if (node->Data != nullptr) {
        VYR_FREE(node->Data);
    }
    VYR_FREE(node);
}

void Precompute_Bicubic_Patch(Bicubic_Patch* patch) {
    if (patch->Patch_Type != 1) return;
    if (patch->Node_Tree != nullptr) Destroy_Bezier_Node(patch->Node_Tree);
    // Cleared first: a build that ends in a fatal error or a stop leaves no
    // freed tree in the patch.
    patch->Node_Tree = nullptr;
    // The root covers the full parameter square at depth 0; the control points are read only
    // during the build.
    patch->Node_Tree = Build_Bezier_Tree(patch, patch->Control_Points, 0.0, 1.0, 0.0, 1.0, 0);
}

// The box encloses the control points and with them the surface, by the convex hull property. It
// is stored as a lower corner and lengths: x values from -1 to 3 give Lower -1 and Lengths 4.
void Compute_Bicubic_Patch_BBox(Bicubic_Patch* patch) {
    Vector low = {BIG, BIG, BIG}, high = {-BIG, -BIG, -BIG};
    for (const auto& row : patch->Control_Points)
        for (const Vector& point : row)
            for (int axis = 0; axis < 3; axis++) {
                low[axis] = std::min(low[axis], point[axis]);
                high[axis] = std::max(high[axis], point[axis]);
            }
    patch->Bounding_Box.Lower = VToFloat(low);
    patch->Bounding_Box.Lengths = VToFloat(VSub(high, low));
}

// ---- Intersection ----

bool Intersect_Bezier_Sphere(const Ray* ray, const Vector& centre, double radius_squared) {
    // The difference of distance_squared and b * b is the squared distance from the centre to the
    // ray's line, provided Direction has unit length. A centre 5 ahead and 1 aside gives 26 - 25 =
    // 1, which is compared with the squared radius.
    const Vector V = VSub(centre, ray->Origin);
    const double distance_squared = VLengthSqr(V);
    // An origin inside the sphere always passes, whatever the direction.
    if (distance_squared < radius_squared) return true;
    const double b = VDot(V, ray->Direction);
    // Squaring b drops its sign, so a sphere behind the origin can pass too. That costs only extra
    // work, since the triangle test rejects hits at negative depth.
    if (b * b <= 0.0) return false;
    return distance_squared - b * b <= radius_squared + BEZIER_EPSILON;
}

// Evaluates the exact surface as a sum over the net weighted by products of Bernstein values.
// Replacing one factor by its derivative gives the tangents along u and v, whose cross product is
// the normal.
void Bezier_Surface_Normal(const Bezier_Net net, double u, double v, Vector& point,
                           Vector& normal) {
    double bu[4], dbu[4], bv[4], dbv[4];
    Bernstein(u, bu, dbu);
    Bernstein(v, bv, dbv);
    Vector p = {0.0, 0.0, 0.0}, pu = {0.0, 0.0, 0.0}, pv = {0.0, 0.0, 0.0};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            p = VAddScaled(p, bu[i] * bv[j], net[i][j]);
            pu = VAddScaled(pu, dbu[i] * bv[j], net[i][j]);
            pv = VAddScaled(pv, bu[i] * dbv[j], net[i][j]);
        }
    point = p;
    const Vector n = VCross(pu, pv);
    const double n_squared = VLengthSqr(n);
    // Where an edge is collapsed or the tangents are parallel there is no usable cross product, so
    // a fixed unit vector is returned instead of dividing by nearly zero.
    if (n_squared > BEZIER_EPSILON * VLengthSqr(pu) * VLengthSqr(pv))
        normal = VScale(n, 1.0 / std::sqrt(n_squared));
    else
        normal = {1.0, 0.0, 0.0};
}

// Blends bilinearly: v moves from corner 0 to 1 and from corner 3 to 2, then u moves between those
// two results. With the default corners, u = 0.25 and v = 0.75 give the UV (0.75, 0.25).
void Bezier_Interpolate_UV(double v, double u, const UV_Vector corners[4], UV_Vector& result) {
    const UV_Vector A = {corners[0].u + v * (corners[1].u - corners[0].u),
                         corners[0].v + v * (corners[1].v - corners[0].v)};
    const UV_Vector C = {corners[3].u + v * (corners[2].u - corners[3].u),
                         corners[3].v + v * (corners[2].v - corners[3].v)};
    result = {A.u + u * (C.u - A.u), A.v + u * (C.v - A.v)};
}

// Returns 1 with all outputs set, or 0. After a 0 the outputs must not be used, since depth and
// point may already have been written.
int Intersect_Bezier_Triangle(const Bicubic_Patch* patch, const Ray* ray, const Vector corners[3],
                              const double u[3], const double v[3], double& depth, Vector& point,
                              Vector& normal, double& hit_u, double& hit_v) {
    const Vector e1 = VSub(corners[1], corners[0]);
    const Vector e2 = VSub(corners[2], corners[0]);
    const Vector n = VCross(e1, e2);
    const double n_squared = VLengthSqr(n);
    // Rejects a triangle with no area, judged relative to its side lengths, before the division by
    // the length of n.
    if (n_squared <= BEZIER_EPSILON * VLengthSqr(e1) * VLengthSqr(e2)) return 0;
    const Vector unit = VScale(n, 1.0 / std::sqrt(n_squared));

    // The columns of the inverse of the matrix with rows e1, e2, unit are the
    // dual basis: r0·e1 = 1, r0·e2 = 0 and so on.
    const double m[3][3] = {{e1.x, e1.y, e1.z}, {e2.x, e2.y, e2.z}, {unit.x, unit.y, unit.z}};
    double inverse[3][3];
    if (!Matrix3_Inverse(m, inverse)) return 0;
    const Vector r0 = {inverse[0][0], inverse[1][0], inverse[2][0]};
    const Vector r1 = {inverse[0][1], inverse[1][1], inverse[2][1]};
    const Vector r2 = {inverse[0][2], inverse[1][2], inverse[2][2]};

    // r2 is at right angles to both edges and has product 1 with the unit normal, so it equals
    // that normal. The denominator is therefore the speed at which the ray approaches the plane,
    // and near zero means the ray runs parallel to it.
    const double denominator = VDot(r2, ray->Direction);
    if (std::fabs(denominator) < BEZIER_EPSILON) return 0;
    depth = VDot(r2, VSub(corners[0], ray->Origin)) / denominator;
    if (depth < BEZIER_MIN_DEPTH) return 0;
    point = VAddScaled(ray->Origin, depth, ray->Direction);
    const Vector offset = VSub(point, corners[0]);
    // alpha and beta are the weights of corners 1 and 2, and corner 0 takes the rest. An offset of
    // 0.25 e1 + 0.5 e2 gives alpha 0.25, beta 0.5 and w0 0.25.
    const double alpha = VDot(r0, offset), beta = VDot(r1, offset);
    // Points on the edges count as hits, so a ray through an edge shared by two triangles can be
    // reported by both.
    if (alpha < 0.0 || beta < 0.0 || alpha + beta > 1.0) return 0;

    const double w0 = 1.0 - alpha - beta;
    Vector corner_normals[3];
    for (int k = 0; k < 3; k++) {
        Vector surface_point;
        // The normals come from the full patch, so u and v must be parameters of the whole patch
        // and not of the sub-net. The hit point stays on the flat triangle; only its shading
        // follows the curved surface.
        Bezier_Surface_Normal(patch->Control_Points, u[k], v[k], surface_point, corner_normals[k]);
    }
    const Vector blended =
        VAdd(VAdd(VScale(corner_normals[0], w0), VScale(corner_normals[1], alpha)),
             VScale(corner_normals[2], beta));
    const double blended_squared = VLengthSqr(blended);
    // Opposed corner normals can cancel in the blend, which would leave no length to divide by.
    normal = blended_squared > BEZIER_EPSILON ? VScale(blended, 1.0 / std::sqrt(blended_squared))
                                              : Vector{1.0, 0.0, 0.0};
    // The same weights carry the corner parameters to the hit. With u = 0, 0, 1, v = 0, 1, 1 and
    // weights 0.25, 0.25, 0.5 the hit lies at u = 0.5 and v = 0.75.
    hit_u = w0 * u[0] + alpha * u[1] + beta * u[2];
    hit_v = w0 * v[0] + alpha * v[1] + beta * v[2];
    return 1;
}

int Push_Subpatch_Hit(const Ray* ray, Bicubic_Patch* patch, const Bezier_Net net, double u_lo,
                      double u_hi, double v_lo, double v_hi, Istack* istack) {
    Vector corners[4];
    Net_Corners(net, corners);
    return Push_Corner_Triangles(ray, patch, corners, u_lo, u_hi, v_lo, v_hi, istack);
}

// Splits by the same rule as Build_Bezier_Tree but stores nothing and goes on only where the ray
// meets the bounding sphere. Returns the number of hits pushed. The terms of the sums may be
// evaluated in any order, so the hits are not pushed in order of depth.
int Subdivide_Bicubic_Patch_Hits(const Ray* ray, Bicubic_Patch* patch, const Bezier_Net net,
                                 double u_lo, double u_hi, double v_lo, double v_hi, int depth,
                                 Istack* istack) {
    Poll_Stop_Request();
    Vector centre;
    double radius_squared;
    Bezier_Bounding_Sphere(net, centre, radius_squared);
    if (!Intersect_Bezier_Sphere(ray, centre, radius_squared)) return 0;
    // A flat net ends the recursion early, even if steps remain.
    if (Bezier_Subpatch_Flatness(patch, net))
        return Push_Subpatch_Hit(ray, patch, net, u_lo, u_hi, v_lo, v_hi, istack);

    const double u_mid = 0.5 * (u_lo + u_hi), v_mid = 0.5 * (v_lo + v_hi);
    if (depth < patch->U_Steps) {
        Bezier_Net low, high;
        Bezier_Halve_U(net, low, high);
        if (depth < patch->V_Steps) {
            Bezier_Net low_low, low_high, high_low, high_high;
            Bezier_Halve_V(low, low_low, low_high);
            Bezier_Halve_V(high, high_low, high_high);
            return Subdivide_Bicubic_Patch_Hits(ray, patch, low_low, u_lo, u_mid, v_lo, v_mid,
                                                depth + 1, istack) +
                   Subdivide_Bicubic_Patch_Hits(ray, patch, low_high, u_lo, u_mid, v_mid, v_hi,
                                                depth + 1, istack) +
                   Subdivide_Bicubic_Patch_Hits(ray, patch, high_low, u_mid, u_hi, v_lo, v_mid,
                                                depth + 1, istack) +
                   Subdivide_Bicubic_Patch_Hits(ray, patch, high_high, u_mid, u_hi, v_mid, v_hi,
                                                depth + 1, istack);
        }
        return Subdivide_Bicubic_Patch_Hits(ray, patch, low, u_lo, u_mid, v_lo, v_hi, depth + 1,
                                            istack) +
               Subdivide_Bicubic_Patch_Hits(ray, patch, high, u_mid, u_hi, v_lo, v_hi, depth + 1,
                                            istack);
    }
    if (depth < patch->V_Steps) {
        Bezier_Net low, high;
        Bezier_Halve_V(net, low, high);
        return Subdivide_Bicubic_Patch_Hits(ray, patch, low, u_lo, u_hi, v_lo, v_mid, depth + 1,
                                            istack) +
               Subdivide_Bicubic_Patch_Hits(ray, patch, high, u_lo, u_hi, v_mid, v_hi, depth + 1,
                                            istack);
    }
    // Both step limits are spent, so the net is taken as two triangles even though it failed the
    // flatness test.
    return Push_Subpatch_Hit(ray, patch, net, u_lo, u_hi, v_lo, v_hi, istack);
}

// Descends only into nodes whose stored sphere the ray meets and adds up the hits pushed at the
// leaves. Siblings are visited in build order, not by distance.
int bezier_tree_walker(const Ray* ray, Bicubic_Patch* patch, const Bezier_Node* node,
                       Istack* istack) {
    if (!Intersect_Bezier_Sphere(ray, node->Centre, node->Radius_Squared)) return 0;
    switch (node->Node_Type) {
    case BEZIER_INNER_NODE: {
        const Bezier_Node* const* children = static_cast<const Bezier_Node* const*>(node->Data);
        int count = 0;
        for (int k = 0; k < node->Count; k++)
            count += bezier_tree_walker(ray, patch, children[k], istack);
        return count;
    }
    case BEZIER_LEAF_NODE: {
        const Bezier_Vertices* leaf = static_cast<const Bezier_Vertices*>(node->Data);
        // The stored range places the corner parameters in the whole patch, as the normal
        // evaluation needs.
        return Push_Corner_Triangles(ray, patch, leaf->Vertices, leaf->UV_Box[0], leaf->UV_Box[1],
                                     leaf->UV_Box[2], leaf->UV_Box[3], istack);
    }
    default:
        Error("Bad Node type in bezier_tree_walker().");
    }
}

// ---- Slots ----

int All_Bicubic_Patch_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Bicubic_Patch* patch = static_cast<Bicubic_Patch*>(object);
    Stats[STAT_BICUBIC_TESTS]++;
    int count;
    switch (patch->Patch_Type) {
    case 0:
        count = Subdivide_Bicubic_Patch_Hits(ray, patch, patch->Control_Points, 0.0, 1.0, 0.0, 1.0,
                                             0, istack);
        break;
    case 1:
        // The tree is missing until Precompute_Bicubic_Patch has run, and such a patch counts as
        // missed.
        count = patch->Node_Tree != nullptr
                    ? bezier_tree_walker(ray, patch, patch->Node_Tree, istack)
                    : 0;
        break;
    default:
        Error("Bad patch type in All_Bicubic_Patch_Intersections.");
    }
    // The slot reports only whether something was hit; the number of hits is dropped here and the
    // success counter rises once per ray.
    if (count < 1) return 0;
    Stats[Successes_Of(STAT_BICUBIC_TESTS)]++;
    return 1;
}

// A patch is an open surface without volume, so no point is inside it.
int Inside_Bicubic_Patch(const Vector&, Object*) { return 0; }

void Bicubic_Patch_Normal(Vector& result, Object*, const Intersection* hit) {
    result = hit->Normal;
}

void Bicubic_Patch_UV_Coordinates(UV_Vector& result, Object*, const Intersection* hit) {
    result = hit->UV;
}

// The copy builds a tree of its own rather than sharing the source's, so that each patch can free
// its tree independently. This method does not carry over Bounding_Box or Clip_List.
Object* Copy_Bicubic_Patch(Object* object) {
    const Bicubic_Patch* source = static_cast<const Bicubic_Patch*>(object);
    Bicubic_Patch* copy = Create_Bicubic_Patch();
    copy->Photon_Density = source->Photon_Density;
    copy->Patch_Type = source->Patch_Type;
    copy->U_Steps = source->U_Steps;
    copy->V_Steps = source->V_Steps;
    std::copy(&source->Control_Points[0][0], &source->Control_Points[0][0] + 16,
              &copy->Control_Points[0][0]);
    copy->Flatness = source->Flatness;
    copy->Accuracy = source->Accuracy;
    std::copy(source->UV_Corners, source->UV_Corners + 4, copy->UV_Corners);
    // Must come after the type, steps, flatness and control points are set, since the build reads
    // all of them.
    Precompute_Bicubic_Patch(copy);
    return copy;
}

void Translate_Bicubic_Patch(Object* object, const Vector& vector, const Transform*) {
    Bicubic_Patch* patch = static_cast<Bicubic_Patch*>(object);
    for (auto& row : patch->Control_Points)
        for (Vector& point : row) point = VAdd(point, vector);
    Precompute_Bicubic_Patch(patch);
    Compute_Bicubic_Patch_BBox(patch);
}

// Works from the transform alone; the rotation vector is not used.
void Rotate_Bicubic_Patch(Object* object, const Vector&, const Transform* trans) {
    Transform_Bicubic_Patch(object, trans);
}

// Flatness is not scaled with the points, so the rebuilt tree can have a different shape. With
// Flatness 0.1, a net that strays by 0.02 is flat, but after scaling by 10 it strays by 0.2 and is
// halved further if steps remain.
void Scale_Bicubic_Patch(Object* object, const Vector& vector, const Transform*) {
    Bicubic_Patch* patch = static_cast<Bicubic_Patch*>(object);
    for (auto& row : patch->Control_Points)
        for (Vector& point : row) point = VComponentMul(point, vector);
    Precompute_Bicubic_Patch(patch);
    Compute_Bicubic_Patch_BBox(patch);
}

// Each point is both source and destination of its transform. Spheres and leaf corners are stored
// in the same space as the points, which is why the rebuild must follow.
void Transform_Bicubic_Patch(Object* object, const Transform* trans) {
    Bicubic_Patch* patch = static_cast<Bicubic_Patch*>(object);
    for (auto& row : patch->Control_Points)
        for (Vector& point : row) Transform_Point(point, point, trans);
    Precompute_Bicubic_Patch(patch);
    Compute_Bicubic_Patch_BBox(patch);
}

// A patch has no inside to turn out.
void Invert_Bicubic_Patch(Object*) {}

void Destroy_Bicubic_Patch(Object* object) {
    Bicubic_Patch* patch = static_cast<Bicubic_Patch*>(object);
    // The tree goes first because its only pointer lies in the patch; a patch of type 0 has none.
    if (patch->Node_Tree != nullptr) Destroy_Bezier_Node(patch->Node_Tree);
    VYR_FREE(patch);
}
