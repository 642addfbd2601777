// Bounding-cylinder sets of the shapes swept about the y axis (lathe,
// surface of revolution): one thick-walled tube per segment, built over the
// distinct radii and heights of the profile, and the per-ray question which
// tubes a ray reaches and at which depth it enters each, nearest first; also
// the angle about the axis both shapes map to u. No globals; each set owns
// its per-ray scratch lists.
#pragma once
#include "geometry/vector.h"

// One crossing record. As a height hit: N 1 when the plane is crossed, D[0]
// its depth, W[0] the squared distance from the axis there. As a radius hit:
// N 2 when the cylinder is crossed, D[0] the far and D[1] the near crossing,
// W[0] and W[1] the heights at them. As an interval: N the entry (segment)
// index, D[0] the entry depth (0 when the origin is inside), D[1] 0.
struct BCyl_Intersection {
    int N;
    double D[2];
    double W[2];
};

// The tube of one segment: indices of its inner and outer radius into the
// radii and of its lower and upper height into the heights. The indices are
// 32-bit so that profiles of many thousand distinct values stay in range.
struct BCyl_Entry {
    int R1, R2;
    int H1, H2;
};

struct BCyl {
    int Number;               // entries, one per segment
    int Radius_Count;         // distinct radii
    int Height_Count;         // distinct heights
    double* Radii;            // distinct radii, squared, in order of first appearance
    double* Heights;          // distinct heights, in order of first appearance
    BCyl_Intersection* Radius_Hits;  // per-ray scratch, 2·Number records
    BCyl_Intersection* Height_Hits;  // per-ray scratch, 2·Number records
    BCyl_Intersection* Intervals;    // per-ray result, ascending by entry depth
    BCyl_Entry* Entries;      // in segment order
};

// A new set over number segments; element i of the four arrays describes
// segment i (plain radii, heights in the shape's space). The arrays are only
// read. A number of 0 is the allocator's fatal zero-size request.
BCyl* Create_Bounding_Cylinders(int number, const double* inner_radii, const double* outer_radii,
                                const double* lower_heights, const double* upper_heights);
// Fills the set's Intervals with the tubes the ray (origin, direction in the
// shape's space, depths in units of the direction) reaches, ascending by
// entry depth, and returns their count. Overwrites the scratch lists.
int Intersect_Bounding_Cylinders(BCyl* bcyl, const Vector& origin, const Vector& direction);
// Inserts a copy of the record into the list, ascending by D[0], before any
// records of an equal key; count grows by one. The list needs room for
// count + 1 records.
void Insert_Bounding_Cylinder_Hit(const BCyl_Intersection& record, BCyl_Intersection* list,
                                  int& count);
// Frees the set with all its arrays.
void Destroy_Bounding_Cylinders(BCyl* bcyl);

// The angle of the object point (x, _, z) about the y axis as a fraction of
// a turn from +x towards +z: 0 on the axis (x² + z² <= 1e-10), 0 or 0.5 on
// the x axis.
double Revolution_U(double x, double z);
