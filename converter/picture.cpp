#include "picture.h"

#include <GL/gl.h>

#include <cstring>

#include "drawMODL.h"
#include "view.h"

std::vector<unsigned char> drawPicture(MODL *model, const PictureView &view)
{
    // The viewer's start-up state, texture objects and camera, then one frame as it draws it.
    initGL();
    glClearColor(view.background[0], view.background[1], view.background[2], 0.0f);
    model->textureOffset = 1;
    for (int32_t i = 0; i < model->numMaterials; i++)
        initTex(model->textures[i], i + model->textureOffset);
    buildDrawArrays(model);
    azimuth = view.azimuth;
    pivot = view.pivot;
    distance = view.distance;
    initCamera(view.width, view.height);
    // A model without nodes shows nothing in the viewer; the renderer would also print a line on
    // standard output, which is not this program's channel for messages.
    drawFrame(model->numNodes > 0 ? model : nullptr, view.offset);
    glFinish();

    size_t rowBytes = size_t(view.width) * 4;
    std::vector<unsigned char> bottomUp(rowBytes * size_t(view.height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, view.width, view.height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    for (int32_t n = 1; n <= model->numMaterials; n++) {
        GLuint name = GLuint(n);
        glDeleteTextures(1, &name);
    }

    // GL's rows count from the bottom; a picture's from the top. A window shows no alpha.
    std::vector<unsigned char> picture(bottomUp.size());
    for (int y = 0; y < view.height; y++)
        memcpy(picture.data() + size_t(y) * rowBytes,
               bottomUp.data() + size_t(view.height - 1 - y) * rowBytes, rowBytes);
    for (size_t i = 3; i < picture.size(); i += 4)
        picture[i] = 255;
    return picture;
}
