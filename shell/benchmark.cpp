// The built-in benchmark files.
#include "shell/benchmark.h"

#include <cstring>

namespace {

// The standard benchmark scene, written out as it stands (a raw literal, so
// the scene reads here as it does in the file).
const char Benchmark_Scene_Text[] = R"vyr(// The Vyr-Lux standard benchmark scene.
//
// A mountain lake in the afternoon: ridged hills rise around a lake under a
// sky with a shell of scattering cloud; ground fog lies on the water. On a
// sandy island stand three stone sockets carrying a glass orb, a polished
// bowl that throws caustics, and the Vyr-Lux logo; a ring of standing stones
// (random superellipsoids) circles the middle socket, a knotted tube built as
// a mesh lies on the sand, and the name stands in gold letters at the front.
// The scene uses z as its up axis.
//
// It exercises the parser (macros, loops, functions, strings, a mesh built
// by macros) as much as the renderer (isosurface, height field from a
// function, text, area light, photons, media, fog, reflection, refraction).
#version 3.5;

#include "functions.inc"
#include "colors.inc"
#include "logo.inc"

// Switches ------------------------------------------------------------------
#declare Use_Radiosity = off;
#declare Use_Photons = on;
#declare Use_Area_Light = on;
#declare Show_Clouds = on;
#declare Show_Objects = on;

global_settings {
  max_trace_level 12
  assumed_gamma 1.0
  #if (Use_Photons)
    photons { spacing 0.007 }
  #end
  #if (Use_Radiosity)
    radiosity { count 80 error_bound 0.6 recursion_limit 1 }
  #end
}

// Camera and lights ---------------------------------------------------------
camera {
  location <0.7, -7.4, 2.9>
  direction y
  right x
  up z
  sky z
  look_at <0, 0.9, 0.75>
  angle 52
}

// The sun: a round, jittered area light that turns to face each point it
// lights, and that sends photons and lights the cloud medium.
light_source {
  <-60, -70, 85>
  color rgb <1.25, 1.15, 1.0>
  #if (Use_Area_Light)
    area_light <6, 0, 0>, <0, 6, 0>, 4, 4
    adaptive 0
    jitter
    orient
    circular
  #end
  photons { reflection on refraction on }
  media_interaction on
}

// Sky light from the other side, without shadows.
light_source {
  <40, -20, 30>
  color rgb <0.22, 0.26, 0.34>
  shadowless
  media_interaction off
}

// Atmosphere ----------------------------------------------------------------
sky_sphere {
  pigment {
    gradient z
    color_map {
      [0.00 rgb <0.78, 0.80, 0.86>]
      [0.12 rgb <0.50, 0.62, 0.86>]
      [0.45 rgb <0.22, 0.36, 0.74>]
      [1.00 rgb <0.10, 0.18, 0.52>]
    }
  }
}

// Mist lying on the water, thinning out a little above it.
fog {
  fog_type 2
  distance 14
  color rgbt <0.82, 0.86, 0.92, 0.15>
  fog_offset 0.05
  fog_alt 0.25
  up z
}

// Textures ------------------------------------------------------------------
#declare Stone_Texture =
texture {
  pigment {
    granite
    color_map {
      [0.0 rgb <0.56, 0.53, 0.48>]
      [0.4 rgb <0.66, 0.63, 0.57>]
      [0.7 rgb <0.48, 0.46, 0.43>]
      [1.0 rgb <0.30, 0.29, 0.28>]
    }
    scale 0.7
  }
  normal { granite 0.15 scale 0.5 }
  finish { ambient 0.04 diffuse 0.75 specular 0.08 roughness 0.05 }
}

#declare Dark_Stone_Texture =
texture {
  Stone_Texture
  pigment {
    marble turbulence 0.8
    color_map {
      [0.0 rgb <0.30, 0.28, 0.27>]
      [0.6 rgb <0.42, 0.40, 0.38>]
      [1.0 rgb <0.62, 0.60, 0.56>]
    }
    scale 0.4
  }
}

#declare Gold_Metal =
texture {
  pigment { color Gold }
  finish {
    ambient 0 diffuse 0.25 brilliance 3
    specular 0.8 roughness 0.01 metallic
    reflection { 0.65 metallic }
  }
}

#declare Bright_Metal =
texture {
  pigment { color Chrome }
  finish {
    ambient 0 diffuse 0.15
    specular 0.9 roughness 0.005 metallic
    reflection { 0.85 metallic }
  }
}

#declare Glass_Texture =
texture {
  pigment { rgbf <0.92, 0.97, 1.0, 0.94> }
  finish { ambient 0 diffuse 0.05 specular 0.7 roughness 0.002 reflection { 0.05, 0.4 fresnel } conserve_energy }
}
#declare Glass_Interior = interior { ior 1.5 fade_distance 1.5 fade_power 2 fade_color rgb <0.55, 0.8, 0.95> }

// Ground: lake bed, terrain and water -----------------------------------------
plane {
  z, -1.6
  pigment { granite color_map { [0 rgb <0.42, 0.38, 0.30>] [1 rgb <0.30, 0.27, 0.22>] } scale 0.5 }
  finish { ambient 0.02 diffuse 0.7 }
}

// The terrain is where z meets the ground's height: a long bowl with a slow
// wave in it, below the water in the lake and levelled off at 2.2 outside,
// plus ridges from the ridged multifractal (H 0.9, lacunarity 2.05, four
// octaves, offset 1, gain 2, noise generator 2) that grow taller as the bowl
// rises. It casts no shadow: its shadow rays would cost a third of the render.
#declare Terrain = function {
  z - min(0.034 * x * x + 0.011 * (y + 1) * (y + 1) - 1.5 + 0.7 * sin(x * 0.23 + 1) * cos(y * 0.19), 2.2)
    - fn_ridged_fractal(x * 0.17, y * 0.17, 0.3, 0.9, 2.05, 4, 1.0, 2.0, 2)
      * (0.35 + 0.5 * min(max(0.034 * x * x + 0.011 * (y + 1) * (y + 1) - 0.9, 0), 2))
}

