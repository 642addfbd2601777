// Program entry of the console build: start-up, option reading and the main loop.
#pragma once

// Runs the program as `main` would; returns the process exit status.
int Unix_Main(int argc, char** argv);
