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

// Where in the shell's quoting the command's text stands while it is
// expanded. A command substitution, $( … ) or ` … `, starts a context of its
// own, even inside double quotes.
enum class Quoting { Unquoted, Single, Double };

struct Quote_Context {
    Quoting quoting;
    char closing;  // what ends a command substitution context: ')', '`' or 0
    int depth;     // open parentheses within a $( … ) context
};

constexpr int Max_Quote_Nesting = 32;

// Tracks the quoting of the command's own text, one character at a time.
class Quote_Tracker {
public:
    Quoting Current() const { return stack_[top_].quoting; }
    // The previous character was a backslash that quotes the next one.
    bool Escape_Pending() const { return escape_; }
    // A pending backslash quoted the first character of what a code put in.
    void After_Code() { escape_ = false; }
    // The ` … ` substitutions the text stands in: each first removes one
    // backslash before a backslash, a backtick or a dollar sign.
    int Backtick_Depth() const {
        int depth = 0;
        for (int i = 1; i <= top_; i++) depth += stack_[i].closing == '`';
        return depth;
    }

    void Step(char c, char next) {
        if (escape_) {
            escape_ = false;
            return;
        }
        Quote_Context& context = stack_[top_];
        if (context.quoting == Quoting::Single) {
            if (c == '\'') Pop_Quote();
            return;
        }
        if (c == '\\') {
            escape_ = true;
            return;
        }
        if (c == '`') {
            if (context.closing == '`' && context.quoting == Quoting::Unquoted)
                Pop();
            else
                Push({Quoting::Unquoted, '`', 0});
            return;
        }
        if (c == '$' && next == '(') {
            Push({Quoting::Unquoted, ')', -1});  // the '(' that follows opens it
            return;
        }
        if (context.quoting == Quoting::Double) {
            if (c == '"') Pop_Quote();
            return;
        }
        if (c == '\'') Push({Quoting::Single, 0, 0});
        if (c == '"') Push({Quoting::Double, 0, 0});
        if (context.closing == ')') {
            if (c == '(') context.depth++;
            if (c == ')' && --context.depth < 0) Pop();
        }
    }

private:
    void Push(const Quote_Context& context) {
        if (top_ + 1 < Max_Quote_Nesting) stack_[++top_] = context;
    }
    void Pop() {
        if (top_ > 0) top_--;
    }
    // A closing quote ends the quoted context it opened.
    void Pop_Quote() { Pop(); }

    Quote_Context stack_[Max_Quote_Nesting] = {{Quoting::Unquoted, 0, 0}};
    int top_ = 0;
    bool escape_ = false;
};

// Appends a file name so that the shell reads it as exactly that text,
// whatever the quoting the command's text has at that place.
void Append_Quoted(std::string& full_command, const char* text, const Quote_Tracker& tracker) {
    std::string command;
    switch (tracker.Current()) {
        case Quoting::Unquoted:
            // A backslash just before takes the opening quote as a literal
            // one; a second quote then opens the name.
            if (tracker.Escape_Pending()) command += '\'';
            command += '\'';
            for (; *text; text++) {
                if (*text == '\'')
                    command += "'\\''";
                else
                    command += *text;
            }
            command += '\'';
            break;
        case Quoting::Single:
            for (; *text; text++) {
                if (*text == '\'')
                    command += "'\\''";
                else
                    command += *text;
            }
            break;
        case Quoting::Double:
            // A backslash just before would quote the name's first escape.
            if (tracker.Escape_Pending()) command += '\\';
            for (; *text; text++) {
                if (std::strchr("$`\"\\", *text) != nullptr) command += '\\';
                command += *text;
            }
            break;
    }
    for (int level = tracker.Backtick_Depth(); level > 0; level--) {
        std::string escaped;
        for (const char c : command) {
            if (c == '\\' || c == '`' || c == '$') escaped += '\\';
            escaped += c;
        }
        command.swap(escaped);
    }
    full_command += command;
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
    Quote_Tracker tracker;
    for (const char* at = text; *at; at++) {
        if (*at != '%') {
            tracker.Step(at[0], at[1]);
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
            case 'O': Append_Quoted(command, Current_Options.Output_Frame_Name, tracker); break;
            case 'P': Append_Quoted(command, Current_Options.Output_Path, tracker); break;
            case 'S': Append_Quoted(command, Current_Options.Scene_Name, tracker); break;
            case 'W': Append_Integer(command, Parsed_Scene.Screen_Width); break;
            default: break;
        }
        tracker.After_Code();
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
