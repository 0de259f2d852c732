// The memory limit of converter-draco.exe, kept by the program itself (heaplimit.cpp): operator
// new refuses (std::bad_alloc, which ends the program with the out-of-memory status) any
// allocation that would take what it holds past the decoder's memory limit, less room for its
// stack, its image and the C library's own heap, before asking malloc. The job object the
// converter starts it in has the same limit for the whole process, but not every system that
// runs Windows programs enforces a job's memory limit; with this one a stream that claims
// gigabytes ends the same way everywhere.
#include "dracoframes.h"
#include "heaplimit.h"

const size_t mostHeld = size_t(dracoMemoryLimit) - (size_t(64) << 20);
const size_t largestAllocation = mostHeld;
