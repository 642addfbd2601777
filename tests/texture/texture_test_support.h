// Shared set-up of the texture tests: a frame's noise tables under chosen
// render options, a stack pattern of one kind that is destroyed with its
// owned parts, the engine's memory balance, and a recorder of warnings.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "shell/vyrms.h"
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

// The engine allocator's bytes in use when made; Balanced() tells whether
// every block allocated since has been freed again.
class Memory_Mark {
public:
    Memory_Mark() : start_(mem_usage_current()) {}
    bool Balanced() const { return mem_usage_current() == start_; }
    int64_t Change() const {
        return static_cast<int64_t>(mem_usage_current()) - static_cast<int64_t>(start_);
    }

private:
    uint32_t start_;
};

// Records the text of every warning the engine sends while it lives. Opens
// the render and output contexts where they are closed (and closes those
// again), lets every warning through the filter, and restores the options.
class Warning_Recorder {
public:
    explicit Warning_Recorder(int language_version = 360)
        : saved_level_(Current_Options.Warning_Level),
          saved_version_(Current_Options.Language_Version) {
        Current_Options.Warning_Level = 10;
        Current_Options.Language_Version = language_version;
        if (Render_Context == nullptr) opened_render_ = VYRMS_Open_Context(&Render_Context) == 0;
        if (Output_Context == nullptr) opened_output_ = VYRMS_Open_Context(&Output_Context) == 0;
        VYRMS_Install_Receiver(Output_Context, Record, VYRMS_Code("Outp"), VYRMS_Code("Warn"),
                               this);
    }
    ~Warning_Recorder() {
        VYRMS_Remove_Receiver(Output_Context, VYRMS_Code("Outp"), VYRMS_Code("Warn"));
        if (opened_output_) {
            VYRMS_Close_Context(Output_Context);
            Output_Context = nullptr;
        }
        if (opened_render_) {
            VYRMS_Close_Context(Render_Context);
            Render_Context = nullptr;
        }
        Current_Options.Warning_Level = saved_level_;
        Current_Options.Language_Version = saved_version_;
    }
    Warning_Recorder(const Warning_Recorder&) = delete;
    Warning_Recorder& operator=(const Warning_Recorder&) = delete;

    const std::vector<std::string>& Texts() const { return texts_; }

private:
    static int32_t Record(VYRMSObject* message, VYRMSObject*, int32_t, void* data) {
        char text[2048];
        int32_t size = sizeof text;
        if (VYRMSObject_GetString(message, VYRMS_Code("ETxt"), text, &size) == 0) {
            static_cast<Warning_Recorder*>(data)->texts_.push_back(text);
        }
        return 0;
    }

    int saved_level_;
    int saved_version_;
    bool opened_render_ = false;
    bool opened_output_ = false;
    std::vector<std::string> texts_;
};

}  // namespace texture_test
