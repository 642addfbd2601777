// The texture syntax of the scene language: colours and blend maps,
// pigment, normal, texture, tiles, material_map and material bodies with
// their layering, every pattern keyword and modifier, warp blocks and
// finishes. The records built are those of the texture library; the default
// texture they start from is Scene_Default_Texture.
#pragma once

#include "texture/texture_types.h"

// Colours and maps ------------------------------------------------------------

// A colour specification into colour (cleared first).
void Parse_Colour(Colour& colour);
// "{" ... "}" after "color_map": a new colour map or a shared identifier's.
Blend_Map* Parse_Color_Map();
// "{" ... "}" after "pigment_map", "normal_map", "slope_map", "texture_map"
// or "density_map"; map_type is the Blend_Map_Type, pattern_type the owner's.
Blend_Map* Parse_Blend_Map(int map_type, int pattern_type);
// Up to count items after "checker", "brick", "hexagon" or "object"; null
// for a normal list without items.
Blend_Map* Parse_Pattern_List(int count, const Blend_Map* default_map, int owner_kind);
// The one-entry map of "uv_mapping".
Blend_Map* Single_Item_Blend_Map(int owner_kind);

// Owner kinds of Parse_Pattern, numbered as the map types.
enum Pattern_Owner { PIGMENT_OWNER = 0, NORMAL_OWNER = 1, TEXTURE_OWNER = 4, DENSITY_OWNER = 7 };

// A transform keyword already read ("translate", "rotate", "scale",
// "matrix", "transform") into t; false for any other token.
bool Parse_Transform_Item(Transform& t);

// Textures --------------------------------------------------------------------

// A texture body (without braces): a new texture list. Below language
// version 3.00 the body may hold pigment, normal and finish items directly.
Texture* Parse_Texture();
// Pigment and normal bodies into their slots; the normal slot may be empty.
void Parse_Pigment(Pigment** slot);
void Parse_Normal(Tnormal** slot);
// Transforms and "no_bump_scale" applied to the texture list.
void Parse_Texture_Transforms(Texture* texture);
// Puts the new texture (with its own layers) on top of the list in slot.
void Layer_Textures(Texture** slot, Texture* new_texture);
Texture* Parse_Tiles();
Texture* Parse_Material_Map();
void Parse_Material(Material* material);

// Patterns, warps and finishes ------------------------------------------------

// The pattern keyword and modifiers into the record, up to the first token
// that is neither (left unread).
void Parse_Pattern(TPattern* pattern, int owner_kind);
// The pattern of a pattern function into the pigment: a pattern keyword and
// its modifiers from the next token on, without colours, lists or maps; the
// first token that is none of them is left unread (the caller reads the
// braces).
void Parse_Function_Pattern(Pigment* pigment);
// The classic turbulence warp at the end of the list, added when missing.
Turbulence_Warp* Find_Or_Add_Turbulence_Warp(Warp** list);
// "{" warp "}" after "warp": the new warp becomes the list's head.
void Parse_Warp(Warp** list);
void Check_Black_Hole_Repeat(Black_Hole_Warp* warp);
// "{" finish body "}" into the finish in slot (replaced by an identifier's copy).
void Parse_Finish(Finish** slot);

// Cleared while a #default block is read: a pigment without a type then
// draws no warning.
extern int Outside_Default_Block;

// Legal-type mask bit of Parse_Image: old orientation vectors may come first.
enum : int { IMAGE_OLD_ORIENTATION_ALLOWED = 32 };
// Reads a picture specification (a file type keyword and a file name, or a
// bare file name read as the output file type) into a new picture. Fatal
// "File type not supported here." when the type is not in the legal mask of
// type bits. Function images are not built yet.
Image* Parse_Image(int legal);
// Reads the picture file with the reader of the picture's File_Type ("pot"
// as gif, of half the width; "sys" as tga).
void Read_Picture_File(Image* image, const char* name);
// The legal mask of image maps, bump maps, image patterns and material maps:
// every file type but "pot", old orientation vectors allowed.
enum : int { IMAGE_BODY_TYPES = 0xffd };
// "{" picture options "}" after "image_map", "bump_map" or "image_pattern":
// the picture and its options into the record, whose pattern type is set.
void Parse_Image_Map(Pigment* pigment);
void Parse_Bump_Map(Tnormal* tnormal);
void Parse_Image_Pattern(TPattern* pattern);
