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
        Istack* made = static_cast<Istack*>(VYR_MALLOC(sizeof(Istack), "istack"));
        made->Pool_Link = nullptr;
        Istack_Pool = made;
        made->Entries = static_cast<Intersection*>(VYR_MALLOC(
            static_cast<int>(sizeof(Intersection)) * Max_Intersections, "istack entries"));
        made->Capacity = Max_Intersections;
        for (int i = 0; i < made->Capacity; i++) made->Entries[i].Hit_Object = nullptr;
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
