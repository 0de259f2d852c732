#include "loadfiles.h"

#include <utility>
#include <vector>

#include "fileio.h"
#include "names.h"
#include "read3do.h"
#include "readcmp.h"
#include "readmat.h"
#include "texture.h"

ModelPtr loadModel(const std::string &path, Problem &failure)
{
    Result<InputBytes> read = readInputFile(path);
    if (!read.ok) {
        failure = read.problem;
        return nullptr;
    }
    Result<ModelPtr> result = parse3do(read.value.data(), read.value.size());
    if (result.ok)
        return std::move(result.value);
    if (result.problem.what == geosetsProblem)
        failure = {path, geosetsProblem};
    else
        failure = {path, "damaged model file: " + result.problem.what};
    return nullptr;
}

CmpPtr loadColormap(const std::string &path, Problem &failure)
{
    Result<InputBytes> read = readInputFile(path);
    if (!read.ok) {
        failure = read.problem;
        return nullptr;
    }
    return CmpPtr(parseCMP(read.value.data(), read.value.size()));
}

MatPtr loadMaterial(const std::string &path, Problem &failure)
{
    Result<InputBytes> read = readInputFile(path);
    if (!read.ok) {
        failure = read.problem;
        return nullptr;
    }
    Result<MatPtr> result = parseMAT(read.value.data(), read.value.size());
    if (!result.ok) {
        failure = {path, "damaged material file: " + result.problem.what};
        return nullptr;
    }
    return std::move(result.value);
}

std::string materialPath(const std::string &folder, const char *name, const std::string &modelPath,
                         Problem &failure)
{
    // A material name comes from the model file: it may only name a file in the folder, never
    // lead out of it.
    if (!name || !isPlainFileName(name)) {
        failure = {modelPath, "material name \"" + escapeName(name ? name : "") +
                                  "\" is not a plain file name"};
        return "";
    }
    return folder + "/" + name;
}

bool loadModelTextures(MODL *model, const CMP *cmp, const std::string &folder,
                       const std::string &modelPath, Problem &failure, std::vector<MatPtr> *kept)
{
    for (int32_t i = 0; i < model->numMaterials; i++) {
        std::string path = materialPath(folder, model->materials[i], modelPath, failure);
        if (path.empty())
            return false;
        MatPtr mat = loadMaterial(path, failure);
        if (!mat)
            return false;
        model->textures[i] = makeTEXTURE(cmp, mat.get());
        if (kept)
            kept->push_back(std::move(mat));
    }
    return true;
}

ModelPtr loadTexturedModel(const std::string &modelPath, const std::string &cmpPath,
                           const std::string &materialsFolder, Problem &failure, SourceFiles *files)
{
    ModelPtr model = loadModel(modelPath, failure);
    if (!model)
        return nullptr;
    CmpPtr cmp = loadColormap(cmpPath, failure);
    if (!cmp)
        return nullptr;
    if (!loadModelTextures(model.get(), cmp.get(), materialsFolder, modelPath, failure,
                           files ? &files->materials : nullptr))
        return nullptr;
    if (files)
        files->colormap = std::move(cmp);
    return model;
}
