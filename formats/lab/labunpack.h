// Unpacking a LAB archive into a folder: every member with a plain file name, the archive refused
// whole when it is damaged or its members overlap.
#pragma once

#include <cstdint>
#include <string>

#include "result.h"

// Writes every member of the archive at path into outDir (created when missing) under its own
// name. Only plain file names are written, so nothing lands outside outDir; any other name, and
// a name that repeats one written before (ignoring case), is skipped with a line and the rest
// goes on. Each member is written beside its final name and renamed when complete, so a failed
// copy leaves no part of itself behind. A damaged archive, and one with overlapping members
// (whose bytes would be written more than once), is refused before anything is written.
// ok: the archive was read and every member with a plain name written; value: the members
// written completely; notes: one per member passed over, naming the archive (path); problem:
// the archive that could not be read or the file that could not be written.
Result<int32_t> unpackLab(const std::string &path, const std::string &outDir);
