// Height fields: their method table, which the CSG bounding tells them by.
// Placeholder until height fields exist: no height field is ever made, so
// the table's slots are empty.
#pragma once
#include "geometry/objects.h"

extern const Object_Methods HField_Methods;
