/*
 * Steps forward through bytes that the cursor points to but does not own, so they must outlive it.
 * Failure is sticky: a caller can read several fields in a row and test failed once at the end.
 */
#include "cursor.h"

Cursor makeCursor(const unsigned char *data, size_t size)
{
    Cursor c;
    c.start = data;
    c.p = data;
    c.end = data + size;
    c.failed = false;
    return c;
}

void failCursor(Cursor &c, const std::string &what)
{
    if (c.failed)
        return;
    c.failed = true;
    // The position does not move on a failed read, so the offset tells where that read would have
    // begun.
    c.error = what + " (byte " + std::to_string(cursorOffset(c)) + ")";
}

bool need(Cursor &c, size_t n, const char *what)
{
    if (c.failed)
        return false;
    if (cursorRemaining(c) < n) {
        failCursor(c, std::string("file ends inside ") + what + ": " + std::to_string(n) +
                          " bytes needed, " + std::to_string(cursorRemaining(c)) + " left");
        return false;
    }
    return true;
}

void skipBytes(Cursor &c, size_t n, const char *what)
{
    if (need(c, n, what))
        c.p += n;
}

uint32_t getU32(Cursor &c, const char *what)
{
    if (!need(c, 4, what))
        return 0;
    uint32_t v = loadU32(c.p);
    c.p += 4;
    return v;
}

bool countFits(Cursor &c, int32_t count, size_t recordSize, const char *what)
{
    if (c.failed)
        return false;
    // Tested before the cast to size_t below, which would turn a negative count into a huge one.
    if (count < 0) {
        failCursor(c, std::string(what) + " " + std::to_string(count) + " is negative");
        return false;
    }
    // Dividing avoids a product that could overflow: with 100 bytes left and 12-byte records, 100
    // / 12 = 8, so a count of 8 passes and 9 fails. recordSize must not be 0.
    if (size_t(count) > cursorRemaining(c) / recordSize) {
        failCursor(c, std::string(what) + " " + std::to_string(count) + " does not fit in the " +
                          std::to_string(cursorRemaining(c)) + " bytes left");
        return false;
    }
    return true;
}
