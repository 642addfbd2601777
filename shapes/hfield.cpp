// The height-field kind: set-up from a picture and the ray walk. A ray is
// taken into field space and clipped to the field's box, walks the blocks
// it crosses (skipping those whose height range it misses), and inside a
// block a digital differential analyser visits the cells under it in order,
// solving a cell's triangles only when the ray's height over the cell meets
// their corners.
#include "shapes/hfield.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "geometry/boxes.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "texture/image.h"

// Entries are positional, so their order has to match the member order of Object_Methods. The
// three named motion slots all end in Transform_HField.
const Object_Methods HField_Methods = {
    All_HField_Intersections, Inside_HField,    HField_Normal,  Default_UV_Coordinates,
    Copy_HField,              Translate_HField, Rotate_HField,  Scale_HField,
    Transform_HField,         Invert_HField,    Destroy_HField};

namespace {

// The solid reaches this far below its lowest sample and above its highest.
constexpr double HEIGHT_MARGIN = 0.001;
// Lengths up to this normalise to straight up.
constexpr double NORMAL_EPSILON = 1.0e-10;
// Direction components below this are zero; heights and steps are compared
// with this slack.
constexpr double HFIELD_EPSILON = 1.0e-10;
// Box entries nearer than this start here.
constexpr double MIN_DEPTH = 1.0e-6;
// An entry point this far before a block's first cell is pulled into it.
constexpr double ENTRY_SLACK = 0.001;
// Triangle coordinates may overshoot their edges by this much.
constexpr double BARYCENTRIC_SLACK = 0.0001;
// The height range a vertical ray sweeps above its entry.
constexpr double TOP_OF_FIELD = 65536.0;

HField* As_HField(Object* object) { return static_cast<HField*>(object); }

// No bounds check: x may go up to max_x + 1 and z up to max_z + 1, the far corners of the last
// cell. The row index comes first in storage.
double Height(const HField_Data* data, int x, int z) { return data->Heights[z][x]; }

double Min3(double a, double b, double c) { return std::fmin(a, std::fmin(b, c)); }
double Max3(double a, double b, double c) { return std::fmax(a, std::fmax(b, c)); }

// A stored smoothed normal as a unit vector in scene space.
Vector Stored_Normal(const HField* field, int x, int z) {
    // The three components of a sample lie side by side, so sample x starts at 3·x; sample 2 uses
    // elements 6, 7 and 8.
    const int16_t* n = &field->Data->Normals[z][3 * x];
    Vector normal{static_cast<double>(n[0]), static_cast<double>(n[1]), static_cast<double>(n[2])};
    Transform_Normal(normal, normal, field->Own_Transform);
    // Normalising removes the 32767 scale of the stored integers together with whatever length the
    // transform added, so no separate division is needed.
    return VNormalize(normal);
}

// Records a triangle hit at depth t: pushes it when it passes the clip
// list and remembers the field-space normal (a, 1, b) of an unsmoothed
// field. Returns 1 when pushed.
int Push_HField_Hit(HField* field, double t, double hit_x, double hit_z, double a, double b,
                    Istack* istack, const Ray* ray) {
    // The depth was solved on the field-space ray but is applied to the scene ray unchanged. This
    // works because an affine map keeps the ray parameter, and it would break if the field-space
    // direction were normalised on the way.
    const Vector point = VAddScaled(ray->Origin, t, ray->Direction);
    if (!Inside_Clip_List(point, field->Clip_List)) return 0;
    Intersection* hit = Istack_Scratch_Entry(istack);
    hit->Depth = t;
    hit->Point = point;
    hit->UV = UV_Vector{point.x, point.y};
    hit->Hit_Object = field;
    hit->Owning_CSG = nullptr;
    Commit_Istack_Entry(istack);
    HField_Data* data = field->Data;
    // A full cache drops the entry, and HField_Normal then works the normal out from the heights.
    // Smoothed fields stay out because their normal is blended from stored samples, not taken from
    // the triangle's plane.
    if (!(field->Flags & FLAG_SMOOTHED) && data->Normal_Cache_Count < HFIELD_NORMAL_CACHE_SIZE) {
        double* entry = data->Normal_Cache[data->Normal_Cache_Count++];
        entry[0] = hit_x;
        entry[1] = hit_z;
        entry[2] = a;
        entry[3] = 1.0;
        entry[4] = b;
    }
    return 1;
}

void Warn_Illegal_Grid_Value() {
    Warning(0,
            "Illegal grid value in dda_traversal().\n"
            "The height field may contain dark spots. To eliminate them\n"
            "moving the camera a tiny bit should help. For more information\n"
            "read the user manual!");
}

// Pulls one coordinate of the entry point into the cell range low … high;
// false (after the warning) when it lies too far outside.
bool Clamp_Entry(double& value, int low, int high) {
    // The low side tolerates 0.001 and the high side only 1e-10. With low = 12, an entry of
    // 11.9995 becomes 12, while 11.99 warns and makes dda_traversal give up on the block.
    if (value < low) {
        if (value < low - ENTRY_SLACK) {
            Warn_Illegal_Grid_Value();
            return false;
        }
        value = low;
    }
    if (value > high + 1 - HFIELD_EPSILON) {
        if (value > high + 1 + HFIELD_EPSILON) {
            Warn_Illegal_Grid_Value();
            return false;
        }
        // The value ends just under the upper edge so that truncating it gives the last permitted
        // cell. With high = 3, an entry at exactly 4.0 becomes 4 − 1e-10 and lands in cell 3, not
        // in a cell 4 that is out of range.
        value = high + 1 - HFIELD_EPSILON;
    }
    return true;
}

HField_Block Make_Block(int x_min, int x_max, int z_min, int z_max, double y_min, double y_max) {
    HField_Block block;
    block.x_min = x_min;
    block.x_max = x_max;
    block.z_min = z_min;
    block.z_max = z_max;
    block.y_min = y_min;
    block.y_max = y_max;
    return block;
}

// The block grid: one block without hierarchy or for a small field, else
// about sqrt(columns) × sqrt(rows) blocks with their height ranges.
void Build_HField_Blocks(HField* field, int columns, int rows) {
    HField_Data* data = field->Data;
    // Both counts start from the number of cells less one, so the picture must have at least two
    // columns and two rows. The smallest sizes give a root of 0, which is raised to 1.
    int nx = static_cast<int>(std::sqrt(static_cast<double>(columns - 2)));
    int nz = static_cast<int>(std::sqrt(static_cast<double>(rows - 2)));
    if (nx < 1) nx = 1;
    if (nz < 1) nz = 1;
    // The width is rounded up so that the blocks cover all columns. For 100 columns nx is 9 and wx
    // is 12: the blocks start at 0, 12, … 96, and the last one is cut off at max_x = 98.
    const int wx = static_cast<int>(std::ceil(static_cast<double>(columns) / nx));
    const int wz = static_cast<int>(std::ceil(static_cast<double>(rows) / nz));
    if (columns > nx * wx) nx++;
    if (rows > nz * wz) nz++;

    // The single block takes the whole field's bounds, and the intersection code then goes
    // straight to the cell walk without using the block widths, which stay 0.
    if (!(field->Flags & FLAG_HIERARCHY) || (nx == 1 && nz == 1)) {
        data->Blocks_x = data->Blocks_z = 1;
        data->Blocks = static_cast<HField_Block**>(
            VYR_MALLOC(sizeof(HField_Block*), "height field blocks"));
        data->Blocks[0] = static_cast<HField_Block*>(
            VYR_MALLOC(sizeof(HField_Block), "height field blocks"));
        data->Blocks[0][0] =
            Make_Block(0, data->max_x, 0, data->max_z, field->Lower.y, field->Upper.y);
        return;
    }
    // The row count is stored before the table is allocated because Destroy_HField uses it to walk
    // the rows, including after a stop part-way.
    data->Blocks_x = nx;
    data->Blocks_z = nz;
    data->Block_Width_x = wx;
    data->Block_Width_z = wz;
    // Rows not yet made stay null, so a field left half built is freed whole.
    data->Blocks = static_cast<HField_Block**>(
        VYR_CALLOC(nz, static_cast<int>(sizeof(HField_Block*)), "height field blocks"));
    for (int r = 0; r < nz; r++) {
        data->Blocks[r] = static_cast<HField_Block*>(
            VYR_MALLOC(nx * static_cast<int>(sizeof(HField_Block)), "height field blocks"));
        for (int k = 0; k < nx; k++) {
            // The work reported is the number of cells in a full block, so the polling rate
            // follows the samples scanned, not the number of blocks.
            Poll_Stop_Request(static_cast<unsigned>(wx * wz));
            const int x_min = k * wx, x_max = std::min(k * wx + wx - 1, data->max_x);
            const int z_min = r * wz, z_max = std::min(r * wz + wz - 1, data->max_z);
            double low = BOUND_HUGE, high = -BOUND_HUGE;
            // The scan runs one sample past the last cell because cell x_max has its far corners
            // at x_max + 1. Neighbouring blocks therefore share their border samples. At the
            // field's edge this reaches max_x + 1, the last column.
            for (int z = z_min; z <= z_max + 1; z++)
                for (int x = x_min; x <= x_max + 1; x++) {
                    const double h = Height(data, x, z);
                    low = std::fmin(low, h);
                    high = std::fmax(high, h);
                }
            // The low end is raised to the solid's floor, then both ends are widened by the margin
            // so that a flat block still has some thickness for the height comparison.
            data->Blocks[r][k] = Make_Block(x_min, x_max, z_min, z_max,
                                            std::fmax(low, field->Lower.y) - HEIGHT_MARGIN,
                                            high + HEIGHT_MARGIN);
        }
    }
}

// The smoothed normal of every sample: the mean of the normals of the four
// triangles around it that lie inside the grid.
void Compute_HField_Normals(HField* field, int columns, int rows) {
    HField_Data* data = field->Data;
    data->Normals = static_cast<int16_t**>(
        VYR_CALLOC(rows, static_cast<int>(sizeof(int16_t*)), "height field normals"));
    // Stored once the table of null rows exists, so Destroy_HField can free the rows made so far
    // if the loop below is interrupted.
    data->Normal_Rows = rows;
    for (int z = 0; z < rows; z++) {
        Pump_Messages(0);
        data->Normals[z] = static_cast<int16_t*>(
            VYR_MALLOC_ARRAY(3LL * columns, sizeof(int16_t), "height field normals"));
        for (int x = 0; x < columns; x++) {
            Poll_Stop_Request();
            // The four triangles go round the sample, each with two of its direct neighbours.
            // Those reaching off the grid add nothing: the sample at (0, 0) keeps only the first.
            // In a grid of at least 2 × 2 each sample has one or more.
            const int around[4][3][2] = {
                {{x, z}, {x + 1, z}, {x, z + 1}},
                {{x, z}, {x, z + 1}, {x - 1, z}},
                {{x, z}, {x - 1, z}, {x, z - 1}},
                {{x, z}, {x, z - 1}, {x + 1, z}}};
            Vector sum{0.0, 0.0, 0.0};
            int added = 0;
            for (const auto& corners : around)
                added += Add_HField_Corner_Normal(data->Heights, columns - 1, rows - 1, corners,
                                                  sum);
            if (added == 0) Error("Failed to find any normals at: (%d, %d).", z, x);
            Normalize_HField_Normal(sum, sum);
            int16_t* n = &data->Normals[z][3 * x];
            // Components lie in −1 … 1, so the product fits a signed 16-bit value; the cast drops
            // the fraction. A normal of (0.6, 0.8, 0) is stored as 19660, 26213, 0.
            n[0] = static_cast<int16_t>(sum.x * 32767);
            n[1] = static_cast<int16_t>(sum.y * 32767);
            n[2] = static_cast<int16_t>(sum.z * 32767);
        }
    }
}

}  // namespace

