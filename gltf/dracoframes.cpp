/*
 * Carries a decoded geometry, or the text of a refusal, as one flat run of bytes and reads it
 * back. The two writers append field after field through putRaw and putU32, while the reader walks
 * a FrameCursor over the same fields in the same order, so a change to one side needs its match on
 * the other. The values of an attribute have no length of their own: the reader works it out from
 * the point count and the attribute's header. The first field that does not hold ends the reading
 * with a problem and an emptied value.
 */
#include "dracoframes.h"

#include <cstring>

namespace {

const char frameMagic[8] = {'Q', 'V', 'D', 'R', 'A', 'C', 'O', '1'};
const char frameEnd[4] = {'E', 'N', 'D', '.'};
constexpr uint32_t maxRefusalBytes = 4096;
constexpr uint32_t maxAttributes = 256;

// Appended by growing the bytes, then copying into them.
void putRaw(Bytes &out, const void *bytes, size_t n)
{
    // data() of an empty vector may be null, which memcpy must not be given even for no bytes.
    if (n == 0)
        return;
    size_t at = out.size();
    out.resize(at + n);
    memcpy(out.data() + at, bytes, n);
}

void putU32(Bytes &out, uint32_t value)
{
    unsigned char b[4];
    storeU32(b, value);
    putRaw(out, b, 4);
}

// One cursor over the frames; a failed read sticks.
struct FrameCursor {
    const unsigned char *p;
    const unsigned char *end;
    bool failed = false;

    size_t remaining() const { return size_t(end - p); }
    bool need(size_t n)
    {
        // Compares lengths without moving p, so p never passes end. Once failed is set, every
        // later call gives false, which lets a caller read several fields and test failed once
        // after them.
        if (failed || remaining() < n)
            failed = true;
        return !failed;
    }
    uint32_t u32()
    {
        // The 0 of a failed read looks like a real 0, so callers look at failed before they use
        // the value.
        if (!need(4))
            return 0;
        uint32_t v = loadU32(p);
        p += 4;
        return v;
    }
    unsigned byte()
    {
        if (!need(1))
            return 0;
        return *p++;
    }
};

}  // namespace

size_t dracoComponentSize(int componentType)
{
    switch (componentType) {
    case 5120:  // byte
    case 5121:  // unsigned byte
        return 1;
    case 5122:  // short
    case 5123:  // unsigned short
        return 2;
    case 5125:  // unsigned int
    case 5126:  // float
        return 4;
    default:
        // 0 doubles as the refusal: the reader turns away an attribute whose type, such as 5124,
        // ends here.
        return 0;
    }
}

Bytes writeDracoGeometryFrames(const DracoGeometry &geometry)
{
    Bytes out;
    putRaw(out, frameMagic, sizeof frameMagic);
    putU32(out, 0);
    putU32(out, geometry.points);
    // Whole triangles only: 7 indices give 7 / 3 * 3 = 6, so the count written is 2 and exactly 6
    // indices follow it.
    size_t corners = geometry.indices.size() / 3 * 3;
    putU32(out, uint32_t(corners / 3));
    for (size_t i = 0; i < corners; i++)
        putU32(out, geometry.indices[i]);
    putU32(out, uint32_t(geometry.attributes.size()));
    for (const DracoAttribute &a : geometry.attributes) {
        putU32(out, a.id);
        // Low byte first: 5126 is 0x1406 and goes out as 06 14.
        const unsigned char header[4] = {static_cast<unsigned char>(a.componentType & 0xff),
                                         static_cast<unsigned char>(a.componentType >> 8),
                                         static_cast<unsigned char>(a.components),
                                         static_cast<unsigned char>(a.normalized ? 1 : 0)};
        putRaw(out, header, 4);
        // Must hold exactly points * components * component size bytes. The reader skips by that
        // product, so any other size would shift everything after it.
        putRaw(out, a.values.data(), a.values.size());
    }
    putRaw(out, frameEnd, sizeof frameEnd);
    return out;
}

Bytes writeDracoRefusalFrames(const std::string &why)
{
    // Cut to the longest text the reader accepts; a longer one would be reported as damage instead
    // of as a refusal.
    std::string text = why.substr(0, maxRefusalBytes);
    Bytes out;
    putRaw(out, frameMagic, sizeof frameMagic);
    putU32(out, 1);
    putU32(out, uint32_t(text.size()));
    putRaw(out, text.data(), text.size());
    putRaw(out, frameEnd, sizeof frameEnd);
    return out;
}

