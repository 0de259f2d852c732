// The converter's Draco decoder: its program converter-draco, found beside the converter's own
// executable (never on PATH, never where a file names), started once per compressed primitive
// with the stream on its standard input and its frames read back from its standard output.
// The program limits its own memory and processor time; the converter ends it at the same
// time limit on the clock and at an output larger than the import allows.
#pragma once

#include <string>

#include "gltfdraco.h"

// The decoder program's path: "converter-draco" in the folder of the running converter.
std::string dracoDecoderPath();

// A decoder for the import that runs the program at path; none (null) on systems where the
// converter has no way to limit it.
DracoDecoder dracoChildDecoder(const std::string &path);
