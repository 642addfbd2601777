// Density files: df3 voxel volumes shared by reference between pattern
// handles, their reader and the lookup with nearest, trilinear and
// tricubic interpolation. No globals.
#include "texture/density.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "parser/parse.h"
#include "shell/file_locate.h"
#include "shell/file_stream.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

namespace {

// Loads a voxel volume from a file and turns a point of the unit cube into a value computed from
// its samples. Handles made by copying keep their own interpolation choice but share one counted
// volume, so a load through one of them is seen by the others. The volume needs its Name before
// the reader runs. Sample_Size links reader and lookup: it stays 0 until the samples are stored,
// and while it is 0 the lookup gives 0.0. Points outside the cube give 0.0 too; the volume repeats
// only for the neighbours that interpolation needs.
constexpr long HEADER_BYTES = 6;

// Closes and deletes the stream on every way out of the reader, fatal
// errors included.
struct Stream_Owner {
    // May be null: deleting a null pointer does nothing, so the reader can hand the stream over
    // first and test for a failed open afterwards.
    vyr_base::IStream* stream;
    ~Stream_Owner() { delete stream; }
};

// Reads the samples row by row (size_x samples of `bytes` bytes each) and
// stores them big-endian decoded in their own width.
void Read_Samples(vyr_base::IStream* stream, Density_File_Data* data, int bytes, int64_t count) {
    const int row_samples = data->Size_X;
    // count is the product of the three sizes, so this division leaves no remainder and gives
    // Size_Y × Size_Z rows.
    const int64_t rows = count / row_samples;
    unsigned char* row =
        static_cast<unsigned char*>(VYR_MALLOC(row_samples * bytes, "density file row"));
    for (int64_t r = 0; r < rows; r++) {
        stream->Read(row, static_cast<size_t>(row_samples) * bytes);
        if (stream->Failed()) {
            // Error is treated as not returning and no owner object holds this buffer, so it has
            // to be released first.
            VYR_FREE(row);
            Error("Error reading density_file");
        }
        const int64_t first = r * row_samples;
        for (int i = 0; i < row_samples; i++) {
            const unsigned char* b = row + i * bytes;
            switch (bytes) {
                case 1:
                    data->Samples.Density8[first + i] = b[0];
                    break;
                case 2:
                    data->Samples.Density16[first + i] = static_cast<uint16_t>(b[0] << 8 | b[1]);
                    break;
                default:
                    // The casts come before the shifts because a byte is promoted to int, where a
                    // top byte of 128 or more moved up by 24 bits would not fit.
                    data->Samples.Density32[first + i] = static_cast<uint32_t>(b[0]) << 24 |
                                                         static_cast<uint32_t>(b[1]) << 16 |
                                                         static_cast<uint32_t>(b[2]) << 8 | b[3];
                    break;
            }
        }
    }
    VYR_FREE(row);
}

// The normalised sample (i, j, k); the indexes lie inside the volume.
inline double Sample(const Density_File_Data* data, int i, int j, int k) {
    // x runs fastest, then y, then z. In a volume of 4 × 3 × 2 samples, (1, 2, 1) is at (1 × 3 +
    // 2) × 4 + 1 = 21. The cast makes the whole product 64 bits wide.
    const int64_t at = (static_cast<int64_t>(k) * data->Size_Y + j) * data->Size_X + i;
    switch (data->Sample_Size) {
        case 1:
            return data->Samples.Density8[at] / 255.0;
        case 2:
            return data->Samples.Density16[at] / 65535.0;
        default:
            return data->Samples.Density32[at] / 4294967295.0;
    }
}

// The cubic through p1 (t = 0) and p2 (t = 1) with central-difference slopes.
inline float Cubic(float p0, float p1, float p2, float p3, float t) {
    // a and e are the slopes at p1 and p2, and b and c follow from them so that t = 1 gives
    // exactly p2 in the algebra. The curve can leave the range of its points: 0, 1, 1, 0 at t =
    // 0.5 gives 1.125.
    const float a = (p2 - p0) * 0.5f;
    const float e = (p3 - p1) * 0.5f;
    const float b = 3.0f * (p2 - p1) - 2.0f * a - e;
    const float c = 2.0f * (p1 - p2) + a + e;
    return p1 + t * (a + t * (b + t * c));
}

// One axis of an interpolated lookup: the integer part and the fraction of
// coordinate × size.
struct Axis_Cell {
    int index;
    double fraction;
    Axis_Cell(double c, int size) {
        const double u = c * size;
        // The cast cuts towards zero while floor rounds down, so index and fraction belong
        // together only for c of zero or more, which Density_File_Pattern ensures. With c = 0.9
        // and size 4, u is 3.6: index 3, fraction 0.6.
        index = static_cast<int>(u);
        fraction = u - std::floor(u);
    }
};

// The index wrapped into the volume (the volume repeats): modulo the size,
// -1 becoming size - 1. A coordinate just below 1 whose product with the
// size rounds up to the size lands on index 0 this way, never past the end.
inline int Wrapped(int index, int size) {
    const int r = index % size;
    return r < 0 ? r + size : r;
}

// Takes the sample whose cell holds the point, by cutting off the fraction: x = 0.74 in a volume 4
// wide gives 2.96 and column 2. A product that rounds up to the size gives 0.0 here instead of
// wrapping.
double Nearest(const Density_File_Data* data, double x, double y, double z) {
    const int i = static_cast<int>(x * data->Size_X);
    const int j = static_cast<int>(y * data->Size_Y);
    const int k = static_cast<int>(z * data->Size_Z);
    if (i < 0 || i >= data->Size_X || j < 0 || j >= data->Size_Y || k < 0 || k >= data->Size_Z) {
        return 0.0;
    }
    return Sample(data, i, j, k);
}

// Blends the eight samples around the point, first along x, then y, then z. A sample's value
// applies at the low edge of its cell, and the last cell blends towards the first: at index 3 of
// size 4 the neighbours are 3 and 0.
double Trilinear(const Density_File_Data* data, double x, double y, double z) {
    const Axis_Cell cx(x, data->Size_X), cy(y, data->Size_Y), cz(z, data->Size_Z);
    const int i0 = Wrapped(cx.index, data->Size_X), i1 = Wrapped(cx.index + 1, data->Size_X);
    const int j0 = Wrapped(cy.index, data->Size_Y), j1 = Wrapped(cy.index + 1, data->Size_Y);
    const int k0 = Wrapped(cz.index, data->Size_Z), k1 = Wrapped(cz.index + 1, data->Size_Z);
    const double fx = cx.fraction, fy = cy.fraction, fz = cz.fraction;
    auto along_x = [&](int j, int k) {
        return (1.0 - fx) * Sample(data, i0, j, k) + fx * Sample(data, i1, j, k);
    };
    auto along_y = [&](int k) { return (1.0 - fy) * along_x(j0, k) + fy * along_x(j1, k); };
    return (1.0 - fz) * along_y(k0) + fz * along_y(k1);
}

// Runs Cubic over a block of 4 × 4 × 4 samples: 16 curves along z, 4 along y and a last one along
// x. Each stage feeds the next, so the fractions must be used in the order fz, fy, fx.
double Tricubic(const Density_File_Data* data, double x, double y, double z) {
    const Axis_Cell cx(x, data->Size_X), cy(y, data->Size_Y), cz(z, data->Size_Z);
    int xi[4], yi[4], zi[4];
    for (int n = 0; n < 4; n++) {
        // The four positions run from one before the cell to two after it. For index 0 in a size
        // of 4 they are 3, 0, 1, 2; in a volume smaller than four samples some repeat.
        xi[n] = Wrapped(cx.index - 1 + n, data->Size_X);
        yi[n] = Wrapped(cy.index - 1 + n, data->Size_Y);
        zi[n] = Wrapped(cz.index - 1 + n, data->Size_Z);
    }
    const float fx = static_cast<float>(cx.fraction);
    const float fy = static_cast<float>(cy.fraction);
    const float fz = static_cast<float>(cz.fraction);
    float along_y[4];
    for (int a = 0; a < 4; a++) {
        float along_z[4];
        for (int b = 0; b < 4; b++) {
            float p[4];
            for (int c = 0; c < 4; c++) {
                p[c] = static_cast<float>(Sample(data, xi[a], yi[b], zi[c]));
            }
            along_z[b] = Cubic(p[0], p[1], p[2], p[3], fz);
        }
        along_y[a] = Cubic(along_z[0], along_z[1], along_z[2], along_z[3], fy);
    }
    return Cubic(along_y[0], along_y[1], along_y[2], along_y[3], fx);
}

}  // namespace

