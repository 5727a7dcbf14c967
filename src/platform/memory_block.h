// Large blocks of memory for a table that grows by many megabytes (the log
// index's entries): whole pages from the host, backed by its large pages
// where it has them, so that filling a block costs one page fault per 2 MiB
// rather than one per 4 KiB page. A DOS program would take such memory from
// the far heap; here it comes straight from the host's virtual memory.
//
// Thread: any.
#pragma once

#include <cstddef>

// The size for which blocks are made: one large page of the host.
inline constexpr std::size_t memory_block_size = std::size_t{2} << 20;

// A block of `size` bytes (best a multiple of memory_block_size), zeroed
// and aligned to memory_block_size, or null when the host gives no memory.
void* memory_block_alloc(std::size_t size);

// Gives back a block from memory_block_alloc, with the same size; nothing
// for null.
void memory_block_free(void* block, std::size_t size);
