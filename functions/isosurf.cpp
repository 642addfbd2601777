// The isosurface kind. A ray is clipped to the container, the container
// walls may give a hit of their own (closed isosurfaces), and the rest of the
// interval is searched for up to max_trace sign changes of f − threshold by
// a recursive bisection that drops a segment once the slope bound shows the
// function cannot reach the threshold on it. A segment shown free of roots
// is remembered, so the next ray that passes close to it is skipped.
#include "functions/isosurf.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "geometry/bbox.h"
#include "geometry/boxes.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "geometry/spheres.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

const Object_Methods Isosurface_Methods = {
    All_Isosurface_Intersections, Inside_Isosurface,    Isosurface_Normal,
    Default_UV_Coordinates,       Copy_Isosurface,      Translate_Isosurface,
    Rotate_Isosurface,            Scale_Isosurface,     Transform_Isosurface,
    Invert_Isosurface,            Destroy_Isosurface};

namespace {

// Container depths are clamped to this.
constexpr double MAX_DEPTH = 2.0e10;
// Rays starting within SURFACE_BAND × max_gradient × accuracy of the
// threshold start their search SEARCH_OFFSET × accuracy ahead, so a ray
// leaving the surface does not find its own start again.
constexpr double SURFACE_BAND = 4.0;
constexpr double SEARCH_OFFSET = 5.0;
// A hit this close to a sphere container is on its wall.
constexpr double SPHERE_WALL_EPSILON = 1.0e-10;
// Gradients up to this are no gradients for the reports.
constexpr double GRADIENT_EPSILON = 1.0e-10;

// One end of a bisection segment: its depth and signed value.
struct Segment_End {
    double Depth;
    double Value;
};

Isosurface* As_Isosurface(Object* object) { return static_cast<Isosurface*>(object); }

// f at an object-space point, the function's parameters being x, y, z.
double Function_Value(const Isosurface* iso, const Vector& point) {
    VM_Set_Local(0, point.x);
    VM_Set_Local(1, point.y);
    VM_Set_Local(2, point.z);
    return VM_Run_Function(*iso->Function);
}

// f − threshold, without the inside sign.
double Unsigned_Value(const Isosurface* iso, const Vector& point) {
    return Function_Value(iso, point) - iso->Threshold;
}

double Signed_Value(const Isosurface* iso, const Vector& point) {
    return Unsigned_Value(iso, point) * iso->Inside_Sign;
}

// Commits a hit at depth along the world ray when its point passes the clip
// list; face is the container face (0 for roots).
bool Push_Isosurface_Hit(Isosurface* iso, const Ray* ray, double depth, int face,
                         Istack* istack) {
    const Vector point = VAddScaled(ray->Origin, depth, ray->Direction);
    if (!Inside_Clip_List(point, iso->Clip_List)) return false;
    Push_Shape_Hit(istack, iso, depth, point, face);
    return true;
}

// The container along the ray given in object space: ray parameters and,
// for a box, the entry and exit faces.
bool Intersect_Container(const Isosurface* iso, const Vector& origin, const Vector& direction,
                         double& depth1, double& depth2, int& face1, int& face2) {
    if (iso->Container_Kind == ISOSURFACE_CONTAINER_BOX) {
        Ray local;
        local.Origin = origin;
        local.Direction = direction;
        return Intersect_Box(&local, nullptr, iso->Container_Corner1, iso->Container_Corner2,
                             depth1, depth2, face1, face2);
    }
    return Intersect_Container_Sphere(origin, direction, iso->Container_Corner1,
                                      iso->Container_Corner2.x, depth1, depth2);
}

// The bisection of [end1, end2] for the nearest point where the signed
// value is negative. bound is max_gradient × the segment's length in object
// space, scale the reciprocal of that length. On success the root depth
// (the far end of the last interval, within accuracy on the negative side)
// is in Root_Depth.
bool Isosurface_Root_Recursive(Isosurface* iso, const Segment_End& end1, const Segment_End& end2,
                               double bound, double len, double scale) {
    Poll_Stop_Request();
    const double slope = std::fabs((end2.Value - end1.Value) * scale);
    iso->Gradient_Found = std::max(iso->Gradient_Found, slope);
    if (iso->Evaluate && iso->Max_Gradient < slope * iso->Evaluate_Parameters[1]) {
        const double p2 = iso->Evaluate_Parameters[1];
        iso->Max_Gradient = p2 * p2 * slope;
        bound = iso->Max_Gradient * iso->Direction_Length * len;
    }
    if (iso->Accuracy > len) {
        if (end2.Value < 0.0) {
            iso->Root_Depth = end2.Depth;
            return true;
        }
        return false;
    }
    // No point of the segment can be negative.
    if (end1.Value + end2.Value - bound >= 0.0) return false;
    const double half = len / 2.0;
    const Segment_End middle = {
        end1.Depth + half,
        Signed_Value(iso, VAddScaled(iso->Search_Origin, end1.Depth + half, iso->Search_Direction))};
    iso->Least_Value = std::min(iso->Least_Value, middle.Value);
    if (Isosurface_Root_Recursive(iso, end1, middle, bound / 2.0, half, 2.0 * scale)) return true;
    return Isosurface_Root_Recursive(iso, middle, end2, bound / 2.0, half, 2.0 * scale);
}

// The nearest root of the object-space ray origin + t·direction for t in
// [t1, t2]; on success t1 holds it. A failed search is cached unless
// no_cache is set.
bool Isosurface_Find_Root(Isosurface* iso, const Vector& origin, const Vector& direction,
                          double& t1, double t2, bool no_cache) {
    Stats[STAT_ISOSURFACE_ROOTS]++;
    const double length = VLength(direction);
    // The bisection halves its interval down to accuracy: it only starts on
    // a finite one.
    if (!std::isfinite((t2 - t1) * length)) return false;
    if (iso->Segment_Cache_Valid) {
        Stats[STAT_ISOSURFACE_CACHE_TESTS]++;
        const Vector start = VAddScaled(origin, t1, direction);
        const Vector end = VAddScaled(origin, t2, direction);
        const double moved = std::max(VDistance(start, iso->Search_Origin),
                                      VDistance(end, iso->Search_Direction));
        if (iso->Least_Value - iso->Max_Gradient * moved > 0.0) {
            Stats[Successes_Of(STAT_ISOSURFACE_CACHE_TESTS)]++;
            return false;
        }
    }
    iso->Search_Origin = origin;
    iso->Search_Direction = direction;
    iso->Direction_Length = length;
    iso->Segment_Cache_Valid = 0;

    double value1 = Signed_Value(iso, VAddScaled(origin, t1, direction));
    iso->Least_Value = value1;
    // Open walls: a search starting inside the solid looks for its exit.
    if (!iso->Closed && value1 < 0.0) {
        iso->Inside_Sign = -iso->Inside_Sign;
        value1 = -value1;
    }
    const double value2 = Signed_Value(iso, VAddScaled(origin, t2, direction));
    iso->Least_Value = std::min(iso->Least_Value, value2);

    const double len = t2 - t1;
    const double gradient_before = iso->Max_Gradient;
    if (iso->Evaluate && iso->Max_Gradient > iso->Evaluate_Parameters[0])
        iso->Max_Gradient *= iso->Evaluate_Parameters[2];

    if (Isosurface_Root_Recursive(iso, {t1, value1}, {t2, value2},
                                  len * iso->Max_Gradient * length, len, 1.0 / (len * length))) {
        if (iso->Evaluate) {
            Isosurface_Gradient_Info* info = iso->Gradient_Info;
            info->Largest_Variation =
                std::max(info->Largest_Variation, std::fabs(iso->Max_Gradient - gradient_before));
            info->Roots += 1.0;
            info->Max_Gradient_Sum += iso->Max_Gradient;
            info->Largest_Max_Gradient_At_Root =
                std::max(info->Largest_Max_Gradient_At_Root, iso->Max_Gradient);
        }
        t1 = iso->Root_Depth;
        return true;
    }
    if (no_cache) return false;
    iso->Segment_Cache_Valid = 1;
    iso->Search_Origin = VAddScaled(origin, t1, direction);
    iso->Search_Direction = VAddScaled(origin, t2, direction);
    return false;
}

// A value as single precision shows it; beyond its range (where the
// conversion is undefined) the value stays as it is.
double As_Float(double value) {
    return std::fabs(value) > FLT_MAX ? value : static_cast<float>(value);
}

// The max_gradient reports of a definition whose last copy goes, at the
// position where its function was written.
void Report_Gradients(const Isosurface* iso, const Isosurface_Gradient_Info* info) {
    const CompiledFunction& where = VM_Get_Function(*iso->Function)->Function;
    if (iso->Evaluate) {
        const double* p = iso->Evaluate_Parameters;
        const double largest = info->Largest_Max_Gradient_At_Root;
        const double variation = info->Largest_Variation;
        const double ratio = largest / std::max(largest - variation, GRADIENT_EPSILON);
        if (!(p[0] > largest || ratio < p[1])) return;
        const double roots = std::max(info->Roots, 1.0);
        Warning_At(0, where.File_Name, where.File_Line, where.File_Offset,
                   "Evaluate found a maximum gradient of %0.3f and an average\n"
                   "gradient of %0.3f. The maximum gradient variation was %0.3f.\n",
                   As_Float(largest), As_Float(info->Max_Gradient_Sum / roots),
                   As_Float(variation));
        if (Current_Options.Option_Flags & VERBOSE) {
            const double r = std::max(ratio, 1.0);
            Debug_Info("It is recommended to adjust the parameters of 'evaluate' to:\n"
                       "First parameter less than %0.3f\n"
                       "Second parameter less than %0.3f and greater than 1.0\n"
                       "Third parameter greater than %0.3f and less than 1.0\n",
                       As_Float(largest), As_Float(r), As_Float(1.0 / r));
        }
        return;
    }
    const double found = info->Largest_Gradient_Found;
    const double set = info->Largest_Max_Gradient;
    if (!(found > GRADIENT_EPSILON && set > GRADIENT_EPSILON)) return;
    const double diff = set - found;
    const double ratio = set / found;
    const bool close_enough = ratio > 0.95 && diff > -0.1;
    const bool holes = (ratio <= 0.9 && diff <= -0.5) || (!close_enough && set < 10.0);
    if (holes) {
        Warning_At(0, where.File_Name, where.File_Line, where.File_Offset,
                   "The maximum gradient found was %0.3f, but max_gradient of the\n"
                   "isosurface was set to %0.3f. The isosurface may contain holes!\n"
                   "Adjust max_gradient to get a proper rendering of the isosurface.",
                   As_Float(found), As_Float(set));
    } else if (diff >= 10.0 || (ratio >= 1.1 && diff >= 0.5)) {
        Warning_At(0, where.File_Name, where.File_Line, where.File_Offset,
                   "The maximum gradient found was %0.3f, but max_gradient of\n"
                   "the isosurface was set to %0.3f. Adjust max_gradient to\n"
                   "get a faster rendering of the isosurface.",
                   As_Float(found), As_Float(set));
    }
}

}  // namespace

