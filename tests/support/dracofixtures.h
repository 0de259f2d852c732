// Draco streams and glTF files holding them, made with libdraco's encoder for the tests of the
// Draco import: a small box (the streams a file carries), a real point cloud whose point count is
// changed to a lie in its header, and a .glb with one primitive of KHR_draco_mesh_compression.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

// The box's triangles, three corners each, as positions (x, y, z).
std::vector<std::array<float, 9>> dracoBoxTriangles();

// The box as a Draco mesh stream: positions quantised to quantisationBits bits and a texture
// coordinate per corner, by libdraco's edgebreaker (speed 5) or, when sequential, its
// sequential encoding.
Bytes dracoBoxStream(int quantisationBits, bool sequential = false);

// The points a stream decodes to, 0 when it does not decode.
uint32_t dracoPointCount(const Bytes &stream);

// A point cloud of three points in sequential encoding whose header says it holds claimedPoints
// points: libdraco sizes its attribute buffers from that count before it reads them, so a claim
// of 2^31 - 1 float positions asks for more than 8 GB of this 59-byte stream.
Bytes lyingDracoPointCloud(uint32_t claimedPoints);

// A .glb with one node drawing one mesh of one primitive in mode (4 triangles, 0 points) whose
// POSITION accessor (points, VEC3 floats) and, with indices, an indices accessor (corners
// unsigned ints) hold no data: stream, the primitive's KHR_draco_mesh_compression, names POSITION
// as attribute id 0 and TEXCOORD_0 as 1 when withTexCoord. The extension is required.
Bytes dracoGlb(const Bytes &stream, int mode, uint32_t points, uint32_t corners, bool withTexCoord);
