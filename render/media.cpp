// Participating media: the Media record's life cycle and computed fields,
// the light ranges and intervals of a ray segment, and the sampling of media
// along it, and the attenuation of photons through media while they are
// shot. The per-level working arrays belong to the shading storage
// (render/point.h); the level counter is its Media_List_Level.
#include "render/media.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/ray.h"
#include "parser/parse.h"
#include "render/chi2.h"
#include "render/lighting.h"
#include "render/photons.h"
#include "render/point.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"
#include "texture/colour.h"
#include "texture/noise.h"
#include "texture/pattern.h"
#include "texture/pigment.h"

namespace {

// Turns a ray segment through fog-like media into attenuation plus emitted and scattered light.
// Post_Process_Media must have run on a medium first, since the has_ flags, extinction and sample
// thresholds used later are derived there. Simulate_Media finds each light's reachable range,
// merges the ranges into lit and unlit stretches, cuts these into intervals, samples each interval
// and composites the results from near to far. Media_Attenuation sends a photon through the same
// interval and sampling code, but measures extinction only and stores photons on the way. Both
// take a level of the shared working arrays for the length of the call.
constexpr double MEDIA_RANGE_END = 1e7;
// Tolerance for the cone and cylinder discriminants, and the distance from a spotlight's apex
// below which an origin does not count as inside its cone.
constexpr double MEDIA_EPSILON = 1e-10;

const Colour BLACK_COLOUR = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

// Filter and transmit are ignored, so a colour that is nonzero only in those two channels counts
// as having nothing.
bool Has_RGB(const Colour& c) { return c.Red != 0.0f || c.Green != 0.0f || c.Blue != 0.0f; }

double Uniform_Random() { return Random_Integer() / 32767.0; }

// Every medium of every list, in order.
template <class F>
void For_Each_Media(Media** lists, F visit) {
    // The array of list heads ends at a null pointer and must itself not be null. The first null
    // head stops the walk, so lists placed after it would not be visited.
    for (Media** list = lists; *list != nullptr; list++)
        for (Media* media = *list; media != nullptr; media = media->next) visit(media);
}

}  // namespace

// Records --------------------------------------------------------------------------

Media* Create_Media() {
    // The has_ flags, is_constant, extinction and sample_threshold are derived fields. They get
    // neutral values here and hold real ones only after Post_Process_Media; a null
    // sample_threshold marks a record that has not been through it.
    Media* media = static_cast<Media*>(VYR_MALLOC(sizeof(Media), "media"));
    media->scattering_type = ISOTROPIC_SCATTERING;
    media->intervals = 10;
    media->min_samples = 1;
    media->max_samples = 1;
    media->sample_method = 1;
    media->jitter = 0.0;
    media->is_constant = 1;
    media->eccentricity = 0.0;
    media->scattering_extinction = 1.0;
    media->has_absorption = media->has_emission = media->has_extinction = media->has_scattering = 0;
    media->absorption = media->emission = media->extinction = media->scattering = BLACK_COLOUR;
    // Weight of a lit stretch against an unlit one when intervals are shared out: here 0.9 against
    // 0.1.
    media->ratio = 0.9;
    media->confidence = 0.9;
    media->variance = 1.0 / 128.0;
    media->sample_threshold = nullptr;
    media->aa_threshold = 0.1;
    media->aa_level = 3;
    media->ignore_photons = 0;
    media->density = nullptr;
    media->next = nullptr;
    return media;
}

// Deep copy in the same order; a null list gives null. The struct assignment first duplicates the
// source's pointers, so the ones the copy must own are replaced straight after it.
Media* Copy_Media(Media* list) {
    Media* head = nullptr;
    Media** link = &head;
    for (Media* source = list; source != nullptr; source = source->next) {
        Media* copy = static_cast<Media*>(VYR_MALLOC(sizeof(Media), "media"));
        *copy = *source;
        // Without an array of its own the copy would share this one, and Destroy_Media on both
        // lists would free it twice. The loop relies on the source array holding max_samples
        // entries, which is how Post_Process_Media allocates it.
        if (source->sample_threshold != nullptr) {
            copy->sample_threshold = static_cast<double*>(
                VYR_CALLOC(source->max_samples, sizeof(double), "sample threshold list"));
            for (int i = 0; i < source->max_samples; i++) copy->sample_threshold[i] = source->sample_threshold[i];
        }
        copy->density = Copy_Pigment(source->density);
        copy->next = nullptr;
        *link = copy;
        // link points at the place where the next copy's address belongs: first head, then the
        // next field of the latest copy. The first element therefore needs no special case.
        link = &copy->next;
    }
    return head;
}

// Frees the whole list with its threshold arrays and densities; null is accepted. The successor is
// read before the record is freed, because the record can't be touched afterwards.
void Destroy_Media(Media* list) {
    while (list != nullptr) {
        Media* next = list->next;
        if (list->sample_threshold != nullptr) VYR_FREE(list->sample_threshold);
        Destroy_Pigment(list->density);
        VYR_FREE(list);
        list = next;
    }
}

void Transform_Density(Pigment* density, const Transform* trans) {
    for (TPattern* pigment = density; pigment != nullptr; pigment = pigment->Next) Transform_TPat(pigment, trans);
}

// Only the density patterns depend on position. The colours and sampling numbers of a medium are
// the same wherever it is moved.
void Transform_Media(Media* list, const Transform* trans) {
    for (Media* media = list; media != nullptr; media = media->next) Transform_Density(media->density, trans);
}