bool Intersect_Container_Sphere(const Vector& origin, const Vector& direction,
                                const Vector& centre, double radius, double& depth1,
                                double& depth2) {
    Ray unit;
    unit.Origin = origin;
    const double length = VLength(direction);
    unit.Direction = VScale(direction, 1.0 / length);
    const bool hit = Intersect_Sphere(&unit, centre, radius * radius, depth1, depth2);
    if (hit) {
        depth1 /= length;
        depth2 /= length;
    }
    Stats[STAT_SPHERE_TESTS]--;
    if (hit) Stats[Successes_Of(STAT_SPHERE_TESTS)]--;
    return hit;
}

Isosurface* Create_Isosurface() {
    Isosurface* iso = new (VYR_MALLOC(sizeof(Isosurface), "isosurface")) Isosurface;
    Init_Object_Header(iso, &Isosurface_Methods);
    iso->Own_Transform = New_Transform();
    iso->Function = nullptr;
    iso->Max_Gradient = 1.1;
    iso->Gradient_Found = 0.0;
    iso->Threshold = 0.0;
    iso->Accuracy = 0.001;
    iso->Evaluate_Parameters[0] = iso->Evaluate_Parameters[1] = iso->Evaluate_Parameters[2] = 0.0;
    iso->Max_Trace = 1;
    iso->Inside_Sign = 1;
    iso->Closed = 1;
    iso->Evaluate = 0;
    iso->Container_Kind = ISOSURFACE_CONTAINER_BOX;
    iso->Container_Corner1 = {-1.0, -1.0, -1.0};
    iso->Container_Corner2 = {1.0, 1.0, 1.0};
    iso->Search_Origin = iso->Search_Direction = {0.0, 0.0, 0.0};
    iso->Direction_Length = iso->Root_Depth = iso->Least_Value = 0.0;
    iso->Segment_Cache_Valid = 0;
    Store_Shape_BBox(iso->Bounding_Box, iso->Container_Corner1, iso->Container_Corner2);
    Isosurface_Gradient_Info* info = static_cast<Isosurface_Gradient_Info*>(
        VYR_MALLOC(sizeof(Isosurface_Gradient_Info), "isosurface max_gradient info"));
    *info = Isosurface_Gradient_Info{};
    info->References = 1;
    iso->Gradient_Info = info;
    return iso;
}