isosurface {
  function { Terrain(x, y, z) }
  contained_by { box { <-32, -14, -1.7>, <32, 48, 4.8> } }
  accuracy 0.04
  max_gradient 3
  no_shadow
  texture {
    pigment {
      gradient z
      color_map {
        [0.00 rgb <0.50, 0.46, 0.36>]
        [0.22 rgb <0.32, 0.40, 0.20>]
        [0.45 rgb <0.26, 0.33, 0.18>]
        [0.62 rgb <0.45, 0.42, 0.38>]
        [0.85 rgb <0.70, 0.68, 0.66>]
        [1.00 rgb <0.97, 0.97, 1.00>]
      }
      scale 6.2
      translate -z * 0.3
      turbulence 0.06
    }
    finish { ambient 0.03 diffuse 0.8 }
  }
}

// The lake: a box of water whose top is the surface, z = 0.
box {
  <-40, -40, -1.65>, <40, 60, 0>
  texture {
    pigment { rgbf <0.55, 0.75, 0.80, 0.92> }
    normal { bumps 0.06 scale <0.6, 0.3, 0.3> }
    finish { ambient 0 diffuse 0.05 specular 0.6 roughness 0.004 reflection { 0.1, 0.8 fresnel } conserve_energy }
  }
  interior { ior 1.33 fade_distance 1.2 fade_power 2 fade_color rgb <0.25, 0.45, 0.45> }
  hollow
}

// The island: a height field computed from a function, a sandy dome with
// low ripples, 300 by 300 samples.
#declare Island_Shape = function {
  1 / (1 + pow(((x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5)) / 0.1936, 4))
    + 0.012 * sin(x * 61) * cos(y * 47)
}
height_field {
  function 300, 300 { Island_Shape(x, y, 0) }
  smooth
  translate <-0.5, 0, -0.5>
  rotate x * 90
  scale <8.6, 6.8, 1.85>
  translate -z * 1.7
  texture {
    pigment { granite color_map { [0 rgb <0.80, 0.72, 0.54>] [1 rgb <0.66, 0.58, 0.42>] } scale 0.2 }
    normal { bumps 0.12 scale 0.15 }
    finish { ambient 0.04 diffuse 0.8 }
  }
}