// ---- Set-up ----

HField* Create_HField() {
    // Placement new without an initialiser leaves the members unset, so the header call and the
    // assignments below have to cover what later code reads.
    HField* field = new (VYR_MALLOC(sizeof(HField), "height field")) HField;
    Init_Object_Header(field, &HField_Methods);
    field->Type = KIND_HIERARCHY_ALLOWED;
    field->Flags = FLAG_HIERARCHY;
    field->Own_Transform = New_Transform();
    field->Lower = {-1.0, -1.0, -1.0};
    field->Upper = {1.0, 1.0, 1.0};
    HField_Data* data = new (VYR_MALLOC(sizeof(HField_Data), "height field")) HField_Data;
    data->References = 1;
    data->Normal_Cache_Count = 0;
    data->Normal_Rows = 0;
    data->max_x = data->max_z = 0;
    data->Lowest = data->Highest = 0;
    data->Blocks_x = data->Blocks_z = 0;
    data->Block_Width_x = data->Block_Width_z = 0;
    // Null tables mark a field with no picture yet; Destroy_HField tests each one, so such a field
    // can be destroyed before Compute_HField has run.
    data->Heights = nullptr;
    data->Normals = nullptr;
    data->Blocks = nullptr;
    field->Data = data;
    return field;
}

// Heights and their range come first, since the normals read the heights and the blocks read both
// the heights and the y bounds. Only the y parts of Lower and Upper are changed here. The tables
// are assigned without freeing older ones, so this is meant to run once per data record.
void Compute_HField(HField* field, const Image* image) {
    HField_Data* data = field->Data;
    const int rows = image->Height, columns = image->Width;
    // The heights and, when smooth, three normal components a sample.
    const long long samples = static_cast<long long>(rows) * columns;
    // The size is checked before anything is allocated. A 1000 × 1000 picture needs 2,000,000
    // bytes for heights and 6,000,000 more when smoothed. The product is formed in 64 bits because
    // large pictures would overflow an int.
    mem_check_total(samples * static_cast<long long>(sizeof(uint16_t)) +
                        ((field->Flags & FLAG_SMOOTHED) ? 3 * samples * static_cast<long long>(sizeof(int16_t)) : 0),
                    "height field");
    // Set before the row table is allocated: Destroy_HField takes max_z + 2 as the number of
    // height rows.
    data->max_x = columns - 2;
    data->max_z = rows - 2;
    data->Heights =
        static_cast<uint16_t**>(VYR_CALLOC(rows, static_cast<int>(sizeof(uint16_t*)), "height field"));
    // The starting values are the opposite ends of the 16-bit range, so the first sample sets or
    // equals both.
    uint16_t lowest = 65535, highest = 0;
    for (int i = 0; i < rows; i++) {
        Pump_Messages(0);
        data->Heights[i] =
            static_cast<uint16_t*>(VYR_MALLOC_ARRAY(columns, sizeof(uint16_t), "height field"));
        for (int j = 0; j < columns; j++) {
            Poll_Stop_Request();
            const uint16_t h = image_height_at(image, j, rows - 1 - i);
            data->Heights[i][j] = h;
            if (h < lowest) lowest = h;
            if (h > highest) highest = h;
        }
    }
    data->Lowest = lowest;
    data->Highest = highest;
    // The incoming Lower.y acts as a floor. With a lowest sample of 100, a floor of −1 gives
    // 99.999, while a floor of 500 gives 499.999 and cuts off the terrain below it.
    field->Lower.y = std::fmax(static_cast<double>(lowest), field->Lower.y) - HEIGHT_MARGIN;
    field->Upper.y = highest + HEIGHT_MARGIN;
    if (field->Flags & FLAG_SMOOTHED) Compute_HField_Normals(field, columns, rows);
    Build_HField_Blocks(field, columns, rows);
}

