// icongen: writes the programs' application icon.
//
//     icongen <icon file>
//     icongen --help
//
// Writes the icon file that the Windows programs carry as a resource (packaging/windows/
// quorvane.ico in the tree is this program's output): the cube of icon.h at 16, 32 and 48
// pixels. The bytes are the same on every run.
#include <cstdio>
#include <string>

#include "icon.h"

int main(int argc, char **argv)
{
    const char *const usage = "usage: icongen <icon file>\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        printf("%s"
               "Writes the programs' application icon, a cube at 16, 32 and 48 pixels, as a\n"
               "Windows icon file; the bytes are the same on every run.\n",
               usage);
        return 0;
    }
    if (argc != 2 || (argv[1][0] == '-' && argv[1][1] != '\0')) {
        printf("%s", usage);
        return 2;
    }
    // The file appears whole or not at all: written beside its final name, then renamed.
    std::string path = argv[1], temp = path + ".tmp";
    std::vector<unsigned char> bytes = writeIconFile();
    FILE *f = fopen(temp.c_str(), "wb");
    bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && fclose(f) != 0)
        ok = false;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        remove(temp.c_str());
        printf("icongen: could not write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
