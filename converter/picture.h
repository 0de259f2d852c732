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
    // A sideways move of the scene in eye space, as offset moves it up; no key of the viewer
    // makes one, and at 0 the picture is the viewer's own.
    double shift = 0.0;
    float background[3] = {0.8f, 1.0f, 0.8f};
    // The projection's near and far planes; the viewer's own (0.05 and 60) unless fitView
    // needs others for a model far larger or smaller than the game's.
    double nearPlane = 0.05;
    double farPlane = 60.0;
};

// Sets view.distance, view.shift and view.offset so that model, drawn at view's angles and size,
// fills the picture and sits in its middle: the larger of its drawn extents, across or up, takes
// 90 % of that side, and each pair of opposite edges is as far from the picture's edges. Every
// corner drawn is placed through the same chain of transforms as the viewer's frame (the
// offsets, the camera, the fixed orientation, each node's placement). A model of any size fits:
// one much smaller than a unit is drawn with a nearer near plane, and one that reaches past the
// viewer's far plane of 60 with a farther far plane. A model that draws nothing leaves view as
// it is. Needs no GL.
void fitView(const MODL *model, PictureView &view);

// Draws model, whose textures must all be filled, with view into the current offscreen context
// (of at least view's size) and returns its pixels as opaque RGBA, the top row first. The
// model's texture objects are loaded for the picture and deleted afterwards.
std::vector<unsigned char> drawPicture(MODL *model, const PictureView &view);
