// Movable memory blocks on the C heap; a countdown per operation lets tests make one of them fail.
#include "audio/blockmem.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace audio::blockmem {

namespace {

struct Block {
    char* data = nullptr;
    std::size_t size = 0;
    int locks = 0;
};

// Blocks are used on the component's thread only, so plain counters do.
std::size_t g_liveBlocks = 0;
int g_allocCountdown = 0;
int g_lockCountdown = 0;

// True when this call is the one a test asked to fail.
bool injectedFault(int& countdown)
{
    if (countdown <= 0)
        return false;
    return --countdown == 0;
}

}  // namespace

Handle allocBlock(std::size_t size, bool zeroInit)
{
    if (injectedFault(g_allocCountdown))
        return nullptr;
    auto* block = new (std::nothrow) Block;
    if (!block)
        return nullptr;
    const std::size_t bytes = std::max<std::size_t>(size, 1);
    block->data = static_cast<char*>(zeroInit ? std::calloc(bytes, 1) : std::malloc(bytes));
    if (!block->data) {
        delete block;
        return nullptr;
    }
    block->size = size;
    ++g_liveBlocks;
    return block;
}

void* lockBlock(Handle handle)
{
    if (!handle || injectedFault(g_lockCountdown))
        return nullptr;
    auto* block = static_cast<Block*>(handle);
    ++block->locks;
    return block->data;
}

void unlockBlock(Handle handle)
{
    if (!handle)
        return;
    auto* block = static_cast<Block*>(handle);
    if (block->locks > 0)
        --block->locks;
}

void freeBlock(Handle handle)
{
    if (!handle)
        return;
    auto* block = static_cast<Block*>(handle);
    std::free(block->data);
    delete block;
    --g_liveBlocks;
}

std::size_t blockSize(Handle handle)
{
    return handle ? static_cast<Block*>(handle)->size : 0;
}

std::size_t liveBlocks()
{
    return g_liveBlocks;
}

void failNthAllocation(int n)
{
    g_allocCountdown = std::max(n, 0);
}

void failNthLock(int n)
{
    g_lockCountdown = std::max(n, 0);
}

void clearFaults()
{
    g_allocCountdown = 0;
    g_lockCountdown = 0;
}

}  // namespace audio::blockmem