// The clouds: a thick spherical shell high above, filled with a scattering
// medium whose density comes from a patchy bozo pattern.
#if (Show_Clouds)
  difference {
    sphere { 0, 260 }
    sphere { 0, 240 }
    translate -z * 205
    hollow
    no_shadow
    pigment { rgbt 1 }
    interior {
      media {
        method 3
        intervals 1
        samples 4, 4
        scattering { 1, rgb 0.035 extinction 1 }
        density {
          bozo
          turbulence 0.6 lambda 2.5 omega 0.55
          color_map {
            [0.00 rgb 0]
            [0.50 rgb 0]
            [0.70 rgb 0.5]
            [1.00 rgb 1.2]
          }
          scale <55, 40, 12>
        }
      }
    }
  }
#end

// Objects on the island ------------------------------------------------------
#if (Show_Objects)

// A socket: a pile of stone drums, each a little narrower than the one
// below, with a rounded rim (torus) on every drum.
#macro Socket(Steps, Bottom_Radius, Step_Height)
  union {
    #local Step = 0;
    #while (Step < Steps)
      #local Radius = Bottom_Radius * (1 - 0.12 * Step);
      #local Base = Step * Step_Height;
      cylinder { <0, 0, Base>, <0, 0, Base + Step_Height - 0.03>, Radius }
      torus { Radius - 0.03, 0.03 rotate x * 90 translate z * (Base + Step_Height - 0.03) }
      #local Step = Step + 1;
    #end
    #local Top = Steps * Step_Height;
    cylinder { <0, 0, Top - 0.03>, <0, 0, Top>, Bottom_Radius * (1 - 0.12 * Steps) - 0.03 }
  }
#end

#declare Socket_Top_Middle = 4 * 0.14;
#declare Socket_Top_Side = 3 * 0.12;

// A trefoil knot of glazed clay: a tube around a knotted curve, built as a
// mesh2 by macros that print their progress while they work.
#declare Knot_Rings = 150;
#declare Knot_Sides = 14;
#declare Knot_Tube = 0.32;

// The centre line of the knot at angle A (radians) and its direction there.
#macro Knot_Centre(A)
  <sin(A) + 2 * sin(2 * A), cos(A) - 2 * cos(2 * A), -sin(3 * A)>
#end
#macro Knot_Direction(A)
  vnormalize(<cos(A) + 4 * cos(2 * A), -sin(A) + 4 * sin(2 * A), -3 * cos(3 * A)>)
#end

// The unit vector from the centre line to the surface for ring R and side S:
// it is the tube's normal there, and the surface point is the centre plus
// the tube radius times it.
#macro Knot_Spoke(R, S)
  #local A = 2 * pi * R / Knot_Rings;
  #local Along = Knot_Direction(A);
  #local Side_1 = vnormalize(vcross(Along, z));
  #local Side_2 = vcross(Along, Side_1);
  #local Around = 2 * pi * S / Knot_Sides;
  (Side_1 * cos(Around) + Side_2 * sin(Around))
#end

#macro Knot_Vertices()
  vertex_vectors {
    Knot_Rings * Knot_Sides
    #local R = 0;
    #while (R < Knot_Rings)
      #local S = 0;
      #while (S < Knot_Sides)
        Knot_Centre(2 * pi * R / Knot_Rings) + Knot_Tube * Knot_Spoke(R, S)
        #local S = S + 1;
      #end
      #local R = R + 1;
      #if (mod(R, 50) = 0)
        #debug concat("Knot mesh: ", str(R, 0, 0), " of ", str(Knot_Rings, 0, 0), " rings of vertices\n")
      #end
    #end
  }
