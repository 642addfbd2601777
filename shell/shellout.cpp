// Shell-out commands: expanding a command's %-codes, running it under the
// I/O restriction configuration and acting on its return action.
#include "shell/shellout.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parser/parse.h"
#include "render/render.h"
#include "shell/processoptions.h"
#include "shell/render_options.h"
#include "shell/unix.h"
#include "shell/userio.h"
#include "shell/vyrlux.h"
#include "shell/vyrmsend.h"

namespace {

const char* const Shellout_Names[MAX_SHL] = {"pre-scene",  "pre-frame",  "post-frame",
                                             "post-scene", "user about", "fatal error"};

// The expanded command must fit a buffer of this many bytes.
constexpr size_t Expanded_Command_Size = 250;
constexpr int Progress_Shellout = 11;

void Append_Quoted(std::string& command, const char* text) {
    command += '\'';
    for (; *text; text++) {
        if (*text == '\'')
            command += "'\\''";
        else
            command += *text;
    }
    command += '\'';
}

void Append_Number(std::string& command, const char* format, double value) {
    const int length = std::snprintf(nullptr, 0, format, value);
    if (length <= 0) return;
    std::string number(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(&number[0], number.size(), format, value);
    number.resize(static_cast<size_t>(length));
    command += number;
}

void Append_Integer(std::string& command, int value) { command += std::to_string(value); }

std::string Expand_Command(const char* text) {
    std::string command;
    for (const char* at = text; *at; at++) {
        if (*at != '%') {
            command += *at;
            continue;
        }
        if (!at[1]) break;  // a lone "%" at the end
        at++;
        switch (std::toupper(static_cast<unsigned char>(*at))) {
            case '%': command += '%'; break;
            case 'H': Append_Integer(command, Parsed_Scene.Screen_Height); break;
            case 'K': Append_Number(command, "%f", Current_Options.Clock); break;
            case 'N': Append_Integer(command, Current_Options.Current_Frame); break;
            case 'O': Append_Quoted(command, Current_Options.Output_Frame_Name); break;
            case 'P': Append_Quoted(command, Current_Options.Output_Path); break;
            case 'S': Append_Quoted(command, Current_Options.Scene_Name); break;
            case 'W': Append_Integer(command, Parsed_Scene.Screen_Width); break;
            default: break;
        }
    }
    return command;
}

}  // namespace

void Init_Shellouts() {
    for (Shellout_Command& shellout : Current_Options.Shellouts) {
        shellout.Ret = IGNORE_RET;
        shellout.Inverse = 0;
        shellout.Command[0] = '\0';
    }
}

int Shellout(Shellout_Kind kind) {
    if (kind < 0 || kind >= MAX_SHL) return 0;
    const Shellout_Command& shellout = Current_Options.Shellouts[kind];
    if (shellout.Command[0] == '\0') return 0;

    Send_Progress(Format_Temp_String("Performing %s shell-out command", Shellout_Names[kind]),
                  Progress_Shellout);

    const std::string command = Expand_Command(shellout.Command);
    int status;
    if (command.size() >= Expanded_Command_Size) {
        Warning(0, "The %s shell-out command is longer than %zu characters when expanded; not run.",
                Shellout_Names[kind], Expanded_Command_Size - 1);
        status = -1;
    } else {
        status = UNIX_system(command.c_str());
    }

    const bool applies = shellout.Inverse ? status == 0 : status != 0;
    if (!applies) return 0;

    if (kind <= POST_SCENE_SHL) {
        switch (shellout.Ret) {
            case USER_RET: Check_User_Abort(1); break;
            case FATAL_RET: Error("Fatal error returned from shellout command.");
            case QUIT_RET: User_Abort();
            default: break;
        }
    }
    return shellout.Ret;
}

int UNIX_system(const char* command) {
    if (Current_Config && Current_Config->shellout == SHELLOUT_FORBIDDEN) {
        Warning(350, "Shellout not allowed under your configuration.");
        return -1;
    }
    if (!command) return -1;
    return std::system(command);
}
