#include "writecmp.h"

Bytes writeCMP(const std::array<colour, 256> &pallette, unsigned char fill)
{
    Bytes out;
    putFill(out, 64, fill);
    for (const colour &c : pallette) {
        out.push_back(c.red);
        out.push_back(c.green);
        out.push_back(c.blue);
    }
    return out;
}