Result<DracoFrames> readDracoFrames(const unsigned char *data, size_t size)
{
    Result<DracoFrames> result;
    DracoGeometry &geometry = result.value.geometry;
    std::string &why = result.value.why;
    FrameCursor c{data, data + size};
    auto damaged = [&](const std::string &what) {
        result.problem.what = "the Draco decoder's output is damaged: " + what;
        result.value = DracoFrames();
        return result;
    };
    if (!c.need(sizeof frameMagic) || memcmp(c.p, frameMagic, sizeof frameMagic) != 0)
        return damaged("it does not start with its frames' mark");
    c.p += sizeof frameMagic;
    uint32_t kind = c.u32();
    if (c.failed || kind > 1)
        return damaged("no known kind of frame");
    if (kind == 1) {
        uint32_t length = c.u32();
        // The loop and the step below use c.p directly, so this test is what keeps them inside the
        // data.
        if (c.failed || length > maxRefusalBytes || length > c.remaining())
            return damaged("its refusal's length runs past its bytes");
        // Shown in one line: bytes outside printable ASCII become '?'.
        for (uint32_t i = 0; i < length; i++)
            why += c.p[i] >= 0x20 && c.p[i] < 0x7f ? char(c.p[i]) : '?';
        c.p += length;
        result.value.refused = true;
    } else {
        geometry.points = c.u32();
        uint32_t faces = c.u32();
        if (c.failed)
            return damaged("it ends inside its counts");
        // Each triangle takes three 4-byte indices. Dividing the bytes left avoids a product: with
        // 1199 left, 1199 / 12 = 99, so 100 triangles are refused.
        if (faces > c.remaining() / 12)
            return damaged(std::to_string(faces) + " triangles do not fit in its " +
                           std::to_string(c.remaining()) + " bytes left");
        geometry.indices.resize(size_t(faces) * 3);
        for (uint32_t &index : geometry.indices) {
            index = loadU32(c.p);
            c.p += 4;
            // With 0 points every index fails here, so only a geometry without triangles passes.
            if (index >= geometry.points)
                return damaged("point index " + std::to_string(index) + " is past its " +
                               std::to_string(geometry.points) + " points");
        }
        uint32_t attributes = c.u32();
        // 8 is the size of an attribute's header, the least each one takes, so the resize below is
        // bounded before it happens.
        if (c.failed || attributes > maxAttributes || attributes > c.remaining() / 8)
            return damaged("its count of attributes does not fit in its bytes");
        geometry.attributes.resize(attributes);
        for (DracoAttribute &a : geometry.attributes) {
            a.id = c.u32();
            unsigned low = c.byte(), high = c.byte();
            a.componentType = int(low | high << 8);
            a.components = int(c.byte());
            unsigned normalized = c.byte();
            // One test covers all the header's reads, since a failure sticks.
            if (c.failed)
                return damaged("it ends inside an attribute's header");
            size_t componentBytes = dracoComponentSize(a.componentType);
            if (componentBytes == 0 || a.components < 1 || a.components > 16 || normalized > 1)
                return damaged("attribute " + std::to_string(a.id) + " has no type the import reads");
            a.normalized = normalized == 1;
            // points * components * size, each factor bounded: 2^32 * 64 fits in 64 bits.
            uint64_t bytes = uint64_t(geometry.points) * uint64_t(a.components) * componentBytes;
            if (bytes > c.remaining())
                return damaged("attribute " + std::to_string(a.id) + "'s " + std::to_string(bytes) +
                               " bytes run past the " + std::to_string(c.remaining()) + " it has left");
            a.values.assign(c.p, c.p + bytes);
            c.p += bytes;
        }
    }
    // Both kinds of frame meet here, so a refusal needs the end mark as much as a geometry does.
    if (!c.need(sizeof frameEnd) || memcmp(c.p, frameEnd, sizeof frameEnd) != 0)
        return damaged("its frames do not end with their mark");
    c.p += sizeof frameEnd;
    if (c.remaining() != 0)
        return damaged(std::to_string(c.remaining()) + " bytes follow its last frame");
    result.ok = true;
    return result;
}
