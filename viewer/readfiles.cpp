#include "readfiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fileio.h"
#include "files.h"
#include "names.h"
#include "read3do.h"
#include "readcmp.h"
#include "readmat.h"

MODL *read3do(const char *filename)
{
    // Only a regular file is read: a FIFO would block the viewer and a device never end, so
    // both count as a file that cannot be opened.
    OpenedFile opened = openRegularFile(filename);
    std::unique_ptr<FILE, int (*)(FILE *)> ifp(opened.file, fclose);
    if (!ifp) {
        printf("\aFile %s could not be opened.\n", escapeName(filename).c_str());
        return nullptr;
    }
    InputBytes bytes;
    if (!readOpenedFile(ifp.get(), opened.size, bytes)) {
        printf("%s: could not read the model file\n", escapeName(filename).c_str());
        exit(1);
    }
    ifp.reset();

    Result<ModelPtr> result = parse3do(bytes.data(), bytes.size());
    if (result.ok)
        return result.value.release();
    if (result.problem.what == geosetsProblem)
        printf("%s\n", geosetsProblem);
    else
        printf("%s: damaged model file: %s\n", escapeName(filename).c_str(), result.problem.what.c_str());
    exit(1);
}

// Reads up to limit bytes of a file. A file that cannot be opened or is not a regular file (a
// FIFO would block, a device never end) prints "Could not open <path>", one that cannot be read
// "<path>: could not read the <kind> file"; both end the process.
static InputBytes readFileBytes(const char *filename, size_t limit, const char *kind)
{
    OpenedFile opened = openRegularFile(filename);
    std::unique_ptr<FILE, int (*)(FILE *)> ifp(opened.file, fclose);
    if (!ifp) {
        printf("Could not open %s\n", escapeName(filename).c_str());
        exit(1);
    }
    InputBytes bytes;
    if (!readOpenedFile(ifp.get(), opened.size, bytes, limit)) {
        printf("%s: could not read the %s file\n", escapeName(filename).c_str(), kind);
        exit(1);
    }
    return bytes;
}

CMP *readCMP(const char *filename)
{
    InputBytes bytes = readFileBytes(filename, cmpPaletteOffset + cmpPaletteBytes, "colormap");
    return parseCMP(bytes.data(), bytes.size()).value.release();
}

MAT *readMAT(const char *filename)
{
    InputBytes bytes = readFileBytes(filename, SIZE_MAX, "material");
    Result<MatPtr> result = parseMAT(bytes.data(), bytes.size());
    for (const Problem &note : result.notes)
        printf("%s\n", note.what.c_str());
    if (!result.ok) {
        printf("%s: damaged material file: %s\n", escapeName(filename).c_str(),
               result.problem.what.c_str());
        exit(1);
    }
    return result.value.release();
}
