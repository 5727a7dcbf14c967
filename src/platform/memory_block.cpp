#include "platform/memory_block.h"

#include <sys/mman.h>

#include <cstdint>

void* memory_block_alloc(std::size_t size) {
    if (size == 0) return nullptr;
    // A large page must start at a multiple of its size: map one more
    // block's worth and give back what lies before and after the aligned
    // part.
    const std::size_t span = size + memory_block_size;
    void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + memory_block_size - 1) & ~(std::uintptr_t{memory_block_size} - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t tail = aligned + size, end = start + span;
    if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
    void* block = reinterpret_cast<void*>(aligned);
    // Large pages where the host allows them on request; where it does not,
    // every small page made present in one call instead of a fault at the
    // first write to each (both are only advice: the memory works either
    // way).
    if (::madvise(block, size, MADV_HUGEPAGE) != 0) {
#ifdef MADV_POPULATE_WRITE
        ::madvise(block, size, MADV_POPULATE_WRITE);
#endif
    }
    return block;
}

void memory_block_free(void* block, std::size_t size) {
    if (block) ::munmap(block, size);
}
