// Pictures used as image maps, bump maps, material maps, image patterns and
// height fields: the reference-counted image record, pixel reads in every
// layout, the projections, the two interpolations and the lookups. No
// globals.
#include "texture/image.h"

#include <cmath>
#include <cstring>

#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "texture/noise.h"
#include "texture/warps.h"

namespace {

// Turns a point in space into a position in a picture and the pixels there into a colour, a
// pattern value, a bent normal or a choice of material. A lookup first has Map_Point_To_Image
// project, shift and wrap the point into pixel coordinates, then reads through Image_Colour_At,
// which blends pixels fetched by Get_Image_Pixel. Both readers add to the colour they are given,
// so it must be set beforehand. Heights are read straight from the rows by integer position. The
// record is shared by count, and its layout is worked out afresh from its fields wherever it
// matters.
constexpr double TWO_PI = 2.0 * M_PI;

enum Image_Layout { COLOUR_MAPPED, TRUE_COLOUR_8, TRUE_COLOUR_16, GREY_16 };

// Decides which member of Data may be used, so code touching the rows must ask here first. A
// colour map wins over the flags, and IMAGE_GREY counts only together with IMAGE_16BIT: an 8-bit
// picture with the grey flag is read as true colour.
Image_Layout Layout_Of(const Image* image) {
    if (image->Colour_Map != nullptr) return COLOUR_MAPPED;
    if ((image->Image_Flags & IMAGE_16BIT) == 0) return TRUE_COLOUR_8;
    return (image->Image_Flags & IMAGE_GREY) ? GREY_16 : TRUE_COLOUR_16;
}

// Whether the true-colour rows carry a transparency array.
bool Has_Transparency(const Image* image) {
    // The first row speaks for the whole picture, which is why an empty picture or one without
    // rows has to be ruled out before row 0 is touched.
    if (image->Height <= 0 || image->Data.RGB_Lines == nullptr) return false;
    switch (Layout_Of(image)) {
        case TRUE_COLOUR_8:
            return image->Data.RGB_Lines[0].Transmit != nullptr;
        case TRUE_COLOUR_16:
            return image->Data.RGB16_Lines[0].Transmit != nullptr;
        default:
            return false;
    }
}

// The weights add up to 1, so equal channels of 0.5 give 0.5. Filter and transmit play no part.
inline double Grey_Of(const Colour& colour) {
    return 0.297 * colour.Red + 0.589 * colour.Green + 0.114 * colour.Blue;
}

// The column (or row) a coordinate reads: a repeating picture wraps by one
// period, a once-picture holds the edges. Whatever remains outside the
// picture (NaN included) is held at its edge.
int Pixel_Index(double c, int size, bool once) {
    // Interpolation asks for pixels one step outside the picture. With size 100, -0.4 becomes
    // column 99 when repeating and column 0 when not; 100.2 becomes column 0 when repeating and 99
    // when not.
    if (!once) {
        if (c < 0.0) {
            c += size;
        } else if (c >= size) {
            c -= size;
        }
    } else if (c >= size) {
        c -= 1.0;
    }
    // The negated test sends NaN to 0 as well, before it can reach the cast to int.
    if (!(c > 0.0)) return 0;
    if (c >= size) return size - 1;
    return static_cast<int>(c);
}

// The angle of (x, z) around the y axis as a fraction of a turn, for the
// sphere and the cylinder; s is the length of (x, z).
double Turn_Fraction(double x, double z, double s) {
    if (s == 0.0) return 0.0;
    if (z == 0.0) return x > 0.0 ? 0.0 : 0.5;
    const double a = Clamped_Acos(x / s);
    // The arc cosine covers only half a turn, so negative z takes the other half: (0, 1) gives
    // 0.25 and (0, -1) gives 0.75.
    return z < 0.0 ? (TWO_PI - a) / TWO_PI : a / TWO_PI;
}

// The point in pixels before the offsets, or false when it is off a
// once-picture or cannot be projected.
bool Project(const Vector& p, const Image* image, double& u, double& v) {
    // One repeat of the picture covers Repeat_Width by Repeat_Height, so the results are scaled by
    // these and not by Width and Height. They may still be negative or too large;
    // Map_Point_To_Image wraps them.
    const double w = image->Repeat_Width, h = image->Repeat_Height;
    const bool once = image->Once_Flag != 0;
    switch (image->Map_Type) {
        case SPHERICAL_MAP: {
            const double r = VLength(p);
            if (r == 0.0) return false;
            const double x = p.x / r, y = p.y / r, z = p.z / r;
            // Latitude runs from the pole at y = -1, which gives 0, over the equator at half of h
            // to the pole at y = 1, which gives h.
            v = (Clamped_Asin(y) / M_PI + 0.5) * h;
            u = Turn_Fraction(x, z, std::sqrt(x * x + z * z)) * w;
            return true;
        }
        case CYLINDRICAL_MAP: {
            if (once && (p.y < 0.0 || p.y > 1.0)) return false;
            v = std::fmod(p.y * h, h);
            const double r = VLength(p);
            if (r == 0.0) return false;
            const double x = p.x / r, z = p.z / r;
            const double s = std::sqrt(x * x + z * z);
            // A point on the y axis has no direction around it and counts as a miss. The v already
            // written is then ignored by the caller.
            if (s == 0.0) return false;
            u = Turn_Fraction(x, z, s) * w;
            return true;
        }
        case TORUS_MAP: {
            // For a torus, Gradient.x holds the radius of the centre circle and is not an axis
            // choice.
            const double major = image->Gradient.x;
            const double s = std::sqrt(p.x * p.x + p.z * p.z);
            if (s == 0.0) return false;
            double b;
            if (p.z == 0.0) {
                b = p.x > 0.0 ? 0.0 : -M_PI;
            } else {
                double a = Clamped_Acos(p.x / s);
                if (p.z < 0.0) a = TWO_PI - a;
                b = -a;
            }
            // The angle around the tube; a point on the centre circle has none.
            const double d = s - major;
            const double tube = std::sqrt(d * d + p.y * p.y);
            if (tube == 0.0) return false;
            // Measured from the inner side of the tube: the inner edge gives v = 0, the outer edge
            // half of h, and the top, where y is above 0 and d is 0, three quarters of h.
            double c = Clamped_Acos(-d / tube);
            if (p.y > 0.0) c = TWO_PI - c;
            u = -(b / TWO_PI) * w;
            v = (c / TWO_PI) * h;
            return true;
        }
        default: {
            bool projected = false;
            for (int axis = 0; axis < 3; axis++) {
                // The sign of each gradient component assigns its axis: positive feeds u, negative
                // feeds v, zero is skipped. The default of (1, -1, 0) maps x to u and y to v. If
                // two axes share a sign, the later one overwrites the earlier.
                const double g = image->Gradient[axis];
                if (g == 0.0) continue;
                const double c = p[axis];
                if (once && (c < 0.0 || c > 1.0)) return false;
                if (g > 0.0) {
                    // fmod keeps the sign of its first argument: with w = 100, c = 2.25 gives 25
                    // and c = -0.25 gives -25, which is wrapped later.
                    u = std::fmod(c * w, w);
                } else {
                    v = std::fmod(c * h, h);
                }
                projected = true;
            }
            return projected;
        }
    }
}

// Wraps a coordinate into [0, size) after one step of a lookup.
inline double Wrap_Once(double c, int size) {
    // One period is added or taken away at most, which is enough for a coordinate inside the
    // picture moved by a single pixel.
    if (c < 0.0) return c + size;
    if (c >= size) return c - size;
    return c;
}

// A weighted sum of corner pixels and of their palette indexes, in double.
struct Corner_Sum {
    double channels[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    double index = 0.0;

    void Add(const Image* image, int x, int y, double weight) {
        // Each corner needs a fresh zero pixel because Get_Image_Pixel adds to what it finds;
        // otherwise earlier corners would be counted again.
        Colour pixel = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        int pixel_index;
        Get_Image_Pixel(image, x, y, &pixel, &pixel_index);
        for (int c = 0; c < 5; c++) channels[c] += weight * pixel[c];
        index += weight * pixel_index;
    }
    // For weights that do not add up to 1. The palette index is averaged like a channel and must
    // be divided along with them.
    void Divide(double total) {
        for (double& channel : channels) channel /= total;
        index /= total;
    }
};

// The colour, and the palette index (0 when the interpolation writes none),
// at (u, v) of the pattern's picture.
void Read_At(const Image* image, double u, double v, Colour* colour, int* index) {
    *colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    *index = 0;
    Image_Colour_At(image, u, v, colour, index);
}

}  // namespace

// Records ---------------------------------------------------------------------

Image* Create_Image() {
    Image* image = static_cast<Image*>(VYR_MALLOC(sizeof(Image), "image file"));
    // Zeroing gives null row and colour map pointers, which Destroy_Image relies on to free a
    // record that was never filled.
    std::memset(static_cast<void*>(image), 0, sizeof(Image));
    image->References = 1;
    image->Gradient = Vector{1.0, -1.0, 0.0};
    return image;
}

// Returns the same record, not a duplicate, so a change made through one holder shows for the
// others. Each call needs its own Destroy_Image.
Image* Copy_Image(Image* image) {
    if (image != nullptr) image->References++;
    return image;
}

// Drops one holder and frees the rows, the row table, the colour map and the record when the last
// is gone. Map_Lines is tested and freed for whichever layout the table has.
void Destroy_Image(Image* image) {
    if (image == nullptr || --image->References != 0) return;
    if (image->Data.Map_Lines != nullptr) {
        for (int row = 0; row < image->Height; row++) {
            switch (Layout_Of(image)) {
                case COLOUR_MAPPED:
                    VYR_FREE(image->Data.Map_Lines[row]);
                    break;
                case GREY_16:
                    VYR_FREE(image->Data.Grey16_Lines[row]);
                    break;
                case TRUE_COLOUR_8: {
                    Image_Line& line = image->Data.RGB_Lines[row];
                    VYR_FREE(line.Red);
                    VYR_FREE(line.Green);
                    VYR_FREE(line.Blue);
                    if (line.Transmit != nullptr) VYR_FREE(line.Transmit);
                    break;
                }
                case TRUE_COLOUR_16: {
                    Image16_Line& line = image->Data.RGB16_Lines[row];
                    VYR_FREE(line.Red);
                    VYR_FREE(line.Green);
                    VYR_FREE(line.Blue);
                    if (line.Transmit != nullptr) VYR_FREE(line.Transmit);
                    break;
                }
            }
        }
        VYR_FREE(image->Data.Map_Lines);
    }
    // Must come after the rows: Layout_Of looks at this pointer to tell how they are to be freed.
    if (image->Colour_Map != nullptr) VYR_FREE(image->Colour_Map);
    VYR_FREE(image);
}

// Pixels ----------------------------------------------------------------------

void Get_Image_Pixel(const Image* image, double x, double y, Colour* colour, int* index) {
    // Adds one pixel to the colour, with channels scaled so that the largest stored value gives
    // 1.0. The index is the palette entry, or -1 for a picture without a colour map.
    const bool once = image->Once_Flag != 0;
    const int column = Pixel_Index(x, image->Width, once);
    const int row = Pixel_Index(y, image->Height, once);
    *index = -1;
    switch (Layout_Of(image)) {
        case COLOUR_MAPPED: {
            const int entry = image->Data.Map_Lines[row][column];
            *index = entry;
            // An index past the colour map adds nothing.
            if (entry >= image->Colour_Map_Size) return;
            const Image_Colour& c = image->Colour_Map[entry];
            colour->Red += c.Red / 255.0f;
            colour->Green += c.Green / 255.0f;
            colour->Blue += c.Blue / 255.0f;
            colour->Filter += c.Filter / 255.0f;
            colour->Transmit += c.Transmit / 255.0f;
            // Leaves before the additions at the end, so All_Filter and All_Transmit have no
            // effect on colour-mapped pictures here.
            return;
        }
        case TRUE_COLOUR_8: {
            const Image_Line& line = image->Data.RGB_Lines[row];
            colour->Red += line.Red[column] / 255.0f;
            colour->Green += line.Green[column] / 255.0f;
            colour->Blue += line.Blue[column] / 255.0f;
            if (line.Transmit != nullptr) colour->Transmit += line.Transmit[column] / 255.0f;
            break;
        }
        case TRUE_COLOUR_16: {
            const Image16_Line& line = image->Data.RGB16_Lines[row];
            colour->Red += line.Red[column] / 65535.0f;
            colour->Green += line.Green[column] / 65535.0f;
            colour->Blue += line.Blue[column] / 65535.0f;
            if (line.Transmit != nullptr) colour->Transmit += line.Transmit[column] / 65535.0f;
            break;
        }
        case GREY_16: {
            const float grey = image->Data.Grey16_Lines[row][column] / 65535.0f;
            colour->Red += grey;
            colour->Green += grey;
            colour->Blue += grey;
            break;
        }
    }
    colour->Filter = static_cast<float>(colour->Filter + image->All_Filter);
    colour->Transmit = static_cast<float>(colour->Transmit + image->All_Transmit);
}

// Adds the picture's colour at a pixel position to the given colour. Without interpolation this is
// one pixel; otherwise the columns ix and ix + 1 and the rows iy - 1 and iy are weighed together.
void Image_Colour_At(const Image* image, double x, double y, Colour* colour, int* index) {
    if (image->Interpolation_Type == NO_INTERPOLATION) {
        Get_Image_Pixel(image, x, y, colour, index);
        return;
    }
    const int ix = Int32_Of_Whole(std::trunc(x));
    const int iy = Int32_Of_Whole(std::trunc(y));
    const double fx = x - ix, fy = y - iy;
    Corner_Sum sum;
    if (image->Interpolation_Type == BILINEAR) {
        // The fraction fy favours row iy and the rest goes to iy - 1. At (10.25, 5.5) column 11
        // gets 0.125 in each of the two rows and column 10 gets 0.375, which adds up to 1.
        sum.Add(image, ix + 1, iy, fx * fy);
        sum.Add(image, ix, iy, (1.0 - fx) * fy);
        sum.Add(image, ix + 1, iy - 1, fx * (1.0 - fy));
        sum.Add(image, ix, iy - 1, (1.0 - fx) * (1.0 - fy));
    } else if (image->Interpolation_Type == NORMALISED_DIST) {
        const int corner_x[4] = {ix, ix + 1, ix, ix + 1};
        const int corner_y[4] = {iy - 1, iy - 1, iy, iy};
        // Squared distances to the corners, in the order of corner_x and corner_y. With fx = 0.25
        // and fy = 0.5 they are 0.3125 and 0.8125 in both rows, and after division by the total
        // the corners weigh about 0.36 and 0.14.
        const double d[4] = {fx * fx + fy * fy, (1.0 - fx) * (1.0 - fx) + fy * fy,
                             fx * fx + (1.0 - fy) * (1.0 - fy),
                             (1.0 - fx) * (1.0 - fx) + (1.0 - fy) * (1.0 - fy)};
        // A sample on a corner's own spot, or so close to it that the
        // corner's weight 1/d overflows, takes that corner alone.
        int exact = -1;
        for (int i = 0; i < 4 && exact < 0; i++) {
            if (!std::isfinite(1.0 / d[i])) exact = i;
        }
        if (exact >= 0) {
            sum.Add(image, corner_x[exact], corner_y[exact], 1.0);
        } else {
            double total = 0.0;
            for (int i = 0; i < 4; i++) {
                sum.Add(image, corner_x[i], corner_y[i], 1.0 / d[i]);
                total += 1.0 / d[i];
            }
            sum.Divide(total);
        }
    } else {
        // An unknown interpolation leaves colour and index as they were, which is why Read_At
        // fills in both beforehand.
        return;
    }
    // Without a colour map the corners report index -1, and adding 0.5 and cutting off turns their
    // average into 0. For a palette this rounds to the nearest entry, so 3.5 becomes 4.
    for (int c = 0; c < 5; c++) (*colour)[c] = static_cast<float>((*colour)[c] + sum.channels[c]);
    *index = static_cast<int>(sum.index + 0.5);
}

// Projection ------------------------------------------------------------------

int Map_Point_To_Image(const Vector* point, const TPattern* pattern, double* u, double* v) {
    // Returns 0 for a hit and 1 for a miss; u and v are written only on a hit, where they lie in
    // [0, width) and [0, height).
    const Image* image = pattern->Type_Data.Image;
    if (image == nullptr) return 1;
    double pu = 0.0, pv = 0.0;
    if (!Project(*point, image, pu, pv)) return 1;

    const int width = image->Width, height = image->Height;
    pu += image->Offset_U + 0.001;
    pv += image->Offset_V + 0.001;
    if (std::isnan(pu) || std::isnan(pv)) return 1;
    // Has to precede the wrapping below, which would bring a point beside the picture back into
    // it.
    if (image->Once_Flag) {
        const double ru = pu / width, rv = pv / height;
        if (ru > 1.0 || ru < 0.0 || rv > 1.0 || rv < 0.0) return 1;
    }
    pu = std::fmod(pu, width);
    // With a height of 100, 30.25 becomes 69.75. A remainder of 0 gives the full height, which the
    // test below turns into row 0.
    pv = height - std::fmod(pv, height);  // rows count from the top
    if (pu < 0.0) pu += width;
    // Tested after the addition above, since a tiny negative value plus width can round to width
    // itself.
    if (pu >= width) pu -= width;
    if (pv < 0.0) pv += height;
    if (pv >= height) pv -= height;
    // NaN fails this test as well, as left by fmod for an infinite coordinate or a zero size.
    if (!(pu >= 0.0 && pu < width && pv >= 0.0 && pv < height)) {
        Error("Picture index out of range.");
    }
    *u = pu;
    *v = pv;
    return 0;
}

// Lookups ---------------------------------------------------------------------

int Image_Map_Colour(const Vector* point, const Pigment* pigment, Colour* colour) {
    // Returns 1 for a hit, the reverse of Map_Point_To_Image. A hit adds to the caller's colour,
    // while a miss replaces it with white at full transmit.
    double u, v;
    if (Map_Point_To_Image(point, pigment, &u, &v) != 0) {
        *colour = Colour{1.0f, 1.0f, 1.0f, 0.0f, 1.0f};
        return 0;
    }
    int index;
    Image_Colour_At(pigment->Type_Data.Image, u, v, colour, &index);
    return 1;
}

// Gives a value from 0 to 1: the palette index, the alpha or the grey of the colour, depending on
// Use. A miss gives 0.0. Use 0 without a colour map falls through to grey.
double Image_Pattern(const Vector* point, const TPattern* pattern) {
    double u, v;
    if (Map_Point_To_Image(point, pattern, &u, &v) != 0) return 0.0;
    const Image* image = pattern->Type_Data.Image;
    Colour colour;
    int index;
    Read_At(image, u, v, &colour, &index);
    const Image_Layout layout = Layout_Of(image);
    double value;
    if (image->Use == 0 && layout == COLOUR_MAPPED) {
        value = index / 255.0;
    } else if (image->Use == 2) {
        // Alpha: the transmit channel, which for a colour map and a grey
        // picture carries the map's transmit or transmit all; the red
        // channel of a true-colour picture without alpha.
        const bool red_instead =
            (layout == TRUE_COLOUR_8 || layout == TRUE_COLOUR_16) && !Has_Transparency(image);
        value = red_instead ? colour.Red : colour.Transmit;
    } else {
        value = Grey_Of(colour);
    }
    // The All_Transmit added to each pixel can take the alpha above 1, so the range is enforced
    // here.
    return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
}

// Reads the picture as a height field, takes the slope of the plane through three nearby heights
// and tilts the normal by it. A miss leaves the normal alone. The normal should come in with unit
// length, as it is blended with unit axes.
void Bump_Map(const Vector* point, const Tnormal* tnormal, Vector* normal) {
    double u, v;
    if (Map_Point_To_Image(point, tnormal, &u, &v) != 0) return;
    const Image* image = tnormal->Type_Data.Image;
    const double amount = tnormal->Amount;
    const bool by_index = image->Use == 0 && Layout_Of(image) == COLOUR_MAPPED;
    auto height_at = [&](double x, double y) {
        Colour colour;
        int index;
        // The neighbours wrap around even for a once-picture. Without this, Pixel_Index would hold
        // them at the edge.
        Read_At(image, Wrap_Once(x, image->Width), Wrap_Once(y, image->Height), &colour, &index);
        // The palette index goes in unscaled, from 0 to 255, while grey runs from about 0 to 1, so
        // the same Amount bends far more strongly with indexes.
        return amount * (by_index ? index : Grey_Of(colour));
    };
    const double h1 = height_at(u, v);
    const double h2 = height_at(u - 1.0, v + 1.0);
    const double h3 = height_at(u + 1.0, v + 1.0);
    // The outer points are two pixels apart and one row below the first, so the plane's normal is
    // (-b, 2a - b, 2) before scaling. Heights 0, 0, 1 give a = 0, b = 1, a length of √6 and p, q,
    // s of about -0.41, 0.82, -0.41. Equal heights give 0, 1, 0 and no tilt.
    const double a = h1 - h2, b = h3 - h2;
    const double length = std::sqrt(b * b + 4.0 + (2.0 * a - b) * (2.0 * a - b));
    const double p = -b / length, q = 2.0 / length, s = (2.0 * a - b) / length;

    // A frame around the normal: U' across it in the xz plane, V' = U' × N.
    Vector n = *normal;
    const Vector across = {-n.z, 0.0, n.x};
    Vector u_axis;
    if (VLength(across) < 1e-10) {
        // A normal along the y axis leaves no direction across it to normalise, so the frame is
        // fixed to the x axis and the normal snapped to straight up or down.
        n = std::fabs(n.y - 1.0) < 0.001 ? Vector{0.0, 1.0, 0.0} : Vector{0.0, -1.0, 0.0};
        u_axis = Vector{1.0, 0.0, 0.0};
    } else {
        u_axis = VNormalize(across);
    }
    const Vector v_axis = VNormalize(VCross(u_axis, n));
    *normal = VAdd(VAdd(VScale(u_axis, p), VScale(n, q)), VScale(v_axis, -s));
}

// Picks a material from the list by palette index, or by the red channel scaled to 255 for other
// pictures. A miss keeps number 0 and so the first material; an empty list gives null.
Texture* Material_Map_Texture(const Vector* point, const Texture* texture) {
    int reg = 0;
    double u, v;
    if (Map_Point_To_Image(point, texture, &u, &v) == 0) {
        const Image* image = texture->Type_Data.Image;
        Colour colour;
        int index;
        Read_At(image, u, v, &colour, &index);
        reg = Layout_Of(image) == COLOUR_MAPPED ? index : static_cast<int>(colour.Red * 255.0);
    }
    const int count = texture->Material_Count;
    if (count > 0 && reg > count) reg %= count;
    Texture* material = texture->Materials;
    // Stops at the last material when the list is shorter than the number asks for, so the walk
    // itself never ends on null.
    for (int i = 0; i < reg && material != nullptr && material->Next_Material != nullptr; i++) {
        material = material->Next_Material;
    }
    return material;
}

// Gives the height as a 16-bit value. x and y are used as they are, so the caller must keep them
// inside the picture. An 8-bit index fills the high byte: 200 gives 51200.
uint16_t image_height_at(const Image* image, int x, int y) {
    switch (image->File_Type) {
        case GIF_FILE:
            return static_cast<uint16_t>(image->Data.Map_Lines[y][x] * 256);
        case POT_FILE: {
            // Such a row is twice Width bytes long, first the high bytes of all columns and then
            // the low ones. A high byte of 3 and a low byte of 10 give 778.
            const unsigned char* row = image->Data.Map_Lines[y];
            return static_cast<uint16_t>(row[x] * 256 + row[x + image->Width]);
        }
        case SYS_FILE:
        case TGA_FILE:
        case PGM_FILE:
        case PPM_FILE:
        case PNG_FILE:
        case JPEG_FILE:
        case HEIGHT_ONLY_FILE:
            break;
        default:
            Error("Unknown image type in image_height_at.");
    }
    switch (Layout_Of(image)) {
        case COLOUR_MAPPED:
            return static_cast<uint16_t>(image->Data.Map_Lines[y][x] * 256);
        case TRUE_COLOUR_8: {
            // Red is the high byte and green the low byte of one height; blue is ignored.
            const Image_Line& line = image->Data.RGB_Lines[y];
            return static_cast<uint16_t>(line.Red[x] * 256 + line.Green[x]);
        }
        case TRUE_COLOUR_16: {
            const Image16_Line& line = image->Data.RGB16_Lines[y];
            return static_cast<uint16_t>(0.297 * line.Red[x] + 0.589 * line.Green[x] +
                                         0.114 * line.Blue[x]);
        }
        case GREY_16:
            break;
    }
    return image->Data.Grey16_Lines[y][x];
}

// Returns 1 only if no pixel can let light through by filter or transmit. True-colour pictures
// with transparency arrays are scanned up to the first clear pixel, so an opaque one costs a full
// pass.
int Is_Image_Opaque(const Image* image) {
    const Image_Layout layout = Layout_Of(image);
    if (layout == COLOUR_MAPPED) {
        // Each palette entry counts, whether or not a pixel uses it. All_Filter and All_Transmit
        // are not asked, just as Get_Image_Pixel does not add them for a colour map.
        for (int i = 0; i < image->Colour_Map_Size; i++) {
            if (image->Colour_Map[i].Filter != 0 || image->Colour_Map[i].Transmit != 0) return 0;
        }
        return 1;
    }
    if (image->All_Filter != 0.0 || image->All_Transmit != 0.0) return 0;
    // 16-bit grey rows hold no transparency of their own, so the two values above have already
    // decided.
    if (layout == GREY_16 || image->Data.RGB_Lines == nullptr) return 1;
    for (int row = 0; row < image->Height; row++) {
        for (int column = 0; column < image->Width; column++) {
            const bool clear = layout == TRUE_COLOUR_8
                                   ? image->Data.RGB_Lines[row].Transmit != nullptr &&
                                         image->Data.RGB_Lines[row].Transmit[column] != 0
                                   : image->Data.RGB16_Lines[row].Transmit != nullptr &&
                                         image->Data.RGB16_Lines[row].Transmit[column] != 0;
            if (clear) return 0;
        }
    }
    return 1;
}
