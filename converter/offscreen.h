// A GL context that draws into a picture in memory, without a window or a display. Everything
// that depends on the platform's way of making such a context is in this unit.
#pragma once

#include <string>

struct OffscreenContext;

// Makes an RGBA context with a depth buffer that draws into a width by height picture, and makes
// it current on this thread. Null with error set when the platform cannot make one.
OffscreenContext *createOffscreenContext(int width, int height, std::string &error);

// Releases the context; null is passed over.
void freeOffscreenContext(OffscreenContext *context);
