// Shading a ray hit: the hit's normal, uv and weighted texture list, the
// evaluation of each texture by its kind, the shadow filter colour of a
// plain texture and the normal of a texture layer. Also what turns a hit
// into a lit colour: the lit plain texture, the lighting terms, reflected and
// refracted rays with dispersion, the light contribution, the shadow tests
// with each light's blocker cache and the area-light subdivision. Owns no
// globals.
#pragma once
#include "geometry/objects.h"
#include "render/lightgrp.h"
#include "render/point.h"
#include "texture/texture_types.h"

struct CSG;
struct Ray;
struct Intersection;

// Adds the hit's colour to colour (cleared by the caller; its filter channel
// is left alone): the object's normal turned towards the ray goes into the
// hit's normals, a uv-mapped object's uv into the hit, and every texture
// entry at least ADC_Bailout in weight adds its weighted colour. While
// photons are shot the photon's colour is shared among the textures instead.
void Shade_Ray_Hit(Intersection* hit, Colour* colour, Ray* ray, double weight);
// Fills the current level's texture and weight lists with the textures that
// apply at the hit; facing is the unflipped normal · ray direction. Returns
// the number of entries (0 without textures).
int Collect_Hit_Textures(Intersection* hit, double facing);
// The colour of the texture at the texturing point into colour; normal is
// the raw normal turned towards the ray. shadow_flag nonzero: the filter
// colour the shadow code wants. In photon mode colour carries the photon in.
void do_texture_map(Colour* colour, Texture* texture, const Vector& point, const Vector& normal,
                    Ray* ray, double weight, Intersection* hit, int shadow_flag);
// An averaged texture for ordinary rays (the weighted mean of its entries;
// weights summing to 0 give 0) and while photons are shot (the photon shared
// by weight).
void Average_Texture_Colours(Colour* colour, Texture* texture, const Vector& point,
                             const Vector& normal, Ray* ray, double weight, Intersection* hit,
                             int shadow_flag);
void Average_Texture_Weights(Colour* colour, Texture* texture, const Vector& point,
                             const Vector& normal, Ray* ray, double weight, Intersection* hit,
                             int shadow_flag);
// The normal of one texture layer: the raw normal perturbed by the layer's
// normal pattern (when the quality allows), through the warps of the
// textures being evaluated for scenes above version 3.10.
Vector Layer_Normal(const Texture* layer, const Vector& raw_normal, const Vector& point,
                    Intersection* hit);

// The colour of a plain texture (its layers chained through Next) lit at
// the hit; all five channels written. normal is the raw normal turned
// towards the ray. Each layer adds its ambient light and the light of every
// scene light (unless the object has no_global_lights) and of its light
// group; then come the light through the surface (transmitted or refracted,
// with dispersion), each layer's reflection and the media just crossed.
// Fatal "Too many texture layers." at a 101st layer, "Reflection_Type 1 used
// with no interior." for a fresnel finish on an object without interior.
void Compute_Lit_Texture(Colour* colour, Texture* texture, const Vector& point,
                         const Vector& normal, Ray* ray, double weight, Intersection* hit);

// What a plain texture does with its share (colour) of a photon while
// photons are shot: the photon is attenuated by the media and fading of the
// stretch just crossed, stored when it has bounced before, carried on
// through a pass_through object, and refracted (with dispersion) and
// reflected by the texture's layers as the object's and the light's photon
// settings allow. Fatal errors as for Compute_Lit_Texture.
void Compute_Photon_Texture(Colour* colour, Texture* texture, const Vector& point, const Vector& normal,
                            Ray* ray, double weight, Intersection* hit);

struct Finish;
struct Interior;
struct Istack;

// Lighting terms: each adds one light's term to sum (red, green, blue); the
// light ray's direction points at the light. Called only when the finish's
// term is above 0. opacity is the layer's opacity.
void Compute_Diffuse(const Finish* finish, const Ray* light_ray, const Vector& normal, Colour* sum,
                     const Colour& light_colour, const Colour& pigment_colour, double opacity);
void Compute_Phong(const Finish* finish, const Ray* light_ray, const Vector& ray_direction,
                   const Vector& normal, Colour* sum, const Colour& light_colour,
                   const Colour& pigment_colour);
// eye: the reversed ray direction.
void Compute_Specular(const Finish* finish, const Ray* light_ray, const Vector& eye,
                      const Vector& normal, Colour* sum, const Colour& light_colour,
                      const Colour& pigment_colour);
void Compute_Iridescence(const Finish* finish, const Ray* light_ray, const Vector& normal,
                         const Vector& point, Colour* sum);

