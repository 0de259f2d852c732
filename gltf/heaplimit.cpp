// The operator new and delete of a program with an allocation limit (heaplimit.h): what is held
// is counted by the size malloc really gave each block.
#include "heaplimit.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> held{0};

size_t usableSize(void *p)
{
#ifdef _WIN32
    return _msize(p);
#else
    return malloc_usable_size(p);
#endif
}

void *allocate(size_t size)
{
    if (size > largestAllocation || size > mostHeld || held.load() > mostHeld - size)
        return nullptr;
    void *p = malloc(size ? size : 1);
    if (p)
        held += usableSize(p);
    return p;
}

void release(void *p)
{
    if (!p)
        return;
    held -= usableSize(p);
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