// The box is rebuilt from the field-space bounds each time, not from the previous box, so repeated
// rotations don't make it grow. Lower and Upper must be final before this is called.
void Compute_HField_BBox(HField* field) {
    field->Bounding_Box.Lower = VToFloat(field->Lower);
    field->Bounding_Box.Lengths = VToFloat(VSub(field->Upper, field->Lower));
    if (field->Own_Transform != nullptr) Transform_BBox(field->Bounding_Box, field->Own_Transform);
}

void Normalize_HField_Normal(Vector& result, const Vector& v) {
    const double length = VLength(v);
    result = length <= NORMAL_EPSILON ? Vector{0.0, 1.0, 0.0} : VScale(v, 1.0 / length);
}

int Add_HField_Corner_Normal(uint16_t* const* heights, int max_column, int max_row,
                             const int corners[3][2], Vector& sum) {
    // The cross product's sign depends on the order of the corners, so a downward result is
    // flipped. The corners (0, 5, 0), (1, 5, 0) and (0, 5, 1) give (0, 1, 0). A corner outside the
    // grid returns before sum is touched.
    Vector p[3];
    for (int i = 0; i < 3; i++) {
        const int x = corners[i][0], z = corners[i][1];
        if (x < 0 || x > max_column || z < 0 || z > max_row) return 0;
        p[i] = {static_cast<double>(x), static_cast<double>(heights[z][x]),
                static_cast<double>(z)};
    }
    Vector n;
    Normalize_HField_Normal(n, VCross(VSub(p[2], p[0]), VSub(p[1], p[0])));
    if (n.y < 0.0) n = VNegate(n);
    sum = VAdd(sum, n);
    return 1;
}

