// The programs' application icon: a textured cube seen from above a corner, the kind of thing the
// tools show, drawn at any size; and the Windows icon file (.ico) that holds it at several sizes.
#pragma once

#include <vector>

// The sizes the icon file holds, in pixels: the small, medium and large icons of Windows.
const int iconSizes[] = {16, 32, 48};

// The icon drawn at size * size pixels: RGBA, 4 bytes per pixel, rows from the top. Edges are
// anti-aliased (16 samples per pixel); outside the cube alpha is 0. The same bytes on every run.
std::vector<unsigned char> drawIcon(int size);

// An icon file holding the icon at every size of iconSizes, each as a 32-bit bitmap with alpha
// and its one-bit mask (set where alpha is 0), which every version of Windows reads.
//   ICONDIR        reserved 0, type 1, image count                 (3 x 16 bits)
//   ICONDIRENTRY   per image: width, height, 0, 0 (bytes), planes 1, 32 bits per pixel
//                  (16 bits each), byte count, offset from the file's start (32 bits each)
//   images         BITMAPINFOHEADER (40 bytes, height doubled for the mask), the BGRA rows
//                  from the bottom, then the mask rows from the bottom, each padded to 32 bits
std::vector<unsigned char> writeIconFile();
