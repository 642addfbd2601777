// The engine's control messages: the receive handlers of "ROpt", "RAll",
// "RAre" and "RSto", which check the engine state, copy and check the options
// into Current_Options and move Engine_State.
#pragma once

#include "shell/shellout.h"
#include "shell/vyrms.h"

int32_t Receive_RenderOptions(VYRMSObject* message, VYRMSObject* reply, int32_t mode, void* private_data);
int32_t Receive_RenderAll(VYRMSObject* message, VYRMSObject* reply, int32_t mode, void* private_data);
int32_t Receive_RenderArea(VYRMSObject* message, VYRMSObject* reply, int32_t mode, void* private_data);
int32_t Receive_RenderStop(VYRMSObject* message, VYRMSObject* reply, int32_t mode, void* private_data);

// Fills one command record from the sub-object under key; 0 or the first error.
int Read_Command_Object(VYRMSObject* message, VYRMSType key, Shellout_Command* command);

// word is lower case; true when each character of the shorter of the two
// equals the lower-case character of text. An empty text matches every word.
bool Prefix_Match_Nocase(const char* word, const char* text);
bool Is_True_String(const char* text);
bool Is_False_String(const char* text);
