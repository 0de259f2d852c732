// Models written by the project's own writers that the tests and the fuzz seed maker share.
#pragma once

#include <string>
#include <vector>

#include "write3do.h"

// Three materials; a full mesh, one without texture vertices or faces, an empty one, and one
// with faces but no vertices' normals given; nodes with every combination of presence flags
// (one flag holding 5), each link to a leaf of its own.
ModelDesc richModel();

// A square standing upright in the model's x-z plane, facing +y: x from -halfWidth to
// halfWidth, z from 0 to height, its corners' texture coordinates from (0, 0) to
// (texels, texels); one face per material, drawn on top of each other, on one node.
struct SquareShape {
    std::string name = "square";
    std::vector<std::string> materials = {"square.mat"};
    std::string meshName = "square";
    std::string nodeName = "root";
    float halfWidth = 0.5f;
    float height = 1;
    float texels = 1;
    vertex normal = {0, 0, 0};  // every face's normal
};
ModelDesc squareModel(const SquareShape &shape);