// Computes the derived fields of every medium in the list. It can run again on the same record
// after a change, because the previous threshold array is released before a new one is made.
void Post_Process_Media(Media* list) {
    for (Media* media = list; media != nullptr; media = media->next) {
        const float e = static_cast<float>(media->scattering_extinction);
        // Scattered light is lost to the ray as well, in the proportion scattering_extinction. For
        // example, absorption 0.2 and scattering 0.5 with a factor of 1 give an extinction of 0.7.
        for (int k = 0; k < 5; k++) media->extinction[k] = media->absorption[k] + e * media->scattering[k];
        media->has_absorption = Has_RGB(media->absorption);
        media->has_emission = Has_RGB(media->emission);
        media->has_scattering = Has_RGB(media->scattering);
        media->has_extinction = media->has_absorption || media->has_scattering;
        media->is_constant = media->density == nullptr;

        if (media->sample_threshold != nullptr) VYR_FREE(media->sample_threshold);
        // Counted by the allocator's product: a huge sample count is its
        // out-of-memory error, not a wrapped size.
        media->sample_threshold =
            static_cast<double*>(VYR_CALLOC(media->max_samples, sizeof(double), "sample threshold list"));
        // With fewer than two samples max_samples - 1 leaves no degrees of freedom for chdtri, so
        // the single entry is set directly.
        if (media->max_samples < 2) {
            media->sample_threshold[0] = 0.0;
        } else {
            // Entry i is the limit for i + 1 samples, scaled so that the entry for max_samples - 1
            // samples equals variance. With max_samples 5, c is chdtri(4, confidence), so index 3
            // holds exactly variance and the others follow the chdtri values around it.
            const double c = chdtri(media->max_samples - 1, media->confidence);
            // Guards the division: when c is not positive, a tiny multiple of variance takes its
            // place.
            const double k = c > 0.0 ? media->variance / c : media->variance * 1e-10;
            for (int i = 0; i < media->max_samples; i++) {
                Poll_Stop_Request();
                media->sample_threshold[i] = k * chdtri(i + 1, media->confidence);
            }
        }
        for (TPattern* pigment = media->density; pigment != nullptr; pigment = pigment->Next)
            Post_Pigment(static_cast<Pigment*>(pigment));
    }
}

// Light ranges and intervals --------------------------------------------------------

namespace {

// The reachable range of a spotlight: inside its falloff cone.
void Spotlight_Range(const Light_Source* light, const Vector& w, const Vector& D, double a, double b,
                     double* t0, double* t1) {
    // A point at t lies on the cone when its squared distance from the apex equals k times its
    // squared height along the axis, where the height is b + t * a. That gives A t² + 2 B t + C =
    // 0 and needs both directions to be unit vectors. With falloff 0.5, a = 0, b = 1 and an origin
    // 5 to the side, A = 1, B = -5, C = 22 and disc = 3, so the ray is lit from 3.27 to 6.73.
    const double f = light->falloff;
    const double k = 1.0 / (f * f);
    const double w_length = VLength(w);
    // falloff is compared as a cosine: the origin is inside when the angle between the axis and
    // the line to it is small enough. The length test comes first, so an origin at the apex never
    // divides by zero.
    const int inside = w_length > MEDIA_EPSILON && b / w_length >= f;
    *t0 = *t1 = 0.0;
    // An origin behind the light with a ray that does not climb along the axis never gets in front
    // of it, so the range stays empty.
    if (a <= 0.0 && b < 0.0) return;
    const double A = 1.0 - k * a * a;
    const double B = VDot(w, D) - k * a * b;
    const double C = VDot(w, w) - k * b * b;
    if (A == 0.0) {
        // The ray runs parallel to a line of the cone: the one root ends
        // the stay of an origin inside it.
        if (inside) *t1 = B > 0.0 ? -C / (2.0 * B) : MEDIA_RANGE_END;
        return;
    }
    const double disc = B * B - A * C;
    if (disc > MEDIA_EPSILON) {
        const double root = std::sqrt(disc);
        double t_lo = (-B - root) / A, t_hi = (-B + root) / A;
        // A is negative when the ray runs closer to the axis than the cone's side does, and
        // dividing by it reverses the order of the roots.
        if (t_lo > t_hi) std::swap(t_lo, t_hi);
        // The equation describes a double cone. A root with a height of zero or less lies on the
        // mirrored half behind the light and is no edge of the lit region.
        const double h_lo = b + t_lo * a, h_hi = b + t_hi * a;
        if (h_lo > 0.0 && h_hi > 0.0) {
            *t0 = t_lo;
            *t1 = t_hi;
        } else if (h_lo > 0.0) {
            if (inside) {
                *t1 = t_lo;
            } else {
                *t0 = t_lo;
                *t1 = MEDIA_RANGE_END;
            }
        } else if (h_hi > 0.0) {
            // When the crossing lies behind an origin that is inside, the ray has already entered
            // and stays in the cone, so the range runs on. The caller cuts MEDIA_RANGE_END down to
            // the hit's depth.
            if (inside) {
                *t1 = t_hi > 0.0 ? t_hi : MEDIA_RANGE_END;
            } else {
                *t0 = t_hi;
                *t1 = MEDIA_RANGE_END;
            }
        }
    } else if (disc > -MEDIA_EPSILON) {
        const double t = -B / A;
        if (inside) {
            *t1 = t;
        } else {
            *t0 = t;
            *t1 = MEDIA_RANGE_END;
        }
    }
}

// The reachable range of a cylinder light: inside its cylinder, in front of
// its base plane.
void Cylinder_Range(const Light_Source* light, const Vector& w, const Vector& D, double a, double b, double* t0,
                    double* t1) {
    // Here falloff is a radius. The squared distance from the axis is the squared distance from
    // the centre minus the squared height, set equal to R². With a = 0, R = 2 and an origin 5 from
    // the axis aiming straight at it, A = 1, B = -5 and disc = 4, so the range is 3 to 7.
    const double R = light->falloff;
    *t0 = *t1 = 0.0;
    if (a <= 0.0 && b < 0.0) return;
    const double A = 1.0 - a * a;
    if (A == 0.0) return;
    const double B = VDot(w, D) - a * b;
    const double disc = B * B - A * (VDot(w, w) - b * b - R * R);
    // A ray that misses the cylinder or only grazes it keeps the empty range.
    if (disc <= MEDIA_EPSILON) return;
    const double root = std::sqrt(disc);
    double t_lo = (-B - root) / A, t_hi = (-B + root) / A;
    if (t_lo > t_hi) std::swap(t_lo, t_hi);
    const double h_lo = b + t_lo * a, h_hi = b + t_hi * a;
    if (h_lo > 0.0 && h_hi > 0.0) {
        *t0 = t_lo;
        *t1 = t_hi;
    } else if (h_hi > 0.0) {
        *t1 = t_hi;
    } else if (h_lo > 0.0) {
        // Enters in front of the light and leaves behind its base plane:
        // the range ends where the ray crosses the plane.
        *t0 = t_lo;
        *t1 = -b / a;
    }
}

}  // namespace