// Handles and volumes ---------------------------------------------------------

Density_File* Create_Density_File() {
    Density_File* handle =
        static_cast<Density_File*>(VYR_MALLOC(sizeof(Density_File), "density file"));
    handle->Interpolation = 0;
    Density_File_Data* data =
        static_cast<Density_File_Data*>(VYR_MALLOC(sizeof(Density_File_Data), "density file data"));
    data->References = 1;
    data->Name = nullptr;
    data->Size_X = data->Size_Y = data->Size_Z = 0;
    data->Sample_Size = 0;
    data->Samples.Density8 = nullptr;
    handle->Data = data;
    return handle;
}

// Copies the handle but not the samples: both handles point to one volume, whose count goes up by
// one. Interpolation can then be changed on either handle without affecting the other.
Density_File* Copy_Density_File(const Density_File* density_file) {
    if (density_file == nullptr) return nullptr;
    Density_File* copy =
        static_cast<Density_File*>(VYR_MALLOC(sizeof(Density_File), "density file"));
    *copy = *density_file;
    if (copy->Data != nullptr) copy->Data->References++;
    return copy;
}

void Destroy_Density_File(Density_File* density_file) {
    if (density_file == nullptr) return;
    Density_File_Data* data = density_file->Data;
    if (data != nullptr && --data->References == 0) {
        if (data->Name != nullptr) VYR_FREE(data->Name);
        // Density8 stands for the sample block of whatever width, since the reader allocates
        // through this member and fills the same block through Density16 or Density32.
        if (data->Samples.Density8 != nullptr) VYR_FREE(data->Samples.Density8);
        VYR_FREE(data);
    }
    VYR_FREE(density_file);
}

