// Writes the grid model of the converter benchmark and what it names: <folder>/grid<faces>.3do
// (makeGridModel), its materials grid0.mat and grid1.mat (64 x 64) and the colormap ramp.cmp.
//
// make_grid <folder> <faces>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchsupport.h"

int main(int argc, char **argv)
{
    if (argc != 3 || atol(argv[2]) < 8) {
        fprintf(stderr, "usage: make_grid <folder> <faces>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int32_t faces = int32_t(atol(argv[2]));
    bool ok = writeBytesFile(folder + "/grid" + std::to_string(faces) + ".3do", write3do(makeGridModel(faces))) &&
              writeBytesFile(folder + "/grid0.mat", makePatternMAT(64)) &&
              writeBytesFile(folder + "/grid1.mat", makePatternMAT(64)) &&
              writeBytesFile(folder + "/ramp.cmp", makeRampCMP());
    if (!ok) {
        fprintf(stderr, "make_grid: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