// ---- Method slots ----

int Inside_HField(const Vector& point, Object* object) {
    const HField* field = As_HField(object);
    const HField_Data* data = field->Data;
    const bool inverted = field->Flags & FLAG_INVERTED;
    Vector p;
    Inverse_Transform_Point(p, point, field->Own_Transform);
    // The upper limits are exclusive, which keeps px + 1 and pz + 1 within the samples. Writing
    // the test as a negated conjunction also sends NaN coordinates to the outside result.
    if (!(p.x >= 0.0 && p.x < field->Upper.x && p.z >= 0.0 && p.z < field->Upper.z &&
          p.y < field->Upper.y))
        return inverted;
    if (p.y < field->Lower.y) return !inverted;
    // Samples below the floor are raised to it, so the surface tested here never dips under
    // Lower.y.
    auto h = [&](int x, int z) { return std::fmax(Height(data, x, z), field->Lower.y); };
    const int px = static_cast<int>(p.x), pz = static_cast<int>(p.z);
    const double fx = p.x - px, fz = p.z - pz;
    bool inside;
    // The cell's diagonal is fx + fz = 1. Below it the surface is the plane through the corner
    // (px, pz): with h00 = 10, a right neighbour of 14, an upper neighbour of 10, fx = 0.5 and fz
    // = 0.25, the surface height is 12.
    if (fx + fz < 1.0) {
        const double h00 = h(px, pz);
        inside = p.y < h00 + fx * (h(px + 1, pz) - h00) + fz * (h(px, pz + 1) - h00);
    } else {
        // Both fractions are above 0 here, since each is under 1 and they add up to at least 1.
        // Rounding up therefore gives px + 1 and pz + 1, the opposite corner of the same cell.
        const int cx = static_cast<int>(std::ceil(p.x)), cz = static_cast<int>(std::ceil(p.z));
        const double h11 = h(cx, cz);
        inside = p.y < h11 + (cx - p.x) * (h(cx - 1, cz) - h11) + (cz - p.z) * (h(cx, cz - 1) - h11);
    }
    return inside != inverted;
}

