#pragma once
// An allocation limit kept by a program's own operator new (heaplimit.cpp, linked into that
// program alone): new refuses (std::bad_alloc; the nothrow forms give null) any one allocation of
// more than `largestAllocation` bytes and any that would take what the program holds past
// `mostHeld`, before asking malloc. The program that links it defines both limits.
#include <cstddef>

extern const size_t largestAllocation;
extern const size_t mostHeld;
