// What every converter command shares: its command line read into positional names and options,
// the one-line messages on standard error with the exit statuses, and output files that appear
// whole or not at all.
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

// Writes bytes to path completely or not at all: they go to a new temporary file beside it
// (created exclusively, following no link), which replaces path once it is written and closed. On failure the temporary file is removed,
// path is left as it was, and error says what went wrong.
bool writeOutputFile(const std::string &path, const void *bytes, size_t size, std::string &error);
bool writeOutputFile(const std::string &path, const std::vector<unsigned char> &bytes,
                     std::string &error);

// One output file to write: its path and its bytes.
struct OutputFile {
    std::string path;
    std::vector<unsigned char> bytes;
};

// Writes several files that belong together: each goes to a temporary file beside it first, and
// only when all are written are they renamed, in the order given (so the file that names the
// others comes last). On failure no temporary file is left, failedPath names the file that
// could not be written, and error says why.
bool writeOutputFiles(const std::vector<OutputFile> &files, std::string &failedPath,
                      std::string &error);

// Reads a whole regular file. On failure returns false with error set ("cannot open: <reason>",
// "not a regular file" or "cannot read: <reason>").
bool readInputFile(const std::string &path, std::vector<unsigned char> &bytes, std::string &error);

// The folder part of path ("." when it has none), and the last component.
std::string folderOf(const std::string &path);
std::string baseNameOf(const std::string &path);
