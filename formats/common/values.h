// The plain values the game's files store: a point, a texture coordinate and a colour. The
// readers' records and the writers' descriptions are both made of them.
#pragma once

struct vertex {
    float x, y, z;
};

// A texture coordinate in texels of the face's texture.
struct texVertex {
    float u, v;
};

struct colour {
    unsigned char red, green, blue;
};
