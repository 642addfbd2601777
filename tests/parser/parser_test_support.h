// A fixture for driving the tokenizer and the expression parser directly:
// a running engine with a recording front end, a scene file written into a
// temporary directory and opened as the current input.
#pragma once
#include <gtest/gtest.h>

#include <memory>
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

    // The text with every "@" replaced by the test directory and a '/'.
    std::string In_Directory(const std::string& text) const {
        std::string scene;
        for (char c : text)
            if (c == '@')
                scene += dir_.file("");
            else
                scene += c;
        return scene;
    }

    // The texts of the warnings the engine sent.
    std::vector<std::string> Warnings() const { return engine_.Texts(VYRMS_Code("Warn")); }

    EngineHarness engine_;
    TempDir dir_;
};

// Parses whole scene texts through Parse_Scene, each parse starting from the
// options as a render's frames do; the parsed scene is freed at the end.
class ParsedSceneTest : public SceneTextTest {
protected:
    ParsedSceneTest() : options_(new Parse_Options_Scope) {}
    ~ParsedSceneTest() override { Free_Parsed_Scene(); }

    // Parses the text as the scene: its fatal text, or "(no fatal error)".
    std::string Parse(const std::string& text) {
        Free_Parsed_Scene();
        dir_.write("s.vyr", text);
        std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s",
                      dir_.file("s.vyr").c_str());
        std::string fatal = Fatal([] { Parse_Scene(); });
        const std::string prefix = "Parse Error: ";
        return fatal.compare(0, prefix.size(), prefix) == 0 ? fatal.substr(prefix.size()) : fatal;
    }
    // Whether a warning with the text came since the last Mark.
    bool Warned(const std::string& text) const {
        const std::vector<std::string> warnings = Warnings();
        for (size_t i = mark_; i < warnings.size(); i++)
            if (warnings[i].find(text) != std::string::npos) return true;
        return false;
    }
    void Mark() { mark_ = Warnings().size(); }
    size_t mark_ = 0;
    std::unique_ptr<Parse_Options_Scope> options_;
};

}  // namespace vyr_test
