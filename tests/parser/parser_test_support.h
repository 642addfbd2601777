// A fixture for driving the tokenizer and the expression parser directly:
// a running engine with a recording front end, a scene file written into a
// temporary directory and opened as the current input.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/express.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "support/engine_harness.h"
#include "support/test_support.h"

namespace vyr_test {

class SceneTextTest : public ::testing::Test {
protected:
    SceneTextTest() {
        Init_Options();
        mem_init();
    }
    ~SceneTextTest() override {
        Close_Tokenizer();
        Destroy_Random_Generators();
        // Everything a parse allocates is gone once the tokenizer is closed.
        EXPECT_EQ(mem_usage_current(), 0u);
    }

    // Writes the text as "s.vyr" and opens it as the scene file.
    void Open(const std::string& text) {
        dir_.write("s.vyr", text);
        std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s",
                      dir_.file("s.vyr").c_str());
        Open_Scene_File();
        Current_Stage = STAGE_PARSE;
    }

    // Runs the statement inside an engine step: its fatal text, or
    // "(no fatal error)".
    template <class F>
    std::string Fatal(F&& statement) {
        return Fatal_Text_Of(statement);
    }

    // The texts of the warnings the engine sent.
    std::vector<std::string> Warnings() const { return engine_.Texts(VYRMS_Code("Warn")); }

    EngineHarness engine_;
    TempDir dir_;
};

}  // namespace vyr_test
