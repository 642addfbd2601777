// Interiors: what an object holds inside its surface. Placeholder until the
// texture subsystem lands: only the operations the object code calls (bodies
// in texture_placeholder.cpp).
#pragma once

struct Transform;
struct Interior;

Interior* Copy_Interior(Interior* interior);
void Destroy_Interior(Interior* interior);
void Transform_Interior(Interior* interior, const Transform* trans);
