// makedracoseeds FOLDER: the seeds of the two Draco fuzz targets, in FOLDER/draco/ (streams made
// with libdraco's encoder: a box by edgebreaker and by the sequential encoding, a point cloud,
// and cut or changed ones that must be refused) and FOLDER/dracoframes/ (the decoder's frames of
// those, and damaged frames). The bytes are the same on every run.
#include <cstdio>
#include <filesystem>
#include <string>

#include "dracodecode.h"
#include "dracofixtures.h"
#include "dracoframes.h"

namespace fs = std::filesystem;

namespace {

bool put(const fs::path &folder, const std::string &name, const Bytes &bytes)
{
    if (!writeBytesFile((folder / name).string(), bytes)) {
        fprintf(stderr, "makedracoseeds: cannot write %s\n", (folder / name).string().c_str());
        return false;
    }
    return true;
}

Bytes framesOf(const Bytes &stream)
{
    DracoDecoded d = decodeDracoStream(stream.data(), stream.size());
    return d.status == DracoDecoded::decoded ? writeDracoGeometryFrames(d.geometry) : writeDracoRefusalFrames(d.error);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: makedracoseeds FOLDER\n");
        return 2;
    }
    fs::path draco = fs::path(argv[1]) / "draco", frames = fs::path(argv[1]) / "dracoframes";
    std::error_code ec;
    fs::create_directories(draco, ec);
    fs::create_directories(frames, ec);
    Bytes edgebreaker = dracoBoxStream(11), sequential = dracoBoxStream(14, true), cloud = lyingDracoPointCloud(3);
    Bytes cut(edgebreaker.begin(), edgebreaker.begin() + long(edgebreaker.size() / 2));
    Bytes noMark = sequential;
    noMark[0] = 'X';
    // The box's stream with its attribute count changed.
    Bytes changed = edgebreaker;
    changed[changed.size() / 3] ^= 0x5a;
    Bytes boxFrames = framesOf(edgebreaker);
    Bytes cutFrames(boxFrames.begin(), boxFrames.end() - 7);
    Bytes lyingFrames = boxFrames;
    storeU32(&lyingFrames[16], 0x40000000u);  // the triangles' count
    bool ok = put(draco, "valid-box-edgebreaker.drc", edgebreaker) && put(draco, "valid-box-sequential.drc", sequential) &&
              put(draco, "valid-cloud.drc", cloud) && put(draco, "refused-cut.drc", cut) &&
              put(draco, "refused-no-mark.drc", noMark) && put(draco, "changed-box.drc", changed) &&
              put(frames, "valid-box.frames", boxFrames) && put(frames, "valid-cloud.frames", framesOf(cloud)) &&
              put(frames, "refused-decoder-refusal.frames", framesOf(cut)) && put(frames, "refused-cut.frames", cutFrames) &&
              put(frames, "refused-lying-triangles.frames", lyingFrames);
    return ok ? 0 : 1;
}
