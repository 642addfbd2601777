// The parametric surface kind. Bounds of a coordinate function over a piece
// of the parameter rectangle come from its four corner values and the slope
// bound; a ray is tested against the slab of each coordinate's bounds, pieces
// the ray misses are dropped and the others halved, nearer half first, until
// they are smaller than accuracy. The split stack and the state of the
// precomputation in progress belong to this unit.
#include "functions/fpmetric.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "functions/isosurf.h"
#include "geometry/bbox.h"
#include "geometry/boxes.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

// Finds where a ray meets a surface given by three functions of u and v, working in the object's
// own space. The search halves pieces of the parameter rectangle down to one small enough to count
// as a hit and leaves its u and v in the object, where the normal and UV methods read them
// afterwards. An optional table of bounds, filled by the same halving, spares function runs for
// the coarse pieces and is shared between copies by a reference count. One split stack serves
// every search, so one search must end before another begins.
const Object_Methods Parametric_Methods = {
    All_Parametric_Intersections, Inside_Parametric,    Parametric_Normal,
    Parametric_UV_Coordinates,    Copy_Parametric,      Translate_Parametric,
    Rotate_Parametric,            Scale_Parametric,     Transform_Parametric,
    Invert_Parametric,            Destroy_Parametric};

namespace {

// Directions within this of zero along an axis cross no slab.
constexpr double DIRECTION_EPSILON = 1.0e-10;
// The search starts this many accuracies ahead of the container entry.
constexpr double START_OFFSET = 4.0;
// Node numbers beyond the table are capped, so they never overflow.
constexpr int LARGEST_NODE = 9999999;
// The cap and the number after it must not fall below the size of a bounds table, or a deep piece
// would read the bounds of an unrelated one.
constexpr int CAPPED_NODE = 10000000;
constexpr int SPLIT_STACK_SIZE = 32;

// A piece of the parameter rectangle waiting to be examined.
struct Split_Entry {
    double U_Low, U_High, V_Low, V_High;
    // Position in the binary tree of halvings: the root is 1 and the halves of n are 2n and 2n +
    // 1. It is also the index into the precomputed table.
    int Node;
};

Split_Entry Split_Stack[SPLIT_STACK_SIZE];

// The precomputation in progress: the object, its table and the first leaf
// node.
Parametric* Precompute_Object;
Precompute_Data* Precompute_Table;
int Precompute_Leaves;

Parametric* As_Parametric(Object* object) { return static_cast<Parametric*>(object); }

// Parameters go into slots 0 and 1 of the current context before the run, since the function reads
// them from there. The pointer is followed unchecked, so all three functions must be set before
// anything is evaluated.
double Coordinate_Value(const FunctionID* function, double u, double v) {
    VM_Set_Local(0, u);
    VM_Set_Local(1, v);
    return VM_Run_Function(*function);
}

Vector Surface_Point(const Parametric* p, double u, double v) {
    return {Coordinate_Value(p->Functions[0], u, v), Coordinate_Value(p->Functions[1], u, v),
            Coordinate_Value(p->Functions[2], u, v)};
}

// A closed range that the values of one coordinate stay within over a piece, provided the object's
// gradient really bounds the slope.
struct Bounds {
    double Low, High;
};

// Bounds of a function with slope at most gradient along an interval of the
// length whose end values are f1 and f2.
Bounds Parametric_Interval_Bounds(double length, double f1, double f2, double gradient) {
    // The steepest path between the ends may overshoot them by half the slope not used up by their
    // difference. With length 2, gradient 1 and end values 0 and 1, h is (2 - 1) / 2 = 0.5 and the
    // bounds are -0.5 to 1.5. Ends further apart than the gradient allows would make h negative,
    // so it stops at 0.
    const double h = std::max((gradient * length - std::fabs(f1 - f2)) / 2.0, 0.0);
    return {std::min(f1, f2) - h, std::max(f1, f2) + h};
}

// Bounds of the coordinate function over [u_low, u_high] × [v_low, v_high].
Bounds Coordinate_Bounds(const Parametric* p, int coordinate, double u_low, double v_low,
                         double u_high, double v_high) {
    const FunctionID* function = p->Functions[coordinate];
    const double du = u_high - u_low, dv = v_high - v_low;
    // Costs four function runs, which is what the table saves. Accuracy is taken off each corner
    // value, so it shifts the whole range down and does not widen it.
    const double at_ll = Coordinate_Value(function, u_low, v_low) - p->Accuracy;
    const double at_lh = Coordinate_Value(function, u_low, v_high) - p->Accuracy;
    const double at_hl = Coordinate_Value(function, u_high, v_low) - p->Accuracy;
    const double at_hh = Coordinate_Value(function, u_high, v_high) - p->Accuracy;
    // The two edges along v are bounded first. Their lows are then bounded across u for the final
    // low, and their highs for the final high, so the result covers the interior as well as the
    // edges.
    const Bounds a = Parametric_Interval_Bounds(dv, at_ll, at_lh, p->Max_Gradient);
    const Bounds b = Parametric_Interval_Bounds(dv, at_hl, at_hh, p->Max_Gradient);
    return {Parametric_Interval_Bounds(du, a.Low, b.Low, p->Max_Gradient).Low,
            Parametric_Interval_Bounds(du, a.High, b.High, p->Max_Gradient).High};
}

// A piece is halved on its longer side: on v when the u side is shorter.
bool Splits_On_V(const Split_Entry& piece) {
    // Equal sides split on u. The table and the search must both decide through this test, or the
    // same node number would stand for different pieces.
    return piece.U_High - piece.U_Low < piece.V_High - piece.V_Low;
}

// Whether halving the piece gives two smaller ones. At the resolution of
// doubles (or on a range that is not finite) the middle of the side is one
// of its ends, and one half would be the piece itself again.
bool Piece_Halves(const Split_Entry& piece) {
    const bool on_v = Splits_On_V(piece);
    const double low = on_v ? piece.V_Low : piece.U_Low;
    const double high = on_v ? piece.V_High : piece.U_High;
    const double middle = (low + high) / 2.0;
    return low < middle && middle < high;
}

// Halves a piece on its longer side.
void Split_Piece(const Split_Entry& piece, Split_Entry& lower, Split_Entry& upper) {
    // Both halves start as full copies, so only the shared middle needs setting. They also keep
    // the parent's node number, which the caller has to replace.
    lower = upper = piece;
    if (Splits_On_V(piece)) {
        const double middle = (piece.V_Low + piece.V_High) / 2.0;
        lower.V_High = upper.V_Low = middle;
    } else {
        const double middle = (piece.U_Low + piece.U_High) / 2.0;
        lower.U_High = upper.U_Low = middle;
    }
}

// Fills the table entries of a node and everything below it. The order of the halves must match
// the search: lower is 2n, upper is 2n + 1.
void Precompute_Parametric_Level(int node, double u_low, double v_low, double u_high,
                                 double v_high) {
    // This node is the first one on the level above the leaves, so messages are pumped at most
    // once in a fill.
    if (node == Precompute_Leaves / 2) Pump_Messages(1);
    Poll_Stop_Request();
    Precompute_Data* table = Precompute_Table;
    // Only leaves run the functions. With depth 3 there are 4 leaves, nodes 4 to 7, and nodes 1 to
    // 3 are derived from them.
    if (node >= Precompute_Leaves) {
        for (int c = 0; c < 3; c++) {
            if (!(table->Coordinates & (1 << c))) continue;
            const Bounds bounds =
                Coordinate_Bounds(Precompute_Object, c, u_low, v_low, u_high, v_high);
            table->Low[c][node] = bounds.Low;
            table->High[c][node] = bounds.High;
        }
        return;
    }
    Split_Entry lower, upper;
    Split_Piece({u_low, u_high, v_low, v_high, node}, lower, upper);
    Precompute_Parametric_Level(2 * node, lower.U_Low, lower.V_Low, lower.U_High, lower.V_High);
    Precompute_Parametric_Level(2 * node + 1, upper.U_Low, upper.V_Low, upper.U_High,
                                upper.V_High);
    // Both halves are complete by now, so the parent's range is simply the union of theirs.
    for (int c = 0; c < 3; c++) {
        if (!(table->Coordinates & (1 << c))) continue;
        table->High[c][node] = std::max(table->High[c][2 * node], table->High[c][2 * node + 1]);
        table->Low[c][node] = std::min(table->Low[c][2 * node], table->Low[c][2 * node + 1]);
    }
}

}  // namespace

