// The viewer application: the globals that start-up, the frame, the input handlers and the camera
// share. The switching of the current model is in modelswitch.h, which the menu calls too.
//
// Everything here runs on the toolkit's one thread, inside its callbacks or during start-up,
// with the window's GL context current.
#pragma once

#include <cstddef>

#include "modelswitch.h"
#include "names.h"
#include "structs.h"
#include "view.h"

// Vertical offset of the whole scene in eye space, in scene units ('w', 's', space).
extern double currentHeight;
// The left and the middle mouse button are held.
extern bool leftMouseOn;
extern bool middleMouseOn;
// Pointer position, in window pixels, of the last button press or motion event.
extern int prevX;
extern int prevY;

// Draws one frame (drawFrame with currentModel and currentHeight), then swaps the buffers. The
// first call makes the menus (initMenu), unless start-up made them before reading a model.
void display();
// Draws currentModel in its fixed orientation (z up, y toward the viewer, x to the left).
void drawModel();
// 'w' and 's' raise and lower the picture by 0.01, space puts it back; 'a' and 'd' turn the
// view by 5 degrees, '1' and '2' move it 0.1 farther and nearer. Every key redraws.
void keyboard(unsigned char key, int x, int y);
// Records which of the left and middle buttons are held and where they were pressed.
void mouse(int button, int state, int x, int y);
// The motion callback: moves the viewer's camera by the motion since the last press or motion
// event (dragCamera, given leftMouseOn, middleMouseOn, prevX and prevY), stores the new position
// in prevX and prevY, and redraws.
void controlCamera(int x, int y);
