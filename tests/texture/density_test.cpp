// Density files written into a temporary directory: the sample width taken
// from the file length, refused sizes and read faults, the shared volume,
// and the three lookups against separate forms (trilinear weights, the
// Catmull-Rom cubic).
#include "texture/density.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "shell/file_stream.h"
#include "support/test_support.h"
#include "texture/pattern.h"
#include "texture_test_support.h"

using texture_test::Memory_Mark;
using texture_test::Render_Fatal_Text;

namespace {

// The tests build density files byte by byte, most significant byte first, load them through a
// Density_Pattern and compare stored samples and lookups with formulas written out here. A
// Density_Pattern owns one pattern and its handle; Read names a file and loads it, and At then
// looks up a point. Until a read succeeds the sample size is 0 and At gives 0. The Interpolation
// field of the handle picks the lookup and can be changed between calls without reading the file
// again.
std::string Big_Endian(uint64_t value, int bytes) {
    std::string text;
    for (int i = bytes - 1; i >= 0; i--) text += static_cast<char>((value >> (8 * i)) & 0xff);
    return text;
}

// The six size bytes followed by the samples, each of `width` bytes.
std::string Df3(int x, int y, int z, const std::vector<uint64_t>& samples, int width) {
    // A size takes two bytes, so 65535 is the largest one. For example, sizes 1, 1, 2 with
    // one-byte samples 10 and 20 give the eight bytes 0 1 0 1 0 2 10 20. Nothing in the header
    // states the sample width.
    std::string text = Big_Endian(x, 2) + Big_Endian(y, 2) + Big_Endian(z, 2);
    for (uint64_t sample : samples) text += Big_Endian(sample, width);
    return text;
}

// A density_file pattern whose handle names a file of the directory.
class Density_Pattern {
public:
    Density_Pattern() {
        // The fields are initialised first, so that this step cannot overwrite the type and the
        // handle set after it.
        Init_TPat_Fields(&pattern_);
        pattern_.Type = DENSITY_FILE_PATTERN;
        pattern_.Type_Data.Density_File = Create_Density_File();
    }
    // Destroying the fields also releases the handle, and the volume with it if no other handle is
    // left.
    ~Density_Pattern() { Destroy_TPat_Fields(&pattern_); }
    // A copy made member by member would hold the same handle, and two destructors would then
    // release it twice.
    Density_Pattern(const Density_Pattern&) = delete;
    Density_Pattern& operator=(const Density_Pattern&) = delete;

    Density_File* handle() { return pattern_.Type_Data.Density_File; }
    const Density_File_Data* data() { return handle()->Data; }
    // The fatal text of reading the file, or "(no fatal error)".
    std::string Read(const std::string& path) {
        // A name from an earlier call is freed before it is replaced. The new one is a heap copy,
        // because the volume keeps it after the caller's string has gone.
        if (handle()->Data->Name != nullptr) VYR_FREE(handle()->Data->Name);
        handle()->Data->Name = mem_strdup(path.c_str());
        return Render_Fatal_Text([&] { Read_Density_File(handle()); });
    }
    double At(double x, double y, double z) {
        const Vector point = {x, y, z};
        return Density_File_Pattern(&point, &pattern_);
    }
    TPattern& pattern() { return pattern_; }

private:
    TPattern pattern_;
};

// The cubic through p1 and p2 with central-difference slopes, in the usual
// Catmull-Rom matrix form.
double Catmull_Rom(double p0, double p1, double p2, double p3, double t) {
    // At t = 0 this gives p1 and at t = 1 it gives p2, so neighbouring pieces join. The slope at
    // p1 is (p2 - p0) / 2.
    return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                  (3 * p1 - p0 - 3 * p2 + p3) * t * t * t);
}

class DensityFiles : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the platform is there before
    // the directory and outlives it.
    vyr_base::DefaultPlatformBase platform_;
    vyr_test::TempDir dir_;
};

}  // namespace

// Reading ---------------------------------------------------------------------

