// The viewer's readers of its files: each opens a file, reads it with the format's core
// (parse3do, parseCMP, parseMAT) and turns a failure into one line on standard output and, where
// the viewer cannot go on, exit status 1. Only the viewer and its tests call these; the other
// programs call the cores and report failures their own way.
#pragma once

#include "structs.h"

// Opens and reads a model file. A file that cannot be opened, or is not a regular file, prints
// "\aFile <filename> could not be opened." and returns null. A file with a geoset count other
// than 1 prints "Found more than one geoset!", a damaged file one line naming the file and what is
// wrong; both end the process with status 1.
MODL *read3do(const char *filename);

// Opens and reads a colormap file. A file that cannot be opened or is not a regular file prints
// "Could not open <path>" and ends the process with status 1.
CMP *readCMP(const char *filename);

// Opens and reads a material file. A file that cannot be opened or is not a regular file prints
// "Could not open <path>", a refused one "<path>: damaged material file: <what is wrong>"; both
// end the process with status 1. A type other than 2 prints "Non-texure mat file." first, and reading goes on.
MAT *readMAT(const char *filename);
