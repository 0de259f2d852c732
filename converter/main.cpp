// converter: the game's models out to other tools. The first argument names a command; the
// command reads the rest.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "commands.h"

namespace {

struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *summary;
};

// One line per command, in the order --help lists them.
const Command commands[] = {
    {"info", runInfo, "print a model's materials, meshes and node tree (--json for JSON)"},
    {"png", runPng, "write a material with a colormap as an RGBA PNG"},
    {"gltf", runGltf, "write a textured model as glTF 2.0 (.glb or .gltf)"},
    {"render", runRender, "draw a model as the viewer shows it into a PNG, without a display"},
    {"gallery", runGallery, "thumbnails, glTF files and a web page of the catalogue's models"},
    {"list", runList, "list a LAB archive's members with their offsets and sizes (--json)"},
    {"unpack", runUnpack, "write every member of a LAB archive into a folder"},
    {"pack", runPack, "write a LAB archive of the files given"},
#ifndef QV_NO_IMPORT
    {"import", runImport, "turn a glTF model into a 3DO model with its materials and colormap"},
#endif
};

const char *const programUsage = "converter COMMAND [ARGUMENTS...]";

int printProgramHelp()
{
    printf("Usage: %s\n\nConverts the game's models, materials and colormaps for other tools.\n\n"
           "Commands:\n",
           programUsage);
    for (const Command &command : commands)
        printf("  %-9s %s\n", command.name, command.summary);
    printf("\n'converter COMMAND --help' explains a command.\n"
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

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return programUsageError("no command given");
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
        strcmp(argv[1], "help") == 0)
        return printProgramHelp();
    for (const Command &command : commands)
        if (strcmp(argv[1], command.name) == 0)
            return command.run(argc - 2, argv + 2);
    return programUsageError(std::string("unknown command '") + argv[1] + "'");
}
