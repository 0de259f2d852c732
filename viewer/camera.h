// The orbit camera: a perspective projection fitted to the window, and an orbit around a point
// 0.25 above the model's origin, turned by azimuth and pivot and moved away by distance. The
// angles, the distance, the projection and the orbit transform are in view.h, which programs
// without a window share; the mouse handling that moves the camera is here.
#pragma once

#include "view.h"

// The motion callback: a left drag turns the view by 0.2 degrees per pixel, a middle drag moves
// it 0.01 per pixel of vertical motion; every event stores the position and redraws.
void controlCamera(int x, int y);
