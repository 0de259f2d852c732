// The size of an imported model as the viewer draws it, and the whole model brought to another
// size. The game's own models measure 0.7 to 1.4 units across (the largest side of the box
// around what is drawn); a model far outside that shows as a speck or does not fit the viewer's
// view (its far plane is 60 units away).
#pragma once

#include <string>

#include "result.h"
#include "write3do.h"

namespace gltfimport {

constexpr double gameModelSmallest = 0.7;
constexpr double gameModelLargest = 1.4;

// The largest side of the box around every vertex of the model where the viewer draws it
// (each node's place and angles, the pivot of its mesh); 0 for a model that draws nothing.
double modelAcross(const ModelDesc &model);

// Every position, pivot and vertex times scale (which may be any finite number above 0): the
// same model, that many times as large. Refused with one line (its path left empty) when a number
// would not stay finite; the model is then only fit to be freed.
Result<Nothing> scaleModel(ModelDesc &model, double scale);

// The line for a model far larger or smaller than the game's (more than four times their
// largest, less than a quarter of their smallest), with the scale that brings it among them;
// empty for any other.
std::string sizeNote(double across);

}  // namespace gltfimport
