// The converter's commands: one table row per command with everything the front end needs
// before the command runs. Each command is one unit of its own (info.cpp, png.cpp, ...) defining
// its run function, which only its row names.
//
// main reads the command's line once by its row: --help prints "Usage: " with the row's usage
// line and its help text; an unknown option, a missing value or a wrong count of names is a
// usage error, printed with the row's usage. Only a line that passed those checks reaches run,
// which returns the program's exit status.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli.h"

// No upper bound on a command's names.
constexpr size_t anyCount = size_t(-1);

struct Command {
    const char *name;
    int (*run)(CommandLine &line);
    const char *summary;     // its line in converter --help
    const char *usage;       // the usage printed with a usage error
    const char *helpUsage;   // the usage line of --help when it differs from usage, else null
    const char *help;        // --help after its usage line
    std::vector<std::string> valueOptions;  // options that take a value
    std::vector<std::string> flagOptions;   // options that take none
    size_t minNames;         // how many names (arguments that are not options) it takes
    size_t maxNames;
    const char *countError;  // the usage error for another count of names
};

// The commands in the order --help lists them.
extern const Command commands[];
extern const size_t commandCount;

// A usage error found by the command itself, once its line has passed the table's checks: printed
// with the usage of the command's row; returns exitUsage.
int reportCommandUsage(const char *name, const std::string &what);

// The folder of the materials for a command line "MODEL.3do ... [--models DIR]": DIR, or else the
// model file's folder.
std::string materialsFolder(CommandLine &line);
