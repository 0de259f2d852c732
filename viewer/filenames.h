// Which names read from a model file may be opened as files beside it.
#pragma once

// A material name from a model file names a file in the models folder only when it is a plain
// file name: not empty, not "." or "..", without "/" or "\".
bool isPlainFileName(const char *name);
