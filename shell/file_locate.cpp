// Locating and opening engine files, and small utilities of the same kind.
#include "shell/file_locate.h"

unsigned Highest_Power_Of_Two(unsigned n) {
    if (n == 0) return 0;
    unsigned power = 1;
    while (power <= n / 2) power *= 2;
    return power;
}
