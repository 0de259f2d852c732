// The writer of CMP colormaps.
#pragma once

#include <array>

#include "bytes.h"
#include "values.h"

// 64 header bytes, then the 256 colours.
Bytes writeCMP(const std::array<colour, 256> &pallette, unsigned char fill = 0x3C);
