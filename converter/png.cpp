// converter png: a material with a colormap as the RGBA picture of its surface.
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "loadfiles.h"
#include "pngfile.h"
#include "texture.h"

// Takes names in the order material, colormap, output. A step that fails returns through
// reportFailure at once, so writePNGFile runs only after both inputs have loaded.
int runPng(CommandLine &line)
{
    const std::string &matPath = line.names[0];
    const std::string &cmpPath = line.names[1];
    const std::string &outPath = line.names[2];

    Result<MatPtr> mat = loadMaterial(matPath);
    if (!mat.ok)
        return reportFailure(mat.problem.path, mat.problem.what);
    Result<CmpPtr> cmp = loadColormap(cmpPath);
    if (!cmp.ok)
        return reportFailure(cmp.problem.path, cmp.problem.what);
    TexturePtr tex(makeTEXTURE(cmp.value.get(), mat.value.get()));

    int width = 0, height = 0;
    // textureImage sets width and height as well as returning the pixels, so it has to run before
    // writePNGFile reads them.
    std::vector<unsigned char> image = textureImage(tex.get(), width, height);
    Result<Nothing> written = writePNGFile(outPath, image.data(), width, height);
    if (!written.ok)
        return reportFailure(written.problem.path, written.problem.what);
    return exitOk;
}
