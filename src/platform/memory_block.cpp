#include "platform/memory_block.h"

#include <sys/mman.h>

void* memory_block_alloc(std::size_t size) {
    // MAP_POPULATE has the kernel make every page present in one call, in
    // place of a fault at the first write to each page.
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void memory_block_free(void* block, std::size_t size) {
    if (block) ::munmap(block, size);
}