TEST_F(DensityFiles, SampleWidthFollowsTheFileLength) {
    // The width is the number of bytes after the six size bytes, divided by the number of samples:
    // 2x2x2 with 16 such bytes means 2 bytes a sample. Sixteen bytes for 1x1x4 mean 4.
    struct Case {
        int x, y, z, width;
    } cases[] = {{2, 2, 2, 1}, {2, 2, 2, 2}, {2, 2, 2, 4},
                 {1, 1, 4, 1}, {1, 1, 4, 2}, {1, 1, 4, 4}};
    for (const Case& c : cases) {
        const int n = c.x * c.y * c.z;
        // The shift is done in 64 bits because a width of 4 shifts by 32, which is undefined for a
        // 32-bit integer.
        const uint64_t top = (uint64_t{1} << (8 * c.width)) - 1;
        std::vector<uint64_t> samples;
        for (int i = 0; i < n; i++) samples.push_back(top - i);  // big-endian order matters
        dir_.write("volume.df3", Df3(c.x, c.y, c.z, samples, c.width));
        Density_Pattern pattern;
        // This has to be an ASSERT: after a failed read the sample arrays below must not be
        // touched.
        ASSERT_EQ(pattern.Read(dir_.file("volume")), "(no fatal error)");  // ".df3" is added
        const Density_File_Data* data = pattern.data();
        EXPECT_EQ(data->Sample_Size, c.width);
        EXPECT_EQ(data->Size_X, c.x);
        EXPECT_EQ(data->Size_Y, c.y);
        EXPECT_EQ(data->Size_Z, c.z);
        for (int i = 0; i < n; i++) {
            // The width decides which member of Samples is valid. Its values are in the machine's
            // own byte order by now, so they compare directly.
            const uint64_t stored = c.width == 1   ? data->Samples.Density8[i]
                                    : c.width == 2 ? data->Samples.Density16[i]
                                                   : data->Samples.Density32[i];
            EXPECT_EQ(stored, top - i) << c.width << "-byte sample " << i;
        }
        // The first sample is the largest: it reads as 1.
        EXPECT_DOUBLE_EQ(pattern.At(0.1, 0.1, 0.1), 1.0) << c.width;
    }
}

// Twelve bytes for eight samples would be one and a half bytes each, and a size of 0 leaves no
// samples to divide by. The last content is given an explicit length because it contains zero
// bytes; it stops in the middle of the second size, so the fault is a read error and not a bad
// size.
TEST_F(DensityFiles, RefusedSizesAndReadFaults) {
    struct Case {
        const char* what;
        std::string content;
        const char* fatal;
    } cases[] = {
        {"12 sample bytes for 8 samples", Df3(2, 2, 2, std::vector<uint64_t>(12), 1),
         "Rendering Error: Invalid density file size"},
        {"no samples", Df3(0, 5, 5, {}, 1), "Rendering Error: Invalid density file size"},
        // 2 · 33025 · 65026 = 2^32 + 4: a 32-bit product would take 4 bytes
        // as 4 samples, or 16 as 4 samples of 4 bytes.
        {"product past 32 bits, 4 bytes", Df3(2, 33025, 65026, std::vector<uint64_t>(4), 1),
         "Rendering Error: Invalid density file size"},
        {"product past 32 bits, 16 bytes", Df3(2, 33025, 65026, std::vector<uint64_t>(4), 4),
         "Rendering Error: Invalid density file size"},
        {"cut in the sizes", std::string("\0\2\0", 3),
         "Rendering Error: Error reading density_file"},
    };
    for (const Case& c : cases) {
        dir_.write("bad.df3", c.content);
        Density_Pattern pattern;
        EXPECT_EQ(pattern.Read(dir_.file("bad.df3")), c.fatal) << c.what;
        // A refused file must leave the pattern usable: the sample size stays 0, and a lookup
        // inside the unit cube gives 0 without looking for samples.
        EXPECT_EQ(pattern.data()->Sample_Size, 0) << c.what;
        EXPECT_EQ(pattern.At(0.5, 0.5, 0.5), 0.0) << c.what;
    }
    // A file that cannot be opened has a message of its own, apart from the size and read errors
    // above.
    Density_Pattern missing;
    EXPECT_EQ(missing.Read(dir_.file("missing.df3")),
              "Rendering Error: Cannot read media density file.");
}

// 2^31 one-byte samples match the file but are more than the allocator
// takes in one block: refused as out of memory before anything is read.
TEST_F(DensityFiles, VolumesBeyondOneAllocationAreOutOfMemory) {
    const std::string path = dir_.file("huge.df3");
    // Only the six size bytes are written: 32768 * 256 * 256 = 2^31 samples are promised.
    dir_.write("huge.df3", Df3(32768, 256, 256, {}, 1));
    // Lengthening the file this way gives it the matching size without writing 2 GB of data. The
    // size check therefore passes and the allocation is what fails. The shift is done in 64 bits,
    // as 2^31 does not fit a 32-bit int.
    ASSERT_EQ(truncate(path.c_str(), 6 + (int64_t{1} << 31)), 0);
    Density_Pattern pattern;
    EXPECT_EQ(pattern.Read(path),
              "Rendering Error: Out of memory.  Cannot allocate 2147483648 bytes for media "
              "density file data 8 bit.");
}

TEST_F(DensityFiles, NothingToReadWithoutAHandleOrAName) {
    Read_Density_File(nullptr);
    Density_Pattern pattern;
    // The function is called directly because the Read helper would set a name. A new handle has a
    // volume record but no name, and the call must return without an error.
    Read_Density_File(pattern.handle());
    EXPECT_EQ(pattern.data()->Sample_Size, 0);
    EXPECT_EQ(pattern.At(0.5, 0.5, 0.5), 0.0);
}

