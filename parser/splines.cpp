// Splines: the record with its sorted entry list, insertion, evaluation of
// the four kinds (linear, quadratic, natural cubic, cubic Hermite) with a
// one-entry cache, and the natural-spline coefficients.
#include "parser/splines.h"

#include <cstring>

#include "shell/vyr_mem.h"
#include "shell/userio.h"

namespace {

// Evaluates splines held as a list of entries in strictly increasing parameter order.
// Add_Spline_Entry keeps that order by placing each entry where Find_Spline_Position says, and
// Evaluate_Spline uses the same search to pick the segment, then has Component blend each value
// component by the spline's kind. Any insertion or replacement marks both the natural-spline
// coefficients and the cached result as stale; the next evaluation rebuilds what it needs.
// Evaluation therefore writes to the record, and code that edits entries directly must clear both
// flags itself.
constexpr int SPLINE_GROWTH = 16;  // entries allocated at creation and added when full

Spline_Entry* Allocate_Entries(int count) {
    return static_cast<Spline_Entry*>(VYR_MALLOC(count * static_cast<int>(sizeof(Spline_Entry)), "spline entry"));
}

void Copy_Value(double* to, const double* from) { std::memcpy(to, from, SPLINE_TERMS * sizeof(double)); }

// Needs a.par and b.par to differ, since their distance is the divisor. With entries (0, 10) and
// (4, 30), t = 1 gives 10 + 1 * 20 / 4 = 15.
double Linear(const Spline_Entry& a, const Spline_Entry& b, int k, double t) {
    return a.vec[k] + (t - a.par) * (b.vec[k] - a.vec[k]) / (b.par - a.par);
}

// The parabola through entries a, b and c, at t (Lagrange form).
double Parabola(const Spline_Entry& a, const Spline_Entry& b, const Spline_Entry& c, int k, double t) {
    // Each weight is 1 at its own entry and 0 at the other two, so the curve meets all three
    // values; two equal parameters would divide by zero.
    return a.vec[k] * (t - b.par) * (t - c.par) / ((a.par - b.par) * (a.par - c.par)) +
           b.vec[k] * (t - a.par) * (t - c.par) / ((b.par - a.par) * (b.par - c.par)) +
           c.vec[k] * (t - a.par) * (t - b.par) / ((c.par - a.par) * (c.par - b.par));
}

// The natural cubic between entries j and j+1 from their second derivatives.
double Natural_Cubic(const Spline_Entry* e, int j, int k, double t) {
    const double h = e[j + 1].par - e[j].par;
    const double s = t - e[j].par;
    const double c0 = e[j].coeff[k];
    const double c1 = e[j + 1].coeff[k];
    // b is the slope at entry j, chosen so that the cubic reaches the value of entry j+1 at s = h.
    const double b = (e[j + 1].vec[k] - e[j].vec[k]) / h - h * (2.0 * c0 + c1) / 6.0;
    return e[j].vec[k] + s * (b + s * (c0 / 2.0 + s * (c1 - c0) / (6.0 * h)));
}

// The Hermite cubic between entries j and j+1, its tangents taken from the
// neighbours j-1 and j+2.
double Hermite_Cubic(const Spline_Entry* e, int j, int k, double t) {
    const double h = e[j + 1].par - e[j].par;
    const double q = (t - e[j].par) / h;
    const double s = (e[j + 1].vec[k] - e[j].vec[k]) / h;
    // Each tangent is the mean of the slopes on both sides of its entry, times h because q runs
    // from 0 to 1 over the segment. The reads of j-1 and j+2 need a neighbour on either side,
    // which Component ensures.
    const double m0 = h * ((e[j].vec[k] - e[j - 1].vec[k]) / (e[j].par - e[j - 1].par) + s) / 2.0;
    const double m1 = h * (s + (e[j + 2].vec[k] - e[j + 1].vec[k]) / (e[j + 2].par - e[j + 1].par)) / 2.0;
    const double q2 = q * q;
    const double q3 = q2 * q;
    return e[j].vec[k] * (2.0 * q3 - 3.0 * q2 + 1.0) + e[j + 1].vec[k] * (3.0 * q2 - 2.0 * q3) +
           m0 * (q3 - 2.0 * q2 + q) + m1 * (q3 - q2);
}

// Component k at t for an entry position i of Find_Spline_Position.
double Component(const Spline* spline, int i, int k, double t) {
    const Spline_Entry* e = spline->SplineEntries;
    const int last = spline->Number_Of_Entries - 1;
    switch (spline->Type) {
        case SPLINE_LINEAR:
            if (i == 0) return e[0].vec[k];
            if (i > last) return e[last].vec[k];
            return Linear(e[i - 1], e[i], k, t);
        case SPLINE_QUADRATIC:
            if (i == 0) return e[0].vec[k];
            if (i > last) return e[last].vec[k];
            if (last == 1) return Linear(e[0], e[1], k, t);
            // The parabola takes the two entries before t and the one at or after it. The first
            // segment has only one entry before it, so it borrows the third entry instead.
            if (i >= 2) return Parabola(e[i - 2], e[i - 1], e[i], k, t);
            return Parabola(e[0], e[1], e[2], k, t);
        case SPLINE_NATURAL:
            if (i == 0) return e[0].vec[k];
            if (i > last) return e[last].vec[k];
            return Natural_Cubic(e, i - 1, k, t);
        case SPLINE_CUBIC:
            // A cubic spline runs from its second to its second-to-last
            // entry; the end entries only shape the tangents.
            if (last == 1) return (e[0].vec[k] + e[1].vec[k]) / 2.0;
            // Past these two tests i lies in 2..last-1, so Hermite_Cubic finds all four entries.
            // With three entries no such i exists and the middle value is returned everywhere.
            if (i <= 1) return e[1].vec[k];
            if (i >= last) return e[last - 1].vec[k];
            return Hermite_Cubic(e, i - 1, k, t);
        default:
            Error("Unknown spline type %d found.\n", spline->Type);
    }
}

}  // namespace