// The caller must have set range->Light. Lit is cleared first, so a light without
// media_interaction leaves here with a range that both the merge and the sampling skip, whatever
// T0 and T1 say.
void Build_Media_Light_List(Light_Range* range, const Ray* ray, const Intersection* hit) {
    const Light_Source* light = range->Light;
    range->Lit = 0;
    range->T0 = 0.0;
    range->T1 = MEDIA_RANGE_END;
    if (!light->media_interaction) return;
    const double depth = hit->Depth;
    const Vector w = VSub(ray->Origin, light->centre);
    // a is how fast the ray climbs along the light's axis and b is the height of its origin above
    // the light, so b + t * a is the height at distance t.
    const double a = VDot(ray->Direction, light->direction);
    const double b = VDot(w, light->direction);
    double t0 = 0.0, t1 = 0.0;
    switch (light->light_type) {
    case POINT_LIGHT:
        t1 = depth;
        break;
    case SPOT_LIGHT:
        Spotlight_Range(light, w, ray->Direction, a, b, &t0, &t1);
        break;
    case CYLINDER_LIGHT:
        Cylinder_Range(light, w, ray->Direction, a, b, &t0, &t1);
        break;
    // Other light types keep t0 = t1 = 0, which is an empty range.
    default:
        break;
    }
    // Keep 0 <= t0 <= t1 <= depth, which the merge relies on.
    t0 = std::min(std::max(t0, 0.0), depth);
    t1 = std::min(std::max(t1, t0), depth);
    range->T0 = t0;
    range->T1 = t1;
    // An empty range is marked lit too. The merge then sees a stretch of zero length, which its
    // rules can handle.
    range->Lit = 1;
}

