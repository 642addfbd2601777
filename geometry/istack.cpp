// The pool of intersection stacks: stacks are made lazily with the
// capacity of their time, reused without clearing, and freed only when the
// pool is destroyed.
#include "geometry/istack.h"

#include "render/statistics.h"
#include "shell/vyr_mem.h"

int Max_Intersections = 64;
Istack* Istack_Pool = nullptr;

Istack* Acquire_Istack() {
    if (Istack_Pool == nullptr) {
        // The entries first: a capacity too large to allocate is the fatal
        // out-of-memory error (the allocator checks the product), and then
        // no half-made stack is left in the pool. Zeroed, so every entry's
        // object is null.
        Intersection* entries = static_cast<Intersection*>(VYR_CALLOC(
            Max_Intersections, static_cast<int>(sizeof(Intersection)), "istack entries"));
        Istack* made = static_cast<Istack*>(VYR_MALLOC(sizeof(Istack), "istack"));
        made->Pool_Link = nullptr;
        made->Entries = entries;
        made->Capacity = Max_Intersections;
        Istack_Pool = made;
    }
    Istack* istack = Istack_Pool;
    Istack_Pool = istack->Pool_Link;
    istack->Top = 0;
    return istack;
}

void Release_Istack(Istack* istack) {
    istack->Pool_Link = Istack_Pool;
    Istack_Pool = istack;
}

void Commit_Istack_Entry(Istack* istack) {
    if (istack->Top + 1 < istack->Capacity)
        istack->Top++;
    else
        Stats[STAT_ISTACK_OVERFLOWS]++;
}

void Destroy_Istack_Pool() {
    while (Istack_Pool != nullptr) {
        Istack* next = Istack_Pool->Pool_Link;
        VYR_FREE(Istack_Pool->Entries);
        VYR_FREE(Istack_Pool);
        Istack_Pool = next;
    }
}
