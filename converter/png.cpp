// converter png: a material with a colormap as the RGBA picture of its surface.
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "fileio.h"
#include "loadfiles.h"
#include "pngfile.h"
#include "texture.h"

int runPng(CommandLine &line)
{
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
    if (!encodePNG(image.data(), width, height, png, error))
        return reportFailure(outPath, error);
    Result<NoValue> written = writeOutputFile(outPath, png);
    if (!written.ok)
        return reportFailure(written.problem.path, written.problem.what);
    return exitOk;
}