void Compute_Isosurface_BBox(Isosurface* iso) {
    if (iso->Container_Kind == ISOSURFACE_CONTAINER_BOX) {
        Store_Shape_BBox(iso->Bounding_Box, iso->Container_Corner1, iso->Container_Corner2);
    } else {
        const double r = iso->Container_Corner2.x;
        const Vector& c = iso->Container_Corner1;
        Store_Shape_BBox(iso->Bounding_Box, {c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r});
    }
    if (iso->Own_Transform != nullptr) Transform_BBox(iso->Bounding_Box, iso->Own_Transform);
}

int All_Isosurface_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Isosurface* iso = As_Isosurface(object);
    Stats[STAT_ISOSURFACE_CONTAINER_TESTS]++;
    const bool no_cache = (ray->Flags & RAY_SHADOW_TEST) != 0;
    Vector origin = ray->Origin, direction = ray->Direction;
    if (iso->Own_Transform != nullptr) {
        Inverse_Transform_Point(origin, ray->Origin, iso->Own_Transform);
        Inverse_Transform_Direction(direction, ray->Direction, iso->Own_Transform);
    }
    if (!Usable_Ray_Direction(direction)) return 0;
    double d1 = 0.0, d2 = 0.0;
    int face_in = 0, face_out = 0;
    if (!Intersect_Container(iso, origin, direction, d1, d2, face_in, face_out)) return 0;
    if (d1 < 0.0) d1 = 0.0;
    Stats[Successes_Of(STAT_ISOSURFACE_CONTAINER_TESTS)]++;

    const double accuracy = iso->Accuracy;
    const double surface_band = SURFACE_BAND * iso->Max_Gradient * accuracy;
    iso->Inside_Sign = 1;
    bool found = false;
    int searches = 0;

    // Closed walls: where the container is inside the solid, its wall is the
    // surface.
    if (iso->Closed) {
        const double entry_value = Unsigned_Value(iso, VAddScaled(origin, d1, direction));
        if (d1 > accuracy) {
            if (entry_value < 0.0) {
                if (Push_Isosurface_Hit(iso, ray, d1, face_in, istack)) {
                    found = true;
                    searches = 1;
                }
                iso->Inside_Sign = -1;
            }
        } else {
            if (entry_value < surface_band) {
                d1 = SEARCH_OFFSET * accuracy;
                if (Unsigned_Value(iso, VAddScaled(origin, d1, direction)) < 0.0)
                    iso->Inside_Sign = -1;
            }
            // The exit wall is the farthest possible hit: it uses up no search.
            if (Unsigned_Value(iso, VAddScaled(origin, d2, direction)) < 0.0)
                found = Push_Isosurface_Hit(iso, ray, d2, face_out, istack);
        }
    }

    d2 = std::min(d2, MAX_DEPTH);
    d1 = std::min(d1, d2);
    double t1 = d1;
    const double t2 = d2;
    // A wall hit already pushed stays reported.
    if (t2 - t1 < accuracy) return found;
    Stats[STAT_ISOSURFACE_TESTS]++;

    // A ray starting on the surface (a reflected or shadow ray) starts its
    // search a little ahead.
    if (accuracy > t1 && iso->Inside_Sign == 1) {
        const double start_value = Unsigned_Value(iso, VAddScaled(origin, t1, direction));
        if (std::fabs(start_value) < surface_band) {
            t1 = SEARCH_OFFSET * accuracy;
            if (Unsigned_Value(iso, VAddScaled(origin, t1, direction)) < 0.0)
                iso->Inside_Sign = -1;
        }
    }

    while (searches < iso->Max_Trace) {
        searches++;
        if (!Isosurface_Find_Root(iso, origin, direction, t1, t2, no_cache)) break;
        if (Push_Isosurface_Hit(iso, ray, t1, 0, istack)) found = true;
        t1 += SEARCH_OFFSET * accuracy;
        if (t2 - t1 < accuracy) break;
        iso->Inside_Sign = -iso->Inside_Sign;
    }
    if (found) Stats[Successes_Of(STAT_ISOSURFACE_TESTS)]++;
    return found;
}

