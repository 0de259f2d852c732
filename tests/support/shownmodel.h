// What a model of the game shows, measured independently of the import's code: its triangles (a
// face of n corners is n - 2 of them) and the box around the vertices of its faces, each node
// placed as the renderer places it (position, yaw about z, pitch about x, roll about y, the pivot
// for its own mesh only), in glTF's frame: the viewer's fixed orientation Ry(180) Rx(-90), which
// the import undid, applied again.
#pragma once

#include <string>

#include "matrices.h"
#include "result.h"

struct ShownModel {
    long triangles = 0;
    Vec3 low = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
};

// The model in the .3do file at path; not ok, the problem naming path, when the model reader
// refuses it.
Result<ShownModel> shownModelOf(const std::string &path);
