// converter png: a material with a colormap as the RGBA picture of its surface.
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "fileio.h"
#include "loadfiles.h"
#include "pngfile.h"
#include "readtextures.h"

namespace {

const char *const usage = "converter png MATERIAL.mat COLORMAP.cmp OUT.png";

const char *const help =
    "Usage: converter png MATERIAL.mat COLORMAP.cmp OUT.png\n"
    "\n"
    "Writes the material, coloured with the colormap, as an 8-bit RGBA PNG with the colours of\n"
    "the viewer's texture: colour index 0 is fully transparent (alpha 0), every other index\n"
    "opaque. The material's first row is the bottom row of the picture, so it looks the way the\n"
    "surface looks on an upright face whose texture v grows upwards. A material of width or\n"
    "height 0 gives one transparent pixel.\n";

}  // namespace

int runPng(int argc, char **argv)
{
    CommandLine line = readCommandLine(argc, argv, {}, {});
    if (line.help)
        return printHelp(help);
    if (!line.error.empty())
        return reportUsage(line.error, usage, "png");
    if (line.names.size() != 3)
        return reportUsage("png takes a material, a colormap and an output file", usage, "png");
    const std::string &matPath = line.names[0];
    const std::string &cmpPath = line.names[1];
    const std::string &outPath = line.names[2];

    Problem failure;
    MatPtr mat = loadMaterial(matPath, failure);
    if (!mat)
        return reportFailure(failure.path, failure.what);
    CmpPtr cmp = loadColormap(cmpPath, failure);
    if (!cmp)
        return reportFailure(failure.path, failure.what);
    TexturePtr tex(makeTEXTURE(cmp.get(), mat.get()));

    int width = 0, height = 0;
    std::vector<unsigned char> image = textureImage(tex.get(), width, height);
    std::vector<unsigned char> png;
    std::string error;
    if (!encodePNG(image.data(), width, height, png, error) ||
        !writeOutputFile(outPath, png, error))
        return reportFailure(outPath, error);
    return exitOk;
}
