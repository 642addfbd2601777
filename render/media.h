// Participating media: the Media record with its life cycle and computed
// fields, the light ranges and intervals that cut a ray segment into
// sampling intervals, and the sampling of media along a segment (extinction,
// emission and light scattered towards the viewer). The working arrays live
// per media level in the shading storage (render/point.h); this unit owns
// none.
#pragma once
#include "geometry/matrices.h"
#include "texture/texture_types.h"

struct Light_Source;
struct Ray;
struct Intersection;

// Media::scattering_type
enum {
    ISOTROPIC_SCATTERING = 1,
    MIE_HAZY_SCATTERING = 2,
    MIE_MURKY_SCATTERING = 3,
    RAYLEIGH_SCATTERING = 4,
    HENYEY_GREENSTEIN_SCATTERING = 5
};

// The deepest adaptive subdivision of sample method 3 ("aa_level"): 2^30
// samples per interval step, far past any use.
constexpr int MEDIA_MAX_AA_LEVEL = 30;
// The most samples per interval ("samples"): the threshold list of that
// many entries is computed when the medium is parsed, each entry a search
// that grows with its count, and more samples per interval and ray are far
// past any use.
constexpr int MEDIA_MAX_SAMPLES = 100000;

// One medium of a list ("media"); defaults from Create_Media.
struct Media {
    int scattering_type;          // 1
    int intervals;                // 10: sampling intervals of a segment
    int min_samples;              // 1: samples per interval at least
    int max_samples;              // 1: at most; also the threshold count
    int sample_method;            // 1, 2 or 3
    double jitter;                // 0
    int is_constant;              // computed: no density
    double eccentricity;          // 0: Henyey-Greenstein g
    double scattering_extinction; // 1
    int has_absorption;           // computed
    int has_emission;             // computed
    int has_extinction;           // computed: absorption or scattering
    int has_scattering;           // computed
    Colour absorption;            // 0, per unit length
    Colour emission;              // 0
    Colour extinction;            // computed: absorption + scattering_extinction * scattering
    Colour scattering;            // 0
    double ratio;                 // 0.9: share of samples given to lit intervals
    double confidence;            // 0.9
    double variance;              // 1/128
    double* sample_threshold;     // max_samples entries ("sample threshold list"), owned
    double aa_threshold;          // 0.1
    int aa_level;                 // 3
    int ignore_photons;           // 0
    Pigment* density;             // owned list through the pigments' own link; multiplied
    Media* next;
};

// The working records of media sampling, kept per level by the shading
// storage (render/point.h).
// The part of a ray segment one light can reach.
struct Light_Range {
    unsigned char Lit;  // the light takes part in media lighting
    double T0, T1;
    Light_Source* Light;
};
// A stretch of the segment that is lit or unlit.
struct Light_Interval {
    int Lit;
    double Start, End, Length;
};
// A sampling interval with its accumulators.
struct Media_Interval {
    int Lit;
    int Samples;
    double Start, End, Length;
    Colour Optical_Depth;      // sum of the samples' optical depths
    Colour Light_Sum;          // sum of the samples' emitted and scattered light
    Colour Light_Sum_Squares;  // its squares, for the variance test
};

// One record with the defaults above, next null.
Media* Create_Media();
// A new list with every medium copied (thresholds and densities deep); none
// for none.
Media* Copy_Media(Media* list);
// Frees every medium of the list with what it owns; null allowed.
void Destroy_Media(Media* list);
// Computes the derived fields of every medium of the list (extinction, the
// has_ flags, is_constant, the variance thresholds by sample count) and
// completes the density pigments. May be repeated.
void Post_Process_Media(Media* list);
// Composes the transform into every medium's densities.
void Transform_Media(Media* list, const Transform* trans);
// Composes the transform into every pigment of the density list.
void Transform_Density(Pigment* density, const Transform* trans);

// Fills the light range (its Light set by the caller) with the part of the
// ray's segment, 0 .. hit depth, that the light can reach.
void Build_Media_Light_List(Light_Range* range, const Ray* ray, const Intersection* hit);
// Quicksort order of two doubles.
int Compare_Media_Intervals(const void* a, const void* b);
// Divides the light intervals into sampling intervals (lit ones take the
// share media->ratio) and returns their count, max(intervals, light count).
// The sampling array must hold that many.
int Setup_Media_Intervals(Media_Interval* intervals, int light_count, const Light_Interval* lights,
                          const Media* media);

// Takes one sample at d (0 .. 1) of the interval: te the emitted and
// scattered light, od the optical depth; methods 1 and 2 also accumulate
// into the interval.
void Sample_Media_Interval(const Light_Range* ranges, int range_count, const Ray* ray, Media** media_lists,
                           Media_Interval* interval, int light_ray, double d, Colour* te, Colour* od,
                           int method, const Light_Range* local_ranges, int local_count);
// The recursive sample of method 3 over [d0, d1] with the samples at its ends.
void Adaptive_Media_Sample(const Light_Range* ranges, int range_count, const Ray* ray, Media** media_lists,
                           Media_Interval* interval, int light_ray, double d0, double d1, const Colour& te0,
                           const Colour& od0, const Colour& te1, const Colour& od1, int level, double jitter,
                           double threshold, Colour* te, Colour* od, const Light_Range* local_ranges,
                           int local_count);
// Adds the light scattered from light_ray towards the viewer of ray into sum.
void Media_Interval_Light(Media** media_lists, Colour* sum, const Colour& scattering, const Colour& light,
                          const Ray* ray, const Ray* light_ray);

// Attenuates (and, unless light_ray, lights) the colour along the ray's
// segment up to the hit through the media of the null-terminated list of
// media lists. The hit's object may be absent (no flags, no group lights).
void Simulate_Media(Media** media_lists, const Ray* ray, const Intersection* hit, Colour* colour, int light_ray);

// While photons are shot: attenuates the photon colour (red, green, blue)
// along the ray's segment up to the hit through the media of the lists and,
// where some media collects photons and scatters, leaves media photons along
// it, one per photon step (photon_spread times the path length and the
// media spacing factor), at most max_media_steps per sampling interval.
void Media_Attenuation(Media** media_lists, const Ray* ray, const Intersection* hit, Colour* colour);
