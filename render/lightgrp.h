// Light groups: the chain of a group's lights handed to its other members,
// and which objects a light being shot with photons may reach. No globals.
#pragma once

struct CSG;
struct Object;
struct Light_Source;

// Chains the lights among the group's children (kind bit
// KIND_LIGHT_GROUP_LIGHT) through next_light, the last child's light first,
// and gives the chain to the group and, through Attach_Light_Group, to its
// members. An empty group warns "No light source(s) found in light group.",
// a group of lights only "No object(s) found in light group."; neither is
// linked. Null does nothing. Called at the end of a light_group statement
// and for a copied group (after its own list was cleared).
void Link_Light_Group(CSG* group);
// Gives the chain to each child of object: a child that already has a list
// gets the chain appended (once); any other takes the chain, and a compound
// child passes it on to its own children.
void Attach_Light_Group(Object* object, Light_Source* chain);
// 1 when the light being shot with photons may deposit photons on object: a
// global light unless object has no_global_lights, a group light when it is
// on object's light-group list.
int Light_Affects_Object(const Object* object);