void HField_Normal(Vector& result, Object* object, const Intersection* hit) {
    const HField* field = As_HField(object);
    const HField_Data* data = field->Data;
    Vector p;
    Inverse_Transform_Point(p, hit->Point, field->Own_Transform);
    // The cache holds the hits of the last ray that entered the field's box, on this field or on a
    // copy sharing its data. The comparison is exact, so a point that differs by rounding in the
    // transform is a miss and falls through to the computation from heights below.
    for (int i = 0; i < data->Normal_Cache_Count; i++) {
        const double* entry = data->Normal_Cache[i];
        if (entry[0] == p.x && entry[1] == p.z) {
            // Cached normals are in field space, so each copy applies its own transform at this
            // point, not when the hit is recorded.
            Vector normal{entry[2], entry[3], entry[4]};
            Transform_Normal(normal, normal, field->Own_Transform);
            result = VNormalize(normal);
            return;
        }
    }
    // A hit on the far edge truncates to the last sample, which has no cell. With 5 columns max_x
    // is 3, so x = 4.0 is treated as cell 3 with fx = 1.0, and the c + 1 lookups stay in range.
    const int c = std::min(static_cast<int>(p.x), data->max_x);
    const int r = std::min(static_cast<int>(p.z), data->max_z);
    const double fx = p.x - c, fz = p.z - r;
    Vector normal;
    if (field->Flags & FLAG_SMOOTHED) {
        const Vector n00 = Stored_Normal(field, c, r), n10 = Stored_Normal(field, c + 1, r);
        const Vector n01 = Stored_Normal(field, c, r + 1), n11 = Stored_Normal(field, c + 1, r + 1);
        // A bilinear blend of the four corner normals. Stored_Normal has already moved them to
        // scene space, so this branch skips the transform that the flat branch needs.
        normal = VAdd(VScale(VAdd(VScale(n00, 1.0 - fx), VScale(n10, fx)), 1.0 - fz),
                      VScale(VAdd(VScale(n01, 1.0 - fx), VScale(n11, fx)), fz));
    } else {
        if (fx + fz <= 1.0) {
            const double h00 = Height(data, c, r);
            // The normal of the plane over the lower triangle, with y fixed at 1 and the negated
            // slopes as x and z. It matches the (a, 1, b) that Intersect_HField_Cell hands to
            // Push_HField_Hit.
            normal = {h00 - Height(data, c + 1, r), 1.0, h00 - Height(data, c, r + 1)};
        } else {
            const double h11 = Height(data, c + 1, r + 1);
            normal = {Height(data, c, r + 1) - h11, 1.0, Height(data, c + 1, r) - h11};
        }
        Transform_Normal(normal, normal, field->Own_Transform);
    }
    result = VNormalize(normal);
}

Object* Copy_HField(Object* object) {
    const HField* source = As_HField(object);
    HField* copy = new (VYR_MALLOC(sizeof(HField), "height field")) HField;
    *copy = *source;
    // The byte copy leaves both records pointing at one transform and one data record. The
    // transform gets its own clone, so moving one copy leaves the others alone, while the data
    // stays shared and is counted.
    copy->Own_Transform = Clone_Transform(source->Own_Transform);
    copy->Data->References++;
    return copy;
}

void Translate_HField(Object* object, const Vector&, const Transform* trans) {
    Transform_HField(object, trans);
}

void Rotate_HField(Object* object, const Vector&, const Transform* trans) {
    Transform_HField(object, trans);
}

void Scale_HField(Object* object, const Vector&, const Transform* trans) {
    Transform_HField(object, trans);
}

void Transform_HField(Object* object, const Transform* trans) {
    HField* field = As_HField(object);
    // Only the transform and the box change; heights, blocks and cached normals stay in field
    // space, which is what lets copies with different placements share them.
    Combine_Transforms(field->Own_Transform, trans);
    Compute_HField_BBox(field);
}

