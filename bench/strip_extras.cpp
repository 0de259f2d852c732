// Writes a .glb without any "extras": the same model as the converter's own export, as every other
// tool writes it (the import then rebuilds its faces from the triangles alone).
//
// strip_extras IN.glb OUT.glb
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "bytes.h"
#include "fileio.h"
#include "gltfexport.h"

using nlohmann::json;

namespace {

uint32_t u32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void strip(json &j)
{
    if (j.is_object()) {
        j.erase("extras");
        for (auto &v : j)
            strip(v);
    } else if (j.is_array()) {
        for (auto &v : j)
            strip(v);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: strip_extras IN.glb OUT.glb\n");
        return 2;
    }
    Result<InputBytes> read = readInputFile(argv[1]);
    const InputBytes &in = read.value;
    if (!read.ok || in.size() < 20 || memcmp(in.data(), "glTF", 4) != 0 || u32(in.data() + 12) > in.size() - 20) {
        fprintf(stderr, "strip_extras: %s: not a .glb we can read%s%s\n", argv[1], read.ok ? "" : ": ",
                read.problem.what.c_str());
        return 1;
    }
    const size_t jsonSize = u32(in.data() + 12);
    json doc = json::parse(in.begin() + 20, in.begin() + 20 + long(jsonSize));
    strip(doc);
    // The binary chunk after the JSON, without its 8-byte header.
    std::vector<unsigned char> bin;
    size_t at = 20 + jsonSize;
    if (in.size() >= at + 8 && u32(in.data() + at) <= in.size() - at - 8)
        bin.assign(in.begin() + long(at + 8), in.begin() + long(at + 8 + u32(in.data() + at)));
    Result<NoValue> written = writeOutputFile(argv[2], packGlb(doc.dump(), bin));
    if (!written.ok) {
        fprintf(stderr, "strip_extras: %s: %s\n", argv[2], written.problem.what.c_str());
        return 1;
    }
    return 0;
}
