// Engine control: the state machine that main steps, its life cycle, the
// post-render screen on the device, the message pump, the abort path and the
// one-time tuning of device registers. Owns the engine's state, stage and
// stop count.
#include "shell/vyrlux.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "parser/parse.h"
#include "parser/tokenize.h"
#include "render/camera.h"
#include "render/render.h"
#include "shell/gp2x.h"
#include "shell/platform_hooks.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/shellout.h"
#include "shell/unix.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrmsend.h"
#include "shell/vyrmsrec.h"
#include "texture/texture.h"

const Stage_Name Engine_Stage[STAGE_COUNT] = {
    {STAGE_EARLY_INIT, "Early Init"},
    {STAGE_STARTUP, "Startup"},
    {STAGE_BANNER, "Banner"},
    {STAGE_INIT, "Init"},
    {STAGE_FILE_INIT, "File Init"},
    {STAGE_PARSE, "Parse"},
    {STAGE_CONTINUE_TRACE, "Continue Trace"},
    {STAGE_RENDERING, "Rendering"},
    {STAGE_SHUTDOWN, "Shutdown"},
    {STAGE_CLEANUP_PARSE, "Cleanup Parse"},
    {STAGE_SLAB_BUILDING, "Slab Building"},
    {STAGE_PARSER_INIT, "Scene File Parser Initialization"},
    {STAGE_INCLUDE, "Parse"},
    {STAGE_PARSE_EXPECT, "Parse"},
};

int Engine_State = 0;
int Current_Stage = STAGE_EARLY_INIT;
volatile sig_atomic_t Stop_Count = 0;
int User_Abort_In_Progress = 0;
int Engine_Step_Active = 0;
int Engine_Initialised = 0;
int Engine_Aborted = 0;
unsigned char Stats_Overlay_Shown = 1;

namespace {

constexpr VYRMSType CONTROL = VYRMS_Code("Ctrl");
constexpr uint32_t POST_RENDER_WAIT_TICKS = 400;

bool Install_Control_Handlers() {
    if (VYRMS_Open_Context(&Render_Context) != 0) return false;
    struct Handler {
        VYRMSReceiveHandler function;
        VYRMSType identifier;
    } handlers[] = {
        {Receive_RenderOptions, VYRMS_Code("ROpt")},
        {Receive_RenderAll, VYRMS_Code("RAll")},
        {Receive_RenderArea, VYRMS_Code("RAre")},
        {Receive_RenderStop, VYRMS_Code("RSto")},
    };
    for (const Handler& h : handlers)
        if (VYRMS_Install_Receiver(Render_Context, h.function, CONTROL, h.identifier, nullptr) != 0) return false;
    return true;
}

void Engine_Startup() {
    Engine_State = 1;
    Engine_Init();
    Current_Stage = STAGE_STARTUP;
    UNIX_init_hooks();
    Current_Stage = STAGE_BANNER;
    Send_InitInfo();
    Init_Options();
    GP2X_Init(1000, 16, 11025, 16, 1, 60, 1);
    GP2X_Tune_Registers();
}

void Draw_Statistics_Overlay() {
    struct Line {
        int y;
        char text[128];
    } lines[11];
    int n = 0;
    auto add = [&](int y, const char* format, auto... values) {
        lines[n].y = y;
        std::snprintf(lines[n].text, sizeof lines[n].text, format, values...);
        n++;
    };
    add(0, "Image Resolution: %ix%i\n", Parsed_Scene.Screen_Width, Parsed_Scene.Screen_Height);
    add(12, "Smallest Alloc: %u bytes\n", mem_usage_smallest());
    add(24, "Largest Alloc: %u bytes\n", mem_usage_largest());
    add(36, "Peak memory used: %u bytes\n", mem_usage_peak());
    add(60, "%s", "Total Scene Processing Times:\n");
    add(72, "Parse Time: %lf s\n", Total_Parse_Time);
    add(84, "Photon Time: %lf s\n", Total_Photon_Time);
    add(96, "Render Time: %lf s\n", Total_Render_Time);
    add(108, "Total Time: %lf s\n", Total_Parse_Time + Total_Photon_Time + Total_Render_Time);
    add(220, "%s", "'A' to hide stats.\n");
    add(230, "%s", "'B' to quit.\n");
    for (int i = 0; i < n; i++) GP2X_Print_Text(0, lines[i].y, lines[i].text);
}

// Until B is pressed: show the screen image every 400 ms, A toggling the overlay.
void Post_Render_Screen() {
    for (;;) {
        if (GP2X_Read_Buttons() & GP2X_BUTTON_B) {
            Engine_State = 4;
            return;
        }
        std::memcpy(GP2X_Draw_Buffer(), Screen_Image, sizeof Screen_Image);
        GP2X_Timer_Wait(POST_RENDER_WAIT_TICKS);
        if (GP2X_Read_Buttons() & GP2X_BUTTON_A) Stats_Overlay_Shown = !Stats_Overlay_Shown;
        if (Stats_Overlay_Shown) Draw_Statistics_Overlay();
        GP2X_Wait_VSync();
        GP2X_Flip();
    }
}

void Render_Requested() {
    // Each render starts without a stop request left from an earlier one.
    Stop_Count = 0;
    User_Abort_In_Progress = 0;
    File_Write_Failed = 0;
    Reset_Caught_Signals();
    Send_RenderStarted((Current_Options.Option_Flags & CONTINUE_TRACE) != 0);
    Check_Scene_Version();
    Init_Animation();
    Fix_Preview_Sizes();
    Set_Output_File_Name();
    Send_RenderOptions();
    // The scene read from standard input and the image written to standard
    // output bypass the checked opens; in server mode they are refused here.
    if (Current_Options.Option_Flags & FROM_STDIN) UNIX_allow_standard_stream("stdin", 0);
    if ((Current_Options.Option_Flags & DISKWRITE) && (Current_Options.Option_Flags & TO_STDOUT))
        UNIX_allow_standard_stream("stdout", 1);
    Animation_Loop();
    Post_Render_Screen();
}

void Engine_Shutdown() {
    // After a finished render the frame has restored the default signal
    // actions; after an aborted one they are restored here, so that a signal
    // to an idle server ends it.
    UNIX_signal_handler(0);
    Shutdown_Modules();
    if (Finish_Hook) Finish_Hook();
    mem_finish();
    Send_RenderDone();
    if (Server_Mode) {
        Engine_State = 1;
        Init_Options();
    } else {
        Engine_State = -1;
    }
}

}  // namespace

