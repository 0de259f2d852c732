// The orbit camera: a perspective projection fitted to the window, and an orbit around a point
// 0.25 above the model's origin, turned by azimuth and pivot and moved away by distance.
#pragma once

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
// The motion callback: a left drag turns the view by 0.2 degrees per pixel, a middle drag moves
// it 0.01 per pixel of vertical motion; every event stores the position and redraws.
void controlCamera(int x, int y);
