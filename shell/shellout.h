// Shell-out commands: the six user commands run at fixed points of a render.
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