#end

#macro Knot_Normals()
  normal_vectors {
    Knot_Rings * Knot_Sides
    #local R = 0;
    #while (R < Knot_Rings)
      #local S = 0;
      #while (S < Knot_Sides)
        Knot_Spoke(R, S)
        #local S = S + 1;
      #end
      #local R = R + 1;
    #end
  }
  #debug concat("Knot mesh: ", str(Knot_Rings * Knot_Sides, 0, 0), " normals\n")
#end

// Two triangles for every quad between ring R and the next, which for the
// last ring is the first one again: the tube is closed on itself.
#macro Knot_Faces()
  face_indices {
    2 * Knot_Rings * Knot_Sides
    #local R = 0;
    #while (R < Knot_Rings)
      #local Next = mod(R + 1, Knot_Rings);
      #local S = 0;
      #while (S < Knot_Sides)
        #local T = mod(S + 1, Knot_Sides);
        <R * Knot_Sides + S, R * Knot_Sides + T, Next * Knot_Sides + S>
        <R * Knot_Sides + T, Next * Knot_Sides + T, Next * Knot_Sides + S>
        #local S = S + 1;
      #end
      #local R = R + 1;
    #end
  }
  #debug concat("Knot mesh: ", str(2 * Knot_Rings * Knot_Sides, 0, 0), " faces\n")
#end

// Everything on the island is one union, and each group in it has a box
// around it: a ray that misses a box skips what is inside.
union {
  // Middle socket with the polished bowl, the photon target of metal.
  union {
    object { Socket(4, 0.62, 0.14) texture { Stone_Texture } translate <0, 1.1, 0.12> }
    difference {
      sphere { 0, 0.5 }
      sphere { 0, 0.46 }
      plane { -z, -0.08 }
      texture { Bright_Metal }
      scale <1, 1, 0.8>
      translate <0, 1.1, 0.12 + Socket_Top_Middle + 0.4>
      photons { target reflection on refraction off }
    }
    bounded_by { box { <-0.65, 0.45, 0.1>, <0.65, 1.75, 1.17> } }
  }

  // Left socket with the glass orb, which focuses the sun onto the socket.
  union {
    object { Socket(3, 0.48, 0.12) texture { Dark_Stone_Texture } translate <-2.2, 0.35, 0.1> }
    sphere {
      <-2.2, 0.35, 0.1 + Socket_Top_Side + 0.34>, 0.34
      texture { Glass_Texture }
      interior { Glass_Interior }
      photons { target refraction on reflection on }
    }
    bounded_by { box { <-2.7, -0.15, 0.08>, <-1.7, 0.85, 1.16> } }
  }

  // Right socket with the logo in gold.
  union {
    object { Socket(3, 0.48, 0.12) texture { Dark_Stone_Texture } translate <2.2, 0.35, 0.1> }
    object {
      Vyrlux_Logo
      texture { Gold_Metal }
      rotate x * 90
      rotate z * 180
      scale 0.8
      translate <2.2, 0.35, 0.1 + Socket_Top_Side>
    }
    bounded_by { box { <1.7, -0.15, 0.08>, <2.7, 0.85, 1.5> } }
  }

  // The ring of standing stones around the middle socket: superellipsoids
  // of random roundness, size and lean.
  union {
    #declare Stone_Seed = seed(3606);
    #declare Ring_Count = 14;
    #declare Ring_Radius = 1.25;
    #declare Stone_Index = 0;
    #while (Stone_Index < Ring_Count)
      #declare Angle = 360 * Stone_Index / Ring_Count + 8 * rand(Stone_Seed);
      #declare East_West = 0.08 + 0.9 * rand(Stone_Seed);
      #declare North_South = 0.08 + 0.9 * rand(Stone_Seed);
      #declare Height = 0.16 + 0.14 * rand(Stone_Seed);
      superellipsoid {
        <East_West, North_South>
        scale <0.09 + 0.05 * rand(Stone_Seed), 0.07, Height>
        rotate <12 * (rand(Stone_Seed) - 0.5), 12 * (rand(Stone_Seed) - 0.5), 0>
        translate <Ring_Radius, 0, 0.08 + Height>
        rotate z * Angle
        translate y * 1.1
        texture {
          Stone_Texture
          pigment {
            granite
            color_map {
              [0 rgb <0.5 + 0.3 * rand(Stone_Seed), 0.45 + 0.2 * rand(Stone_Seed), 0.4>]
              [1 rgb <0.25, 0.24, 0.23>]
            }
            scale 0.3
          }
        }
      }
      #declare Stone_Index = Stone_Index + 1;
    #end
    bounded_by { box { <-1.5, -0.4, 0.05>, <1.5, 2.6, 0.8> } }
  }

