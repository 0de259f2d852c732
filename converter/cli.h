// What every converter command shares: its command line read into positional names and options,
// and the one-line messages on standard error with the exit statuses.
//
// Exit statuses: 0 when the command did its work, 1 when an input is missing or damaged (or an
// output cannot be written), 2 when the command line is wrong.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

const int exitOk = 0;
const int exitBadInput = 1;
const int exitUsage = 2;

// One command's command line, without the program and command names.
struct CommandLine {
    std::vector<std::string> names;              // the arguments that are not options, in order
    std::map<std::string, std::string> options;  // "--size" -> "256x256"; a flag maps to ""
    bool help = false;                           // --help or -h was given
    std::string error;                           // what is wrong with it; empty when nothing
};

// Reads argv[0..argc-1]. valueOptions take a value, as "--size 256x256" or "--size=256x256";
// flagOptions take none. "--" ends the options. An unknown option, a missing value or a value
// given to a flag sets error.
CommandLine readCommandLine(int argc, char **argv, const std::vector<std::string> &valueOptions,
                            const std::vector<std::string> &flagOptions);

// Prints "converter: <path>: <what>" on standard error and returns exitBadInput.
int reportFailure(const std::string &path, const std::string &what);

// Prints "converter: <what>", then the usage text and a pointer to --help, on standard error;
// returns exitUsage.
int reportUsage(const std::string &what, const char *usage, const char *command);

// Prints text (a command's help) on standard output and returns finishStandardOutput().
int printHelp(const char *text);

// exitOk when everything printed on standard output has reached it; otherwise says
// "converter: standard output: cannot write" and returns exitBadInput.
int finishStandardOutput();
