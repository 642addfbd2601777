// Shell-out commands: the six user commands run at fixed points of a render,
// with their %-codes and return actions, and the platform call that runs
// them under the I/O restriction configuration.
#pragma once

enum Shellout_Kind {
    PRE_SCENE_SHL = 0,
    PRE_FRAME_SHL = 1,
    POST_FRAME_SHL = 2,
    POST_SCENE_SHL = 3,
    USER_ABORT_SHL = 4,
    FATAL_SHL = 5,
    MAX_SHL = 6
};

// What the engine does when a command fails (or succeeds, when negated).
enum Shellout_Action {
    IGNORE_RET = 0,
    QUIT_RET = 1,
    USER_RET = 2,
    FATAL_RET = 3,
    SKIP_ONCE_RET = 4,
    ALL_SKIP_RET = 5
};

struct Shellout_Command {
    int Ret;             // a Shellout_Action
    int Inverse;         // 1: the action applies when the command succeeds
    char Command[252];   // NUL-terminated
};

// Clears the six commands of the render options.
void Init_Shellouts();

// Runs the command of the kind from the render options. The %-codes %%, %H,
// %W (image size), %K (clock), %N (frame number), %O (output file of the
// frame), %P (output directory) and %S (scene name) are replaced, the letter
// in any case; the three names are quoted for the shell so that no name can
// add a command. Other codes vanish. An expansion longer than 249 characters
// is not run and counts as a failed command.
// Returns the action that applies, or 0 when the command is empty or its
// result does not trigger the action. For the scene and frame commands a
// user abort or fatal action leaves the engine step and a quit ends the
// render; the callers act on the skip actions, and the engine's abort path
// on the results of the user-abort and fatal-error commands.
int Shellout(Shellout_Kind kind);

// Runs the command through the system shell unless the configuration forbids
// shell-outs (then a warning and -1). The system's raw result otherwise: the
// wait status, or -1 when no shell could be started.
int UNIX_system(const char* command);