  // The name in gold, standing on the sand in front.
  text {
    ttf "timrom.ttf" "Vyr-Lux" 0.25, 0
    texture { Gold_Metal }
    rotate x * 90
    scale 0.9
    translate <-1.8, -1.75, 0.1>
  }

  // The knot, on the sand at the right.
  #debug "Knot mesh: building\n"
  mesh2 {
    Knot_Vertices()
    Knot_Normals()
    Knot_Faces()
    texture {
      pigment { rgb <0.08, 0.42, 0.50> }
      finish { ambient 0.03 diffuse 0.6 specular 0.6 roughness 0.003 reflection 0.08 }
    }
    scale 0.16
    rotate z * 20
    translate <2.45, -0.9, 0.16 + 0.16 * (1 + Knot_Tube)>
  }
  #debug "Knot mesh: done\n"

  bounded_by { box { <-2.8, -2.1, 0.0>, <3.3, 2.7, 1.55> } }
}

#end
)vyr";

// The adjacent literals join into one string at compile time, with nothing put between them, so
// the "\n" at the end of each piece is what keeps one setting per line. Without it, "Height=384"
// and "Histogram_Name=" would run together as "Height=384Histogram_Name=", and both settings would
// be lost. The semicolon stands after the last piece only, so a new setting can go in anywhere
// above it. Height and Width are both 384, which suits the scene's camera: its right and up
// vectors have equal length, so a square image shows the scene undistorted. Version=3.5 agrees
// with the scene's #version 3.5.
const char Benchmark_INI_Text[] =
    "All_Console=On\n"
    "Antialias_Depth=3\n"
    "Antialias=On\n"
    "Antialias_Threshold=0.3\n"
    "Bits_Per_Color=8\n"
    "Bounding=Off\n"
    "Bounding_Threshold=3\n"
    "Buffer_Output=Off\n"
    "Buffer_Size=0\n"
    "Clock=0\n"
    "Continue_Trace=Off\n"
    "Create_Histogram=Off\n"
    "Cyclic_Animation=Off\n"
    "Debug_Console=On\n"
    "Display=Off\n"
    "Display_Gamma=1.0\n"
    "Draw_Vistas=Off\n"
    "End_Column=1\n"
    "End_Row=1\n"
    "Fatal_Console=On\n"
    "Fatal_Error_Command=\n"
    "Fatal_Error_Return=I\n"
    "Field_Render=Off\n"
    "Final_Clock=1\n"
    "Final_Frame=1\n"
    "Height=384\n"
    "Histogram_Name=\n"
    "Histogram_Grid_Size=0.0\n"
    "Initial_Clock=0\n"
    "Initial_Frame=1\n"
    "Include_Header=\n"
    "Jitter_Amount=1\n"
    "Jitter=On\n"
    "Light_Buffer=On\n"
    "Odd_Field=Off\n"
    "Output_Alpha=Off\n"
    "Output_File_Name=\n"
    "Output_File_Type=s\n"
    "Output_To_File=Off\n"
    "Palette=3\n"
    "Pause_When_Done=Off\n"
    "Post_Frame_Command=\n"
    "Post_Frame_Return=I\n"
    "Post_Scene_Command=\n"
    "Post_Scene_Return=I\n"
    "Preview_End_Size=1\n"
    "Preview_Start_Size=1\n"
    "Pre_Frame_Command=\n"
    "Pre_Frame_Return=I\n"
    "Pre_Scene_command=\n"
    "Pre_Scene_Return=I\n"
    "Quality=9\n"
    "Remove_Bounds=On\n"
    "Render_Console=On\n"
    "Sampling_Method=1\n"
    "Split_Unions=Off\n"
    "Start_Column=0\n"
    "Start_Row=0\n"
    "Statistic_Console=On\n"
    "Subset_End_Frame=1\n"
    "Subset_Start_Frame=1\n"
    "Test_Abort_Count=0\n"
    "Test_Abort=Off\n"
    "User_Abort_Command=\n"
    "User_Abort_Return=I\n"
    "Verbose=On\n"
    "Version=3.5\n"
    "Video_Mode=0\n"
    "Vista_Buffer=On\n"
    "Warning_Console=On\n"
    "Width=384\n";

