// A GL context that draws into a picture in memory, without a window or a display. Everything
// that depends on the platform's way of making such a context is in this unit.
#pragma once

#include <string>

#include "result.h"

struct OffscreenContext;

// Makes an RGBA context with a depth buffer that draws into a width by height picture, and makes
// it current on this thread; the caller frees it. Not ok when the platform cannot make one: the
// problem names picturePath, the picture it was to draw, and says why.
Result<OffscreenContext *> createOffscreenContext(int width, int height,
                                                  const std::string &picturePath);

// Releases the context; null is passed over.
void freeOffscreenContext(OffscreenContext *context);