// Handles and volumes ---------------------------------------------------------

TEST_F(DensityFiles, CopiedHandlesShareTheVolumeUntilTheLastGoes) {
    dir_.write("v.df3", Df3(1, 1, 2, {10, 20}, 1));
    // The mark is taken before the pattern exists, and the inner block ends the pattern's life
    // before the balance is checked.
    Memory_Mark mark;
    {
        Density_Pattern pattern;
        ASSERT_EQ(pattern.Read(dir_.file("v.df3")), "(no fatal error)");
        // A value other than the nearest lookup a new handle starts with shows that the copy takes
        // the setting along.
        pattern.handle()->Interpolation = 1;
        TPattern copy;
        Copy_TPat_Fields(&copy, &pattern.pattern());
        Density_File* copied = copy.Type_Data.Density_File;
        // The handles are separate, so their interpolation can differ, but they point to one
        // volume, whose References field counts them.
        EXPECT_NE(copied, pattern.handle());
        EXPECT_EQ(copied->Data, pattern.data());
        EXPECT_EQ(copied->Interpolation, 1);
        EXPECT_EQ(pattern.data()->References, 2);
        Destroy_TPat_Fields(&copy);
        EXPECT_EQ(pattern.data()->References, 1);
        // The samples must still be readable after one of the two handles has gone.
        EXPECT_EQ(pattern.data()->Samples.Density8[1], 20);
        EXPECT_EQ(Copy_Density_File(nullptr), nullptr);
        Destroy_Density_File(nullptr);
    }
    EXPECT_TRUE(mark.Balanced()) << mark.Change();
}

// Lookups ---------------------------------------------------------------------

