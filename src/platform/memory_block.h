// Large blocks of memory for a table that grows by many megabytes (the log
// index's entries): whole pages from the host, present from the start, so
// that filling them costs no page fault per page. A DOS program would take
// such memory from the far heap; here it comes straight from the host's
// virtual memory.
//
// Thread: any.
#pragma once

#include <cstddef>

// A block of `size` bytes, zeroed, or null when the host gives no memory.
void* memory_block_alloc(std::size_t size);

// Gives back a block from memory_block_alloc, with the same size; nothing
// for null.
void memory_block_free(void* block, std::size_t size);
