// Helpers of the complex-shape tests: the reports the engine sends while a
// test runs (warnings and possible errors, with the parse stage's prefixes),
// and rays.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/shape_test_helpers.h"
#include "shell/render_options.h"
#include "shell/vyrlux.h"
#include "shell/vyrms.h"

// Records warnings and possible errors while it lives, with the stage set to
// parsing and the warning level and language version at their defaults;
// restores them and closes the contexts it opened at the end.
class Report_Capture {
public:
    Report_Capture() : saved_(Current_Options), saved_stage_(Current_Stage) {
        Current_Options.Warning_Level = 10;
        Current_Options.Language_Version = 361;
        Current_Options.String_Encoding = 0;
        Current_Stage = STAGE_PARSE;
        for (VYRMSContext** context : {&Render_Context, &Output_Context})
            if (*context == nullptr) {
                VYRMS_Open_Context(context);
                opened_.push_back(context);
            }
        for (VYRMSType id : Ids())
            VYRMS_Install_Receiver(Output_Context, Record, VYRMS_Code("Outp"), id, this);
    }
    ~Report_Capture() {
        for (VYRMSType id : Ids()) VYRMS_Remove_Receiver(Output_Context, VYRMS_Code("Outp"), id);
        for (VYRMSContext** context : opened_) {
            VYRMS_Close_Context(*context);
            *context = nullptr;
        }
        Current_Options = saved_;
        Current_Stage = saved_stage_;
    }
    Report_Capture(const Report_Capture&) = delete;
    Report_Capture& operator=(const Report_Capture&) = delete;

    // Every report so far, in order.
    std::vector<std::string> Texts() {
        while (VYRMS_Process_Messages(Output_Context) == 1) {
        }
        return texts_;
    }
    void Clear() {
        Texts();
        texts_.clear();
    }

private:
    static std::vector<VYRMSType> Ids() {
        return {VYRMS_Code("Warn"), VYRMS_Code("ErrW"), VYRMS_Code("ErrF")};
    }
    static int32_t Record(VYRMSObject* message, VYRMSObject*, int32_t, void* data) {
        char text[1024];
        int32_t size = sizeof text;
        if (VYRMSObject_GetString(message, VYRMS_Code("ETxt"), text, &size) == 0)
            static_cast<Report_Capture*>(data)->texts_.push_back(text);
        return 0;
    }
    Render_Options saved_;
    int saved_stage_;
    std::vector<VYRMSContext**> opened_;
    std::vector<std::string> texts_;
};

// A ray along +z through (x, y) from z = -1.
inline Ray Ray_Along_Z(double x, double y) { return Make_Ray({x, y, -1.0}, {0.0, 0.0, 1.0}); }
