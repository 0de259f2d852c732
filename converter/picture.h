// Offscreen pictures of a model drawn exactly as the viewer draws it: its GL state, texture
// objects, camera, fixed orientation and renderer, in a context of offscreen.h.
#pragma once

#include <string>
#include <vector>

#include "structs.h"
#include "view.h"  // texturesFit

// What the viewer's window would show: its size, the camera's angles and distance, the vertical
// offset of the scene, and the background colour (components 0 to 1).
struct PictureView {
    int width = 600;
    int height = 600;
    float azimuth = 0.0f;
    float pivot = 0.0f;
    float distance = 5.0f;
    double offset = 0.0;  // the viewer's currentHeight
    float background[3] = {0.8f, 1.0f, 0.8f};
};

// Draws model, whose textures must all be filled, with view into the current offscreen context
// (of at least view's size) and returns its pixels as opaque RGBA, the top row first. The
// model's texture objects are loaded for the picture and deleted afterwards.
std::vector<unsigned char> drawPicture(MODL *model, const PictureView &view);
