// Splines of the scene language: a float parameter mapped to a value of up
// to five components by interpolating between entries sorted by parameter.
// Owns the `Spline` record, its entry list, the natural-spline coefficients
// and the one-entry evaluation cache. A spline identifier (kind 504), a
// spline function's private data and every other owner hold a copy of their
// own; nothing here is shared.
#pragma once

constexpr int SPLINE_TERMS = 5;  // components a spline value can carry

// The spline kinds ("linear_spline", "quadratic_spline", "natural_spline",
// "cubic_spline").
enum Spline_Kind { SPLINE_LINEAR = 1, SPLINE_QUADRATIC = 2, SPLINE_NATURAL = 3, SPLINE_CUBIC = 4 };

struct Spline_Entry {
    double par;                  // the parameter
    double vec[SPLINE_TERMS];    // the value
    double coeff[SPLINE_TERMS];  // natural kind: second derivative of each component here
};

struct Spline {
    int Number_Of_Entries;
    int Type;                  // a Spline_Kind
    int Max_Entries;           // entries allocated
    Spline_Entry* SplineEntries;  // sorted by increasing parameter, no two equal
    int Coeffs_Computed;       // natural kind: the coefficients are up to date
    int Terms;                 // value components the spline carries (2 at creation)
    unsigned char Cache_Valid;
    int Cache_Type;            // kind at the last evaluation
    double Cache_Point;        // parameter of the last evaluation
    double Cache_Data[SPLINE_TERMS];
};

// A new empty spline of the kind: room for 16 entries, 2 terms.
Spline* Create_Spline(int kind);
// A new spline with the same entries, kind, coefficient state and terms,
// allocated to its count; its cache starts empty.
Spline* Copy_Spline(const Spline* spline);
// Frees the entries and the record (null does nothing).
void Destroy_Spline(Spline* spline);
// Inserts {t, v} in parameter order; an entry with the parameter t already
// there has its value replaced.
void Add_Spline_Entry(Spline* spline, double t, const double v[SPLINE_TERMS]);
// 0 when the spline is empty or t is at or before the first parameter; the
// count when t is at or after the last; otherwise the index of the first
// entry whose parameter is at least t.
int Find_Spline_Position(const Spline* spline, double t);
// The value at t: writes all five components into result, the spline's term
// count into *terms (may be null), and returns the first component. Fatal
// "Unknown spline type %d found.\n" for a kind outside Spline_Kind.
double Evaluate_Spline(Spline* spline, double t, double result[SPLINE_TERMS], int* terms);
// The second derivatives of the natural cubic through the entries (zero at
// both ends), for each component.
void Compute_Natural_Spline_Coefficients(Spline* spline);