// Writes the text and closes the file; false when either fails.
bool Write_Text(std::FILE* file, const char* text) {
    // The length comes from the terminating zero that the compiler adds to both literals, and it
    // leaves that zero out, so the file ends with the text's own last character: for the settings,
    // the newline after "Width=384". A zero byte inside a text would cut the file short there
    // without any error, because the length would count only the characters before it. An empty
    // text gives length 0; fwrite then returns 0, the comparison below holds, and the result
    // depends on the close alone.
    size_t length = std::strlen(text);
    // The element size is 1 and the count is the length, so fwrite returns the number of
    // characters it took, and anything below the length means a failed write. With the two
    // arguments swapped it would return 1 for success and the comparison would fail for nearly
    // every text. A full count doesn't yet prove that the data reached the disk: the stream
    // buffers, and a text as short as the settings may still sit wholly in memory at this point.
    // That is why the result is kept and joined with the result of the close.
    bool written = std::fwrite(text, 1, length, file) == length;
    // The close stands on the left of && so that it runs whatever the write returned. With the
    // operands the other way round, a failed write would skip fclose and leave the stream open.
    // The close also flushes what is still buffered, so a full disk may show up only here: the
    // write can report every character taken, fclose then returns nonzero, and the function gives
    // false. After this line the stream is gone in either case, and the caller must not use or
    // close it again.
    return std::fclose(file) == 0 && written;
}

}  // namespace

// Takes over two streams that the caller has already opened for writing and returns with both
// closed, whether it succeeds or fails; the caller must not touch them afterwards. Both must be
// valid, and they must be two different streams. Writing starts at each stream's current position
// and nothing is truncated here, so replacing an existing file depends on the mode it was opened
// with. False means that at least one file is incomplete, without telling which; whatever was
// written stays on disk, since nothing is removed here.
bool Write_Benchmark_Files(std::FILE* scene_file, std::FILE* ini_file) {
    // The result goes into a variable instead of being joined directly with the second call. In an
    // expression like Write_Text(...) && Write_Text(...), a failure on the scene would skip the
    // second call, and since Write_Text is also what closes the stream, ini_file would stay open.
    // As written, a disk that fills up during the scene still leads to an attempt at the settings
    // and to both streams being closed.
    bool scene_written = Write_Text(scene_file, Benchmark_Scene_Text);
    // By now scene_file has been closed, so passing one stream for both parameters would make this
    // call write to a closed stream. The two files are independent of each other: the settings
    // text has no entry that names the scene, and the scene doesn't mention the settings. Either
    // could therefore be written first, and it is up to the caller to bring the two together for a
    // render.
    bool ini_written = Write_Text(ini_file, Benchmark_INI_Text);
    // True only when both writes and both closes succeeded. If the scene was written in full but
    // closing the settings file failed, scene_written is true and ini_written is false, so the
    // result is false even though one usable file exists. Both values are already fixed here, so
    // the short circuit of && skips no work.
    return scene_written && ini_written;
}

int Get_Benchmark_Version() { return 0x0102; }