void Invert_HField(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_HField(Object* object) {
    HField* field = As_HField(object);
    Free_Transform(field->Own_Transform);
    HField_Data* data = field->Data;
    // The transform and the record belong to this copy and are released on each call; the shared
    // tables go with the last reference.
    if (--data->References == 0) {
        // Rows a fatal error or a stop left unmade are null.
        if (data->Heights != nullptr) {
            for (int z = 0; z < data->max_z + 2; z++)
                if (data->Heights[z] != nullptr) VYR_FREE(data->Heights[z]);
            VYR_FREE(data->Heights);
        }
        if (data->Normals != nullptr) {
            for (int z = 0; z < data->Normal_Rows; z++)
                if (data->Normals[z] != nullptr) VYR_FREE(data->Normals[z]);
            VYR_FREE(data->Normals);
        }
        if (data->Blocks != nullptr) {
            for (int r = 0; r < data->Blocks_z; r++)
                if (data->Blocks[r] != nullptr) VYR_FREE(data->Blocks[r]);
            VYR_FREE(data->Blocks);
        }
        VYR_FREE(data);
    }
    VYR_FREE(field);
}

// ---- Intersection ----

int Intersect_HField_Cell(int x, int z, const Vector& origin, const Vector& direction,
                          HField* field, double y_low, double y_high, Istack* istack,
                          const Ray* ray, double tmin, double tmax) {
    const HField_Data* data = field->Data;
    // An entry on the far edge of the field can truncate to one past the last cell, as for a
    // vertical ray at x = columns − 1; it is moved back so that the x + 1 and z + 1 samples exist.
    x = std::min(x, data->max_x);
    z = std::min(z, data->max_z);
    Stats[STAT_HFIELD_CELL_TESTS]++;
    const double h00 = Height(data, x, z), h10 = Height(data, x + 1, z);
    const double h01 = Height(data, x, z + 1), h11 = Height(data, x + 1, z + 1);
    // A cheap rejection on all four corners; each triangle is then checked against its own three
    // corners before its plane is solved.
    if (std::fmax(Max3(h00, h10, h01), h11) < y_low || std::fmin(Min3(h00, h10, h01), h11) > y_high)
        return 0;
    Stats[Successes_Of(STAT_HFIELD_CELL_TESTS)]++;
    int result = 0;

    if (y_low <= Max3(h00, h10, h01) && y_high >= Min3(h00, h10, h01)) {
        Stats[STAT_HFIELD_TRIANGLE_TESTS]++;
        // The plane is a·(X − x) + (Y − h00) + b·(Z − z) = 0, solved for t along the ray. With h00
        // = 10, h10 = 12 and h01 = 10, a is −2 and b is 0. A ray straight down from height 20 at u
        // = 0.5 gives den = −1 and t = 9, a hit at height 11.
        const double a = h00 - h10, b = h00 - h01;
        const double den = a * direction.x + direction.y + b * direction.z;
        // A denominator near 0 means the ray runs parallel to the triangle's plane, and dividing
        // by it would give a meaningless depth.
        if (std::fabs(den) > HFIELD_EPSILON) {
            const double t =
                ((h00 - origin.y) + a * (x - origin.x) + b * (z - origin.z)) / den;
            if (t >= tmin && t <= tmax) {
                const double u = origin.x + t * direction.x - x;
                const double v = origin.z + t * direction.z - z;
                // u and v are offsets within the cell. The slack makes neighbouring triangles
                // overlap slightly, so a ray along a shared edge isn't lost between them through
                // rounding.
                if (u >= -BARYCENTRIC_SLACK && v >= -BARYCENTRIC_SLACK &&
                    u + v <= 1.0 + BARYCENTRIC_SLACK) {
                    Stats[Successes_Of(STAT_HFIELD_TRIANGLE_TESTS)]++;
                    result |= Push_HField_Hit(field, t, x + u, z + v, a, b, istack, ray);
                }
            }
        }
    }

    if (y_low > Max3(h11, h10, h01) || y_high < Min3(h11, h10, h01)) return result;
    Stats[STAT_HFIELD_TRIANGLE_TESTS]++;
    // The same solution taken from the opposite corner (x + 1, z + 1), so the slopes are measured
    // back from h11 and the inside test asks for u + v of at least 1.
    const double a = h01 - h11, b = h10 - h11;
    const double den = a * direction.x + direction.y + b * direction.z;
    if (std::fabs(den) <= HFIELD_EPSILON) return result;
    const double t =
        ((h11 - origin.y) + a * (x + 1 - origin.x) + b * (z + 1 - origin.z)) / den;
    if (t < tmin || t > tmax) return result;
    const double u = origin.x + t * direction.x - x;
    const double v = origin.z + t * direction.z - z;
    if (u > 1.0 + BARYCENTRIC_SLACK || v > 1.0 + BARYCENTRIC_SLACK ||
        u + v < 1.0 - BARYCENTRIC_SLACK)
        return result;
    Stats[Successes_Of(STAT_HFIELD_TRIANGLE_TESTS)]++;
    return result | Push_HField_Hit(field, t, x + u, z + v, a, b, istack, ray);
}

int dda_traversal(const Vector& origin, const Vector& direction, HField* field,
                  const Vector& entry, const HField_Block* block, Istack* istack,
                  const Ray* ray, double tmin, double tmax) {
    const HField_Data* data = field->Data;
    const bool csg_child = field->Type & KIND_CSG_CHILD;
    // One extra cell is allowed on the high side. A ray moving towards lower x enters at the plane
    // x_max + 1, and this keeps such an entry valid despite rounding. The clamp to max_x and max_z
    // stops it at the field's edge.
    const int x_low = block->x_min, x_high = std::min(block->x_max + 1, data->max_x);
    const int z_low = block->z_min, z_high = std::min(block->z_max + 1, data->max_z);
    // The entry height is included so that a ray coming in above or below the block's range isn't
    // ended at its first step.
    const double y_low = std::fmin(block->y_min, entry.y) - HFIELD_EPSILON;
    const double y_high = std::fmax(entry.y, block->y_max) + HFIELD_EPSILON;

    Vector e = entry;
    if (!Clamp_Entry(e.x, x_low, x_high) || !Clamp_Entry(e.z, z_low, z_high)) return 0;

    // Axis a advances one cell per step, axis b when the accumulator says.
    const int a_axis = std::fabs(direction.x) >= std::fabs(direction.z) ? 0 : 2;
    const int b_axis = 2 - a_axis;
    const double da = direction[a_axis], db = direction[b_axis];
    const double s = std::fabs(db / da);
    const double dy = direction.y / std::fabs(da);
    int ca = static_cast<int>(e[a_axis]), cb = static_cast<int>(e[b_axis]);
    const double fa = e[a_axis] - std::floor(e[a_axis]);
    const double fb = e[b_axis] - std::floor(e[b_axis]);
    const int sa = da < 0.0 ? -1 : 1, sb = db < 0.0 ? -1 : 1;
    const int a_low = a_axis == 0 ? x_low : z_low, a_high = a_axis == 0 ? x_high : z_high;
    const int b_low = a_axis == 0 ? z_low : x_low, b_high = a_axis == 0 ? z_high : x_high;

    // g is the distance along the leading axis to the next cell edge. acc tells how far the other
    // axis will be past its own next edge by then. With fa = 0.25, fb = 0.5, s = 0.8 and both
    // directions positive, g is 0.75 and acc is 0.1, so the side neighbour is crossed first.
    const double g = da >= 0.0 ? 1.0 - fa : fa;
    double acc = db >= 0.0 ? fb + s * g - 1.0 : s * g - fb;
    // y0 and y1 are the ray's heights at the two edges of the current column, with y0 traced back
    // from the entry. With fa = 0.25, dy = 2 and an entry height of 10 they are 9.5 and 11.5.
    double y0 = da >= 0.0 ? e.y - fa * dy : e.y - (1.0 - fa) * dy;
    double y1 = y0 + dy;

    int result = 0;
    // Tests the current cell; true when the walk ends with a hit.
    auto test_cell = [&]() {
        const int cx = a_axis == 0 ? ca : cb, cz = a_axis == 0 ? cb : ca;
        if (!Intersect_HField_Cell(cx, cz, origin, direction, field, std::fmin(y0, y1),
                                   std::fmax(y0, y1), istack, ray, tmin, tmax))
            return false;
        result = 1;
        // Cells come in order along the ray, so an ordinary object can stop at its first hit. A
        // CSG child needs the later crossings too, so its walk goes on and result remembers that
        // something was pushed.
        return !csg_child;
    };
    for (;;) {
        if (test_cell()) return 1;
        // The ray crosses a side edge inside this column, so the neighbour is tested with the same
        // height range before the leading axis moves. In the example acc goes from 0.1 to −0.9 and
        // then, with s added, to −0.1: no side crossing in the next column.
        if (acc > HFIELD_EPSILON) {
            cb += sb;
            if (cb < b_low || cb > b_high) return result;
            if (test_cell()) return 1;
            acc -= 1.0;
        } else if (acc > -HFIELD_EPSILON) {
            acc -= 1.0;
            cb += sb;
        }
        acc += s;
        const double next_y1 = y1 + dy;
        ca += sa;
        // y1 is still the height at the edge just reached. Once it leaves the block's range, or a
        // cell index leaves its limits, the walk is over.
        if (y1 < y_low || y1 > y_high || ca < a_low || ca > a_high || cb < b_low || cb > b_high)
            return result;
        y0 = y1;
        y1 = next_y1;
    }
}

int All_HField_Intersections(Object* object, const Ray* ray, Istack* istack) {
    HField* field = As_HField(object);
    HField_Data* data = field->Data;
    Stats[STAT_HFIELD_TESTS]++;
    Ray local;
    Inverse_Transform_Point(local.Origin, ray->Origin, field->Own_Transform);
    Inverse_Transform_Direction(local.Direction, ray->Direction, field->Own_Transform);
    const Vector& o = local.Origin;
    const Vector& d = local.Direction;
    // The walk steps from cell to cell along the direction.
    if (!Usable_Ray_Direction(d)) return 0;

    Stats[STAT_HFIELD_BOX_TESTS]++;
    double tmin, tmax;
    int entry_face, exit_face;
    if (!Intersect_Box(&local, nullptr, field->Lower, field->Upper, tmin, tmax, entry_face,
                       exit_face))
        return 0;
    // Starts a fresh set of cached normals for this ray. The cache belongs to the shared data, so
    // this also drops entries left by a ray against another copy.
    data->Normal_Cache_Count = 0;
    Stats[Successes_Of(STAT_HFIELD_BOX_TESTS)]++;
    // The ray starts inside the box or very close to it, so the search begins at the minimum
    // depth. If the exit is nearer than that too, the box lies behind the origin. The entry point
    // below has to be computed from the adjusted tmin.
    if (tmin < MIN_DEPTH) {
        tmin = MIN_DEPTH;
        if (tmax < MIN_DEPTH) return 0;
    }
    const Vector e = VAddScaled(o, tmin, d);

    int result = 0;
    // A vertical ray stays over one cell and has no horizontal direction to step along. Its height
    // range is open-ended the way it travels: from 0 up to the entry when going down, from the
    // entry to 65536 when going up.
    if (std::fabs(d.x) < HFIELD_EPSILON && std::fabs(d.z) < HFIELD_EPSILON) {
        const double low = d.y < 0.0 ? 0.0 : e.y, high = d.y < 0.0 ? e.y : TOP_OF_FIELD;
        result = Intersect_HField_Cell(static_cast<int>(e.x), static_cast<int>(e.z), o, d, field,
                                       low, high, istack, ray, tmin, tmax);
    } else if (data->Blocks_x <= 1 && data->Blocks_z <= 1) {
        result = dda_traversal(o, d, field, e, &data->Blocks[0][0], istack, ray, tmin, tmax);
    } else {
        const bool csg_child = field->Type & KIND_CSG_CHILD;
        const double y_all_low = data->Lowest - HFIELD_EPSILON;
        const double y_all_high = data->Highest + HFIELD_EPSILON;
        const double m = std::fmax(d.x, d.z);
        const int sx = d.x < 0.0 ? -1 : 1, sz = d.z < 0.0 ? -1 : 1;
        // The quotient stays within the grid because the blocks together span at least all
        // columns. With 11 columns there are 3 blocks of width 4, and the largest entry, x = 10,
        // falls in block 2.
        int bx = static_cast<int>(e.x / data->Block_Width_x);
        int bz = static_cast<int>(e.z / data->Block_Width_z);
        Vector q = e;
        for (;;) {
            const HField_Block* block = &data->Blocks[bz][bx];
            Stats[STAT_HFIELD_BLOCK_TESTS]++;
            double tx = BOUND_HUGE, tz = BOUND_HUGE, t;
            // tx and tz are the depths at which the ray leaves the block through its x and z
            // sides. The nearer one picks the next block, and near-equal values move diagonally.
            // From here bx and bz name the next block, while block still points at the current
            // one.
            if (std::fabs(d.x) >= HFIELD_EPSILON)
                tx = ((sx < 0 ? block->x_min : block->x_max + 1) - o.x) / d.x;
            if (std::fabs(d.z) < HFIELD_EPSILON) {
                bx += sx;
                t = tx;
            } else {
                tz = ((sz < 0 ? block->z_min : block->z_max + 1) - o.z) / d.z;
                if (std::fabs(d.x) < HFIELD_EPSILON) {
                    bz += sz;
                    t = tz;
                } else if (tx < tz - HFIELD_EPSILON / m && tx > 0.0) {
                    bx += sx;
                    t = tx;
                } else if (tx < tz + HFIELD_EPSILON / m && tx > 0.0) {
                    bx += sx;
                    bz += sz;
                    t = tx;
                } else {
                    bz += sz;
                    t = tz;
                }
            }
            const Vector x = VAddScaled(o, t, d);
            // The ray's height changes linearly, so its heights at the block's entry and exit
            // bound it in between. If that span misses the block's range, no cell in the block can
            // be hit and the cell walk is skipped.
            if (std::fmin(q.y, x.y) <= block->y_max + HFIELD_EPSILON &&
                std::fmax(q.y, x.y) >= block->y_min - HFIELD_EPSILON) {
                Stats[Successes_Of(STAT_HFIELD_BLOCK_TESTS)]++;
                if (dda_traversal(o, d, field, q, block, istack, ray, tmin, tmax)) {
                    result = 1;
                    // Blocks are visited in order along the ray, so the first hit ends the search
                    // unless a CSG parent needs the rest.
                    if (!csg_child) break;
                }
            }
            // The exit from this block is the entry to the next. The walk ends when the next block
            // is off the grid or the ray has passed out of the range of all samples.
            q = x;
            if (bx < 0 || bx >= data->Blocks_x || bz < 0 || bz >= data->Blocks_z ||
                x.y < y_all_low || x.y > y_all_high)
                break;
        }
    }
    if (result) Stats[Successes_Of(STAT_HFIELD_TESTS)]++;
    return result;
}