// The result is not ready to trace: the functions are still none and the parameter rectangle is
// empty. Destroying it in this state works, as releasing a missing function or table does nothing.
Parametric* Create_Parametric() {
    Parametric* p = new (VYR_MALLOC(sizeof(Parametric), "parametric")) Parametric;
    Init_Object_Header(p, &Parametric_Methods);
    p->Type = KIND_PATCH;
    p->Own_Transform = New_Transform();
    p->Functions[0] = p->Functions[1] = p->Functions[2] = nullptr;
    p->U_Min = p->U_Max = p->V_Min = p->V_Max = 0.0;
    p->Accuracy = 0.001;
    p->Max_Gradient = 1.0;
    p->Container_Kind = PARAMETRIC_CONTAINER_BOX;
    p->Container_Corner1 = {-1.0, -1.0, -1.0};
    p->Container_Corner2 = {1.0, 1.0, 1.0};
    p->Precomputed = nullptr;
    p->Hit_U = p->Hit_V = 0.0;
    Store_Shape_BBox(p->Bounding_Box, p->Container_Corner1, p->Container_Corner2);
    return p;
}

// Starts again from the container on each call, so repeated transformations do not inflate an
// already transformed box. For a sphere, corner 1 is the centre and the x of corner 2 is the
// radius.
void Compute_Parametric_BBox(Parametric* p) {
    if (p->Container_Kind == PARAMETRIC_CONTAINER_BOX) {
        Store_Shape_BBox(p->Bounding_Box, p->Container_Corner1, p->Container_Corner2);
    } else {
        const double r = p->Container_Corner2.x;
        const Vector& c = p->Container_Corner1;
        Store_Shape_BBox(p->Bounding_Box, {c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r});
    }
    if (p->Own_Transform != nullptr) Transform_BBox(p->Bounding_Box, p->Own_Transform);
}

