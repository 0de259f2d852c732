// The orbit camera: a perspective projection fitted to the window, and an orbit around a point
// 0.25 above the model's origin, turned by azimuth and pivot and moved away by distance. The
// viewer's camera is these three globals; the projection and the orbit transform are in the
// drawing library (view.h), which takes the camera as a value; the mouse handling that moves
// the camera is here.
#pragma once

#include "view.h"

// Tilt about the X axis in degrees, kept within -90 to 90 by controlCamera.
extern float azimuth;
// Turn about the Y axis in degrees (the view turns by -pivot); never wrapped.
extern float pivot;
// How far the orbit centre lies in front of the eye, in scene units; never limited.
extern float distance;

// The viewer's camera as the drawing library takes it.
OrbitCamera viewerCamera();
// Multiplies the current matrix by the orbit of the viewer's camera.
void cameraTransform();

// The motion callback: a left drag turns the view by 0.2 degrees per pixel, a middle drag moves
// it 0.01 per pixel of vertical motion; every event stores the position and redraws.
void controlCamera(int x, int y);
