// The picture of a model as the viewer makes it, without the window: the GL state, the textures,
// the orbit camera's projection and transform, and the model's fixed orientation. GL and GLU
// only, so that programs without a window (the converter's offscreen renders) draw exactly what
// the viewer draws.
//
// Everything here needs a current GL context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "result.h"
#include "structs.h"

// The orbit camera as drawing takes it: the program that owns the camera (the viewer's globals,
// a converter picture's options) passes it in.
struct OrbitCamera {
    float azimuth;   // tilt about the X axis in degrees
    float pivot;     // turn about the Y axis in degrees (the view turns by -pivot)
    float distance;  // how far the orbit centre lies in front of the eye, in scene units
};

// Sets the viewport to the whole window and a projection spanning 2 * atan(0.2) across the
// smaller side; leaves the model-view matrix selected. The reshape callback.
void initCamera(int width, int height);
// Multiplies the current matrix by the orbit: T(0, 0, -distance) Rx(azimuth) Ry(-pivot)
// T(0, -0.25, 0).
void cameraTransform(const OrbitCamera &camera);

// The GL state of start-up: depth test, 2D texturing, blending by source alpha, and the alpha
// test that drops the texels of colour index 0 (alpha 0).
void initGL();
// Loads tex into GL texture object i, with its whole mipmap chain, and leaves it bound.
void initTex(const TEXTURE *tex, int i);

// Draws model in its fixed orientation (z up, y toward the viewer, x to the left):
// Ry(180) Rx(-90) times the current matrix.
void drawOrientedMODL(const MODL *model);
// Draws one frame into the current buffer without showing it: clears, moves the scene by height
// in eye space, applies the camera, and draws the model in its fixed orientation.
void drawFrame(const MODL *model, double height, const OrbitCamera &camera);

// The most texture memory one model may ask for: the RGBA bytes of all its material references
// together (a name repeated counts each time). 256 MiB is far above any model of the game, and
// small enough that what GL keeps beside it (a copy of each level, the mipmaps) stays within a
// few hundred MB more.
constexpr size_t textureBudget = size_t(256) << 20;

enum class TextureFit { fits, sideTooLarge, overBudget };

// Whether a texture of width x height texels may go to GL after the textureBytes of the model's
// earlier ones: no side above maxSide (GL's largest), and all of them together within
// textureBudget. When it fits, its bytes are added to textureBytes. The size must keep
// width * height * 4 within a signed 32-bit integer, as the material reader ensures.
TextureFit fitTexture(int32_t width, int32_t height, int32_t maxSide, size_t &textureBytes);
// The words for a texture refused by fitTexture: "<w> x <h> texels, more than the largest texture
// side GL takes here (<maxSide>)" and "its textures need more than <textureBudget> bytes, the
// most one model may use".
std::string textureSideText(int32_t width, int32_t height, int32_t maxSide);
std::string textureBudgetText();

// Whether GL, in the current context, takes every texture of model (all of them filled) as the
// viewer would: fitTexture for each in turn. Not ok with what is wrong, the problem naming the
// file at fault: the material's (materialFolder/<its name>) when its texture is too large for GL,
// modelPath when the textures together are over the budget.
Result<Nothing> texturesFit(const MODL *model, const std::string &modelPath,
                            const std::string &materialFolder);
