#include "readfiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "files.h"
#include "names.h"
#include "read3do.h"
#include "readcmp.h"
#include "readmat.h"

MODL *read3do(const char *filename)
{
    // Only a regular file is read: a FIFO would block the viewer and a device never end, so
    // both count as a file that cannot be opened.
    std::unique_ptr<FILE, int (*)(FILE *)> ifp(openRegularFile(filename).file, fclose);
    if (!ifp) {
        printf("\aFile %s could not be opened.\n", escapeName(filename).c_str());
        return nullptr;
    }
    // The list is made as large as the file at once when the stream tells the size, so that
    // it is not moved again and again as it grows; the blocks still decide what is read. The
    // size is only a hint: past reserveLimit the list grows as the bytes come, so that a giant
    // file costs memory only for what is really read.
    const int64_t reserveLimit = int64_t(64) << 20;
    std::vector<unsigned char> bytes;
    int64_t size = 0;
    bool rewound = fileSize(ifp.get(), size) || seekFile(ifp.get(), 0);
    if (rewound && size > 0)
        bytes.reserve(size_t(std::min(size, reserveLimit)));
    unsigned char block[65536];
    size_t got;
    while (rewound && (got = fread(block, 1, sizeof block, ifp.get())) > 0)
        bytes.insert(bytes.end(), block, block + got);
    if (!rewound || ferror(ifp.get())) {
        printf("%s: could not read the model file\n", escapeName(filename).c_str());
        exit(1);
    }
    ifp.reset();

    ModelResult result = parse3do(bytes.data(), bytes.size());
    switch (result.status) {
    case ReadStatus::ok:
        break;
    case ReadStatus::geosets:
        printf("Found more than one geoset!\n");
        exit(1);
    case ReadStatus::damaged:
        printf("%s: damaged model file: %s\n", escapeName(filename).c_str(), result.error.c_str());
        exit(1);
    }
    return result.model;
}

// Reads up to limit bytes of a file. A file that cannot be opened or is not a regular file (a
// FIFO would block, a device never end) prints "Could not open <path>", one that cannot be read
// "<path>: could not read the <kind> file"; both end the process.
static std::vector<unsigned char> readFileBytes(const char *filename, size_t limit, const char *kind)
{
    std::unique_ptr<FILE, int (*)(FILE *)> ifp(openRegularFile(filename).file, fclose);
    if (!ifp) {
        printf("Could not open %s\n", escapeName(filename).c_str());
        exit(1);
    }
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    while (bytes.size() < limit) {
        size_t want = limit - bytes.size() < sizeof block ? limit - bytes.size() : sizeof block;
        size_t got = fread(block, 1, want, ifp.get());
        if (got == 0)
            break;
        bytes.insert(bytes.end(), block, block + got);
    }
    if (ferror(ifp.get())) {
        printf("%s: could not read the %s file\n", escapeName(filename).c_str(), kind);
        exit(1);
    }
    return bytes;
}

CMP *readCMP(const char *filename)
{
    std::vector<unsigned char> bytes =
        readFileBytes(filename, cmpPaletteOffset + cmpPaletteBytes, "colormap");
    return parseCMP(bytes.data(), bytes.size());
}

MAT *readMAT(const char *filename)
{
    std::vector<unsigned char> bytes = readFileBytes(filename, SIZE_MAX, "material");
    MatResult result = parseMAT(bytes.data(), bytes.size());
    if (result.nonTexture)
        printf("Non-texure mat file.\n");
    if (!result.mat) {
        printf("%s: damaged material file: %s\n", escapeName(filename).c_str(), result.error.c_str());
        exit(1);
    }
    return result.mat;
}
