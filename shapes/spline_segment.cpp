// Coefficients and extents of the plane spline segments of lathes and
// prisms.
#include "shapes/spline_segment.h"

#include <algorithm>

#include "geometry/polysolv.h"

namespace {

// Turns the control points of one plane segment into cubic coefficients, then uses those
// coefficients and the same points to find the box the segment occupies. Kinds of lower degree get
// zero leading coefficients, so one cubic form serves them all. The extent step expects A to D as
// computed for the same kind and the same points, so the coefficients have to be worked out first.
// Nothing is kept between calls.
UV_Vector Weighted(double w0, const UV_Vector& p0, double w1, const UV_Vector& p1, double w2,
                   const UV_Vector& p2, double w3, const UV_Vector& p3) {
    return {w0 * p0.u + w1 * p1.u + w2 * p2.u + w3 * p3.u,
            w0 * p0.v + w1 * p1.v + w2 * p2.v + w3 * p3.v};
}

}  // namespace

void Spline_Segment_Coefficients(int kind, const UV_Vector* p, UV_Vector& A, UV_Vector& B,
                                 UV_Vector& C, UV_Vector& D) {
    const UV_Vector zero = {0.0, 0.0};
    switch (kind) {
    case LINEAR_SPLINE:
        A = B = zero;
        C = {p[1].u - p[0].u, p[1].v - p[0].v};
        D = p[0];
        break;
    case QUADRATIC_SPLINE:
        A = zero;
        // The fourth weight goes with zero, so p[3] is not read for this kind. For u values 0, 1
        // and 4 this gives B = 1, C = 2 and D = 1, so the run starts at 1 and reaches 4 at t = 1.
        B = Weighted(0.5, p[0], -1.0, p[1], 0.5, p[2], 0.0, zero);
        C = Weighted(-0.5, p[0], 0.0, p[1], 0.5, p[2], 0.0, zero);
        D = p[1];
        break;
    case CUBIC_SPLINE:
        A = Weighted(-0.5, p[0], 1.5, p[1], -1.5, p[2], 0.5, p[3]);
        B = Weighted(1.0, p[0], -2.5, p[1], 2.0, p[2], -0.5, p[3]);
        C = Weighted(-0.5, p[0], 0.0, p[1], 0.5, p[2], 0.0, p[3]);
        D = p[1];
        break;
    default:  // BEZIER_SPLINE
        A = Weighted(1.0, p[0], -3.0, p[1], 3.0, p[2], -1.0, p[3]);
        B = Weighted(0.0, p[0], 3.0, p[1], -6.0, p[2], 3.0, p[3]);
        C = Weighted(0.0, p[0], 0.0, p[1], 3.0, p[2], -3.0, p[3]);
        D = p[3];
        break;
    }
}

void Spline_Segment_Extent(int kind, const UV_Vector* p, const UV_Vector& A, const UV_Vector& B,
                           const UV_Vector& C, const UV_Vector& D, UV_Vector& low,
                           UV_Vector& high) {
    for (int axis = 0; axis < 2; axis++) {
        double candidates[4];
        switch (kind) {
        case LINEAR_SPLINE:
            // Both ends are stored twice because the search below reads four candidates whatever
            // the kind.
            candidates[0] = candidates[2] = p[0][axis];
            candidates[1] = candidates[3] = p[1][axis];
            break;
        case QUADRATIC_SPLINE:
        case CUBIC_SPLINE: {
            candidates[0] = candidates[2] = p[1][axis];
            candidates[1] = candidates[3] = p[2][axis];
            // Turning points inside the run replace the first two candidates.
            const double derivative[3] = {3.0 * A[axis], 2.0 * B[axis], C[axis]};
            double roots[2];
            const int count = Solve_Polynomial(2, derivative, roots, 0, 0.0);
            // A quadratic has at most two real roots, so k stays on slots 0 and 1 while slots 2
            // and 3 keep both end points. A root outside the run leaves its slot unchanged.
            for (int k = 0; k < count; k++) {
                const double t = roots[k];
                if (t >= 0.0 && t <= 1.0)
                    candidates[k] = ((A[axis] * t + B[axis]) * t + C[axis]) * t + D[axis];
            }
            break;
        }
        default:  // BEZIER_SPLINE: the curve stays within its control points
            for (int k = 0; k < 4; k++) candidates[k] = p[k][axis];
            break;
        }
        low[axis] = *std::min_element(candidates, candidates + 4);
        high[axis] = *std::max_element(candidates, candidates + 4);
    }
}
