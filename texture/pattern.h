// Pattern fields and pattern evaluation: the TPattern block's life cycle
// and transforms, the dispatcher that turns a point into a pattern value
// with frequency, phase and wave form, and every procedural pattern kind
// (closed forms, noise-driven, cell and tile, fractal). Owns the fractal
// binomial table.
#pragma once
#include "geometry/matrices.h"
#include "geometry/vector.h"
#include "texture/texture_types.h"

struct Intersection;

// Pattern fields --------------------------------------------------------------

// Type, wave type and flags 0, one reference, frequency 1, phase 0,
// exponent 1, no warps, next or blend map; the kind's data is zeroed.
void Init_TPat_Fields(TPattern* pattern);
// The whole block, then copies of what it owns: warps, the kind's object,
// pigment, density handle, function id and a fresh crackle cache; the
// blend map and the image gain a user.
void Copy_TPat_Fields(TPattern* destination, const TPattern* source);
// Releases what the block owns and its users of the blend map and image;
// the record itself belongs to its owner.
void Destroy_TPat_Fields(TPattern* pattern);

// A classic turbulence record: vector 0, octaves 6, omega 0.5, lambda 2;
// its warp header is cleared (Create_Warp is the usual way to make one).
Turbulence_Warp* Create_Turbulence();

// Composes the transform into the transform warp at the head of the
// pattern's warps, putting a new one there when the head is another kind.
// Nothing for a missing pattern.
void Transform_TPat(TPattern* pattern, const Transform* transform);
void Translate_TPat(TPattern* pattern, const Vector* offset);
void Rotate_TPat(TPattern* pattern, const Vector* degrees);
void Scale_TPat(TPattern* pattern, const Vector* scale);

// The last warp of the list when it is a classic turbulence warp, else none.
const Turbulence_Warp* Last_Turbulence_Warp(const Warp* list);

// Evaluation ------------------------------------------------------------------

// The pattern's value at a point the caller has already warped. hit may be
// none. Kinds 0 to 4, 10 and above 50 are fatal "Problem in Evaluate_TPat.",
// a wave type above 5 fatal "Unknown Wave Type %d."; a NaN value gives 0.
double Evaluate_TPat(const TPattern* pattern, const Vector* point, const Intersection* hit);

// The quilted blend curve, also used by the quilted normal.
double Quilted_Blend_Curve(double t, double control0, double control1);

// Cells -----------------------------------------------------------------------

// The whole coordinates of the unit cell a point belongs to for crackle and
// facets: floor(c - 1e-10) on each axis.
Vector Cell_Coordinates(const Vector& point);
// Writes the cell's reproducible random point and returns the cell's hash;
// the random seed is unchanged afterwards.
int Random_Point_In_Cell(const Vector* point, Vector* cell_point);

// Fractals --------------------------------------------------------------------

// Signed binomial coefficients of rows 0 to 33, row r from entry r(r+1)/2;
// entry k negated when k mod 4 is 2 or 3. Built on first use, never freed.
constexpr int BINOMIAL_ROWS = 34;
extern int Binomial_Coefficients[BINOMIAL_ROWS * (BINOMIAL_ROWS + 1) / 2];
extern int Binomial_Table_Built;
void Init_Binomial_Table();

// The value of a point that escaped after `iteration` completed iterations
// with final z, and of one that stayed, with the smallest |z|² seen.
double Fractal_Exterior_Colour(const TPattern* pattern, int iteration, double zx, double zy);
double Fractal_Interior_Colour(const TPattern* pattern, double zx, double zy, double min_modulus);
