// Writes a .glb without any "extras": the same model as the converter's own export, as every other
// tool writes it (the import then rebuilds its faces from the triangles alone).
//
// strip_extras IN.glb OUT.glb
#include <cstdio>

#include "fileio.h"
#include "glbparts.h"
#include "gltfexport.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: strip_extras IN.glb OUT.glb\n");
        return 2;
    }
    Result<InputBytes> read = readInputFile(argv[1]);
    if (!read.ok) {
        fprintf(stderr, "strip_extras: %s: %s\n", argv[1], read.problem.what.c_str());
        return 1;
    }
    Result<GlbParts> parts = splitGlb(read.value.data(), read.value.size());
    if (!parts.ok) {
        fprintf(stderr, "strip_extras: %s: %s\n", argv[1], parts.problem.what.c_str());
        return 1;
    }
    dropExtras(parts.value.doc);
    Result<Nothing> written = writeOutputFile(argv[2], packGlb(parts.value.doc.dump(), parts.value.bin));
    if (!written.ok) {
        fprintf(stderr, "strip_extras: %s: %s\n", argv[2], written.problem.what.c_str());
        return 1;
    }
    return 0;
}
