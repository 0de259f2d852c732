// The memory limit of converter-draco.exe, kept by the program itself: operator new refuses
// (std::bad_alloc, which ends the program with the out-of-memory status) any allocation that
// would take what it holds past the decoder's memory limit, less room for its stack, its image
// and the C library's own heap, before asking malloc. The job object the converter starts it in
// has the same limit for the whole process, but not every system that runs Windows programs
// enforces a job's memory limit; with this one a stream that claims gigabytes ends the same way
// everywhere.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "dracoframes.h"

namespace {

constexpr size_t mostHeld = size_t(dracoMemoryLimit) - (size_t(64) << 20);
std::atomic<size_t> held{0};

void *allocate(size_t size)
{
    if (size > mostHeld || held.load() > mostHeld - size)
        return nullptr;
    void *p = malloc(size ? size : 1);
    if (p)
        held += _msize(p);
    return p;
}

void release(void *p)
{
    if (!p)
        return;
    held -= _msize(p);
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
