// The rule for file names that come from inside a file (archive members, a model's materials),
// shared by the extractor and the viewer: such a name is used only as a plain file name in one
// folder, and is printed only escaped, so that no byte of it reaches the terminal as a control.
#pragma once

#include <string>

// True when name may be used as a file of one folder: not empty, not "." or "..", and without
// '/', '\\' or control bytes (0x01 to 0x1F, and 0x7F). On Windows also what isWindowsPlainName
// demands.
bool isPlainFileName(const std::string &name);

// The rule of isPlainFileName with what Windows adds: no reserved device name (CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM1 to COM9, LPT1 to LPT9, in any case, alone or before an extension:
// "con.mat", "conin$.mat"), no
// name ending in a dot or a space, and none of the characters < > : " | ? *. The Windows
// programs use it; it is a function of its own so that the rule can be checked anywhere.
bool isWindowsPlainName(const std::string &name);

// The name for a message: every byte outside printable ASCII (controls, 0x7F and bytes from
// 0x80 on) written as \xHH, and '\\' and '"' with a backslash before them.
std::string escapeName(const std::string &name);

// name with the ASCII letters A to Z made lower case and every other byte as it is: the one
// comparison of names that ignores case, the same on every system and in every locale.
std::string lowerAscii(std::string name);
