// Program entry of the console build. For now it only announces the program.
#include "shell/unix.h"

#include <cstdio>

int Unix_Main(int, char**) {
    std::printf("vyrlux 3.6\n");
    return 0;
}
