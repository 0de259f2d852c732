// The picture of a model as the viewer makes it, without the window: the GL state, the textures,
// the orbit camera's projection and transform, and the model's fixed orientation. GL and GLU
// only, so that programs without a window (the converter's offscreen renders) draw exactly what
// the viewer draws.
//
// Everything here needs a current GL context.
#pragma once

#include "structs.h"

// Tilt about the X axis in degrees, kept within -90 to 90 by controlCamera.
extern float azimuth;
// Turn about the Y axis in degrees (the view turns by -pivot); never wrapped.
extern float pivot;
// How far the orbit centre lies in front of the eye, in scene units; never limited.
extern float distance;

// Sets the viewport to the whole window and a projection spanning 2 * atan(0.2) across the
// smaller side; leaves the model-view matrix selected. The reshape callback.
void initCamera(int width, int height);
// Multiplies the current matrix by the orbit: T(0, 0, -distance) Rx(azimuth) Ry(-pivot)
// T(0, -0.25, 0).
void cameraTransform();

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
void drawFrame(const MODL *model, double height);
