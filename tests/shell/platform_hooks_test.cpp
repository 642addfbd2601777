// The character preview, the device screen image, the fine timer and the
// signal handler's counting.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "shell/gp2x.h"
#include "shell/platform_hooks.h"
#include "shell/vyrlux.h"
#include "support/test_support.h"

namespace {

// Collects what the code under test writes to standard error.
class StderrCapture {
public:
    // Standard error is flushed first so that earlier text still goes to its old target, and
    // descriptor 2 is duplicated before dup2 replaces it, or there would be nothing to restore.
    // Closing f does not end the capture, because descriptor 2 keeps the file open.
    StderrCapture() : file_(dir_.file("stderr")) {
        std::fflush(stderr);
        saved_ = dup(2);
        FILE* f = std::fopen(file_.c_str(), "w");
        dup2(fileno(f), 2);
        std::fclose(f);
    }
    // Ends the capture as well as reading it: standard error returns to the saved descriptor,
    // which is then closed. Call it once per object, since a second call would use a closed
    // descriptor.
    std::string Text() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        return vyr_test::read_file(file_);
    }

private:
    // Must stay ahead of file_, whose initialiser asks dir_ for a path; members are built in
    // declaration order.
    vyr_test::TempDir dir_;
    std::string file_;
    int saved_;
};

void Plot_Image(int width, int height, int grey) {
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) UNIX_display_plot(x, y, grey, grey, grey, 0);
}

// A null new action makes sigaction report the current one without changing it.
sighandler_t Current_Action(int signal_number) {
    struct sigaction action;
    sigaction(signal_number, nullptr, &action);
    return action.sa_handler;
}

}  // namespace

TEST(CharacterPreview, ShadesAndCellLayout) {
    struct Case {
        int grey;
        char shade;
    } cases[] = {{255, 'M'}, {0, ' '}, {127, 'o'}, {128, '*'}};
    for (const Case& c : cases) {
        StderrCapture capture;
        UNIX_display_init(320, 240);
        Plot_Image(320, 240, c.grey);
        std::string text = capture.Text();
        EXPECT_EQ(text.size(), 77u * 24u) << c.grey;
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.find_first_not_of(c.shade), std::string::npos) << c.grey;
    }
    StderrCapture capture;
    UNIX_display_init(320, 240);
    // With 320 pixels spread over 77 columns, a column is about 4.16 pixels wide, so x = 4 still
    // falls in column 0.
    for (int x = 0; x <= 5; x++) UNIX_display_plot(x, 0, 255, 255, 255, 0);
    EXPECT_EQ(capture.Text(), "M");  // x = 5 is the first to reach cell column 1
}

TEST(ScreenImage, PacksRgb565AndIgnoresPixelsOffScreen) {
    StderrCapture capture;
    UNIX_display_init(400, 300);
    UNIX_display_plot(1, 0, 255, 0, 0, 0);
    UNIX_display_plot(2, 0, 0, 255, 0, 0);
    UNIX_display_plot(3, 0, 0, 0, 255, 0);
    // A marker at index 3200, where pixel (320, 9) would land if x were not checked: 9 * 320 + 320
    // is the start of row 10.
    Screen_Image[320 * 10] = 0x1234;
    UNIX_display_plot(320, 9, 255, 255, 255, 0);
    UNIX_display_plot(0, 240, 255, 255, 255, 0);
    capture.Text();
    EXPECT_EQ(Screen_Image[1], 0xF800);
    EXPECT_EQ(Screen_Image[2], 0x07E0);
    EXPECT_EQ(Screen_Image[3], 0x001F);
    EXPECT_EQ(Screen_Image[320 * 10], 0x1234);
}

TEST(ScreenImage, PlotRectShowsTheScreenAndReadsTheAbortButton) {
    StderrCapture capture;
    GP2X_Reset_Record();
    UNIX_display_init(320, 240);
    GP2X_Script_Render_Buttons({0x40});
    // The range runs from 5 to 4, so no pixel is drawn, yet the call must still flip once and
    // return the scripted buttons.
    EXPECT_EQ(UNIX_display_plot_rect(5, 5, 4, 4, 0, 0, 0, 0), 0x40);  // empty range
    EXPECT_EQ(GP2X_Recorded().flips, 1);
    UNIX_display_plot_rect(10, 20, 11, 21, 0, 255, 0, 0);
    // Pixel (11, 21) is the far corner of the rectangle, so this also pins that both end
    // coordinates are inclusive.
    EXPECT_EQ(GP2X_Draw_Buffer()[21 * 320 + 11], 0x07E0);

    GP2X_Script_Render_Buttons({GP2X_BUTTON_ABORT});
    Stop_Count = 0;
    vyr_test::EngineStepScope step;
    EXPECT_THROW(UNIX_display_plot_rect(0, 0, 0, 0, 0, 0, 0, 0), Engine_Abort);
    EXPECT_EQ(Stop_Count, 1);
    Stop_Count = 0;
    capture.Text();
}

TEST(FineTimer, CountsTensOfMicroseconds) {
    // Ticks are rounded, not cut: 4 microseconds give 0 and 5 give 1, while 1.5 seconds give
    // 150000.
    struct Case {
        long s1, us1, s2, us2;
        uint32_t ticks;
    } cases[] = {
        {10, 0, 10, 4, 0}, {10, 0, 10, 5, 1}, {10, 0, 11, 500000, 150000}, {10, 999999, 11, 0, 1},
    };
    for (const Case& c : cases) {
        Timer_Start_Stamp = {c.s1, c.us1};
        Timer_Stop_Stamp = {c.s2, c.us2};
        EXPECT_EQ(UNIX_timer_elapsed(), c.ticks) << c.s2 << "." << c.us2;
    }
}

TEST(SignalHandler, CountsRecordsFourAndRestoresDefaultsAfterTen) {
    Stop_Count = 0;
    Reset_Caught_Signals();
    UNIX_set_signal_handlers();
    raise(SIGINT);
    EXPECT_EQ(Stop_Count, 1);
    raise(SIGTERM);
    EXPECT_EQ(Stop_Count, 2);
    EXPECT_TRUE(Caught_Signals_Pending());
    EXPECT_EQ(Signals_Recorded, 2);
    // Eight more signals bring the count from 2 to 10, while the record stops at four entries.
    for (int i = 3; i <= 10; i++) raise(SIGPIPE);
    EXPECT_EQ(Stop_Count, 10);
    EXPECT_EQ(Signals_Recorded, 4);
    EXPECT_NE(Current_Action(SIGINT), SIG_DFL);
    raise(SIGPIPE);  // the eleventh
    EXPECT_EQ(Stop_Count, 11);
    EXPECT_EQ(Current_Action(SIGINT), SIG_DFL);
    EXPECT_EQ(Current_Action(SIGPIPE), SIG_DFL);

    UNIX_set_signal_handlers();
    // Signal number 0 restores the defaults without adding to the count, which stays at 11.
    UNIX_signal_handler(0);
    EXPECT_EQ(Stop_Count, 11);
    EXPECT_EQ(Current_Action(SIGTERM), SIG_DFL);
    Stop_Count = 0;
    Reset_Caught_Signals();
}
