// Shared set-up of the texture tests: a frame's noise tables under chosen
// render options, and a stack pattern of one kind that is destroyed with
// its owned parts.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "shell/render_options.h"
#include "shell/vyrlux.h"
#include "support/test_support.h"
#include "texture/noise.h"
#include "texture/pattern.h"

namespace texture_test {

// Builds the noise tables for a scene of the given language version and
// noise generator, and frees them (restoring the options) afterwards.
class Noise_Frame {
public:
    explicit Noise_Frame(int language_version = 360, int generator = 2)
        : saved_version_(Current_Options.Language_Version),
          saved_generator_(Current_Options.Noise_Generator) {
        Current_Options.Language_Version = language_version;
        Current_Options.Noise_Generator = generator;
        Initialize_Noise();
    }
    ~Noise_Frame() {
        Free_Noise_Tables();
        Current_Options.Language_Version = saved_version_;
        Current_Options.Noise_Generator = saved_generator_;
    }
    Noise_Frame(const Noise_Frame&) = delete;
    Noise_Frame& operator=(const Noise_Frame&) = delete;

private:
    int saved_version_;
    int saved_generator_;
};

// A pattern block of one kind with fresh fields.
struct Pattern_Of_Kind {
    TPattern pattern;
    explicit Pattern_Of_Kind(int kind) {
        Init_TPat_Fields(&pattern);
        pattern.Type = static_cast<unsigned short>(kind);
    }
    ~Pattern_Of_Kind() { Destroy_TPat_Fields(&pattern); }
    Pattern_Of_Kind(const Pattern_Of_Kind&) = delete;
    Pattern_Of_Kind& operator=(const Pattern_Of_Kind&) = delete;

    double at(double x, double y, double z) const {
        const Vector point = {x, y, z};
        return Evaluate_TPat(&pattern, &point, nullptr);
    }
};

inline void Set_Generator(TPattern& pattern, int generator) {
    pattern.Flags = static_cast<unsigned short>((pattern.Flags & ~NOISE_GENERATOR_MASK) |
                                                (generator << NOISE_GENERATOR_SHIFT));
}

// The fatal text of the statement as a render step reports it.
template <class F>
std::string Render_Fatal_Text(F&& statement) {
    Current_Stage = STAGE_RENDERING;
    return vyr_test::Fatal_Text_Of(statement);
}

}  // namespace texture_test