Spline* Create_Spline(int kind) {
    Spline* spline = static_cast<Spline*>(VYR_MALLOC(sizeof(Spline), "spline"));
    spline->Number_Of_Entries = 0;
    spline->Type = kind;
    spline->Max_Entries = SPLINE_GROWTH;
    spline->SplineEntries = Allocate_Entries(SPLINE_GROWTH);
    spline->Coeffs_Computed = 0;
    spline->Terms = 2;
    spline->Cache_Valid = 0;
    spline->Cache_Type = 0;
    spline->Cache_Point = 0.0;
    for (double& term : spline->Cache_Data) term = 0.0;
    return spline;
}

Spline* Copy_Spline(const Spline* spline) {
    Spline* copy = static_cast<Spline*>(VYR_MALLOC(sizeof(Spline), "spline"));
    *copy = *spline;
    // At least one entry's room, so that an empty spline copies cleanly.
    copy->Max_Entries = spline->Number_Of_Entries > 0 ? spline->Number_Of_Entries : 1;
    // The record assignment also copied the source's entry pointer; without an array of its own
    // the copy would share it and both would free it.
    copy->SplineEntries = Allocate_Entries(copy->Max_Entries);
    std::memcpy(copy->SplineEntries, spline->SplineEntries,
                static_cast<size_t>(spline->Number_Of_Entries) * sizeof(Spline_Entry));
    copy->Cache_Valid = 0;
    return copy;
}

void Destroy_Spline(Spline* spline) {
    if (spline == nullptr) return;
    VYR_FREE(spline->SplineEntries);
    VYR_FREE(spline);
}

int Find_Spline_Position(const Spline* spline, double t) {
    const int count = spline->Number_Of_Entries;
    const Spline_Entry* e = spline->SplineEntries;
    // The count is tested first so that an empty list is never read. This test and the next also
    // establish the bounds the search below relies on.
    if (count == 0 || t <= e[0].par) return 0;
    if (t >= e[count - 1].par) return count;
    // e[low].par < t <= e[high].par
    int low = 0;
    int high = count - 1;
    // Halves the range while keeping t above low and at or below high. For parameters 0, 1, 2, 3
    // and t = 1.5, low becomes 1, then high becomes 2, and 2 is returned.
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        if (e[middle].par < t)
            low = middle;
        else
            high = middle;
    }
    return high;
}

void Add_Spline_Entry(Spline* spline, double t, const double v[SPLINE_TERMS]) {
    // Cleared before the early returns, because replacing a value changes the curve as much as
    // adding an entry does.
    spline->Coeffs_Computed = 0;
    spline->Cache_Valid = 0;
    if (spline->Number_Of_Entries == spline->Max_Entries) {
        spline->Max_Entries += SPLINE_GROWTH;
        spline->SplineEntries = static_cast<Spline_Entry*>(VYR_REALLOC(
            spline->SplineEntries, spline->Max_Entries * static_cast<int>(sizeof(Spline_Entry)),
            "Temporary Spline Entries"));
    }
    // Fetched only after the growth above, which may have moved the array.
    Spline_Entry* e = spline->SplineEntries;
    const int count = spline->Number_Of_Entries;
    const int i = Find_Spline_Position(spline, t);
    if (i < count && e[i].par == t) {
        Copy_Value(e[i].vec, v);
        return;
    }
    // The search answers count, not count - 1, for a t equal to the last parameter, so this match
    // needs its own test to avoid a duplicate entry.
    if (i == count && count > 0 && e[count - 1].par == t) {
        Copy_Value(e[count - 1].vec, v);
        return;
    }
    // The ranges overlap, hence memmove; appending at the end moves zero bytes.
    std::memmove(&e[i + 1], &e[i], static_cast<size_t>(count - i) * sizeof(Spline_Entry));
    e[i].par = t;
    Copy_Value(e[i].vec, v);
    for (double& c : e[i].coeff) c = 0.0;
    spline->Number_Of_Entries++;
}