int Inside_Isosurface(const Vector& point, Object* object) {
    Isosurface* iso = As_Isosurface(object);
    const bool inverted = (iso->Flags & FLAG_INVERTED) != 0;
    Vector local = point;
    if (iso->Own_Transform != nullptr) Inverse_Transform_Point(local, point, iso->Own_Transform);
    const Vector& c1 = iso->Container_Corner1;
    const Vector& c2 = iso->Container_Corner2;
    if (iso->Container_Kind == ISOSURFACE_CONTAINER_SPHERE) {
        if (VLengthSqr(VSub(local, c1)) > c2.x * c2.x) return inverted;
    } else if (local.x < c1.x || local.y < c1.y || local.z < c1.z || local.x > c2.x ||
               local.y > c2.y || local.z > c2.z) {
        return inverted;
    }
    const bool inside = Unsigned_Value(iso, local) <= 0.0;
    return inside != inverted;
}

void Isosurface_Normal(Vector& result, Object* object, const Intersection* hit) {
    static const Vector FACE_NORMALS[6] = {{-1.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, -1.0, 0.0},
                                           {0.0, 1.0, 0.0},  {0.0, 0.0, -1.0}, {0.0, 0.0, 1.0}};
    Isosurface* iso = As_Isosurface(object);
    const int face = hit->Private_Int_1;
    Vector normal;
    if (face >= 1 && face <= 6) {
        normal = FACE_NORMALS[face - 1];
    } else {
        Vector p = hit->Point;
        if (iso->Own_Transform != nullptr) Inverse_Transform_Point(p, hit->Point, iso->Own_Transform);
        const Vector& centre = iso->Container_Corner1;
        const double radius = iso->Container_Corner2.x;
        if (iso->Container_Kind == ISOSURFACE_CONTAINER_SPHERE &&
            std::fabs(VDistance(p, centre) - radius) < SPHERE_WALL_EPSILON) {
            normal = VScale(VSub(p, centre), 1.0 / radius);
        } else {
            // Forward differences, not divided by the step: only the
            // direction is wanted.
            const double step = iso->Accuracy;
            const double at_p = Function_Value(iso, p);
            normal.x = Function_Value(iso, {p.x + step, p.y, p.z}) - at_p;
            normal.y = Function_Value(iso, {p.x, p.y + step, p.z}) - at_p;
            normal.z = Function_Value(iso, {p.x, p.y, p.z + step}) - at_p;
            if (normal.x == 0.0 && normal.y == 0.0 && normal.z == 0.0) normal = {1.0, 0.0, 0.0};
            normal = VNormalize(normal);
        }
    }
    if (iso->Own_Transform != nullptr) {
        Transform_Normal(normal, normal, iso->Own_Transform);
        normal = VNormalize(normal);
    }
    result = normal;
}

