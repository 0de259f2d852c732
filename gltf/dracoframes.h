// The geometry of one decoded Draco stream, and the bytes that carry it from the Draco decoder
// program (converter-draco, a process of its own) back to the import.
//
// Layout of the frames, every number little-endian:
//   "QVDRACO1"                         8 bytes
//   kind                               u32: 0 geometry, 1 refusal
//   refusal:  length (at most 4096), then that many bytes of text: why the stream is refused
//   geometry: points                   u32
//             faces                    u32, then 3 * faces point indices (u32, each < points)
//             attributes               u32 (at most 256), then per attribute:
//               id                     u32: the stream's unique id of the attribute
//               component type         u16: the glTF code (5120 byte ... 5126 float)
//               components             u8, 1 to 16
//               normalised             u8, 0 or 1
//               values                 points * components * the component's size bytes
//   "END."                             4 bytes, and nothing after them
// The decoder's output is outside input to the import like the file it came from:
// readDracoFrames checks every count against the bytes that remain before it allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "result.h"

struct DracoAttribute {
    uint32_t id = 0;
    int componentType = 0;   // glTF component type of the values
    int components = 0;
    bool normalized = false;
    Bytes values;            // points * components values, little-endian, point after point
};

struct DracoGeometry {
    uint32_t points = 0;
    std::vector<uint32_t> indices;  // three per triangle; none for a point cloud
    std::vector<DracoAttribute> attributes;
};

// What the decoder program may use, and what it tells its caller in its exit status besides the
// frames: the import's lines name these limits.
constexpr uint64_t dracoMemoryLimit = uint64_t(1) << 30;  // address space, bytes
constexpr int dracoTimeLimit = 20;                         // seconds, of processor and of clock
constexpr int dracoOutOfMemoryStatus = 3;

// The bytes of one component of the glTF component type, 0 for a type the frames do not carry.
size_t dracoComponentSize(int componentType);

Bytes writeDracoGeometryFrames(const DracoGeometry &geometry);
Bytes writeDracoRefusalFrames(const std::string &why);

// What the frames say: the geometry, or that the decoder refused the stream and why (shown in
// one line, bytes outside printable ASCII as '?').
struct DracoFrames {
    bool refused = false;
    std::string why;
    DracoGeometry geometry;
};

// Reads frames from data[0..size). Damaged frames give a one-line problem (its path left empty:
// the caller knows what they came from) and no geometry.
Result<DracoFrames> readDracoFrames(const unsigned char *data, size_t size);
