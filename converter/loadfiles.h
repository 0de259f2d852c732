// Reading the game's files for the converter through the readers' cores, so that every failure
// comes back as a Result whose problem names the file and says what is wrong with it instead of
// ending the process.
//
// Ownership: the records returned belong to the caller (the owning pointers free them).
#pragma once

#include <string>
#include <vector>

#include "problem.h"
#include "result.h"
#include "structs.h"

// Reads and validates a 3DO model. Not ok when the file cannot be read or is refused by the
// model reader (its verdict is the message).
Result<ModelPtr> loadModel(const std::string &path);

// Reads a CMP colormap. Not ok when the file cannot be read.
Result<CmpPtr> loadColormap(const std::string &path);

// Reads a MAT material. Not ok when the file cannot be read or the material reader refuses it.
// A material whose type word is not 2 is read all the same.
Result<MatPtr> loadMaterial(const std::string &path);

// The path of a model's material in folder; not ok (the problem naming modelPath) when the name
// is not a plain file name.
Result<std::string> materialPath(const std::string &folder, const char *name,
                                 const std::string &modelPath);

// Fills every slot of model->textures with the RGBA texture of its material, read from folder,
// coloured with cmp. Not ok when a material cannot be used; the slots filled so far stay with the
// model.
// When kept is given, the materials read are kept in it, one per slot, for what needs their
// files again (the glTF export carries them).
Result<Nothing> loadModelTextures(MODL *model, const CMP *cmp, const std::string &folder,
                                  const std::string &modelPath, std::vector<MatPtr> *kept = nullptr);

// A model with its textures, the way the viewer loads it: the model from modelPath, the
// colormap from cmpPath, the materials from materialsFolder. Not ok when any of them cannot be
// used.
// With files given, the colormap and the materials read are kept in it.
struct SourceFiles {
    CmpPtr colormap;
    std::vector<MatPtr> materials;
};
Result<ModelPtr> loadTexturedModel(const std::string &modelPath, const std::string &cmpPath,
                                   const std::string &materialsFolder, SourceFiles *files = nullptr);