TEST_F(DensityFiles, NearestSampleAndTheUnitCube) {
    std::vector<uint64_t> samples;
    for (int i = 0; i < 24; i++) samples.push_back(10 * i);
    dir_.write("n.df3", Df3(4, 3, 2, samples, 1));  // sample (i, j, k) at (k·3 + j)·4 + i
    Density_Pattern pattern;
    ASSERT_EQ(pattern.Read(dir_.file("n.df3")), "(no fatal error)");
    // An axis index is the coordinate times the size, cut to a whole number: 0.3 * 4, 0.4 * 3 and
    // 0.6 * 2 are each 1.2, so the point reads sample (1 * 3 + 1) * 4 + 1 = 17, which is 170 /
    // 255. The cube includes 0 but not 1 on an axis, and points outside it, or with a NaN
    // coordinate, read as 0.
    struct Case {
        Vector point;
        double value;
    } cases[] = {
        {{0.0, 0.0, 0.0}, 0.0},
        {{0.3, 0.4, 0.6}, 10 * ((1 * 3 + 1) * 4 + 1) / 255.0},
        {{0.999, 0.999, 0.999}, 230 / 255.0},
        {{1.0, 0.5, 0.5}, 0.0},
        {{0.5, -0.001, 0.5}, 0.0},
        {{0.5, 0.5, 1.5}, 0.0},
        {{NAN, 0.5, 0.5}, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(pattern.At(c.point.x, c.point.y, c.point.z), c.value)
            << c.point.x << ", " << c.point.y << ", " << c.point.z;
    }
    // Only the remainder modulo 10 counts: 10 and 20 are nearest as well.
    pattern.handle()->Interpolation = 20;
    EXPECT_DOUBLE_EQ(pattern.At(0.3, 0.4, 0.6), 10 * 17 / 255.0);
}

// Trilinear: the eight samples around the point weighted by the products of
// the axis fractions, wrapping round from the last sample to the first.
TEST_F(DensityFiles, TrilinearAgainstTheEightWeights) {
    // The three sizes differ, so mixing up two axes would pick the wrong samples.
    const int sx = 3, sy = 4, sz = 2;
    std::mt19937 random(11);
    // The range is that of two-byte samples, to match the width of 2 in the file and the divisor
    // 65535.
    std::uniform_int_distribution<int> byte(0, 65535);
    std::vector<uint64_t> samples(sx * sy * sz);
    for (uint64_t& s : samples) s = byte(random);
    dir_.write("t.df3", Df3(sx, sy, sz, samples, 2));
    Density_Pattern pattern;
    ASSERT_EQ(pattern.Read(dir_.file("t.df3")), "(no fatal error)");
    auto sample = [&](int i, int j, int k) {
        // The plain remainder is enough here, since the indices start at 0 or above and grow by at
        // most 1.
        return samples[((k % sz) * sy + (j % sy)) * sx + (i % sx)] / 65535.0;
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // These values have the remainder 1 modulo 10, and they must give the same result.
    for (int interpolation : {1, 11, 21}) {
        pattern.handle()->Interpolation = interpolation;
        for (int n = 0; n < 200; n++) {
            const double x = unit(random), y = unit(random), z = unit(random);
            const int i = static_cast<int>(x * sx), j = static_cast<int>(y * sy),
                      k = static_cast<int>(z * sz);
            const double fx = x * sx - i, fy = y * sy - j, fz = z * sz - k;
            double expected = 0.0;
            for (int c = 0; c < 8; c++) {
                // The three low bits of c choose the corner. For c = 5 that is the next sample
                // along x and z but not y, with the weight fx * (1 - fy) * fz. The eight weights
                // add up to 1.
                const int di = c & 1, dj = (c >> 1) & 1, dk = (c >> 2) & 1;
                expected += (di ? fx : 1 - fx) * (dj ? fy : 1 - fy) * (dk ? fz : 1 - fz) *
                            sample(i + di, j + dj, k + dk);
            }
            EXPECT_NEAR(pattern.At(x, y, z), expected, 1e-12) << interpolation;
        }
    }
    // Half way through the last cell along x: the last and the first sample.
    pattern.handle()->Interpolation = 1;
    // With x = 5/6 and three samples, x * 3 = 2.5, half way between sample 2 and sample 3, which
    // wraps to sample 0. At y = z = 0 the other corners have no weight.
    EXPECT_NEAR(pattern.At(5.0 / 6.0, 0.0, 0.0), 0.5 * (sample(2, 0, 0) + sample(0, 0, 0)), 1e-12);
}

// Tricubic: the Catmull-Rom cubic along z, then y, then x, over the 4x4x4
// samples around the point with wrap-around; it passes through the samples.
TEST_F(DensityFiles, TricubicAgainstTheCatmullRomCubic) {
    const int sx = 4, sy = 5, sz = 3;
    std::mt19937 random(13);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint64_t> samples(sx * sy * sz);
    for (uint64_t& s : samples) s = byte(random);
    dir_.write("c.df3", Df3(sx, sy, sz, samples, 1));
    Density_Pattern pattern;
    ASSERT_EQ(pattern.Read(dir_.file("c.df3")), "(no fatal error)");
    auto sample = [&](int i, int j, int k) {
        // The size is added because the cubic reaches one sample back, and in C++ -1 % 4 is -1.
        // The sum makes it 3, the last sample. Along z there are only three samples, so k - 1 and
        // k + 2 are the same one.
        i = (i % sx + sx) % sx;
        j = (j % sy + sy) % sy;
        k = (k % sz + sz) % sz;
        return samples[(k * sy + j) * sx + i] / 255.0;
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // A remainder other than 0 or 1 selects the cubic, and that includes the negative remainder of
    // -1.
    for (int interpolation : {2, 7, -1}) {
        pattern.handle()->Interpolation = interpolation;
        for (int n = 0; n < 100; n++) {
            const double x = unit(random), y = unit(random), z = unit(random);
            const int i = static_cast<int>(x * sx), j = static_cast<int>(y * sy),
                      k = static_cast<int>(z * sz);
            const double fx = x * sx - i, fy = y * sy - j, fz = z * sz - k;
            double along_y[4];
            for (int a = 0; a < 4; a++) {
                double along_z[4];
                for (int b = 0; b < 4; b++) {
                    // The four samples start one before the cell, and the fraction runs between
                    // the second and the third, hence the offsets -1 to 2.
                    along_z[b] = Catmull_Rom(sample(i + a - 1, j + b - 1, k - 1),
                                             sample(i + a - 1, j + b - 1, k),
                                             sample(i + a - 1, j + b - 1, k + 1),
                                             sample(i + a - 1, j + b - 1, k + 2), fz);
                }
                // The four results along z become the points of one cubic along y, and the four of
                // those feed the last cubic along x: 16 + 4 + 1 = 21 cubics for a point.
                along_y[a] = Catmull_Rom(along_z[0], along_z[1], along_z[2], along_z[3], fy);
            }
            const double expected = Catmull_Rom(along_y[0], along_y[1], along_y[2], along_y[3], fx);
            EXPECT_NEAR(pattern.At(x, y, z), expected, 2e-6) << interpolation;
        }
    }
    for (int i = 0; i < sx; i++) {
        // The point lies on a sample: i / 4 * 4 = i, 0.4 * 5 = 2 and 2/3 * 3 = 2. The fractions
        // are 0, so the cubic must return that sample itself.
        EXPECT_NEAR(pattern.At(i / 4.0, 0.4, 2.0 / 3.0), sample(i, 2, 2), 1e-6) << i;
    }
}