// Solves a tridiagonal system for the inner second derivatives, one component at a time, by
// forward elimination and back substitution. For (0, 0), (1, 1), (2, 0), d[1] = 4 and r[1] = -12,
// so the middle coefficient is -3.
void Compute_Natural_Spline_Coefficients(Spline* spline) {
    const int n = spline->Number_Of_Entries;
    Spline_Entry* e = spline->SplineEntries;
    for (int j = 0; j < n; j++)
        for (double& c : e[j].coeff) c = 0.0;
    spline->Coeffs_Computed = 1;
    // With fewer than three entries there is no inner one to solve for; the zero coefficients make
    // two entries a straight line.
    if (n < 3) return;
    const int bytes = n * static_cast<int>(sizeof(double));
    double* h = static_cast<double*>(VYR_MALLOC(bytes, "Spline coefficient storage"));
    double* b = static_cast<double*>(VYR_MALLOC(bytes, "Spline coefficient storage"));
    double* d = static_cast<double*>(VYR_MALLOC(bytes, "Spline coefficient storage"));
    double* r = static_cast<double*>(VYR_MALLOC(bytes, "Spline coefficient storage"));
    for (int k = 0; k < SPLINE_TERMS; k++) {
        for (int j = 0; j < n - 1; j++) {
            h[j] = e[j + 1].par - e[j].par;
            b[j] = (e[j + 1].vec[k] - e[j].vec[k]) / h[j];
        }
        d[1] = 2.0 * (h[0] + h[1]);
        r[1] = 6.0 * (b[1] - b[0]);
        for (int j = 2; j <= n - 2; j++) {
            // Increasing parameters keep every h positive and so every d positive, which makes
            // these divisions valid.
            d[j] = 2.0 * (h[j - 1] + h[j]) - h[j - 1] * h[j - 1] / d[j - 1];
            r[j] = 6.0 * (b[j] - b[j - 1]) - h[j - 1] * r[j - 1] / d[j - 1];
        }
        e[n - 1].coeff[k] = 0.0;
        // Runs downwards because each coefficient needs the one after it, starting from the zero
        // set at the last entry.
        for (int j = n - 2; j >= 1; j--) e[j].coeff[k] = (r[j] - h[j] * e[j + 1].coeff[k]) / d[j];
        e[0].coeff[k] = 0.0;
    }
    VYR_FREE(r);
    VYR_FREE(d);
    VYR_FREE(b);
    VYR_FREE(h);
}

double Evaluate_Spline(Spline* spline, double t, double result[SPLINE_TERMS], int* terms) {
    if (terms != nullptr) *terms = spline->Terms;
    if (spline->Type == SPLINE_NATURAL && !spline->Coeffs_Computed) Compute_Natural_Spline_Coefficients(spline);
    // The kind is compared too, so a changed Type misses the cache even at the same t.
    if (spline->Cache_Valid && spline->Cache_Type == spline->Type && spline->Cache_Point == t) {
        Copy_Value(result, spline->Cache_Data);
        return result[0];
    }
    spline->Cache_Type = spline->Type;
    spline->Cache_Point = t;
    // Stays invalid until Cache_Data is filled at the end; the empty and single-entry returns
    // leave it so.
    spline->Cache_Valid = 0;
    const int count = spline->Number_Of_Entries;
    if (count == 0) {
        for (int k = 0; k < SPLINE_TERMS; k++) result[k] = 0.0;
        return 0.0;
    }
    // Handled apart because Component assumes at least two entries; its cubic case, for one, reads
    // the second.
    if (count == 1) {
        Copy_Value(result, spline->SplineEntries[0].vec);
        return result[0];
    }
    const int i = Find_Spline_Position(spline, t);
    for (int k = 0; k < SPLINE_TERMS; k++) result[k] = Component(spline, i, k, t);
    Copy_Value(spline->Cache_Data, result);
    spline->Cache_Valid = 1;
    return result[0];
}
