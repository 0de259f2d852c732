// The Draco fuzz target's allocation limit, in place of the memory limit of the decoder program
// whose core it runs: operator new refuses (std::bad_alloc) one allocation of more than 64 MB
// and any that would take what is held past 512 MB, before asking malloc, so that a stream
// claiming gigabytes ends as out of memory under the fuzzer as it does in the program.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t largestAllocation = size_t(64) << 20;
constexpr size_t mostHeld = size_t(512) << 20;
std::atomic<size_t> held{0};

void *allocate(size_t size)
{
    if (size > largestAllocation || held.load() > mostHeld - size)
        return nullptr;
    void *p = malloc(size ? size : 1);
    if (p)
        held += malloc_usable_size(p);
    return p;
}

void release(void *p)
{
    if (!p)
        return;
    held -= malloc_usable_size(p);
    free(p);
}

}  // namespace

void *operator new(size_t size)
{
    void *p = allocate(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void *operator new[](size_t size)
{
    return operator new(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}
void operator delete(void *p) noexcept
{
    release(p);
}
void operator delete[](void *p) noexcept
{
    release(p);
}
void operator delete(void *p, size_t) noexcept
{
    release(p);
}
void operator delete[](void *p, size_t) noexcept
{
    release(p);
}
