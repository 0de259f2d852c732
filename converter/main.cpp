// converter: the game's models out to other tools. The first argument names a command; its row
// of the command table says how the rest is read, once, before the command runs.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cli.h"
#include "commands.h"

namespace {

const char *const programUsage = "converter COMMAND [ARGUMENTS...]";

int printProgramHelp()
{
    printf("Usage: %s\n\nConverts the game's models, materials and colormaps for other tools.\n\n"
           "Commands:\n",
           programUsage);
    for (size_t i = 0; i < commandCount; i++)
        printf("  %-9s %s\n", commands[i].name, commands[i].summary);
    printf("\n'converter COMMAND --help' explains a command; 'converter --version' prints the "
           "version.\n"
           "Exit status: 0 on success, 1 when an input is missing or damaged, 2 for a wrong "
           "command line.\n");
    return finishStandardOutput();
}

int programUsageError(const std::string &what)
{
    fprintf(stderr, "converter: %s\nusage: %s\nTry 'converter --help' for more.\n", what.c_str(),
            programUsage);
    return exitUsage;
}

// Reads the command's line by its row and runs the command when the line is sound.
int runCommand(const Command &command, int argc, char **argv)
{
    CommandLine line = readCommandLine(argc, argv, command.valueOptions, command.flagOptions);
    if (line.help) {
        printf("Usage: %s\n", command.helpUsage ? command.helpUsage : command.usage);
        return printHelp(command.help);
    }
    if (!line.error.empty())
        return reportUsage(line.error, command.usage, command.name);
    if (line.names.size() < command.minNames || line.names.size() > command.maxNames)
        return reportUsage(command.countError, command.usage, command.name);
    return command.run(line);
}

}  // namespace

int main(int argc, char **argv)
{
#ifdef __GLIBC__
    // A command is one short run over a few large blocks. glibc maps each block above its mmap
    // threshold on its own and unmaps it when freed, so the next large block (the model after
    // the file it was read from, the output after the model) faults in fresh zeroed pages all
    // over again. Kept in the heap and not trimmed, freed blocks are reused instead: converter
    // gltf of a 1M-face model made 90,000 page faults before, 31,000 after (and holds 365 MB at
    // most instead of 275 MB). Nothing in a command's output depends on where its memory lies.
    mallopt(M_MMAP_THRESHOLD, INT_MAX);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
#ifdef SIGXFSZ
    // A write past the file size limit (ulimit -f) then fails as a full disk does: the command
    // says so in its one line and removes its temporary file, instead of the process being
    // killed in the middle of a write. Gallery workers inherit it.
    signal(SIGXFSZ, SIG_IGN);
#endif
    if (argc < 2)
        return programUsageError("no command given");
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
        strcmp(argv[1], "help") == 0)
        return printProgramHelp();
    // One line, "converter VERSION", that front ends (the Blender add-on) read to tell whether
    // this converter is new enough for them.
    if (strcmp(argv[1], "--version") == 0 && argc == 2) {
        printf("converter %s\n", QV_VERSION);
        return exitOk;
    }
    for (size_t i = 0; i < commandCount; i++)
        if (strcmp(argv[1], commands[i].name) == 0)
            return runCommand(commands[i], argc - 2, argv + 2);
    return programUsageError(std::string("unknown command '") + argv[1] + "'");
}
