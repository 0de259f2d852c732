/*
 * Builds a textured model in stages, stopping at the first problem. A loader reads a file's bytes
 * and hands them to the matching parser, which never sees a path. loadTexturedModel runs the
 * stages in order: the model, then the colormap, then one material per slot, turned into a texture
 * with that colormap. When a later stage fails, the owning pointers free the model already read.
 */
#include "loadfiles.h"

#include <utility>
#include <vector>

#include "fileio.h"
#include "names.h"
#include "read3do.h"
#include "readcmp.h"
#include "readmat.h"
#include "texture.h"

namespace {

// The result of a refused read: the problem of the file at path, nothing made.
template <class T>
Result<T> refused(const Problem &problem)
{
    // Leaves ok at its default, which must be false for this to count as a refusal.
    Result<T> result;
    result.problem = problem;
    return result;
}

}  // namespace

Result<ModelPtr> loadModel(const std::string &path)
{
    Result<InputBytes> read = readInputFile(path);
    if (!read.ok)
        return refused<ModelPtr>(read.problem);
    Result<ModelPtr> result = parse3do(read.value.data(), read.value.size());
    if (!result.ok) {
        // The parser was given only bytes, so the path is added here. The geosetsProblem text
        // passes through unchanged; other messages get the prefix.
        result.problem.path = path;
        if (result.problem.what != geosetsProblem)
            result.problem.what = "damaged model file: " + result.problem.what;
    }
    return result;
}

Result<CmpPtr> loadColormap(const std::string &path)
{
    Result<InputBytes> read = readInputFile(path);
    if (!read.ok)
        return refused<CmpPtr>(read.problem);
    return parseCMP(read.value.data(), read.value.size());
}

Result<MatPtr> loadMaterial(const std::string &path)
{
    Result<InputBytes> read = readInputFile(path);
    if (!read.ok)
        return refused<MatPtr>(read.problem);
    Result<MatPtr> result = parseMAT(read.value.data(), read.value.size());
    // Done before the ok test, so that notes name their file whether or not the material was
    // accepted.
    for (Problem &note : result.notes)
        note.path = path;
    if (!result.ok)
        result.problem = {path, "damaged material file: " + result.problem.what};
    return result;
}

// Folder "mat" and name "a.mat" give "mat/a.mat". A null name is refused like a bad one, with an
// empty string standing for it in the message.
Result<std::string> materialPath(const std::string &folder, const char *name, const std::string &modelPath)
{
    // A material name comes from the model file: it may only name a file in the folder, never
    // lead out of it.
    if (!name || !isPlainFileName(name))
        return refused<std::string>(
            {modelPath, "material name \"" + escapeName(name ? name : "") + "\" is not a plain file name"});
    Result<std::string> result;
    result.value = folder + "/" + name;
    result.ok = true;
    return result;
}

Result<Nothing> loadModelTextures(MODL *model, const CMP *cmp, const std::string &folder,
                                  const std::string &modelPath, std::vector<MatPtr> *kept)
{
    for (int32_t i = 0; i < model->numMaterials; i++) {
        Result<std::string> path = materialPath(folder, model->materials[i], modelPath);
        if (!path.ok)
            return refused<Nothing>(path.problem);
        Result<MatPtr> mat = loadMaterial(path.value);
        if (!mat.ok)
            return refused<Nothing>(mat.problem);
        model->textures[i] = makeTEXTURE(cmp, mat.value.get());
        // Must follow makeTEXTURE, since the move empties mat.value. If kept was empty at the
        // start, kept[i] belongs to textures[i]. Without kept, the material is freed at the end of
        // this pass.
        if (kept)
            kept->push_back(std::move(mat.value));
    }
    Result<Nothing> result;
    result.ok = true;
    return result;
}

Result<ModelPtr> loadTexturedModel(const std::string &modelPath, const std::string &cmpPath,
                                   const std::string &materialsFolder, SourceFiles *files)
{
    Result<ModelPtr> model = loadModel(modelPath);
    if (!model.ok)
        return model;
    Result<CmpPtr> cmp = loadColormap(cmpPath);
    if (!cmp.ok)
        return refused<ModelPtr>(cmp.problem);
    Result<Nothing> textured = loadModelTextures(model.value.get(), cmp.value.get(), materialsFolder, modelPath,
                                                 files ? &files->materials : nullptr);
    if (!textured.ok)
        return refused<ModelPtr>(textured.problem);
    // The colormap moves out only after the last texture was made from it. After a failed texture
    // stage files->colormap is therefore untouched, though files->materials may already hold some
    // entries.
    if (files)
        files->colormap = std::move(cmp.value);
    return model;
}
