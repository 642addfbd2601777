// The engine's allocator: the system allocator with an 8-byte size header on
// every block, fatal errors for empty requests and NULL releases, and four
// running figures of memory use for the statistics.
#pragma once
#include <cstddef>
#include <cstdint>

void mem_init();
void mem_finish();

// Never return NULL: exhaustion is the fatal out-of-memory error naming the
// description; a zero size is fatal too (file and line name the caller).
void* mem_malloc(int size, const char* file, int line, const char* description);
void* mem_calloc(int count, int size, const char* file, int line, const char* description);
// Returns NULL only for size 0, after freeing the block.
void* mem_realloc(void* pointer, int size, const char* file, int line, const char* description);
void mem_free(void* pointer, const char* file, int line);
char* mem_strdup(const char* text);

// Sizes that come from a scene or a file are taken in 64 bits and refused
// before anything is allocated. mem_array_bytes gives the bytes of count
// entries of entry_size bytes: a negative count or a size the
// allocator cannot express is its out-of-memory error naming the
// description. mem_check_total refuses, the same way, a structure made of
// many blocks whose bytes in all pass the memory the machine has available.
int mem_array_bytes(long long count, long long entry_size, const char* description);
void mem_check_total(long long bytes, const char* description);
// A host that gives the engine less memory than the machine has (a fuzz
// target) sets the most the engine may hold at once: mem_check_total then
// also refuses a structure that would lift the allocator's figure above it.
void mem_set_ceiling(long long bytes);
void* mem_memmove(void* destination, const void* source, size_t length);

uint32_t mem_usage_smallest();
uint32_t mem_usage_largest();
uint32_t mem_usage_current();
uint32_t mem_usage_peak();

#define VYR_MALLOC(size, description) mem_malloc((size), __FILE__, __LINE__, (description))
#define VYR_CALLOC(count, size, description) \
    mem_calloc((count), (size), __FILE__, __LINE__, (description))
#define VYR_REALLOC(pointer, size, description) \
    mem_realloc((pointer), (size), __FILE__, __LINE__, (description))
#define VYR_FREE(pointer) mem_free((pointer), __FILE__, __LINE__)
// A block of count entries of size bytes, the size checked in 64 bits.
#define VYR_MALLOC_ARRAY(count, size, description) \
    mem_malloc(mem_array_bytes((count), (size), (description)), __FILE__, __LINE__, (description))
