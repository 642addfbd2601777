// The vyrlux executable: everything happens in Unix_Main.
#include "shell/unix.h"

int main(int argc, char** argv) { return Unix_Main(argc, argv); }
