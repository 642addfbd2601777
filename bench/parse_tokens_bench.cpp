// Tokens per second of the tokenizer over generated scenes of 10^5, 10^6 and
// 10^7 tokens, with and without string literals, and the engine bytes held
// beyond the open parse's own tables while the tokens are read (the goal:
// none without string literals). Run by hand:
// build/release/bench/bench_parse_tokens_bench
#include <cstdio>
#include <string>
#include <unistd.h>

#include "bench/bench_clock.h"
#include "bench/bench_engine.h"
#include "parser/tokenize.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

namespace {

// One line of 18 tokens in the style of a scene: keywords, identifiers,
// numbers, punctuation and a comment.
const char* const Plain_Line = "sphere { <1.5, -2, 3e2> radius_value 0.25 pigment { rgb x } } // note\n";
// The same with a string literal in place of the identifier.
const char* const String_Line = "sphere { <1.5, -2, 3e2> \"texts.inc\" 0.25 pigment { rgb x } } // note\n";
constexpr int TOKENS_PER_LINE = 18;

void Run(const char* name, const char* line, long tokens) {
    const std::string path = "/tmp/vyr_parse_tokens_bench_" + std::to_string(getpid()) + ".vyr";
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return;
        for (long i = 0; i < tokens / TOKENS_PER_LINE; i++) std::fputs(line, file);
        std::fclose(file);
    }
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", path.c_str());
    Open_Scene_File();
    Current_Stage = STAGE_PARSE;
    const uint32_t held_before = mem_usage_current();
    const auto start = bench::Clock::now();
    long count = 0;
    uint32_t held_most = held_before;
    for (Read_Token(); !Current_Token.End_Of_File; Read_Token()) {
        count++;
        if (mem_usage_current() > held_most) held_most = mem_usage_current();
    }
    const double seconds = bench::Seconds_Since(start);
    Close_Tokenizer();
    std::remove(path.c_str());
    std::printf("%-18s %9ld tokens  %6.2f M tokens/s  %6.1f ns/token  held %+d bytes at most\n", name, count,
                count / seconds / 1e6, seconds / count * 1e9, static_cast<int>(held_most - held_before));
}

}  // namespace

int main() {
    const bench::Engine_Session engine;
    for (long tokens : {100000L, 1000000L, 10000000L}) {
        Run("plain tokens", Plain_Line, tokens);
        Run("with strings", String_Line, tokens);
    }
    return 0;
}
