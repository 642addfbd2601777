// Shading a ray hit: the hit's normal, uv and weighted texture list, the
// evaluation of each texture by its kind, the shadow filter colour of a
// plain texture and the normal of a texture layer. Light sources and the lit
// plain texture are placeholders until lighting is built: the light-source
// record holds only what the geometry code reads, a light-group linking links
// nothing, and a plain texture shows its pigment unlit.
#pragma once
#include "geometry/objects.h"
#include "texture/texture_types.h"

struct CSG;
struct Ray;
struct Intersection;

// A light source is an object (kind bit KIND_LIGHT_SOURCE) whose first field
// after the common part is the shape drawn in its place, null for none.
struct Light_Source : Object {
    Object* looks_like;
};

// Chains the lights among a light group's children and hands the chain to
// the other members. Placeholder: does nothing.
void Link_Light_Group(CSG* group);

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
// the hit; all five channels written. Placeholder until lighting is built:
// the pigment of the last layer reached, filter and transmit 0 (the result
// of Quality 0 and 1).
void Compute_Lit_Texture(Colour* colour, Texture* texture, const Vector& point,
                         const Vector& normal, Ray* ray, double weight, Intersection* hit);
