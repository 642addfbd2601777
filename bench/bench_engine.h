// Shared by the benchmarks that run engine code outside a render: the
// platform object, the options at their defaults and the engine started, as
// inside an engine step, so that a fatal error has somewhere to go.
#pragma once
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/vyrlux.h"

namespace bench {

class Engine_Session {
public:
    Engine_Session() {
        Init_Options();
        Engine_Init();
        Engine_Step_Active = 1;
    }
    Engine_Session(const Engine_Session&) = delete;
    Engine_Session& operator=(const Engine_Session&) = delete;

private:
    vyr_base::DefaultPlatformBase platform_;
};

}  // namespace bench
