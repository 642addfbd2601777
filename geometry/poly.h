// The poly shape: the solid where a polynomial of x, y and z of order 0 to 15
// lies below a small threshold, placed by an own transform, with the
// binomial coefficients its ray substitution needs. No globals.
#pragma once
#include <cstdint>
#include <type_traits>

#include "geometry/objects.h"

// The highest order a poly may have: the root solver's limit.
constexpr int MAX_POLY_ORDER = 15;

// Coefficients are stored in term order: the exponent triples (a, b, e) of
// x^a·y^b·z^e with a + b + e <= Order, ordered by a from Order down to 0,
// within one a by b from Order − a down to 0, within one b by e from
// Order − a − b down to 0. The first term is x^Order, the last the constant;
// order 2 holds x², xy, xz, x, y², yz, y, z², z, 1.
struct Poly : Object {
    int32_t Order;
    double* Coefficients;  // Poly_Term_Count(Order) doubles, owned
};
static_assert(std::is_trivially_copyable<Poly>::value, "copies start as byte copies");

extern const Object_Methods Poly_Methods;

inline int Poly_Term_Count(int order) { return (order + 1) * (order + 2) * (order + 3) / 6; }

// A poly of the order with every coefficient 0, an identity own transform,
// kind bit KIND_STURM_ALLOWED and the infinite box. An order outside 0 to 15
// is the fatal error "Order of poly is out of range.".
Poly* Create_Poly(int order);
// The infinite box, or the box of the first clip object when clipped.
void Compute_Poly_BBox(Poly* poly);

// C(n, k); 0 when n or k is negative or n < k. From a table up to 14 and by
// cancelling prime factors above, which is exact while the result fits in 32
// bits (every n up to 33); a larger n gives 0.
int32_t Binomial(int n, int k);
// Divides value by factor while it divides evenly, appending factor to
// factors[count] (count grows) each time; returns what remains.
int32_t Binomial_By_Factors(int32_t value, int32_t factor, int& count, int32_t* factors);

// The slots of Poly_Methods.
int All_Poly_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Poly(const Vector& point, Object* object);
void Poly_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Poly(Object* object);
void Translate_Poly(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Poly(Object* object, const Vector& vector, const Transform* trans);
void Scale_Poly(Object* object, const Vector& vector, const Transform* trans);
void Transform_Poly(Object* object, const Transform* trans);
void Invert_Poly(Object* object);
void Destroy_Poly(Object* object);
