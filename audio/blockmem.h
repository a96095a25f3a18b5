// Movable memory blocks for the capture buffers: allocate, lock, unlock, free, with a test seam for failures.
#pragma once

#include <cstddef>

namespace audio::blockmem {

// A block is known by its handle; its address is valid while it is locked.
using Handle = void*;

// Allocates `size` bytes (zeroed when `zeroInit`); nullptr when it fails.
Handle allocBlock(std::size_t size, bool zeroInit);
// The block's address, or nullptr when the lock fails. Locks nest.
void* lockBlock(Handle block);
// Undoes one lock; an unlocked block is left as it is.
void unlockBlock(Handle block);
// Frees the block, locked or not. A null handle is ignored.
void freeBlock(Handle block);
// The size the block was allocated with; 0 for a null handle.
std::size_t blockSize(Handle block);

// Blocks allocated and not yet freed, process-wide.
std::size_t liveBlocks();

// Test seam: the n-th allocation (or lock) from now fails, 1 being the next; 0 disarms.
void failNthAllocation(int n);
void failNthLock(int n);
void clearFaults();

}  // namespace audio::blockmem
