// The Draco fuzz target's allocation limit (heaplimit.cpp), in place of the memory limit of the
// decoder program whose core it runs: operator new refuses (std::bad_alloc) one allocation of
// more than 64 MB and any that would take what is held past 512 MB, before asking malloc, so
// that a stream claiming gigabytes ends as out of memory under the fuzzer as it does in the
// program.
#include "heaplimit.h"

const size_t largestAllocation = size_t(64) << 20;
const size_t mostHeld = size_t(512) << 20;
