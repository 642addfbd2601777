// The colour of rays that leave the scene and the atmosphere's frame hooks.
// Placeholder until the sky sphere exists: an escaping ray takes the
// background (or transparent black for a primary ray with alpha output).
#include "render/atmosph.h"

#include "parser/parse.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "shell/render_options.h"

void Atmosphere_Frame_Start() {}
void Atmosphere_Frame_End() {}

void Shade_Escaping_Ray(const Ray*, Colour* colour) {
    if ((Current_Options.Option_Flags & OUTPUT_ALPHA) && !Reflection_Ray_Flag && Radiosity_Level <= 1) {
        *colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        return;
    }
    const Colour& background = Parsed_Scene.Background_Colour;
    *colour = Colour{background.Red, background.Green, background.Blue, 0.0f, 1.0f};
}
