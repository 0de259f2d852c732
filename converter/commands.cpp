/*
 * Holds the table that drives the converter's command line and two helpers for commands that are
 * already running. A row ties a command's name to its run function, its help texts, the options it
 * accepts and the range of name counts, so the checks made before a command starts are data here,
 * not code. Control reaches a command through its row's function pointer with the parsed line.
 * From there the command can come back to this unit, by its own name to report a usage error with
 * its row's usage text, or with its line to find the folder of the materials.
 */
#include "commands.h"

#include <cstring>

#include "fileio.h"

// Each command's run function, in the unit of the command.
int runInfo(CommandLine &line);
// The ten functions share one signature because the table stores them all as Command::run. The
// table takes their addresses, so a declaration whose definition is removed or gets another
// parameter type fails when the program is linked, not when the command is called.
int runPng(CommandLine &line);
// Its row takes exactly three names and the value option --models, whose value does not count as a
// name: "gltf m.3do c.cmp o.glb --models d" still has three. The model is the first name, which is
// the one materialsFolder falls back on.
int runGltf(CommandLine &line);
// Its row can say only that --size, --azimuth and the like take a value, not what the value must
// look like. The form WxH or a range such as -90 to 90 lies outside the table's checks, and a
// command that finds such an error reports it with reportCommandUsage.
int runRender(CommandLine &line);
// Exactly two names, both folders. The table lets any value of --jobs through, so the range 1 to
// 64 given in the help text is not enforced by the row; text and check have to be changed
// together.
int runGallery(CommandLine &line);
int runList(CommandLine &line);
// The row has no options at all, so an argument such as "--json", which list accepts, is an
// unknown option here.
int runUnpack(CommandLine &line);
// The first name is the output and every further name an input. The minimum of 2 therefore means
// at least one file: "pack OUT.LAB" has one name and gets the row's count error, while "pack
// OUT.LAB a b c" has four and passes, since anyCount sets no upper bound.
int runPack(CommandLine &line);
// Counts names as pack does, but the first name is the archive that is read. The value of --out is
// not a name: "update A.LAB f --out B.LAB" has two names, and "update A.LAB --out B.LAB" has one
// and is refused.
int runUpdate(CommandLine &line);
// One of the two rows, with render, that fill in helpUsage: --help shows the form wrapped over two
// lines, a usage error the other form. A new option has to be added to both strings as well as to
// the option lists, or the texts and the accepted options drift apart.
int runImport(CommandLine &line);