int Compare_Media_Intervals(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

int Setup_Media_Intervals(Media_Interval* intervals, int light_count, const Light_Interval* lights,
                          const Media* media) {
    // This is also the number of entries the intervals array must have room for. Every light
    // stretch needs at least one interval, so many stretches can raise the count above the
    // medium's own setting.
    const int n = std::max(media->intervals, light_count);
    auto fill = [&](int first, int count, const Light_Interval& light) {
        const double length = light.Length / count;
        for (int i = 0; i < count; i++) {
            Poll_Stop_Request();
            Media_Interval& interval = intervals[first + i];
            interval.Lit = light.Lit;
            interval.Samples = 0;
            interval.Start = light.Start + i * length;
            interval.End = interval.Start + length;
            interval.Length = length;
            // The array is reused from one segment to the next, so the sums of the previous use
            // have to be cleared.
            interval.Optical_Depth = interval.Light_Sum = interval.Light_Sum_Squares = BLACK_COLOUR;
        }
    };
    if (light_count == 1) {
        Light_Interval all = lights[0];
        // One stretch covers the whole segment, and it is sampled as lit even if it was not marked
        // so. Each sample still checks every light's own range, so no light is added where it
        // doesn't reach.
        all.Lit = 1;
        fill(0, n, all);
        return n;
    }
    // Intervals are shared by weight, not by length. With ratio 0.9, n = 10 and the stretches
    // unlit, lit, unlit, the total is 1.1 and the shares come to 1, 8 and 1.
    double total = 0.0;
    for (int j = 0; j < light_count; j++) total += lights[j].Lit ? media->ratio : 1.0 - media->ratio;
    int remaining = n, first = 0;
    for (int j = 0; j < light_count; j++) {
        const double weight = lights[j].Lit ? media->ratio : 1.0 - media->ratio;
        // The second operand keeps one interval back for each later stretch. In the example above
        // the lit stretch asks for floor(8.18) + 1 = 9 but gets 9 - 3 + 1 + 1 = 8. For the last
        // stretch it equals remaining, so exactly n intervals are filled.
        const int k = std::min(static_cast<int>(std::floor(weight / total * n)) + 1, remaining - light_count + j + 1);
        fill(first, k, lights[j]);
        first += k;
        remaining -= k;
    }
    return n;
}

// Sampling ------------------------------------------------------------------------------

void Media_Interval_Light(Media** media_lists, Colour* sum, const Colour& scattering, const Colour& light,
                          const Ray* ray, const Ray* light_ray) {
    // Cosine between the view ray and the direction towards the light: 1 when looking straight
    // into the light, -1 with the light behind the viewer.
    const double c = VDot(light_ray->Direction, ray->Direction);
    double phase = 0.0;
    int lists = 0;
    for (Media** list = media_lists; *list != nullptr; list++) {
        lists++;
        for (const Media* media = *list; media != nullptr; media = media->next) {
            switch (media->scattering_type) {
            case MIE_HAZY_SCATTERING:
                phase += (1.0 + 9.0 * std::pow(0.5 * (1.0 + c), 8.0)) * 0.576655375;
                break;
            case MIE_MURKY_SCATTERING:
                phase += (1.0 + 50.0 * std::pow(0.5 * (1.0 + c), 32.0)) * 0.495714547;
                break;
            case RAYLEIGH_SCATTERING:
                phase += (1.0 + c * c) * 0.799372013;
                break;
            case HENYEY_GREENSTEIN_SCATTERING: {
                // An eccentricity of 0 gives 1, the same as isotropic. A positive one brightens
                // the view towards the light: g = 0.5 gives 0.75 / 0.125 = 6 at c = 1, and 0.75 /
                // 3.375 = 0.22 at c = -1.
                const double g = media->eccentricity;
                phase += (1.0 - g * g) / std::pow(1.0 + g * g - 2.0 * g * c, 1.5);
                break;
            }
            default:
                phase += 1.0;
                break;
            }
        }
    }
    // The divisor is the number of lists, not of media. Two lists with one isotropic medium each
    // give 1, while one list with two of them gives 2.
    if (lists > 0) phase /= lists;
    for (int k = 0; k < 3; k++) (*sum)[k] = static_cast<float>((*sum)[k] + phase * scattering[k] * light[k]);
}

namespace {

// Adds the light of every lit range containing t that reaches point.
void Light_Sample_Point(const Light_Range* ranges, int count, double t, const Vector& point, const Ray* ray,
                        Media** media_lists, const Colour& scattering, Colour* te) {
    for (int i = 0; i < count; i++) {
        const Light_Range& range = ranges[i];
        if (!range.Lit || t < range.T0 || t > range.T1) continue;
        // This is shared state that follows the light being tested. It keeps the flags of the last
        // tested light when the loop ends.
        Photon_Settings.light_flags = range.Light->Flags;
        double distance;
        Ray light_ray;
        Colour light;
        if (Light_At_Media_Point(range.Light, &distance, &light_ray, ray, point, &light) == 0)
            Media_Interval_Light(media_lists, te, scattering, light, ray, &light_ray);
    }
}

// Adds the light the media photons near point scatter towards the viewer.
void Media_Photon_Light(const Vector& point, const Ray* ray, Media** media_lists, const double sc[3], Colour* te) {
    Photon_Map* map = &Photon_Settings.media_map;
    if (map->count == 0) return;
    double radius = map->gather_radius;
    const int found = Gather_Photons(&point, map->gather_radius, &radius, nullptr, 0, map);
    const Colour scattering = {static_cast<float>(sc[0]), static_cast<float>(sc[1]), static_cast<float>(sc[2]),
                               0.0f, 0.0f};
    // The photons get a sum of their own, because the volume factor below must not scale the light
    // already in te.
    Colour sum = BLACK_COLOUR;
    for (int i = 0; i < found; i++) {
        const Photon* photon = Photon_Settings.gathered[i];
        Ray light_ray;
        light_ray.Origin = point;
        light_ray.Direction = Decode_Photon_Direction(photon);
        Colour light = BLACK_COLOUR;
        RGBE_To_Colour(&light, photon->Colour);
        Media_Interval_Light(media_lists, &sum, scattering, light, ray, &light_ray);
    }
    // One over the volume of the gathering sphere, which turns the summed photon light into a
    // density. It uses radius as Gather_Photons leaves it; a radius of 2 gives about 0.03.
    const float factor = static_cast<float>(3.0 / (4.0 * M_PI * radius * radius * radius));
    for (int k = 0; k < 3; k++) (*te)[k] += sum[k] * factor;
}

}  // namespace

void Sample_Media_Interval(const Light_Range* ranges, int range_count, const Ray* ray, Media** media_lists,
                           Media_Interval* interval, int light_ray, double d, Colour* te, Colour* od,
                           int method, const Light_Range* local_ranges, int local_count) {
    // Counts of samples and intervals come from the scene: a ray's media
    // may take hours.
    Poll_Stop_Request();
    Stats[STAT_MEDIA_SAMPLES]++;
    // d is the position within the interval as a fraction: 0 is its start and 1 its end.
    const double t = interval->Start + d * interval->Length;
    const Vector point = VAdd(ray->Origin, VScale(ray->Direction, t));

    double ext[3] = {0.0, 0.0, 0.0}, em[3] = {0.0, 0.0, 0.0}, sc[3] = {0.0, 0.0, 0.0};
    bool scatters = false, all_ignore_photons = true;
    For_Each_Media(media_lists, [&](const Media* media) {
        double density[3] = {1.0, 1.0, 1.0};
        // The patterns of one density chain multiply, while separate media add up. A medium
        // without a density keeps the factor 1.
        for (const TPattern* pattern = media->density; pattern != nullptr; pattern = pattern->Next) {
            Colour c;
            Compute_Pigment(&c, static_cast<const Pigment*>(pattern), &point, nullptr);
            for (int k = 0; k < 3; k++) density[k] *= c[k];
        }
        for (int k = 0; k < 3; k++) {
            ext[k] += density[k] * media->extinction[k];
            // A shadow ray or a photon needs only the extinction, so emission and scattering stay
            // zero and te comes back black.
            if (!light_ray) {
                em[k] += density[k] * media->emission[k];
                sc[k] += density[k] * media->scattering[k];
            }
        }
        if (media->has_scattering) scatters = true;
        if (!media->ignore_photons) all_ignore_photons = false;
    });

    for (int k = 0; k < 3; k++) {
        (*od)[k] = static_cast<float>(interval->Length * ext[k]);
        // od is the optical depth as if the whole interval were like this sample, so the
        // interval's sum has to be divided by its sample count later. With method 3 the caller
        // weights the results and keeps the sums itself.
        if (method != 3) interval->Optical_Depth[k] += (*od)[k];
    }
    *te = BLACK_COLOUR;
    for (int k = 0; k < 3; k++) (*te)[k] = static_cast<float>(em[k]);

    if (!light_ray && scatters && interval->Lit) {
        if (!Photon_Pass_Active) {
            Photon_Settings.object_flags = all_ignore_photons ? 0x2a00000u : 0xa00000u;
            Photon_Settings.target = nullptr;
        }
        const Colour scattering = {static_cast<float>(sc[0]), static_cast<float>(sc[1]), static_cast<float>(sc[2]),
                                   0.0f, 0.0f};
        Light_Sample_Point(ranges, range_count, t, point, ray, media_lists, scattering, te);
        Light_Sample_Point(local_ranges, local_count, t, point, ray, media_lists, scattering, te);
    }
    // Stored photons are gathered even in an unlit interval, since Lit only speaks of light that
    // arrives directly.
    if (!light_ray && scatters) Media_Photon_Light(point, ray, media_lists, sc, te);

    for (int k = 0; k < 3; k++) {
        if (method == 3)
            (*te)[k] = static_cast<float>((*te)[k] * interval->Length);
        else
            (*te)[k] = static_cast<float>((*te)[k] * interval->Length * std::exp(-ext[k] * interval->Length * d));
    }
    if (method != 3) {
        for (int k = 0; k < 3; k++) {
            interval->Light_Sum[k] += (*te)[k];
            interval->Light_Sum_Squares[k] += (*te)[k] * (*te)[k];
        }
    }
    interval->Samples++;
}

void Adaptive_Media_Sample(const Light_Range* ranges, int range_count, const Ray* ray, Media** media_lists,
                           Media_Interval* interval, int light_ray, double d0, double d1, const Colour& te0,
                           const Colour& od0, const Colour& te1, const Colour& od1, int level, double jitter,
                           double threshold, Colour* te, Colour* od, const Light_Range* local_ranges,
                           int local_count) {
    // Jitter moves the midpoint by at most half the width times jitter. From 0.2 to 0.6 with
    // jitter 1, the middle 0.4 can shift by up to 0.2 either way, for random values from 0 to 1.
    const double middle = 0.5 * (d0 + d1) + (Uniform_Random() - 0.5) * (d1 - d0) * jitter;
    Colour tem, odm;
    Sample_Media_Interval(ranges, range_count, ray, media_lists, interval, light_ray, middle, &tem, &odm, 3,
                          local_ranges, local_count);
    *te = *od = BLACK_COLOUR;
    // The recursion ends here with the plain mean of the two ends and the middle. level drops by
    // one per split, which bounds the number of samples.
    if (level < 1) {
        for (int k = 0; k < 3; k++) {
            (*te)[k] = (te0[k] + tem[k] + te1[k]) / 3.0f;
            (*od)[k] = (od0[k] + odm[k] + od1[k]) / 3.0f;
        }
        return;
    }
    // Each half refines by itself when its ends differ too much.
    auto half = [&](double a, double b, const Colour& te_end, const Colour& od_end, bool left) {
        // Only the light decides whether to split; the optical depth follows along. The sample at
        // the middle is passed on as an end of the half, so it isn't taken twice.
        if (Colour_Distance(&te_end, &tem) > threshold) {
            Colour te_half, od_half;
            if (left)
                Adaptive_Media_Sample(ranges, range_count, ray, media_lists, interval, light_ray, a, b, te_end, od_end,
                                      tem, odm, level - 1, jitter, threshold, &te_half, &od_half, local_ranges,
                                      local_count);
            else
                Adaptive_Media_Sample(ranges, range_count, ray, media_lists, interval, light_ray, a, b, tem, odm,
                                      te_end, od_end, level - 1, jitter, threshold, &te_half, &od_half, local_ranges,
                                      local_count);
            for (int k = 0; k < 3; k++) {
                (*te)[k] += 0.5f * te_half[k];
                (*od)[k] += 0.5f * od_half[k];
            }
        } else {
            // An unsplit half counts its end by 1/3 and the middle by 1/6. When neither half
            // splits, the two add up to the same plain mean of three as at the lowest level.
            for (int k = 0; k < 3; k++) {
                (*te)[k] += te_end[k] / 3.0f + tem[k] / 6.0f;
                (*od)[k] += od_end[k] / 3.0f + odm[k] / 6.0f;
            }
        }
    };
    half(d0, middle, te0, od0, true);
    half(middle, d1, te1, od1, false);
}

// Simulating a segment ----------------------------------------------------------------------

namespace {

// Makes array hold at least count entries (its capacity in capacity).
template <class T>
void Reserve(T*& array, int& capacity, int count, const char* description) {
    // Capacity never shrinks. Growing may move the array, so a pointer taken from it before the
    // call must be fetched again afterwards.
    if (count <= capacity) return;
    array = static_cast<T*>(VYR_REALLOC(array, mem_array_bytes(count, sizeof(T), description), description));
    capacity = count;
}

// Merges the lit ranges into alternating unlit and lit light intervals over
// 0 .. depth; returns their count.
int Merge_Light_Ranges(const Light_Range* ranges, int count, const Light_Range* local, int local_count,
                       double depth, Light_Interval* out) {
    // These two arrays are shared by all levels. That works because nothing between filling them
    // and their last use simulates another segment.
    double* starts = Media_Temp_Data[0];
    double* ends = Media_Temp_Data[1];
    int lit = 0;
    for (int pass = 0; pass < 2; pass++) {
        const Light_Range* list = pass == 0 ? ranges : local;
        const int n = pass == 0 ? count : local_count;
        for (int i = 0; i < n; i++) {
            if (!list[i].Lit) continue;
            starts[lit] = list[i].T0;
            ends[lit] = list[i].T1;
            lit++;
        }
    }
    int intervals = 0;
    auto add = [&](int is_lit, double start, double end) {
        out[intervals++] = Light_Interval{is_lit, start, end, end - start};
    };
    if (lit == 0) {
        add(0, 0.0, depth);
        return intervals;
    }
    // Starts and ends are sorted separately, which breaks up the pairs but keeps their union. For
    // 1..8, 3..4 and 9..10 with depth 12, the starts are 1, 3, 9 and the ends 4, 8, 10, giving
    // unlit 0..1, lit 1..8, unlit 8..9, lit 9..10 and unlit 10..12. out needs room for twice the
    // lit ranges plus one.
    std::qsort(starts, lit, sizeof(double), Compare_Media_Intervals);
    std::qsort(ends, lit, sizeof(double), Compare_Media_Intervals);
    if (starts[0] > 0.0) add(0, 0.0, starts[0]);
    double start = starts[0], end = ends[0];
    for (int k = 1; k < lit; k++) {
        // A gap opens only when the next start lies beyond every end reached so far. Ranges that
        // merely touch are joined.
        if (starts[k] > end) {
            add(1, start, end);
            add(0, end, starts[k]);
            start = starts[k];
            end = ends[k];
        } else if (ends[k] > end) {
            end = ends[k];
        }
    }
    add(1, start, end);
    if (end < depth) add(0, end, depth);
    return intervals;
}

// Lowers the media level however the call ends.
struct Media_Level_Guard {
    Media_Level_Guard() {
        Media_List_Level++;
        if (Media_List_Level >= Media_List_Levels) Grow_Media_Lists(2 * Media_List_Levels);
    }
    ~Media_Level_Guard() { Media_List_Level--; }
};

}  // namespace

// colour comes in as what is seen at the far end of the segment and leaves dimmed, with the
// media's own light added. With light_ray nonzero only the dimming happens.
void Simulate_Media(Media** media_lists, const Ray* ray, const Intersection* hit, Colour* colour, int light_ray) {
    if (media_lists == nullptr) return;
    const Media* sampling = nullptr;
    bool any_extinction = false, constant_light_ray = light_ray != 0;
    For_Each_Media(media_lists, [&](const Media* media) {
        // The medium with the most intervals supplies the sampling settings for all of them; on a
        // tie the first one found wins.
        if (sampling == nullptr || media->intervals > sampling->intervals) sampling = media;
        if (media->has_extinction) any_extinction = true;
        // Where a plain density makes the extinction equal everywhere, one sample per interval is
        // enough for a shadow ray. Any patterned density rules that out.
        if (media->density != nullptr && media->density->Type != PLAIN_PATTERN) constant_light_ray = false;
    });
    // No media in any list: nothing to simulate and nothing to count.
    if (sampling == nullptr) return;
    if (light_ray && !any_extinction) return;

    Media_Level_Guard level_guard;
    const int level = Media_List_Level;

    const Object* object = hit->Hit_Object;
    const int scene_lights =
        (object != nullptr && (object->Flags & FLAG_NO_GLOBAL_LIGHTS)) ? 0 : Parsed_Scene.Number_Of_Light_Sources;
    int local_lights = 0;
    if (object != nullptr)
        for (const Light_Source* light = object->Light_Group_Lights; light != nullptr; light = light->next_light)
            local_lights++;

    Light_Range* ranges = Light_Range_Stack[level];
    int range_count = 0, local_count = 0;
    Light_Interval* light_intervals;
    int light_interval_count;
    if (light_ray || scene_lights + local_lights == 0) {
        light_intervals = Light_Interval_Stack[level];
        light_intervals[0] = Light_Interval{0, 0.0, hit->Depth, hit->Depth};
        light_interval_count = 1;
    } else {
        const int all_lights = scene_lights + local_lights;
        Reserve(Local_Light_Range_Stack[level], Local_Light_Range_Capacity[level], local_lights, "local media light list");
        // Enough for every light to have a separate range with an unlit gap before each and one
        // after the last.
        Reserve(Light_Interval_Stack[level], Light_Interval_Capacity[level], 2 * all_lights + 1, "lit interval");
        if (all_lights > Media_Temp_Data_Capacity) {
            int capacity = Media_Temp_Data_Capacity;
            // Both arrays share one recorded capacity, so each Reserve works on a fresh copy of
            // the old value. Otherwise the second call would see the raised capacity and leave its
            // array too small.
            Reserve(Media_Temp_Data[0], capacity, all_lights, "temp data");
            capacity = Media_Temp_Data_Capacity;
            Reserve(Media_Temp_Data[1], capacity, all_lights, "temp data");
            Media_Temp_Data_Capacity = capacity;
        }
        for (Light_Source* light = Parsed_Scene.Light_Sources; light != nullptr && range_count < scene_lights;
             light = light->next_light) {
            ranges[range_count].Light = light;
            Build_Media_Light_List(&ranges[range_count++], ray, hit);
        }
        Light_Range* local = Local_Light_Range_Stack[level];
        for (Light_Source* light = object != nullptr ? object->Light_Group_Lights : nullptr; light != nullptr;
             light = light->next_light) {
            local[local_count].Light = light;
            Build_Media_Light_List(&local[local_count++], ray, hit);
        }
        light_intervals = Light_Interval_Stack[level];
        light_interval_count = Merge_Light_Ranges(ranges, range_count, local, local_count, hit->Depth, light_intervals);
    }
    // Read only after the Reserve above may have moved the array. Without lights it goes unused,
    // as local_count is then 0.
    const Light_Range* local = Local_Light_Range_Stack[level];

    // Must match the count Setup_Media_Intervals computes, since that function fills the array
    // without checking its size.
    const int needed = std::max(sampling->intervals, light_interval_count);
    Reserve(Media_Interval_Stack[level], Media_Interval_Capacity[level], needed, "media intervals");
    Media_Interval* intervals = Media_Interval_Stack[level];
    const int count = Setup_Media_Intervals(intervals, light_interval_count, light_intervals, sampling);

    const bool adaptive = sampling->sample_method == 3 && !constant_light_ray;
    double threshold = 1000.0;
    if (adaptive)
        for (const Media* media = media_lists[0]; media != nullptr; media = media->next)
            threshold = std::min(threshold, media->aa_threshold);

    for (int i = 0; i < count; i++) {
        Stats[STAT_MEDIA_INTERVALS]++;
        Media_Interval* interval = &intervals[i];
        Colour te, od;
        if (adaptive) {
            // n stretches join n + 1 sample points, with at least two stretches. min_samples 8
            // gives n = 5 and a step of 1/6, so before jitter the points lie at 0, 1/6 and so on
            // up to 5/6.
            const int n = std::max(static_cast<int>(sampling->min_samples * 0.5) + 1, 2);
            const double step = 1.0 / (n + 1);
            const double jitter = sampling->jitter;
            Colour te_previous, od_previous;
            double d_previous = step * jitter * (Uniform_Random() - 0.5);
            Sample_Media_Interval(ranges, range_count, ray, media_lists, interval, light_ray, d_previous,
                                  &te_previous, &od_previous, 3, local, local_count);
            interval->Optical_Depth = interval->Light_Sum = BLACK_COLOUR;
            for (int j = 1; j <= n; j++) {
                const double d = j * step + step * jitter * (Uniform_Random() - 0.5);
                Colour te_end, od_end;
                Sample_Media_Interval(ranges, range_count, ray, media_lists, interval, light_ray, d, &te_end, &od_end,
                                      3, local, local_count);
                Adaptive_Media_Sample(ranges, range_count, ray, media_lists, interval, light_ray,
                                      d_previous, d, te_previous, od_previous, te_end, od_end,
                                      sampling->aa_level - 1, jitter, threshold, &te, &od, local, local_count);
                for (int k = 0; k < 3; k++) {
                    // The depth gathered so far is applied before this stretch's own is added, so
                    // each stretch is dimmed only by those in front of it. Dividing by n is needed
                    // because each od stands for the whole interval. With n = 2 and od 1, the
                    // weights are 1 and exp(-0.5).
                    interval->Light_Sum[k] =
                        static_cast<float>(interval->Light_Sum[k] + te[k] * std::exp(-interval->Optical_Depth[k] / n));
                    interval->Optical_Depth[k] += od[k];
                }
                te_previous = te_end;
                od_previous = od_end;
                d_previous = d;
            }
            // Overwrites the count of single samples with the number of stretches added to the
            // sums, because the final averaging divides by it.
            interval->Samples = n;
        } else {
            const int samples = constant_light_ray ? 1 : sampling->min_samples;
            for (int k = 0; k < samples; k++) {
                const double u = Uniform_Random();
                // Method 2 gives each sample its own slot: with min_samples 4 and no jitter,
                // sample k = 1 falls at 1.5 / 4 = 0.375. Otherwise the position is purely random.
                if (sampling->sample_method == 2)
                    Sample_Media_Interval(ranges, range_count, ray, media_lists, interval, light_ray,
                                          (k + 0.5 + u * sampling->jitter) / sampling->min_samples, &te, &od, 2,
                                          local, local_count);
                else
                    Sample_Media_Interval(ranges, range_count, ray, media_lists, interval, light_ray, u, &te, &od, 1,
                                          local, local_count);
            }
        }
    }

    if (!adaptive && !light_ray && sampling->min_samples < sampling->max_samples &&
        sampling->sample_threshold != nullptr) {
        for (int i = 0; i < count; i++) {
            Media_Interval* interval = &intervals[i];
            auto consistent = [&]() {
                const int n = interval->Samples;
                for (int k = 0; k < 3; k++) {
                    const double mean = interval->Light_Sum[k] / n;
                    // Estimated variance of the mean. Samples of 1 and 3 have the sum 4 and the
                    // squares 10, so the mean is 2 and v = (5 - 4) / 2 = 0.5.
                    const double v = (interval->Light_Sum_Squares[k] / n - mean * mean) / n;
                    if (v >= sampling->sample_threshold[n - 1]) return false;
                }
                return true;
            };
            // The count is tested first, which also keeps the index n - 1 of the threshold lookup
            // inside the array.
            while (interval->Samples < sampling->max_samples && !consistent()) {
                Colour te, od;
                Sample_Media_Interval(ranges, range_count, ray, media_lists, interval, light_ray, Uniform_Random(),
                                      &te, &od, 1, local, local_count);
            }
        }
    }

    float depth[3] = {0.0f, 0.0f, 0.0f}, light[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < count; i++) {
        const Media_Interval& interval = intervals[i];
        for (int k = 0; k < 3; k++) {
            // The order from near to far matters: an interval's light is dimmed by the depth in
            // front of it, and only then is its own depth added. Two intervals with light 1 and
            // depth 1 give 1 + exp(-1), about 1.37, and the background keeps exp(-2), about 0.14.
            light[k] += std::exp(-depth[k]) * interval.Light_Sum[k] / interval.Samples;
            depth[k] += interval.Optical_Depth[k] / interval.Samples;
        }
    }
    double e[3];
    for (int k = 0; k < 3; k++) {
        e[k] = std::exp(-depth[k]);
        (*colour)[k] = static_cast<float>((*colour)[k] * e[k] + light[k]);
    }
    // Transmit is a single channel, so it takes a weighted grey of the three factors. The weights
    // sum to 1, so media without extinction leave it as it was.
    colour->Transmit = static_cast<float>(colour->Transmit * (0.297 * e[0] + 0.589 * e[1] + 0.114 * e[2]));
}

// Photons through media -------------------------------------------------------------------

void Media_Attenuation(Media** media_lists, const Ray* ray, const Intersection* hit, Colour* colour) {
    if (media_lists == nullptr) return;
    const Photon_Settings_Rec& photons = Photon_Settings;
    const Media* sampling = nullptr;
    bool any_extinction = false, any_scattering = false, all_ignore_photons = true;
    For_Each_Media(media_lists, [&](const Media* media) {
        if (sampling == nullptr || media->intervals > sampling->intervals) sampling = media;
        if (media->has_extinction) any_extinction = true;
        if (media->has_scattering) any_scattering = true;
        if (!media->ignore_photons) all_ignore_photons = false;
    });
    if (sampling == nullptr || !any_extinction) return;
    // Without scattering, or when every medium ignores photons, the photon is only dimmed and none
    // are stored.
    const bool deposits = !all_ignore_photons && any_scattering;

    Media_Level_Guard level_guard;
    const int level = Media_List_Level;
    Light_Interval* light_intervals = Light_Interval_Stack[level];
    light_intervals[0] = Light_Interval{0, 0.0, hit->Depth, hit->Depth};
    Reserve(Media_Interval_Stack[level], Media_Interval_Capacity[level], std::max(sampling->intervals, 1),
            "media intervals");
    Media_Interval* intervals = Media_Interval_Stack[level];
    const int count = Setup_Media_Intervals(intervals, 1, light_intervals, sampling);

    const bool parallel = photons.light != nullptr && photons.light->parallel;
    // Light from a source that is not parallel spreads with distance, so the step between stored
    // photons grows with the path already travelled.
    const double base_step = photons.photon_spread * (parallel ? 1.0 : photons.path_length);
    const Colour incoming = *colour;
    Colour current = incoming;
    for (int i = 0; i < count; i++) {
        Stats[STAT_MEDIA_INTERVALS]++;
        Media_Interval* interval = &intervals[i];
        // Set anew for each interval, because the cap below may widen it.
        double spacing = photons.media_spacing_factor;
        // The step count is capped before it becomes an int: a tiny step
        // (or none) would overflow it.
        double steps = interval->Length / (base_step * spacing);
        // Written as a negation so that NaN ends up as 0 too.
        if (!(steps >= 0.0)) steps = 0.0;
        int k;
        if (steps > photons.max_media_steps) {
            k = photons.max_media_steps;
            // Fewer steps mean wider ones, and each photon's share grows with them. A length of 10
            // with base_step 0.5 and factor 1 asks for 20 steps; capped at 5, spacing becomes 4
            // and each photon carries four times as much.
            spacing = interval->Length / (base_step * k);
        } else {
            k = static_cast<int>(steps);
        }
        Colour te, od;
        if (k == 0) {
            // Shorter than one photon step: one sample for the attenuation,
            // no photon.
            Sample_Media_Interval(nullptr, 0, ray, media_lists, interval, 1, 0.5, &te, &od, 2, nullptr, 0);
            continue;
        }
        for (int j = 0; j < k; j++) {
            const double d = (j + 0.5 + (Uniform_Random() - 0.5) * photons.jitter) / k;
            Sample_Media_Interval(nullptr, 0, ray, media_lists, interval, 1, d, &te, &od, 2, nullptr, 0);
            if (!deposits) continue;
            const double x = interval->Start + d * interval->Length;
            // The length of the step this photon stands for, using the spread at its own distance.
            // With photon_spread 0.01, spacing 1, path_length 10 and x = 5 it is 0.15.
            const double share = photons.photon_spread * spacing * (parallel ? 1.0 : photons.path_length + x);
            Colour deposit = BLACK_COLOUR;
            for (int c = 0; c < 3; c++) deposit[c] = static_cast<float>(current[c] * share);
            Add_Media_Photon(VAddScaled(ray->Origin, x, ray->Direction), ray->Origin, deposit, x);
            for (int c = 0; c < 3; c++)
                current[c] = static_cast<float>(incoming[c] * std::exp(-interval->Optical_Depth[c] / (2.0 * k)));
        }
    }

    // Each interval's depth is the mean over its samples. The division is defined because even an
    // interval too short for a photon step took one sample. Only red, green and blue are dimmed.
    double depth[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < count; i++)
        for (int c = 0; c < 3; c++) depth[c] += intervals[i].Optical_Depth[c] / intervals[i].Samples;
    for (int c = 0; c < 3; c++) (*colour)[c] = static_cast<float>((*colour)[c] * std::exp(-depth[c]));
}