// How strongly a layer reflects: writes colour's red, green, blue from the
// max and min colours (type 0 plain with falloff, 1 fresnel with the index
// ratio across the surface) and scales weight. cos_angle: reversed ray ·
// layer normal; interior: the hit object's (needed for fresnel).
void Compute_Reflectivity(double* weight, Colour* colour, const RGB_Colour& max_colour,
                          const RGB_Colour& min_colour, int type, double falloff, double cos_angle,
                          const Ray* ray, const Interior* interior);
// Traces the mirror ray about normal (kept above the surface through
// raw_normal) one trace level deeper, with the reflected-ray flag set; the
// colour is what it sees (while photons are shot, the photon carried on).
void Trace_Reflected_Ray(const Vector& point, const Ray* ray, const Vector& normal,
                         const Vector& raw_normal, Colour* colour, double weight);
// Refracts into new_ray (origin and interiors set by the caller) with the
// index ratio ior and traces it; on total internal reflection traces the
// reflected ray instead and returns 1, otherwise 0.
int Trace_Refracted_Ray(Colour* colour, double ior, const Vector& point, const Vector& normal,
                        const Vector& facing_normal, double cos_angle, const Ray* ray, Ray* new_ray,
                        double weight, const Vector& raw_normal);
// The index of dispersion sample i of n: spread geometrically around ior.
double Dispersion_Sample_IOR(double ior, double dispersion, int i, int n);
// The hue of dispersion sample i of n (red, green, blue written): sample 1
// red, sample n violet.
void Dispersion_Sample_Colour(Colour* colour, int i, int n);

// Light contribution ---------------------------------------------------------

// The light's colour at the point (attenuated), the unit direction towards
// it and the distance; the light ray gets the interiors of ray. Fatal
// "Containing index too high." for a ray beyond the interior stack.
void Setup_Light_Ray(const Light_Source* light, double* distance, Ray* light_ray, const Ray* ray,
                     const Vector& point, Colour* light_colour);
// Adds one light's diffuse, highlight and iridescence terms to sum, after
// its shadow test. index: the light's place in the scene's light list (its
// shadow test is shared by every layer and texture of the hit), or -1 for a
// light-group light (tested every time).
void Add_Light_Contribution(Light_Source* light, int index, const Vector& eye, const Finish* finish,
                            const Vector& point, const Ray* ray, const Vector& normal,
                            const Colour& pigment_colour, Colour* sum, double opacity,
                            Object* object);
// The shadow ray passes the hit surface: the atmosphere of the segment up to
// it filters colour, and with update_interiors the ray enters or leaves the
// hit object's interior.
void Shadow_Through_Surface(Ray* shadow_ray, Intersection* hit, Colour* colour, int update_interiors);

// Shadow tests ---------------------------------------------------------------

// What of the light's colour reaches the point along the shadow ray (not
// changed for the caller) over distance; eye_ray is the ray whose hit is lit.
void Test_Light_Blocked(Light_Source* light, double distance, const Ray* shadow_ray,
                        const Ray* eye_ray, const Vector& point, Colour* colour);
// The plain shadow test: distance and shadow_ray are left at the last
// surface passed. A first surface that blocks completely and is opaque
// becomes the light's shadow_cache, which later tests try first.
void Test_Shadow_Ray(Light_Source* light, double* distance, Ray* shadow_ray, Colour* colour);
// Multiplies colour by what the hit surface lets through, and carries the
// ray through it.
void Filter_Shadow_Ray(Intersection* hit, Ray* shadow_ray, Colour* colour);
// Counts a succeeded shadow ray and filters; when the colour became black,
// empties istack and returns 1.
int Filter_Shadow_Hit(Intersection* hit, Ray* shadow_ray, Colour* colour, Istack* istack);
// The light reaching a media sample point into colour: 1 when none does.
int Light_At_Media_Point(Light_Source* light, double* distance, Ray* light_ray, const Ray* eye_ray,
                         const Vector& point, Colour* colour);
// The area light's estimate of what reaches the point, by adaptive
// subdivision of its sample grid (each grid point tested once per top-level
// call). A call with ua = va = ub = vb = 0 is the top-level one (level 0).
// Fatal "ERROR - Containing Index too high." for an eye ray beyond the
// interior stack.
void Subdivide_Area_Light_Shadow(Light_Source* light, double* distance, Ray* shadow_ray,
                                 const Ray* eye_ray, const Vector& point, Colour* colour, int ua,
                                 int va, int ub, int vb, int level);
