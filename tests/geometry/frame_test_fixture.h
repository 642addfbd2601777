// The fixture of the tests that build the frame's tree: bounding on with a
// threshold of the test's, an empty parsed scene; afterwards the frame's
// tree, queue and scene are freed and the options restored.
#pragma once
#include <gtest/gtest.h>

#include "geometry/bbox.h"
#include "parser/parse.h"
#include "shell/render_options.h"

class Frame_Test : public ::testing::Test {
protected:
    explicit Frame_Test(int bounding_threshold) : bounding_threshold_(bounding_threshold) {}

    void SetUp() override {
        saved_bounding_ = Current_Options.Bounding;
        saved_threshold_ = Current_Options.Bounding_Threshold;
        Current_Options.Bounding = 1;
        Current_Options.Bounding_Threshold = bounding_threshold_;
        Reset_Scene_Defaults();
    }
    void TearDown() override {
        Destroy_Frame_BBox_Tree();
        Destroy_Frame_Queue();
        Free_Parsed_Scene();
        Current_Options.Bounding = saved_bounding_;
        Current_Options.Bounding_Threshold = saved_threshold_;
    }

private:
    int bounding_threshold_;
    decltype(Current_Options.Bounding) saved_bounding_;
    int saved_threshold_;
};
