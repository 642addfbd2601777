// Bounding-cylinder sets: building the distinct radii and heights of a
// swept profile with each segment's tube, and the per-ray entry depths of the
// tubes a ray reaches. Each distinct cylinder and plane is crossed once per
// ray; the tubes combine those crossings by comparisons alone.
#include "shapes/bcyl.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "shell/vyr_mem.h"

namespace {

// Directions and squared radii within this of zero count as zero.
constexpr double BCYL_EPSILON = 1e-10;

// Orders values with NaNs last (so the order is total), equal values by
// their position.
bool Value_Before(const double* values, int a, int b) {
    const double va = values[a], vb = values[b];
    const bool nan_a = std::isnan(va), nan_b = std::isnan(vb);
    if (nan_a != nan_b) return nan_b;
    if (!nan_a && va != vb) return va < vb;
    return a < b;
}

// The distinct values of values[0..count-1] in order of first appearance
// into distinct (returns their number), and for every position the index of
// its value into index. Equality is exact; a NaN equals nothing. Sorting the
// positions keeps this O(n log n), so profiles of many thousand points build
// quickly; the result is the same as a first-appearance scan.
int Distinct_Values(int count, const double* values, double* distinct, int* index) {
    int* order = static_cast<int*>(VYR_MALLOC(count * sizeof(int), "temp lathe data"));
    int* first = static_cast<int*>(VYR_MALLOC(count * sizeof(int), "temp lathe data"));
    for (int i = 0; i < count; i++) order[i] = i;
    std::sort(order, order + count, [values](int a, int b) { return Value_Before(values, a, b); });
    for (int k = 0; k < count; k++) {
        const bool same = k > 0 && values[order[k]] == values[order[k - 1]];
        first[order[k]] = same ? first[order[k - 1]] : order[k];
    }
    int distinct_count = 0;
    for (int i = 0; i < count; i++) {
        if (first[i] == i) {
            index[i] = distinct_count;
            distinct[distinct_count++] = values[i];
        } else {
            index[i] = index[first[i]];
        }
    }
    VYR_FREE(first);
    VYR_FREE(order);
    return distinct_count;
}

// Sorts the few gathered depths ascending.
void Exchange_Sort(double* t, int count) {
    for (int i = 0; i < count - 1; i++)
        for (int j = i + 1; j < count; j++)
            if (t[j] < t[i]) std::swap(t[i], t[j]);
}

// The depth at which the ray enters a tube, from its sorted boundary
// crossings; false when it does not enter ahead of the origin.
bool Entry_Depth(const double* t, int count, double& entry) {
    switch (count) {
    case 0:
        return false;
    case 2:
        if (t[0] > BCYL_EPSILON) entry = t[0];
        else if (t[1] > BCYL_EPSILON) entry = 0.0;
        else return false;
        return true;
    case 4:
        // Through the hole: in, out, in, out.
        if (t[0] > BCYL_EPSILON) entry = t[0];
        else if (t[1] > BCYL_EPSILON) entry = 0.0;
        else if (t[2] > BCYL_EPSILON) entry = t[2];
        else if (t[3] > BCYL_EPSILON) entry = 0.0;
        else return false;
        return true;
    default:
        // Grazing or degenerate tubes.
        entry = t[0];
        return true;
    }
}

}  // namespace

BCyl* Create_Bounding_Cylinders(int number, const double* inner_radii, const double* outer_radii,
                                const double* lower_heights, const double* upper_heights) {
    // The entries first: an empty set stops at the allocator's zero-size
    // error before anything else is held.
    BCyl_Entry* entries =
        static_cast<BCyl_Entry*>(VYR_MALLOC(number * sizeof(BCyl_Entry), "bounding cylinder data"));
    BCyl* bcyl = static_cast<BCyl*>(VYR_MALLOC(sizeof(BCyl), "bounding cylinder"));
    bcyl->Number = number;
    bcyl->Entries = entries;
    bcyl->Radius_Hits = static_cast<BCyl_Intersection*>(
        VYR_MALLOC(2 * number * sizeof(BCyl_Intersection), "lathe intersection list"));
    bcyl->Height_Hits = static_cast<BCyl_Intersection*>(
        VYR_MALLOC(2 * number * sizeof(BCyl_Intersection), "lathe intersection list"));
    bcyl->Intervals = static_cast<BCyl_Intersection*>(
        VYR_MALLOC(4 * number * sizeof(BCyl_Intersection), "lathe intersection list"));

    // Working lists: segment i's two radii at 2i and 2i + 1, its two heights
    // likewise, so first appearance follows the segment order.
    const int values = 2 * number;
    double* radii = static_cast<double*>(VYR_MALLOC(values * sizeof(double), "temp lathe data"));
    double* heights = static_cast<double*>(VYR_MALLOC(values * sizeof(double), "temp lathe data"));
    int* radius_index = static_cast<int*>(VYR_MALLOC(values * sizeof(int), "temp lathe data"));
    int* height_index = static_cast<int*>(VYR_MALLOC(values * sizeof(int), "temp lathe data"));
    for (int i = 0; i < number; i++) {
        radii[2 * i] = inner_radii[i];
        radii[2 * i + 1] = outer_radii[i];
        heights[2 * i] = lower_heights[i];
        heights[2 * i + 1] = upper_heights[i];
    }

    bcyl->Radii =
        static_cast<double*>(VYR_MALLOC(values * sizeof(double), "bounding cylinder data"));
    bcyl->Heights =
        static_cast<double*>(VYR_MALLOC(values * sizeof(double), "bounding cylinder data"));
    bcyl->Radius_Count = Distinct_Values(values, radii, bcyl->Radii, radius_index);
    bcyl->Height_Count = Distinct_Values(values, heights, bcyl->Heights, height_index);
    for (int k = 0; k < bcyl->Radius_Count; k++) bcyl->Radii[k] *= bcyl->Radii[k];
    for (int i = 0; i < number; i++) {
        bcyl->Entries[i] = BCyl_Entry{radius_index[2 * i], radius_index[2 * i + 1],
                                      height_index[2 * i], height_index[2 * i + 1]};
    }

    VYR_FREE(height_index);
    VYR_FREE(radius_index);
    VYR_FREE(heights);
    VYR_FREE(radii);
    return bcyl;
}

