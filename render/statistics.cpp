// The frame and totals tables of render statistics and the row names of the
// intersection statistics sent with them.
#include "render/statistics.h"

// Stores the two counter tables and holds the loops that reset one table or add one to the other,
// plus the constant rows that pair a printable name with its tests and successes counters. Both
// tables have static storage, so the counters are 0 at program start.
Render_Statistics Stats;
Render_Statistics Totalstats;

// The first row has id 45 and the named rows after it run from 1 to 44, so an id is not the row's
// position. In the Box row, 18 is the tests counter and 19 its successes.
const Intersection_Stats_Info Intersection_Statistics_Table[46] = {
    {45, 8, 9, "Bezier Patch"},
    {1, 10, 11, "Bicubic Patch"},
    {2, 12, 13, "Blob"},
    {3, 14, 15, "Blob Component"},
    {4, 16, 17, "Blob Bound"},
    {5, 18, 19, "Box"},
    {6, 20, 21, "Cone/Cylinder"},
    {7, 22, 23, "CSG Intersection"},
    {8, 24, 25, "CSG Merge"},
    {9, 26, 27, "CSG Union"},
    {10, 28, 29, "Disc"},
    {11, 30, 31, "Fractal"},
    {12, 32, 33, "Height Field"},
    {13, 34, 35, "Height Field Box"},
    {14, 36, 37, "Height Field Triangle"},
    {15, 38, 39, "Height Field Block"},
    {16, 40, 41, "Height Field Cell"},
    {17, 42, 43, "Isosurface"},
    {18, 44, 45, "Isosurface Container"},
    {19, 46, 47, "Isosurface Cache"},
    {20, 48, 49, "Lathe"},
    {21, 50, 51, "Lathe Bound"},
    {22, 52, 53, "Mesh"},
    {23, 54, 55, "Plane"},
    {24, 56, 57, "Polygon"},
    {25, 58, 59, "Prism"},
    {26, 60, 61, "Prism Bound"},
    {27, 62, 63, "Parametric"},
    {28, 64, 65, "Parametric Bound"},
    {29, 66, 67, "Quadric"},
    {30, 68, 69, "Quartic/Poly"},
    {31, 70, 71, "Sphere"},
    {32, 72, 73, "Sphere Sweep"},
    {33, 74, 75, "Superellipsoid"},
    {34, 76, 77, "Surface of Revolution"},
    {35, 78, 79, "Surface of Rev. Bound"},
    {36, 80, 81, "Torus"},
    {37, 82, 83, "Torus Bound"},
    {38, 84, 85, "Triangle"},
    {39, 86, 87, "True Type Font"},
    {40, 88, 89, "Bounding Object"},
    {41, 90, 91, "Clipping Object"},
    {42, 108, 109, "Bounding Box"},
    {43, 97, 98, "Light Buffer"},
    {44, 95, 96, "Vista Buffer"},
    {46, MAX_STATS, MAX_STATS, nullptr},
};

void Clear_Statistics(Render_Statistics table) {
    for (int i = 0; i < MAX_STATS; i++) table[i] = 0;
}

// Adds counter by counter and leaves frame as it is, so adding the same frame twice counts it
// twice.
void Sum_Statistics(Render_Statistics totals, const Render_Statistics frame) {
    for (int i = 0; i < MAX_STATS; i++) totals[i] += frame[i];
}
