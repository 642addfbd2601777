// Quaternion julia fractals: the sqr and cube iterations, their logarithmic
// distance estimates, the normals from derivative quaternions and the
// sphere bound. No globals.
#pragma once
#include "shapes/fractal.h"

int Quaternion_Sqr_Iterate(const Vector& point, const Fractal* fractal);
int Quaternion_Cube_Iterate(const Vector& point, const Fractal* fractal);
int Quaternion_Sqr_Distance_Iterate(const Vector& point, const Fractal* fractal, double* distance);
int Quaternion_Cube_Distance_Iterate(const Vector& point, const Fractal* fractal,
                                     double* distance);
void Quaternion_Sqr_Normal(Vector& result, int n, const Fractal* fractal);
void Quaternion_Cube_Normal(Vector& result, int n, const Fractal* fractal);
int Quaternion_Bound(const Ray* ray, const Fractal* fractal, double* depth1, double* depth2);
