/*
 * Lays a colormap out in memory as header, palette and tables.
 */
#include "writecmp.h"

Bytes writeCMP(const std::array<colour, 256> &pallette, unsigned char fill, const Bytes &header,
               const Bytes &tables)
{
    Bytes out;
    // A header of any other length is dropped whole, which keeps the palette at offset 64.
    if (header.size() == 64)
        out = header;
    else
        putFill(out, 64, fill);
    for (const colour &c : pallette) {
        out.push_back(c.red);
        out.push_back(c.green);
        out.push_back(c.blue);
    }
    out.insert(out.end(), tables.begin(), tables.end());
    return out;
}
