// The writers of every format of the game in one include: 3DO models, MAT materials, CMP
// colormaps and LAB archives, with the byte-level field writers. The converter writes its files
// with these, and the tests, the fuzz seeds, the benchmarks and the sample data are all made with
// them.
#pragma once

#include "bytes.h"
#include "lab.h"
#include "write3do.h"
#include "writecmp.h"
#include "writemat.h"
