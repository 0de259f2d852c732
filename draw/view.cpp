/*
 * Prepares a GL context, draws a model in it through an orbit camera, and checks whether a model's
 * textures can be loaded at all. State, projection and textures are set first; drawFrame then
 * builds the model-view matrix from the identity through the height, the camera and the fixed
 * turns before drawMODL runs. What these steps share is the context's own state, such as the
 * selected matrix and the texture objects. The texture check passes a running byte total from one
 * texture to the next and stops at the first refusal.
 */
#include "view.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include "drawMODL.h"

void initCamera(int width, int height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A minimised window can report a side of 0; the projection is then fitted as for a side of
    // one pixel, so the ratio never divides by zero.
    int w = width > 0 ? width : 1;
    int h = height > 0 ? height : 1;
    // The smaller side keeps the half-extent 0.01 and the longer one is widened by the ratio, so
    // the model is not stretched: 800 x 600 gives 1.333 and left and right planes at about 0.0133.
    if (w <= h) {
        float ratio = float(double(h) / w);
        glFrustum(-0.01, 0.01, -0.01 * ratio, 0.01 * ratio, 0.05, 60.0);
    } else {
        float ratio = float(double(w) / h);
        glFrustum(-0.01 * ratio, 0.01 * ratio, -0.01, 0.01, 0.05, 60.0);
    }
    // drawFrame resets whichever matrix is selected, so leaving the projection selected would wipe
    // it out.
    glMatrixMode(GL_MODELVIEW);
}

void cameraTransform(const OrbitCamera &camera)
{
    // The last call acts on a vertex first: the scene is lowered by 0.25, turned, tilted, then
    // pushed away from the eye. With the distance applied after the turns, the scene would swing
    // around the eye instead.
    glTranslatef(0.0f, 0.0f, -camera.distance);
    glRotatef(camera.azimuth, 1.0f, 0.0f, 0.0f);
    glRotatef(-camera.pivot, 0.0f, 1.0f, 0.0f);
    glTranslatef(0.0f, -0.25f, 0.0f);
}

void initGL()
{
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glAlphaFunc(GL_GREATER, 0.0f);
    glEnable(GL_ALPHA_TEST);
}

void initTex(const TEXTURE *tex, int i)
{
    // drawMESH binds materialIndex + textureOffset, so i has to be numbered the same way.
    glBindTexture(GL_TEXTURE_2D, GLuint(i));
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tex->width, tex->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 tex->pixels);
    // GLU refuses an image without pixels; level 0 above is then all the texture has.
    if (tex->width > 0 && tex->height > 0)
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, tex->width, tex->height, GL_RGBA,
                          GL_UNSIGNED_BYTE, tex->pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // This filter reads the smaller mipmap levels; without a complete chain GL draws as if
    // texturing were off.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
}

void drawOrientedMODL(const MODL *model)
{
    glPushMatrix();
    for (const AxisTurn &turn : fixedOrientationTurns)
        rotateAbout(turn);
    drawMODL(model);
    glPopMatrix();
}

void drawFrame(const MODL *model, double height, const OrbitCamera &camera)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(0.0f, float(height), 0.0f);
    cameraTransform(camera);
    drawOrientedMODL(model);
}

TextureFit fitTexture(int32_t width, int32_t height, int32_t maxSide, size_t &textureBytes)
{
    if (width > maxSide || height > maxSide)
        return TextureFit::sideTooLarge;
    size_t bytes = size_t(width) * size_t(height) * 4;
    // Subtracting avoids a sum that could overflow, and cannot wrap while textureBytes stays
    // within the budget. A 1024 x 1024 texture takes 4194304 bytes, so 64 of them fill the budget
    // exactly and a 65th is refused.
    if (bytes > textureBudget - textureBytes)
        return TextureFit::overBudget;
    textureBytes += bytes;
    return TextureFit::fits;
}

std::string textureSideText(int32_t width, int32_t height, int32_t maxSide)
{
    return std::to_string(width) + " x " + std::to_string(height) +
           " texels, more than the largest texture side GL takes here (" +
           std::to_string(maxSide) + ")";
}

std::string textureBudgetText()
{
    return "its textures need more than " + std::to_string(textureBudget) +
           " bytes, the most one model may use";
}

Result<Nothing> texturesFit(const MODL *model, const std::string &modelPath,
                            const std::string &materialFolder)
{
    Result<Nothing> result;
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    size_t textureBytes = 0;
    for (int32_t i = 0; i < model->numMaterials; i++) {
        const TEXTURE *tex = model->textures[i];
        switch (fitTexture(tex->width, tex->height, maxSide, textureBytes)) {
        case TextureFit::fits:
            break;
        case TextureFit::sideTooLarge:
            result.problem = {materialFolder + "/" + model->materials[i],
                              textureSideText(tex->width, tex->height, maxSide)};
            return result;
        case TextureFit::overBudget:
            result.problem = {modelPath, textureBudgetText()};
            return result;
        }
    }
    result.ok = true;
    return result;
}
