#include "modelswitch.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "drawMODL.h"
#include "names.h"
#include "readfiles.h"
#include "texture.h"
#include "view.h"

MODL *currentModel = nullptr;

// The folder, below the working folder, that holds models, colormaps and materials.
static const char *const modelsFolder = "models";

void deleteCurrentModel()
{
    if (!currentModel)
        return;
    for (int n = 1; n <= currentModel->numMaterials; n++) {
        GLuint name = GLuint(n);
        glDeleteTextures(1, &name);
    }
    freeMODL(currentModel);
    currentModel = nullptr;
}

static std::string modelsPath(const char *name)
{
    return std::string(modelsFolder) + "/" + name;
}

// GL's largest texture side, asked once, with the window's context current.
static GLint maxTextureSide()
{
    static GLint side = 0;
    if (side == 0)
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side;
}

// Gives up the model just read: it is released with what was read for it, the viewer runs on
// without a model. Nothing of it reached GL.
static void refuseCurrentModel(std::vector<MatPtr> &mats, CMP *cmp)
{
    mats.clear();
    freeCMP(cmp);
    freeMODL(currentModel);
    currentModel = nullptr;
}

void changeCurrentModel(const char *modlFile, const char *cmpFile)
{
    deleteCurrentModel();

    const std::string modelPath = modelsPath(modlFile);
    currentModel = read3do(modelPath.c_str());
    if (!currentModel)
        return;
    currentModel->textureOffset = 1;

    std::string fullPathname = modelsPath(cmpFile);
    CMP *cmp = readCMP(fullPathname.c_str());

    // Every material is read and its size checked before any texture is built: against GL's
    // largest texture side (a larger one is never handed to GL), and the sum over the model's
    // material references (a repeated name counts each time) against textureBudget. The
    // materials held meanwhile are a quarter of the texture bytes, so at most a quarter of the
    // budget.
    std::vector<MatPtr> mats;
    size_t textureBytes = 0;
    for (int i = 0; i < currentModel->numMaterials; i++) {
        // A material name comes from the model file: it may only name a file in the models
        // folder, never lead out of it.
        const char *name = currentModel->materials[i];
        fullPathname = modelsPath(name);
        if (!isPlainFileName(name)) {
            printf("Could not open %s\n", escapeName(fullPathname).c_str());
            exit(1);
        }
        MatPtr mat(readMAT(fullPathname.c_str()));
        const GLint maxSide = maxTextureSide();
        switch (fitTexture(mat->width, mat->height, maxSide, textureBytes)) {
        case TextureFit::fits:
            break;
        case TextureFit::sideTooLarge:
            printf("%s: %s\n", escapeName(fullPathname).c_str(),
                   textureSideText(mat->width, mat->height, maxSide).c_str());
            refuseCurrentModel(mats, cmp);
            return;
        case TextureFit::overBudget:
            printf("%s: %s\n", escapeName(modelPath).c_str(), textureBudgetText().c_str());
            refuseCurrentModel(mats, cmp);
            return;
        }
        mats.push_back(std::move(mat));
    }
    for (int i = 0; i < currentModel->numMaterials; i++) {
        currentModel->textures[i] = makeTEXTURE(cmp, mats[size_t(i)].get());
        mats[size_t(i)].reset();
    }
    freeCMP(cmp);

    for (int i = 0; i < currentModel->numMaterials; i++)
        initTex(currentModel->textures[i], i + currentModel->textureOffset);
    // The faces go to GL from arrays made once here, not walked anew at every frame.
    buildDrawArrays(currentModel);
}
