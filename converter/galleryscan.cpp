#include "galleryscan.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fileio.h"
#include "gallerypage.h"
#include "gltfexport.h"
#include "loadfiles.h"
#include "offscreen.h"
#include "picture.h"
#include "pngfile.h"

namespace {

// The thumbnails' view: the viewer's camera turned by 35 degrees and tilted by 10, the same for
// every model, with the distance and the picture's height fitted to the model so that it fills
// most of its thumbnail and sits in its middle.
PictureView thumbnailView(const MODL *model)
{
    PictureView view;
    view.width = 256;
    view.height = 256;
    view.pivot = 35.0f;
    view.azimuth = 10.0f;
    fitView(model, view);
    return view;
}

bool fileExists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The first of the row's files that is not in folder, or an empty string when all are there (or
// when the model cannot be read to learn its materials: converting it then reports why).
std::string missingFile(const std::string &folder, const char *modelFile, const char *cmpFile)
{
    for (const char *name : {modelFile, cmpFile})
        if (!fileExists(folder + "/" + name))
            return name;
    Result<ModelPtr> model = loadModel(folder + "/" + modelFile);
    if (!model.ok)
        return "";
    for (int32_t i = 0; i < model.value->numMaterials; i++) {
        const char *name = model.value->materials[i];
        if (materialPath(folder, name, folder + "/" + modelFile).ok && !fileExists(folder + "/" + name))
            return name;
    }
    return "";
}

// Converts one present row: its thumbnail, its glTF binary and its data script. Not ok when a
// file cannot be read or an output cannot be written.
Result<Nothing> convertRow(const std::string &folder, const std::string &outFolder, int row,
                           OffscreenContext *&context)
{
    Result<Nothing> result;
    std::string modelPath = folder + "/" + characterNames[row][0];
    std::string stem = stemOf(characterNames[row][0]);
    Result<ModelPtr> loaded = loadTexturedModel(modelPath, folder + "/" + characterNames[row][1], folder);
    if (!loaded.ok) {
        result.problem = loaded.problem;
        return result;
    }
    const ModelPtr &model = loaded.value;

    PictureView view = thumbnailView(model.get());
    std::string pngPath = outFolder + "/" + stem + ".png";
    if (!context) {
        Result<OffscreenContext *> made = createOffscreenContext(view.width, view.height, pngPath);
        if (!made.ok) {
            result.problem = made.problem;
            return result;
        }
        context = made.value;
    }
    Result<Nothing> fit = texturesFit(model.get(), modelPath, folder);
    if (!fit.ok)
        return fit;
    std::vector<unsigned char> picture = drawPicture(model.get(), view);
    Result<Nothing> written = writePNGFile(pngPath, picture.data(), view.width, view.height, PngEffort::quick);
    if (!written.ok)
        return written;

    // The glTF binary, and the same bytes in the data script the page's 3D view loads.
    std::string glbPath = outFolder + "/" + stem + ".glb";
    Result<std::vector<OutputFile>> built = buildGltfFiles(model.get(), glbPath);
    if (!built.ok) {
        result.problem = built.problem;
        return result;
    }
    std::vector<OutputFile> &files = built.value;
    files.push_back(modelDataScript(model.get(), row, files.front().bytes,
                                    outFolder + "/" + stem + ".js"));
    return writeOutputFiles(files);
}

}  // namespace

RowDone convertCatalogueRow(const std::string &folder, const std::string &outFolder, int r,
                            OffscreenContext *&context)
{
    RowDone done = {{stemOf(characterNames[r][0]), RowState::written, ""}, {}};
    done.row.note = missingFile(folder, characterNames[r][0], characterNames[r][1]);
    if (!done.row.note.empty()) {
        done.row.state = RowState::missing;
    } else {
        Result<Nothing> converted = convertRow(folder, outFolder, r, context);
        if (!converted.ok) {
            done.failure = converted.problem;
            done.row.state = RowState::failed;
            done.row.note = done.failure.what;
        }
    }
    return done;
}

void InOrder::add(int r, RowDone done)
{
    done_[size_t(r)] = std::move(done);
    have_[size_t(r)] = true;
    for (; next_ < numCharacters && have_[size_t(next_)]; next_++)
        report_(next_, done_[size_t(next_)]);
}

void convertInThisProcess(const std::string &folder, const std::string &outFolder, InOrder &order)
{
    OffscreenContext *context = nullptr;
    for (int r = 0; r < numCharacters; r++)
        order.add(r, convertCatalogueRow(folder, outFolder, r, context));
    freeOffscreenContext(context);
}