// Reading ---------------------------------------------------------------------

uint16_t Read_Density_Word(vyr_base::IStream* stream) {
    // High byte first: the bytes 1 and 44 give 1 × 256 + 44 = 300. A failure left over from an
    // earlier read is reported as well.
    unsigned char bytes[2];
    if (stream->Failed() || stream->Read(bytes, 2).Failed()) Error("Error reading density_file");
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The sample count is formed in 64 bits, and the bytes after the sizes must
// hold exactly that many samples of 4, 2 or 1 bytes. A volume without
// samples is refused as well.
void Read_Density_File(Density_File* density_file) {
    if (density_file == nullptr || density_file->Data == nullptr) return;
    Density_File_Data* data = density_file->Data;
    if (data->Name == nullptr) return;

    Stream_Owner file{Locate_File(data->Name, FT_DENSITY, nullptr, true)};
    if (file.stream == nullptr) Error("Cannot read media density file.");
    vyr_base::IStream* stream = file.stream;

    const int size_x = Read_Density_Word(stream);
    const int size_y = Read_Density_Word(stream);
    const int size_z = Read_Density_Word(stream);

    // A negative start matches none of the size tests below, so a stream without a FILE ends in
    // the size error.
    long sample_bytes = -7;
    if (stream->File() != nullptr) {
        stream->Seek(0, SEEK_END);
        sample_bytes = std::ftell(stream->File()) - HEADER_BYTES;
        // Measuring moved the position to the end; the samples must be read from just after the
        // three size words.
        stream->Seek(HEADER_BYTES, SEEK_SET);
    }

    const int64_t count = static_cast<int64_t>(size_x) * size_y * size_z;
    int bytes;
    const char* description;
    // With count above zero at most one of these tests can hold, so the file length alone settles
    // the sample width. A volume of 100 × 100 × 50 has 500000 samples, and 1000000 bytes after the
    // header mean 16 bits.
    if (count > 0 && sample_bytes == 4 * count) {
        bytes = 4;
        description = "media density file data 32 bit";
    } else if (count > 0 && sample_bytes == 2 * count) {
        bytes = 2;
        description = "media density file data 16 bit";
    } else if (count > 0 && sample_bytes == count) {
        bytes = 1;
        description = "media density file data 8 bit";
    } else {
        Error("Invalid density file size");
    }
    // The allocator takes sizes below 2^31 bytes.
    if (sample_bytes > INT_MAX) Out_Of_Memory_Error(description, sample_bytes);

    // The old samples go only after the new file has passed its size checks. Clearing the pointer
    // and Sample_Size before the allocation keeps a load that stops halfway from leaving a freed
    // block to be freed again or looked up.
    if (data->Samples.Density8 != nullptr) VYR_FREE(data->Samples.Density8);
    data->Samples.Density8 = nullptr;
    data->Sample_Size = 0;
    data->Size_X = size_x;
    data->Size_Y = size_y;
    data->Size_Z = size_z;
    data->Samples.Density8 =
        static_cast<unsigned char*>(VYR_MALLOC(static_cast<int>(sample_bytes), description));
    Read_Samples(stream, data, bytes, count);
    // Set last, as this is what makes the volume visible to Density_File_Pattern.
    data->Sample_Size = bytes;
}

// Lookup ----------------------------------------------------------------------

double Density_File_Pattern(const Vector* point, const TPattern* pattern) {
    const Density_File* handle = pattern->Type_Data.Density_File;
    if (handle == nullptr || handle->Data == nullptr) return 0.0;
    const Density_File_Data* data = handle->Data;
    if (data->Sample_Size == 0) return 0.0;
    const double x = point->x, y = point->y, z = point->z;
    // Written as a negated range test so that NaN, for which every comparison is false, gives 0.0
    // too and never reaches the casts to int.
    if (!(x >= 0.0 && x < 1.0 && y >= 0.0 && y < 1.0 && z >= 0.0 && z < 1.0)) return 0.0;
    // Only the last decimal digit counts, so 11 selects the same lookup as 1. Digits other than 0
    // and 1 select tricubic.
    switch (handle->Interpolation % 10) {
        case 0:
            return Nearest(data, x, y, z);
        case 1:
            return Trilinear(data, x, y, z);
        default:
            return Tricubic(data, x, y, z);
    }
}