// One row per command, in the order --help lists them.
const Command commands[] = {
    {"info", runInfo,
     "print a model's materials, meshes and node tree (--json for JSON)",
     "converter info MODEL.3do [--json]",
     nullptr,
     "\n"
     "Prints the model's name, its materials, each mesh (name, vertex, texture-vertex and face\n"
     "counts) and the node tree from node 0, indented by depth, with each node's mesh and\n"
     "transform. Nodes that drawing never reaches are listed after the tree.\n"
     "\n"
     "  --json   print one JSON object instead: name, materials (names), meshes (name,\n"
     "           vertices, textureVertices, faces), nodes in file order (name, mesh, parent,\n"
     "           child, sibling, depth, position, pivot, yaw, pitch, roll); depth counts from\n"
     "           0 for node 0 and its siblings and is null for a node drawing never reaches.\n",
     {}, {"--json"}, 1, 1,
     "info takes one model file"},
    {"png", runPng,
     "write a material with a colormap as an RGBA PNG",
     "converter png MATERIAL.mat COLORMAP.cmp OUT.png",
     nullptr,
     "\n"
     "Writes the material, coloured with the colormap, as an 8-bit RGBA PNG with the colours of\n"
     "the viewer's texture: colour index 0 is fully transparent (alpha 0), every other index\n"
     "opaque. The material's first row is the bottom row of the picture, so it looks the way the\n"
     "surface looks on an upright face whose texture v grows upwards. A material of width or\n"
     "height 0 gives one transparent pixel.\n",
     {}, {}, 3, 3,
     "png takes a material, a colormap and an output file"},
    {"gltf", runGltf,
     "write a textured model as glTF 2.0 (.glb or .gltf)",
     "converter gltf MODEL.3do COLORMAP.cmp OUT.glb|OUT.gltf [--models DIR] [--lit]",
     nullptr,
     "\n"
     "Writes the model, textured with its materials coloured by the colormap, as glTF 2.0: a\n"
     "binary .glb, or for any other name the JSON form with OUT.bin and one OUT_<material>.png\n"
     "per material beside it.\n"
     "\n"
     "One glTF node per model node that drawing reaches, in drawing order, with the renderer's\n"
     "transform (a node's pivot on a child node of its own that carries the mesh), under a root\n"
     "node that turns the model's z up into glTF's y up, front towards +z. One primitive per mesh\n"
     "and material; unlit, double-sided materials whose colour index 0 is see-through. Names\n"
     "that repeat are numbered as Blender numbers them (\"tail\", \"tail.001\"), and each node's\n"
     "and mesh's extras keep what the import needs to give the model back as it was.\n"
     "\n"
     "  --models DIR   read the materials from DIR instead of the model file's folder\n"
     "  --lit          plain materials instead of unlit ones (KHR_materials_unlit), for viewers\n"
     "                 that draw unlit materials white (f3d 1.3); they light the model\n",
     {"--models"}, {"--lit"}, 3, 3,
     "gltf takes a model, a colormap and an output file"},
    {"render", runRender,
     "draw a model as the viewer shows it into a PNG, without a display",
     "converter render MODEL.3do COLORMAP.cmp OUT.png [--size WxH] [--azimuth A] [--pivot P]\n"
     "                 [--distance D] [--height H] [--fit] [--background R,G,B]",
     "converter render MODEL.3do COLORMAP.cmp OUT.png [options]",
     "\n"
     "Draws the model, with the materials of its folder, the way the viewer's window shows it,\n"
     "without a window or a display, and writes the picture as a PNG.\n"
     "\n"
     "  --size WxH          picture size in pixels, each side 1 to 8192 (600x600)\n"
     "  --azimuth A         tilt of the view in degrees, -90 to 90 (0)\n"
     "  --pivot P           turn of the view in degrees; 'a' in the viewer adds 5 (0)\n"
     "  --distance D        distance of the eye from the orbit centre (5)\n"
     "  --height H          vertical offset of the picture; 'w' in the viewer adds 0.01 (0)\n"
     "  --fit               choose the distance and the height that make the model fill 90 % of\n"
     "                      the picture's width or height and sit in its middle, at the angles\n"
     "                      given (the gallery's thumbnails are drawn so)\n"
     "  --background R,G,B  background colour, components 0 to 1 (0.8,1,0.8)\n"
     "  --models DIR        read the materials from DIR instead of the model file's folder\n",
     {"--size", "--azimuth", "--pivot", "--distance", "--height", "--background", "--models"},
     {"--fit"}, 3, 3,
     "render takes a model, a colormap and an output file"},
    {"gallery", runGallery,
     "thumbnails, glTF files and a web page of the catalogue's models",
     "converter gallery MODELS_DIR OUT_DIR [--jobs N]",
     nullptr,
     "\n"
     "For every model of the viewer's catalogue whose model file, colormap and materials are all\n"
     "in MODELS_DIR, writes OUT_DIR/<model>.png (a 256x256 picture, the view turned a little and\n"
     "fitted to the model), OUT_DIR/<model>.glb and OUT_DIR/<model>.js (the .glb for the page),\n"
     "then OUT_DIR/index.html: one section per catalogue group, in the menu's order, with each\n"
     "model's picture, name and a link to its .glb; a picture clicked turns the model in a 3D\n"
     "view in the page (OUT_DIR/index.html#<model> opens it), which works from the folder alone.\n"
     "The view's three.js is copied into OUT_DIR/three from libjs-three (on Windows from the\n"
     "folder three beside converter.exe; QV_THREE_DIR names another); without it the page has no\n"
     "3D view, and the gallery says so. Models whose files are missing are listed as missing.\n"
     "OUT_DIR is made when it does not exist. Exit status 1 when a model that is present cannot\n"
     "be converted; the others are written all the same.\n"
     "\n"
     "  --jobs N   convert N models at a time, in worker processes, 1 to 64 (the machine's\n"
     "             cores, at most 8); the files and messages are the same for every N. The\n"
     "             Windows build converts one at a time.\n",
     {"--jobs"}, {}, 2, 2,
     "gallery takes a models folder and an output folder"},
    {"list", runList,
     "list a LAB archive's members with their offsets and sizes (--json)",
     "converter list ARCHIVE.LAB [--json]",
     nullptr,
     "\n"
     "Prints every member of the archive in directory order, with the offset of its data and its\n"
     "size in bytes, then the number of members, the bytes they hold and the archive's size.\n"
     "Names are shown with bytes outside printable ASCII as \\xHH. Members whose data overlap\n"
     "and names that repeat an earlier member's (ignoring case) are listed as they are, each\n"
     "with one more line after the totals.\n"
     "\n"
     "  --json   print one JSON object instead: archive (the path), members (name, offset,\n"
     "           size), memberCount, memberBytes, archiveBytes, findings (those lines).\n",
     {}, {"--json"}, 1, 1,
     "list takes one archive"},
    {"unpack", runUnpack,
     "write every member of a LAB archive into a folder",
     "converter unpack ARCHIVE.LAB OUT_DIR",
     nullptr,
     "\n"
     "Writes every member of the archive, of every kind, into OUT_DIR (made when missing) under\n"
     "its own name. Only plain file names are written: a member named with a folder, \"..\" or a\n"
     "control character, or whose name repeats one unpacked before (also when only the case of\n"
     "its letters differs), is passed over with one line, and the status is then 1. A damaged\n"
     "archive, and one whose members overlap, is refused before anything is written; each\n"
     "member appears whole or not at all.\n",
     {}, {}, 2, 2,
     "unpack takes an archive and an output folder"},
    {"pack", runPack,
     "write a LAB archive of the files given",
     "converter pack OUT.LAB FILE...",
     nullptr,
     "\n"
     "Writes a LAB archive of the files, in the order given, each under its base name. Refused\n"
     "with one line, before anything is written: a name longer than 30 characters (the longest\n"
     "the extractor reads), a name that is no plain file name or holds a 0xFF byte, and a name\n"
     "given twice (also when only the case of its letters differs), and a file larger than\n"
     "1080000 bytes (the largest member the extractor copies). The archive appears whole or\n"
     "not at all.\n",
     {}, {}, 2, anyCount,
     "pack takes an output archive and at least one file"},
    {"update", runUpdate,
     "put files into a LAB archive, replacing members of their names, keeping the rest",
     "converter update ARCHIVE.LAB FILE... [--out NEW.LAB]",
     nullptr,
     "\n"
     "Puts each file into the archive under its base name: it replaces every member of exactly\n"
     "that name, and a file of a new name is added after the last member. Everything else stays\n"
     "as it was: the header, each entry's unused field, the member order, the name directory and\n"
     "every other member's bytes, so a file of its member's own size moves nothing and an update\n"
     "with unchanged files writes the same archive. Names are compared exactly, as the extractor\n"
     "compares them: \"Coat.MAT\" does not replace \"coat.mat\" but is added beside it, with a\n"
     "note. When several members share a name, each of them is replaced. A new member's entry\n"
     "takes the unused field of the archive's last entry. Refused with one line, before anything\n"
     "is written, for every file pack refuses, for a damaged archive, and for one whose layout\n"
     "an update could not keep; the archive appears whole or not at all.\n"
     "\n"
     "  --out NEW.LAB   write the updated archive there and leave ARCHIVE.LAB as it is\n",
     {"--out"}, {}, 2, anyCount,
     "update takes an archive and at least one file"},
    {"import", runImport,
     "turn a glTF model into a 3DO model with its materials and colormap",
     "converter import IN.glb|IN.gltf OUT_DIR [--name NAME] [--colormap CMP] [--scale S] [--strict] [--models-in DIR]",
     "converter import IN.glb|IN.gltf OUT_DIR [--name NAME] [--colormap EXISTING.cmp] [--scale S]\n"
     "                 [--strict] [--models-in DIR]",
     "\n"
     "Turns a glTF 2.0 model into OUT_DIR/NAME.3do, one .mat per texture and OUT_DIR/NAME.cmp\n"
     "(OUT_DIR is made when missing). NAME is the glTF's file name without its extension\n"
     "unless --name gives another. The scene's nodes become the model's nodes with their\n"
     "translations and rotations; scale and shear are baked into the vertices, with one line\n"
     "per node. Textures (PNG or JPEG) share one colormap of at most 255 colours; index 0 is\n"
     "see-through. Textures larger than a material can be are scaled down, and names that do\n"
     "not fit are cut and made unique, each with a line. A material never replaces a file\n"
     "that another model in OUT_DIR uses and that holds other texels: it gets a name of its\n"
     "own, with a line. A .gltf's buffers and images are read only from data: URIs and from\n"
     "files inside its own folder. A texture that is missing or cannot be read leaves its\n"
     "materials in their base colour (grey when that is white), with a line naming it. A model\n"
     "far larger or smaller than the game's (0.7 to 1.4 units across) gets a line with the\n"
     "scale that brings it among them.\n"
     "\n"
     "  --name NAME          the model's name and the stem of its file names\n"
     "  --colormap CMP       map every texture into this colormap instead, and write none\n"
     "  --scale S            the whole model S times as large (S above 0)\n"
     "  --strict             refuse the model when a texture is missing or cannot be read\n"
     "  --models-in DIR      keep the materials of the models in DIR, not OUT_DIR (for files\n"
     "                       that are moved into DIR afterwards)\n",
     {"--name", "--colormap", "--scale", "--models-in"}, {"--strict"}, 2, 2,
     "import takes a glTF file and an output folder"},
};

