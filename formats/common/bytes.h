// Bytes in memory and the one little-endian load and store of 32-bit values that every reader
// and writer of the game's files uses, with the field writers built on the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// The little-endian value at p, assembled from bytes; the caller checked that 4 bytes lie there.
inline uint32_t loadU32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t loadI32(const unsigned char *p)
{
    return int32_t(loadU32(p));
}
inline float loadFloat(const unsigned char *p)
{
    uint32_t bits = loadU32(p);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// Writes value little-endian into the 4 bytes at p.
inline void storeU32(unsigned char *p, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Little-endian field writers, for the layouts of the writers and for tests that patch a field.
void putInt(Bytes &out, int32_t value);
void putFloat(Bytes &out, float value);
void putFill(Bytes &out, size_t count, unsigned char fill);
// A name field of width bytes: the name, then zero bytes. A name of width bytes or more is cut to
// width bytes and so has no terminating zero.
void putName(Bytes &out, const std::string &name, size_t width);
// The value at offset, which must lie inside bytes (checked: std::out_of_range otherwise).
void patchInt(Bytes &bytes, size_t offset, int32_t value);
int32_t peekInt(const Bytes &bytes, size_t offset);

// Writes bytes to path, replacing the file; returns false when it cannot.
bool writeBytesFile(const std::string &path, const Bytes &bytes);
// The whole regular file at path, read by readInputFile; a file that cannot be read throws
// std::runtime_error naming it and saying why (for tests and the tools that make their data).
Bytes readBytesFile(const std::string &path);