Engine_Abort::Engine_Abort(const char* fatal_text) {
    std::strncpy(text_, fatal_text ? fatal_text : "", sizeof text_ - 1);
    text_[sizeof text_ - 1] = '\0';
}

void Engine_Init() {
    Current_Stage = STAGE_EARLY_INIT;
    if (!Engine_Initialised) {
        Engine_State = 0;
        if (!Install_Control_Handlers())
            std::fprintf(stderr, "VYRMS_ASSERT failed in %s line %d: %s\n", "vyrlux", 0,
                         "Installing VYRMS receive handler functions failed.");
    }
    mem_init();
    Reset_Tokenizer();
    Engine_Initialised = 1;
}

void Engine_Terminate() {
    Shutdown_Modules();
    if (Finish_Hook) Finish_Hook();
    UNIX_free_config();
    mem_finish();
    VYRMS_Close_Context(Render_Context);
    Render_Context = nullptr;
    Engine_Initialised = 0;
}

void Engine_Step() {
    int saved_active = Engine_Step_Active;
    Engine_Step_Active = 1;
    try {
        switch (Engine_State) {
            case 0: Engine_Startup(); break;
            case 1: VYRMS_Process_Messages(Render_Context); break;
            case 2: Render_Requested(); break;
            case 3: Post_Render_Screen(); break;
            case 4: Engine_Shutdown(); break;
            default: break;
        }
    } catch (const Engine_Abort&) {
        // The abort path has set the state to shutdown; only the pump remains.
    } catch (const std::bad_alloc&) {
        // A block of the system allocator (a container of the library) that
        // the machine could not give: the fatal error of the engine
        // allocator, reported once the step's frames are unwound.
        try {
            Error("Out of memory.");
        } catch (const Engine_Abort&) {
        }
    }
    for (;;) {
        try {
            Pump_Messages(2);
            break;
        } catch (const Engine_Abort&) {
        }
    }
    Engine_Step_Active = saved_active;
}

void User_Abort() {
    if (Stop_Count != 0) {
        User_Abort_In_Progress = 1;
        Send_Progress("Aborting render!", PROGRESS_ABORTING_RENDER);
        if (Shellout(USER_ABORT_SHL) == FATAL_RET)
            Possible_Error("Fatal error in User_Abort_Command.");
        else
            Send_Progress("User abort", PROGRESS_USER_ABORT);
    }
    if (Current_Stage == STAGE_PARSE) {
        Close_Tokenizer();
        Destroy_Textures(Scene_Default_Texture);
        Scene_Default_Texture = nullptr;
        Destroy_Camera(Scene_Default_Camera);
        Scene_Default_Camera = nullptr;
    }
    Engine_State = 4;
    Pump_Messages(0);
    Engine_Aborted = 1;
    Engine_Abort abort(Fatal_Error_Text);
    Fatal_Error_Text[0] = '\0';
    throw abort;
}

int Pump_Messages_Now(int) {
    int result = 0;
    // While a fatal error or a stop is being handled (and the engine shuts
    // down after it) the engine's requests wait in the queue: they are
    // handled from the engine loop once it is idle again, never inside the
    // handling of the one before.
    if (Engine_State != 4) {
        do {
            result = VYRMS_Process_Messages(Render_Context);
        } while (result == 1);
    }
    do {
        result = VYRMS_Process_Messages(Output_Context);
    } while (result == 1);
    if (Caught_Signals_Pending()) Report_Caught_Signals();
    return result;
}

VYRMSAddress Get_Output_Context_Address() {
    VYRMSAddress address;
    if (VYRMS_Get_Context_Address(Output_Context, &address) != 0) return VYRMS_NULL_ADDRESS;
    return address;
}

// On this build the register block is the device layer's stand-in; on a
// machine without it nothing is written.
void GP2X_Tune_Registers() {
    if (!GP2X_Open_Registers()) return;
    uint16_t saved = GP2X_Read_Register(0x0404);
    GP2X_Write_Register(0x0924, 0x8A00);
    GP2X_Write_Register(0x0404, 0xFFE7);
    GP2X_Write_Register(0x0404, saved);
    GP2X_Write_Register(0x3802, 0x0011);
    GP2X_Write_Register(0x3804, 0x0530);
}