// Counted from the table, so a new row needs no second edit. The division works only here, where
// the array's bound is known: commands.h declares commands[] without one, and other units have to
// use this count. The rows hold std::vector members and are built when the program starts, so the
// initializer of a global in another unit must not read the table.
const size_t commandCount = sizeof commands / sizeof commands[0];

// For errors that the table cannot express, such as a value out of range. The name passed has to
// be spelled exactly as in the row, since it is the key that finds the usage text; what becomes
// the message. The result is meant to be returned from the run function as the program's exit
// status.
int reportCommandUsage(const char *name, const std::string &what)
{
    // A linear search that stops at the first match, so of two rows with the same name only the
    // first would ever supply its usage. The comparison is by content and minds case: "png" finds
    // the png row, "PNG" finds none.
    for (size_t i = 0; i < commandCount; i++)
        if (strcmp(commands[i].name, name) == 0)
            return reportUsage(what, commands[i].usage, name);
    // Reached when no row has the name. The name then stands in for the usage text, so the error
    // is still reported: for "foo" the call becomes reportUsage(what, "foo", "foo").
    return reportUsage(what, name, name);
}

// Needs at least one name on the line, because without --models it reads names[0]. The rows
// guarantee that with their minimum counts, so call it only after the line has passed them. Only
// the gltf and render rows accept --models; for a command whose row lacks it the result is the
// folder of the first name. The import option --models-in is a different key and has no effect
// here.
std::string materialsFolder(CommandLine &line)
{
    // The option wins whenever it was given, whatever its value, and is looked up only after count
    // has found it. With "gltf a/m.3do c.cmp o.glb" the folder is that of a/m.3do; with "--models
    // d" added it is "d", taken as written.
    return line.options.count("--models") ? line.options["--models"] : folderOf(line.names[0]);
}
