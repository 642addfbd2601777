// The built-in benchmark: its INI and scene texts, written into two new
// files that main renders and removes again.
#pragma once
#include <cstdio>

// Writes the benchmark scene and INI texts into the two files, which the
// caller created (exclusively) and still owns; both are closed here. False
// when a write fails.
bool Write_Benchmark_Files(std::FILE* scene_file, std::FILE* ini_file);

// 0x0102: printed as major "%x" (value / 256) and minor "%02x" (value % 256).
int Get_Benchmark_Version();
