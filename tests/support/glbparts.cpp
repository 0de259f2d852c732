/*
 * Takes a .glb apart by its fixed offsets and can rebuild it without extras. splitGlb works on
 * bytes in memory and reports what is wrong, while glbJson and glbBinary read a file themselves
 * and signal failure through their return value alone.
 */
#include "glbparts.h"

#include <cstdint>
#include <cstring>

#include "gltfexport.h"

// Header: 0 magic "glTF", 4 version, 8 file length; 12 JSON chunk length, 16 its type, 20 the
// JSON; then, 4-aligned, the binary chunk: length, type, its data.
Result<GlbParts> splitGlb(const unsigned char *data, size_t size)
{
    Result<GlbParts> result;
    if (size < 20 || memcmp(data, "glTF", 4) != 0) {
        result.problem.what = "not a glTF binary";
        return result;
    }
    const size_t jsonLength = loadU32(data + 12);
    // Subtracting from size, already known to be at least 20, cannot wrap as adding to the length
    // might. In a 100-byte file a JSON length of 80 passes and 81 is refused.
    if (jsonLength > size - 20) {
        result.problem.what = "the JSON chunk runs past the end of the file";
        return result;
    }
    // The final false turns exceptions off, so bad JSON comes back as a discarded value.
    result.value.doc = nlohmann::json::parse(data + 20, data + 20 + jsonLength, nullptr, false);
    if (result.value.doc.is_discarded()) {
        result.problem.what = "the JSON chunk does not parse";
        return result;
    }
    const size_t at = 20 + jsonLength;
    // Fewer than 8 bytes left cannot hold a chunk header, so the split still succeeds, with bin
    // empty.
    if (size - at >= 8) {
        const size_t binLength = loadU32(data + at);
        if (binLength > size - at - 8) {
            result.problem.what = "the binary chunk runs past the end of the file";
            return result;
        }
        result.value.bin.assign(data + at + 8, data + at + 8 + binLength);
    }
    result.ok = true;
    return result;
}

nlohmann::json glbJson(const std::string &path)
{
    Bytes b = readBytesFile(path);
    if (b.size() < 20)
        return nlohmann::json();
    const size_t length = loadU32(b.data() + 12);
    if (length > b.size() - 20)
        return nlohmann::json();
    return nlohmann::json::parse(b.begin() + 20, b.begin() + 20 + long(length), nullptr, false);
}

Bytes glbBinary(const std::string &path)
{
    Bytes b = readBytesFile(path);
    if (b.size() < 20)
        return Bytes();
    const size_t length = loadU32(b.data() + 12);
    // The first test must come first: it keeps the second subtraction from wrapping.
    if (length > b.size() - 20 || b.size() - 20 - length < 8)
        return Bytes();
    return Bytes(b.begin() + 28 + long(length), b.end());
}

void dropExtras(nlohmann::json &j)
{
    if (j.is_object()) {
        // Erasing before the descent saves walking the dropped subtree; a missing key is no error.
        j.erase("extras");
        for (auto &item : j.items())
            dropExtras(item.value());
    } else if (j.is_array()) {
        for (nlohmann::json &item : j)
            dropExtras(item);
    }
}

Bytes withoutExtras(const Bytes &glb)
{
    Result<GlbParts> parts = splitGlb(glb.data(), glb.size());
    if (!parts.ok)
        return {};
    dropExtras(parts.value.doc);
    return packGlb(parts.value.doc.dump(), parts.value.bin);
}
