// The writer of CMP colormaps.
#pragma once

#include <array>

#include "bytes.h"
#include "values.h"

// 64 header bytes, then the 256 colours, then tables: the header from header when it holds 64
// bytes, else fill.
Bytes writeCMP(const std::array<colour, 256> &pallette, unsigned char fill = 0x3C,
               const Bytes &header = Bytes(), const Bytes &tables = Bytes());
