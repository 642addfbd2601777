// The engine's status messages to the front end: start-up information,
// progress, frame, parse and render statistics, render started and done, and
// the effective options. Every message goes from the render context to the
// output context without waiting for a reply.
#pragma once
#include <cstdint>

#include "shell/shellout.h"
#include "shell/vyrms.h"

// Progress kinds and their texts.
enum Progress_Kind {
    PROGRESS_CREATING_BOUNDING_SLABS = 1,
    PROGRESS_CREATING_VISTA_BUFFER = 2,
    PROGRESS_CREATING_LIGHT_BUFFERS = 3,
    PROGRESS_BUILDING_PHOTON_MAPS = 4,
    PROGRESS_LOADING_PHOTON_MAPS = 5,
    PROGRESS_SAVING_PHOTON_MAPS = 6,
    PROGRESS_SORTING_PHOTONS = 7,
    PROGRESS_WRITING_HISTOGRAM_FILE = 10,
    PROGRESS_PERFORMING_SHELLOUT_COMMAND = 11,
    PROGRESS_RESUMING_INTERRUPTED_TRACE = 12,
    PROGRESS_PROCESSING_FRAME = 13,
    PROGRESS_PARSING = 14,
    PROGRESS_DISPLAYING = 15,
    PROGRESS_RENDERING = 16,
    PROGRESS_DONE_TRACING = 17,
    PROGRESS_ABORTING_RENDER = 18,
    PROGRESS_USER_ABORT = 19
};

// Elapsed seconds of the last progress update sent.
extern double Last_Progress_Time;

// Gives the message its class, identifier and the output context as
// destination, and sends it without reply. The object is consumed (deleted)
// in every case; the result is 0 or the first message-system code.
int Send_Output_Message(VYRMSObject* message, VYRMSType message_class, VYRMSType identifier);

void Send_InitInfo();
int Send_Progress(const char* text, int kind);
int Send_ProgressUpdate(int kind, int minimum_seconds);
int Send_FrameStatistics();
int Send_ParseStatistics();
int Send_RenderStarted(bool continue_trace);
int Send_RenderDone();
int Send_RenderOptions();
int Send_RenderStatistics(int totals);

int Build_Command_Object(VYRMSObject* parent, VYRMSType key, const Shellout_Command* command);
int Set_Counter_Long(VYRMSObject* object, VYRMSType key, uint64_t counter);
