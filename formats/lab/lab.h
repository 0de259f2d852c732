// The LAB archive format in one include: its layout and decoding (labformat.h), the extractor's
// walk (labwalk.h), the directory reader and its findings (labdirectory.h), unpacking
// (labunpack.h), packing (labpack.h), updating (labupdate.h) and the writer (labwrite.h).
#pragma once

#include "labdirectory.h"
#include "labformat.h"
#include "labpack.h"
#include "labunpack.h"
#include "labupdate.h"
#include "labwalk.h"
#include "labwrite.h"
