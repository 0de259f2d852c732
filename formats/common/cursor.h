// A bounds-checked cursor over a file held in memory. Every read goes through need(), which
// compares what remains with what is asked for; the first read that does not fit marks the cursor
// failed, records why, and from then on every read yields zero and consumes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bytes.h"

struct Cursor {
    const unsigned char *start;
    const unsigned char *p;
    const unsigned char *end;
    bool failed;
    std::string error;  // the first failure, with its byte offset
};

Cursor makeCursor(const unsigned char *data, size_t size);

inline size_t cursorOffset(const Cursor &c) { return size_t(c.p - c.start); }
inline size_t cursorRemaining(const Cursor &c) { return size_t(c.end - c.p); }

// Marks the cursor failed with the message "<what> (byte <offset>)", keeping an earlier failure.
void failCursor(Cursor &c, const std::string &what);

// True when n more bytes lie in the input; otherwise fails the cursor, naming what was being read.
bool need(Cursor &c, size_t n, const char *what);

void skipBytes(Cursor &c, size_t n, const char *what);
uint32_t getU32(Cursor &c, const char *what);

// The values of a block whose bytes were checked to lie in the input as a whole (one need() or
// countFits() for the block instead of one per value) are read with loadU32 and loadFloat.

// Checks a count read from the file before a list is sized by it: it must not be negative and
// count records of at least recordSize bytes each must fit in what remains.
bool countFits(Cursor &c, int32_t count, size_t recordSize, const char *what);