// Returns a table holding one reference, which belongs to the caller. Bit c of flags selects
// coordinate c, so 5 tabulates x and z. The rectangle, accuracy and gradient are built into the
// entries, so they must be final before this call; the transformation plays no part.
Precompute_Data* Precompute_Parametric(Parametric* p, unsigned char flags, int depth) {
    if (depth < PRECOMPUTE_MIN_DEPTH || depth > PRECOMPUTE_MAX_DEPTH)
        Error("Precompute: invalid depth");
    Precompute_Data* data =
        static_cast<Precompute_Data*>(VYR_MALLOC(sizeof(Precompute_Data), "precompute"));
    data->References = 1;
    data->Depth = depth;
    data->Coordinates = flags;
    const int nodes = 1 << depth;
    // Cleared before the first array is allocated, so that a release after a failure halfway can
    // tell which arrays exist.
    for (int c = 0; c < 3; c++) data->Low[c] = data->High[c] = nullptr;
    // A fatal error or a stop while the table is filled frees it: the object
    // does not hold it yet.
    try {
        for (int c = 0; c < 3; c++) {
            if (!(flags & (1 << c))) continue;
            data->Low[c] = static_cast<double*>(VYR_MALLOC(nodes * sizeof(double), "precompute"));
            data->High[c] = static_cast<double*>(VYR_MALLOC(nodes * sizeof(double), "precompute"));
            // Numbering starts at 1, so entry 0 is never a piece and just gets a defined value.
            data->Low[c][0] = data->High[c][0] = 0.0;
        }
        Precompute_Object = p;
        Precompute_Table = data;
        Precompute_Leaves = 1 << (depth - 1);
        Precompute_Parametric_Level(1, p->U_Min, p->V_Min, p->U_Max, p->V_Max);
    } catch (...) {
        Precompute_Object = nullptr;
        Precompute_Table = nullptr;
        Release_Precompute_Data(data);
        throw;
    }
    Precompute_Object = nullptr;
    Precompute_Table = nullptr;
    return data;
}

Precompute_Data* Reference_Precompute_Data(Precompute_Data* data) {
    if (data != nullptr) data->References++;
    return data;
}

// Frees the arrays and the record when the last holder lets go. Arrays of coordinates that were
// not selected are none and are skipped.
void Release_Precompute_Data(Precompute_Data* data) {
    if (data == nullptr || --data->References > 0) return;
    for (int c = 0; c < 3; c++) {
        if (data->Low[c] != nullptr) VYR_FREE(data->Low[c]);
        if (data->High[c] != nullptr) VYR_FREE(data->High[c]);
    }
    VYR_FREE(data);
}

