// The rule for file names that come from inside a file (archive members, a model's materials),
// shared by the extractor and the viewer: such a name is used only as a plain file name in one
// folder, and is printed only escaped, so that no byte of it reaches the terminal as a control.
#pragma once

#include <string>

// True when name may be used as a file of one folder: not empty, not "." or "..", and without
// '/', '\\' or control bytes (0x01 to 0x1F, and 0x7F).
bool isPlainFileName(const std::string &name);

// The name for a message: every byte outside printable ASCII (controls, 0x7F and bytes from
// 0x80 on) written as \xHH, and '\\' and '"' with a backslash before them.
std::string escapeName(const std::string &name);
