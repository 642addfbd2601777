// The plane spline pieces that lathes and prisms are built from: the cubic
// coefficients of one segment of a linear, quadratic, Catmull-Rom or Bezier
// spline through 2-D points, and the segment's extent. No globals.
#pragma once
#include "geometry/vector.h"

// Spline kinds of lathes and prisms.
enum : int {
    LINEAR_SPLINE = 1,
    QUADRATIC_SPLINE = 2,
    CUBIC_SPLINE = 3,
    BEZIER_SPLINE = 4
};

// The coefficients of the segment whose first point is p[0], for
// p(t) = A·t³ + B·t² + C·t + D over t in [0, 1]. Linear runs from p[0] to
// p[1], quadratic and Catmull-Rom from p[1] to p[2], Bezier backwards from
// p[3] (t = 0) to p[0]. The kind must be one of the four.
void Spline_Segment_Coefficients(int kind, const UV_Vector* p, UV_Vector& A, UV_Vector& B,
                                 UV_Vector& C, UV_Vector& D);
// The least and greatest u and v the segment reaches: its end points (all
// four control points for Bezier) and, for quadratic and Catmull-Rom, the
// points where u′ or v′ vanishes within [0, 1].
void Spline_Segment_Extent(int kind, const UV_Vector* p, const UV_Vector& A, const UV_Vector& B,
                           const UV_Vector& C, const UV_Vector& D, UV_Vector& low,
                           UV_Vector& high);