// Reports at most one hit, the nearest candidate the search accepts, and returns the number of
// hits pushed.
int All_Parametric_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Parametric* p = As_Parametric(object);
    Stats[STAT_PARAMETRIC_BOUND_TESTS]++;
    Vector origin = ray->Origin, direction = ray->Direction;
    if (p->Own_Transform != nullptr) {
        Inverse_Transform_Point(origin, ray->Origin, p->Own_Transform);
        Inverse_Transform_Direction(direction, ray->Direction, p->Own_Transform);
    }
    if (!Usable_Ray_Direction(direction)) return 0;
    double d1 = 0.0, d2 = 0.0;
    bool hit;
    if (p->Container_Kind == PARAMETRIC_CONTAINER_BOX) {
        Ray local;
        local.Origin = origin;
        local.Direction = direction;
        int face1, face2;
        hit = Intersect_Box(&local, nullptr, p->Container_Corner1, p->Container_Corner2, d1, d2,
                            face1, face2);
    } else {
        hit = Intersect_Container_Sphere(origin, direction, p->Container_Corner1,
                                         p->Container_Corner2.x, d1, d2);
    }
    if (!hit) return 0;
    Stats[Successes_Of(STAT_PARAMETRIC_BOUND_TESTS)]++;
    Stats[STAT_PARAMETRIC_TESTS]++;

    const double o[3] = {origin.x, origin.y, origin.z};
    const double d[3] = {direction.x, direction.y, direction.z};

    // A ray starting inside the container has a negative entry and begins at its origin. With
    // accuracy 0.001, an entry at 2 then becomes 2.004; if that lies past the exit, there is
    // nothing left to search.
    if (d1 < 0.0) d1 = 0.0;
    if (d1 == d2) d1 = 0.0;
    d1 += START_OFFSET * p->Accuracy;
    if (d1 > d2) return 0;

    const Precompute_Data* table = p->Precomputed;
    // A limit of 0 sends a coordinate without a table to direct evaluation, because node numbers
    // start at 1.
    int table_limit[3] = {0, 0, 0};
    if (table != nullptr)
        for (int c = 0; c < 3; c++)
            if (table->Coordinates & (1 << c)) table_limit[c] = 1 << table->Depth;

    int count = 1;
    Split_Stack[0] = {p->U_Min, p->U_Max, p->V_Min, p->V_Max, 1};
    double best = INFINITY;
    while (count > 0) {
        Poll_Stop_Request();
        Split_Entry& piece = Split_Stack[count - 1];
        const double du = piece.U_High - piece.U_Low, dv = piece.V_High - piece.V_Low;
        const double size = du < dv ? dv : du;
        double candidate = INFINITY, width = 0.0;
        double range_low[3], range_high[3];
        int ranges = 0;
        bool dropped = false;
        for (int c = 0; c < 3 && !dropped; c++) {
            const Bounds bounds =
                piece.Node < table_limit[c]
                    ? Bounds{table->Low[c][piece.Node], table->High[c][piece.Node]}
                    : Coordinate_Bounds(p, c, piece.U_Low, piece.V_Low, piece.U_High,
                                        piece.V_High);
            // Dividing by such a small component would be meaningless. The origin's coordinate
            // hardly changes along the ray, so it must already lie within the bounds, and this
            // axis adds no range.
            if (std::fabs(d[c]) < DIRECTION_EPSILON) {
                dropped = o[c] > bounds.High || o[c] < bounds.Low;
                continue;
            }
            const double at_high = (bounds.High - o[c]) / d[c];
            const double at_low = (bounds.Low - o[c]) / d[c];
            const double ta = std::min(at_high, at_low), tb = std::max(at_high, at_low);
            // The piece is dropped when its slab lies outside the searched stretch of the ray, or
            // begins beyond the best hit so far.
            if (ta > d2 || tb < d1 || ta > best) {
                dropped = true;
                continue;
            }
            // Ranges on a line that overlap pairwise share a common point, so comparing each new
            // range with the earlier ones is enough to test all axes together.
            for (int r = 0; r < ranges && !dropped; r++)
                dropped = range_high[r] < ta || range_low[r] > tb;
            if (dropped) continue;
            range_low[ranges] = ta;
            range_high[ranges] = tb;
            ranges++;
            // The last axis with a range supplies the candidate. When all ranges are narrower than
            // accuracy, their overlap puts the entries within accuracy of one another, so the
            // choice of axis matters little.
            candidate = ta;
            width = std::max(width, tb - ta);
        }
        if (dropped) {
            count--;
            continue;
        }
        // A full stack takes its top piece as a leaf, so no accuracy (0
        // included) can overrun it; a piece that no longer halves is one too,
        // so the search ends whatever the accuracy.
        if (std::min(size, width) < p->Accuracy || count == SPLIT_STACK_SIZE ||
            !Piece_Halves(piece)) {
            // Without any range the candidate is still infinite and fails here. The hit takes the
            // low corner of the piece as its u and v, and a later search that finds a candidate
            // overwrites them.
            if (candidate < best && candidate > d1) {
                best = candidate;
                p->Hit_U = piece.U_Low;
                p->Hit_V = piece.V_Low;
            }
            count--;
            continue;
        }
        // Node 5000000 would give 10000000, which is past the largest number, so its halves get
        // the cap and the cap plus 1. Doubling those still fits an int.
        const int node = 2 * piece.Node > LARGEST_NODE ? CAPPED_NODE : 2 * piece.Node;
        Split_Entry lower, upper;
        Split_Piece(piece, lower, upper);
        lower.Node = node;
        upper.Node = node + 1;
        // The piece refers to the top stack entry, so it may be overwritten only after both halves
        // are made from it. The lower half goes on top and is examined next, which leaves the
        // stack one entry deeper per split.
        piece = upper;
        Split_Stack[count++] = lower;
    }

    // Also rejects the infinite value left when no piece was accepted.
    if (!(best < d2)) return 0;
    Stats[Successes_Of(STAT_PARAMETRIC_TESTS)]++;
    // The distance was found on the transformed ray but is applied to the original one, so both
    // must measure it in the same units.
    const Vector point = VAddScaled(ray->Origin, best, ray->Direction);
    if (!Inside_Clip_List(point, p->Clip_List)) return 0;
    Push_Shape_Hit(istack, p, best, point);
    return 1;
}

