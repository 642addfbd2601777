// The engine's allocator with statistics. Each block starts with an 8-byte
// header whose first 32-bit word holds the block's total size (request + 8).
#include "shell/vyr_mem.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "parser/parse.h"
#include "shell/userio.h"

namespace {

constexpr uint32_t HEADER_SIZE = 8;
constexpr uint32_t SMALLEST_START = 65535;

uint32_t smallest_block = SMALLEST_START;
uint32_t largest_block = 0;
uint32_t bytes_in_use = 0;
uint32_t peak_in_use = 0;
// The most a host lets the engine hold (mem_set_ceiling).
long long Memory_Ceiling = LLONG_MAX;

void Reset_Figures() {
    smallest_block = SMALLEST_START;
    largest_block = 0;
    bytes_in_use = 0;
    peak_in_use = 0;
}

void Add_Total(uint32_t total) {
    if (total < smallest_block) smallest_block = total;
    if (total > largest_block) largest_block = total;
    bytes_in_use += total;
    if (bytes_in_use > peak_in_use) peak_in_use = bytes_in_use;
}

uint32_t Stored_Total(const void* user_pointer) {
    uint32_t total;
    std::memcpy(&total, static_cast<const char*>(user_pointer) - HEADER_SIZE, sizeof total);
    return total;
}

void* Finish_Block(void* block, int size) {
    uint32_t total = static_cast<uint32_t>(size) + HEADER_SIZE;
    std::memcpy(block, &total, sizeof total);
    Add_Total(total);
    return static_cast<char*>(block) + HEADER_SIZE;
}

}  // namespace

void mem_init() { Reset_Figures(); }
void mem_finish() { Reset_Figures(); }

void* mem_malloc(int size, const char* file, int line, const char* description) {
    if (size == 0) Error("Attempt to malloc zero size block (File: %s Line: %d).", file, line);
    // A negative size is a request no system can satisfy.
    if (size < 0) Out_Of_Memory_Error(description, size);
    void* block = std::malloc(static_cast<size_t>(size) + HEADER_SIZE);
    if (!block) Out_Of_Memory_Error(description, size);
    return Finish_Block(block, size);
}

void* mem_calloc(int count, int size, const char* file, int line, const char* description) {
    long long product = static_cast<long long>(count) * size;
    if (product == 0) Error("Attempt to calloc zero size block (File: %s Line: %d).", file, line);
    // A product that does not fit the allocator's sizes would otherwise wrap
    // into a short block; a negative count or size asks for no real block,
    // even when the two signs cancel.
    if (count < 0 || size < 0 || product > INT_MAX)
        Out_Of_Memory_Error(description, static_cast<long>(product));
    void* result = mem_malloc(static_cast<int>(product), file, line, description);
    std::memset(result, 0, static_cast<size_t>(product));
    return result;
}

void* mem_realloc(void* pointer, int size, const char* file, int line, const char* description) {
    if (size == 0) {
        if (pointer) mem_free(pointer, file, line);
        return nullptr;
    }
    if (!pointer) return mem_malloc(size, file, line, description);
    if (size < 0) Out_Of_Memory_Error(description, size);
    uint32_t old_total = Stored_Total(pointer);
    void* block = std::realloc(static_cast<char*>(pointer) - HEADER_SIZE,
                               static_cast<size_t>(size) + HEADER_SIZE);
    if (!block) Out_Of_Memory_Error(description, size);
    bytes_in_use -= old_total;
    return Finish_Block(block, size);
}

void mem_free(void* pointer, const char* file, int line) {
    if (!pointer) Error("Attempt to free NULL pointer (File: %s Line: %d).", file, line);
    bytes_in_use -= Stored_Total(pointer);
    std::free(static_cast<char*>(pointer) - HEADER_SIZE);
}

char* mem_strdup(const char* text) {
    size_t length = std::strlen(text) + 1;
    if (length > static_cast<size_t>(INT_MAX)) Out_Of_Memory_Error(text, -1);
    char* copy = static_cast<char*>(mem_malloc(static_cast<int>(length), "vyr_mem", __LINE__, text));
    std::memcpy(copy, text, length);
    return copy;
}

int mem_array_bytes(long long count, long long entry_size, const char* description) {
    long long bytes = -1;
    const bool negative = count < 0 || entry_size < 0;
    const bool overflows = __builtin_mul_overflow(count, entry_size, &bytes);
    if (negative || overflows) Out_Of_Memory_Error(description, negative ? -1L : LONG_MAX);
    if (bytes > INT_MAX) Out_Of_Memory_Error(description, static_cast<long>(bytes));
    return static_cast<int>(bytes);
}

namespace {

// The memory the machine can give now without swapping: the kernel's
// estimate of available memory, else the physical memory.
long long Available_Memory() {
    if (FILE* info = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        long long kilobytes = -1;
        while (std::fgets(line, sizeof line, info) != nullptr)
            if (std::sscanf(line, "MemAvailable: %lld kB", &kilobytes) == 1) break;
        std::fclose(info);
        if (kilobytes > 0) return kilobytes * 1024;
    }
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page_size > 0 ? static_cast<long long>(pages) * page_size : LLONG_MAX;
}

}  // namespace

void mem_set_ceiling(long long bytes) { Memory_Ceiling = bytes; }

void mem_check_total(long long bytes, const char* description) {
    // The machine's figure is a file to read: totals of a few blocks skip it.
    constexpr long long SMALL_TOTAL = 1 << 20;
    if (bytes < 0 || bytes > Memory_Ceiling - static_cast<long long>(bytes_in_use) ||
        (bytes > SMALL_TOTAL && bytes > Available_Memory()))
        Out_Of_Memory_Error(description, static_cast<long>(bytes));
}

// Built only from copies of areas that do not overlap: overlapping moves go
// in pieces as long as the distance between the two areas.
void* mem_memmove(void* destination, const void* source, size_t length) {
    char* to = static_cast<char*>(destination);
    const char* from = static_cast<const char*>(source);
    if (length == 0 || to == from) return destination;
    if (from + length <= to || to + length <= from) {
        std::memcpy(to, from, length);
    } else if (to > from) {
        size_t piece = static_cast<size_t>(to - from);
        size_t left = length;
        while (left > 0) {
            size_t n = left < piece ? left : piece;
            left -= n;
            std::memcpy(to + left, from + left, n);
        }
    } else {
        size_t piece = static_cast<size_t>(from - to);
        size_t done = 0;
        while (done < length) {
            size_t n = length - done < piece ? length - done : piece;
            std::memcpy(to + done, from + done, n);
            done += n;
        }
    }
    return destination;
}

uint32_t mem_usage_smallest() { return smallest_block; }
uint32_t mem_usage_largest() { return largest_block; }
uint32_t mem_usage_current() { return bytes_in_use; }
uint32_t mem_usage_peak() { return peak_in_use; }