Object* Copy_Isosurface(Object* object) {
    const Isosurface* source = As_Isosurface(object);
    Isosurface* copy = new (VYR_MALLOC(sizeof(Isosurface), "isosurface")) Isosurface(*source);
    copy->Function = Copy_Function_ID(source->Function);
    copy->Own_Transform = Clone_Transform(source->Own_Transform);
    copy->Gradient_Info->References++;
    return copy;
}

void Translate_Isosurface(Object* object, const Vector&, const Transform* trans) {
    Transform_Isosurface(object, trans);
}

void Rotate_Isosurface(Object* object, const Vector&, const Transform* trans) {
    Transform_Isosurface(object, trans);
}

void Scale_Isosurface(Object* object, const Vector&, const Transform* trans) {
    Transform_Isosurface(object, trans);
}

void Transform_Isosurface(Object* object, const Transform* trans) {
    Isosurface* iso = As_Isosurface(object);
    if (iso->Own_Transform == nullptr) iso->Own_Transform = New_Transform();
    Combine_Transforms(iso->Own_Transform, trans);
    Compute_Isosurface_BBox(iso);
}

void Invert_Isosurface(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Isosurface(Object* object) {
    Isosurface* iso = As_Isosurface(object);
    Isosurface_Gradient_Info* info = iso->Gradient_Info;
    info->References--;
    info->Largest_Gradient_Found = std::max(info->Largest_Gradient_Found, iso->Gradient_Found);
    info->Largest_Max_Gradient = std::max(info->Largest_Max_Gradient, iso->Max_Gradient);
    if (info->References == 0) {
        if (Current_Stage == STAGE_SHUTDOWN && iso->Function != nullptr)
            Report_Gradients(iso, info);
        VYR_FREE(info);
    }
    Release_Function_ID(iso->Function);
    Free_Transform(iso->Own_Transform);
    VYR_FREE(iso);
}
