// The decoding core of the Draco decoder program: one KHR_draco_mesh_compression stream turned
// into its points, triangles and attributes with Debian's libdraco.
//
// libdraco sizes its buffers from the counts the stream claims before it reads what they count,
// so a stream of a few bytes can make it ask for gigabytes. The core is therefore run where that
// cannot hurt: in converter-draco, a process of its own under a memory and time limit, whose
// output the import reads back as outside input (dracoframes.h); and in the fuzz target, under
// an allocation limit of its own. A failed allocation (std::bad_alloc) ends the decoding as
// outOfMemory; nothing else of the process is touched.
#pragma once

#include <cstddef>
#include <string>

#include "dracoframes.h"

struct DracoDecoded {
    enum Status { decoded, damaged, outOfMemory } status = damaged;
    DracoGeometry geometry;
    std::string error;  // one line, when damaged
};

// Decodes stream[0..size). Attribute values are kept in their own 8- and 16-bit types and as
// unsigned 32-bit integers; other integers and floats become 32-bit floats. Attributes of more
// than 16 components, booleans and unknown types are left out.
DracoDecoded decodeDracoStream(const unsigned char *stream, size_t size);
