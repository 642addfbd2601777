// Engine control: state, stages, message pump and the abort path.
#include "shell/vyrlux.h"

#include <cstring>

#include "shell/userio.h"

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
int Engine_Step_Active = 0;

Engine_Abort::Engine_Abort(const char* fatal_text) {
    std::strncpy(text_, fatal_text ? fatal_text : "", sizeof text_ - 1);
    text_[sizeof text_ - 1] = '\0';
}

// Placeholder until the engine's state machine exists: leaves with the text
// of the last fatal error.
void User_Abort() {
    Engine_State = 4;
    Engine_Abort abort(Fatal_Error_Text);
    Fatal_Error_Text[0] = '\0';
    throw abort;
}

// Placeholder until the message contexts exist: nothing is queued yet.
int Pump_Messages_Now(int) { return 0; }