// The surface encloses no volume, so no point is inside it; inverting it therefore changes nothing
// either.
int Inside_Parametric(const Vector&, Object*) { return 0; }

// Crosses two forward differences, each one accuracy long, taken at the u and v of the last
// search. The intersection is ignored, so this must run before another search moves them. Near the
// upper edges the functions may be evaluated slightly outside the rectangle.
void Parametric_Normal(Vector& result, Object* object, const Intersection*) {
    Parametric* p = As_Parametric(object);
    const double u = p->Hit_U, v = p->Hit_V, a = p->Accuracy;
    const Vector at = Surface_Point(p, u, v);
    const Vector du = VSub(Surface_Point(p, u + a, v), at);
    const Vector dv = VSub(Surface_Point(p, u, v + a), at);
    Vector normal = VCross(du, dv);
    // Parallel or vanishing differences, as at a pole or with accuracy 0, give no direction; a
    // fixed one keeps the normalization from dividing by zero.
    if (normal.x == 0.0 && normal.y == 0.0 && normal.z == 0.0) normal = {1.0, 0.0, 0.0};
    if (p->Own_Transform != nullptr) Transform_Normal(normal, normal, p->Own_Transform);
    result = VNormalize(normal);
}

void Parametric_UV_Coordinates(UV_Vector& result, Object* object, const Intersection*) {
    const Parametric* p = As_Parametric(object);
    result = {p->Hit_U, p->Hit_V};
}

Object* Copy_Parametric(Object* object) {
    const Parametric* source = As_Parametric(object);
    // The member-wise copy shares the source's pointers, so the functions, the transformation and
    // the table are replaced below or counted once more. Otherwise destroying one object would
    // free what the other still uses.
    Parametric* copy = new (VYR_MALLOC(sizeof(Parametric), "parametric")) Parametric(*source);
    for (int c = 0; c < 3; c++) copy->Functions[c] = Copy_Function_ID(source->Functions[c]);
    copy->Own_Transform = Clone_Transform(source->Own_Transform);
    copy->Precomputed = Reference_Precompute_Data(source->Precomputed);
    return copy;
}

// The vector is ignored because the matrix already carries the movement; rotation and scaling work
// the same way.
void Translate_Parametric(Object* object, const Vector&, const Transform* trans) {
    Transform_Parametric(object, trans);
}

void Rotate_Parametric(Object* object, const Vector&, const Transform* trans) {
    Transform_Parametric(object, trans);
}

void Scale_Parametric(Object* object, const Vector&, const Transform* trans) {
    Transform_Parametric(object, trans);
}

void Transform_Parametric(Object* object, const Transform* trans) {
    Parametric* p = As_Parametric(object);
    if (p->Own_Transform == nullptr) p->Own_Transform = New_Transform();
    // Only the transformation and the bounding box change. The container and the table stay valid
    // because rays are brought into the object's own space.
    Combine_Transforms(p->Own_Transform, trans);
    Compute_Parametric_BBox(p);
}

void Invert_Parametric(Object*) {}

// Drops one reference per function and one of the table, which survives as long as a copy still
// holds it.
void Destroy_Parametric(Object* object) {
    Parametric* p = As_Parametric(object);
    Free_Transform(p->Own_Transform);
    for (FunctionID* function : p->Functions) Release_Function_ID(function);
    Release_Precompute_Data(p->Precomputed);
    VYR_FREE(p);
}
