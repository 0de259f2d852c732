/*
 * Appends little-endian fields to a growing byte buffer, patches or reads one in place by its
 * offset, and moves whole buffers to and from files.
 */
#include "bytes.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "fileio.h"

void putInt(Bytes &out, int32_t value)
{
    unsigned char b[4];
    storeU32(b, uint32_t(value));
    out.insert(out.end(), b, b + 4);
}

void putFloat(Bytes &out, float value)
{
    int32_t bits;
    // The bit pattern is kept, not the numeric value converted: 1.0f goes out as 00 00 80 3F.
    memcpy(&bits, &value, sizeof bits);
    putInt(out, bits);
}

void putFill(Bytes &out, size_t count, unsigned char fill)
{
    out.insert(out.end(), count, fill);
}

void putName(Bytes &out, const std::string &name, size_t width)
{
    size_t len = name.size() < width ? name.size() : width;
    out.insert(out.end(), name.begin(), name.begin() + long(len));
    // With width 8, "abc" gets five zero bytes; a name that was cut gets none.
    putFill(out, width - len, 0);
}

void patchInt(Bytes &bytes, size_t offset, int32_t value)
{
    // at() of the last byte first: a field that does not fit throws before anything changes.
    bytes.at(offset + 3);
    storeU32(&bytes.at(offset), uint32_t(value));
}

int32_t peekInt(const Bytes &bytes, size_t offset)
{
    // loadI32 checks nothing itself, so the field's last byte is tested first.
    bytes.at(offset + 3);
    return loadI32(&bytes.at(offset));
}

bool writeBytesFile(const std::string &path, const Bytes &bytes)
{
    std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(path.c_str(), "wb"), fclose);
    if (!f)
        return false;
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return false;
    // Buffered bytes may fail to reach the file only at the close, so its result counts; release()
    // keeps the stream from being closed twice.
    return fclose(f.release()) == 0;
}

Bytes readBytesFile(const std::string &path)
{
    Result<InputBytes> read = readInputFile(path);
    if (!read.ok)
        throw std::runtime_error(read.problem.path + ": " + read.problem.what);
    return Bytes(read.value.begin(), read.value.end());
}
