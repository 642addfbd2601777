// Light groups: linking a group's lights to its members, and the photon
// test of which objects a light reaches. No globals.
#include "render/lightgrp.h"

#include "geometry/csg.h"
#include "render/photons.h"
#include "render/point.h"
#include "shell/userio.h"

namespace {

// The children list of a compound object: a CSG's children, or a light's
// looks_like (stored at the same place of the record).
Object* Children_Of(Object* object) { return static_cast<CSG*>(object)->Children; }

}  // namespace

void Link_Light_Group(CSG* group) {
    if (group == nullptr) return;
    if (group->Children == nullptr) {
        Warning(0, "No light source(s) found in light group.");
        return;
    }
    Light_Source* chain = nullptr;
    int objects = 0;
    for (Object* child = group->Children; child != nullptr; child = child->Sibling) {
        if (child->Type & KIND_LIGHT_GROUP_LIGHT) {
            Light_Source* light = static_cast<Light_Source*>(child);
            light->next_light = chain;
            chain = light;
        } else {
            objects++;
        }
    }
    if (chain == nullptr) {
        Warning(0, "No light source(s) found in light group.");
        return;
    }
    if (objects == 0) {
        Warning(0, "No object(s) found in light group.");
        return;
    }
    group->Light_Group_Lights = chain;
    Attach_Light_Group(group, chain);
}

void Attach_Light_Group(Object* object, Light_Source* chain) {
    for (Object* child = Children_Of(object); child != nullptr; child = child->Sibling) {
        if (child->Light_Group_Lights != nullptr) {
            Light_Source* last = child->Light_Group_Lights;
            bool has_chain = last == chain;
            while (!has_chain && last->next_light != nullptr) {
                last = last->next_light;
                has_chain = last == chain;
            }
            if (!has_chain) last->next_light = chain;
            continue;
        }
        child->Light_Group_Lights = chain;
        if (child->Type & KIND_COMPOUND) Attach_Light_Group(child, chain);
    }
}

int Light_Affects_Object(const Object* object) {
    if (Photon_Settings.global_lights) return (object->Flags & FLAG_NO_GLOBAL_LIGHTS) ? 0 : 1;
    for (const Light_Source* light = object->Light_Group_Lights; light != nullptr; light = light->next_light)
        if (light == Photon_Settings.light) return 1;
    return 0;
}