int Intersect_Bounding_Cylinders(BCyl* bcyl, const Vector& origin, const Vector& direction) {
    const Vector& P = origin;
    const Vector& D = direction;
    // Squared distance from the axis along the ray: a·t² + 2b·t + c.
    const double a = D.x * D.x + D.z * D.z;
    const double b = P.x * D.x + P.z * D.z;
    const double c = P.x * P.x + P.z * P.z;

    BCyl_Intersection* height_hits = bcyl->Height_Hits;
    if (D.y < -BCYL_EPSILON || D.y > BCYL_EPSILON) {
        for (int k = 0; k < bcyl->Height_Count; k++) {
            const double d = (bcyl->Heights[k] - P.y) / D.y;
            height_hits[k].N = 1;
            height_hits[k].D[0] = d;
            height_hits[k].W[0] = c + d * (2.0 * b + a * d);
        }
    } else {
        for (int k = 0; k < bcyl->Height_Count; k++) height_hits[k].N = 0;
    }

    BCyl_Intersection* radius_hits = bcyl->Radius_Hits;
    for (int k = 0; k < bcyl->Radius_Count; k++) {
        const double R = bcyl->Radii[k];
        radius_hits[k].N = 0;
        if (R <= BCYL_EPSILON) continue;
        const double disc = b * b - a * (c - R);
        if (disc <= 0.0) continue;
        const double s = std::sqrt(disc);
        radius_hits[k].N = 2;
        radius_hits[k].D[0] = (s - b) / a;
        radius_hits[k].D[1] = (-b - s) / a;
        radius_hits[k].W[0] = P.y + radius_hits[k].D[0] * D.y;
        radius_hits[k].W[1] = P.y + radius_hits[k].D[1] * D.y;
    }

    int count = 0;
    for (int i = 0; i < bcyl->Number; i++) {
        const BCyl_Entry& entry = bcyl->Entries[i];
        const double inner = bcyl->Radii[entry.R1], outer = bcyl->Radii[entry.R2];
        const double lower = bcyl->Heights[entry.H1], upper = bcyl->Heights[entry.H2];
        double t[6];
        int k = 0;
        for (const BCyl_Intersection* plane : {&height_hits[entry.H2], &height_hits[entry.H1]}) {
            if (plane->N != 0 && plane->W[0] >= inner && plane->W[0] <= outer) t[k++] = plane->D[0];
        }
        for (const BCyl_Intersection* cylinder : {&radius_hits[entry.R1], &radius_hits[entry.R2]}) {
            if (cylinder->N == 0) continue;
            if (cylinder->W[0] >= lower && cylinder->W[0] <= upper) t[k++] = cylinder->D[0];
            if (cylinder->W[1] >= lower && cylinder->W[1] <= upper) t[k++] = cylinder->D[1];
        }
        Exchange_Sort(t, k);
        double depth;
        if (!Entry_Depth(t, k, depth)) continue;
        const BCyl_Intersection record = {i, {depth, 0.0}, {0.0, 0.0}};
        Insert_Bounding_Cylinder_Hit(record, bcyl->Intervals, count);
    }
    return count;
}

void Insert_Bounding_Cylinder_Hit(const BCyl_Intersection& record, BCyl_Intersection* list,
                                  int& count) {
    list[count] = record;  // the stop of the search
    int k = 0;
    while (list[k].D[0] < record.D[0]) k++;
    if (k < count) {
        mem_memmove(&list[k + 1], &list[k], (count - k) * sizeof(BCyl_Intersection));
        list[k] = record;
    }
    count++;
}

void Destroy_Bounding_Cylinders(BCyl* bcyl) {
    VYR_FREE(bcyl->Entries);
    bcyl->Entries = nullptr;
    VYR_FREE(bcyl->Radii);
    bcyl->Radii = nullptr;
    VYR_FREE(bcyl->Heights);
    bcyl->Heights = nullptr;
    VYR_FREE(bcyl->Radius_Hits);
    bcyl->Radius_Hits = nullptr;
    VYR_FREE(bcyl->Height_Hits);
    bcyl->Height_Hits = nullptr;
    VYR_FREE(bcyl->Intervals);
    bcyl->Intervals = nullptr;
    VYR_FREE(bcyl);
}

double Revolution_U(double x, double z) {
    constexpr double PI = 3.14159265358979323846;
    const double axis_squared = x * x + z * z;
    if (axis_squared <= BCYL_EPSILON) return 0.0;
    if (z == 0.0) return x > 0.0 ? 0.0 : 0.5;
    double alpha = std::acos(x / std::sqrt(axis_squared));
    if (z < 0.0) alpha = 2.0 * PI - alpha;
    return alpha / (2.0 * PI);
}
