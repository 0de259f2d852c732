// The two chunks of a glTF binary as the tests and the benchmark tools take it apart: the JSON
// document and the binary chunk's bytes, and the same document without the extras the export
// carries in it (the file every other tool writes of the same model). packGlb puts the parts
// back together.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "bytes.h"
#include "result.h"

struct GlbParts {
    nlohmann::json doc;  // the JSON chunk, parsed
    Bytes bin;           // the binary chunk's data, empty when the file has none
};

// Splits a .glb held in memory: its header (magic "glTF", then the file's length), the JSON
// chunk and, when one follows, the binary chunk. Not ok, with what is wrong, when the header or
// a chunk does not fit the bytes or the JSON does not parse.
Result<GlbParts> splitGlb(const unsigned char *data, size_t size);

// Drops every "extras" member of a glTF's JSON, at every depth.
void dropExtras(nlohmann::json &j);

// The JSON chunk of the .glb file at path; a null document when the file is shorter than a
// header or the chunk runs past its end, a discarded one when the JSON does not parse.
nlohmann::json glbJson(const std::string &path);

// The binary chunk of the .glb file at path, from its data to the end of the file; empty when
// there is none.
Bytes glbBinary(const std::string &path);

// The glTF binary glb with every "extras" member dropped, the binary chunk as it was; empty
// when glb does not split.
Bytes withoutExtras(const Bytes &glb);
