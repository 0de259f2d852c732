// samplegen: writes the sample game data.
//
//     samplegen <archive folder> [<file folder>]
//     samplegen --help
//
// Packs every model, material and colormap of the sample set into "DATA000.LAB" to
// "DATA004.LAB" in the archive folder, spread over the five archives, each archive also holding
// a few members that are no model files (other extensions, extensions in capitals). With a file
// folder, also writes every model, material and colormap there as a loose file. Folders are made
// when missing. The output is the same, byte for byte, on every run.
//
// Like a game's own archives, and unlike those the converter packs, each archive holds data in
// the bytes its readers skip: the header's first 8 bytes (a tag and the archive's number and
// version) and every entry's last 4 bytes (a check value of the member's bytes, different from
// entry to entry), so that a tool that rewrites them shows.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "samplemodels.h"

namespace {

const int numArchives = 5;

Bytes textBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// Members that are not models, materials or colormaps: an extractor must pass over them.
std::vector<LabMember> otherMembers(int archive)
{
    std::string n = std::to_string(archive);
    std::vector<LabMember> members = {
        {"readme" + n + ".txt",
         textBytes("Quorvane sample archive DATA00" + n + ".LAB: models, materials, colormaps.\n")},
        {"title" + n + ".MAT", textBytes("a material name in capitals, not for the viewer\n")},
        {"sounds" + n + ".wav",
         Bytes(300 + 40 * size_t(archive), static_cast<unsigned char>(0x80 + archive))},
    };
    if (archive == 0)
        members.push_back({"intro.3DO", textBytes("an intro scene whose extension is in capitals\n")});
    if (archive == 4)
        members.push_back({"palette.CMP", Bytes(832, 0x11)});
    return members;
}

// The header's first 8 bytes of archive a.
void archiveTag(int archive, unsigned char (&tag)[8])
{
    const unsigned char t[8] = {'Q', 'V', 'G', 'D', static_cast<unsigned char>(archive), 0x03, 0xA7,
                                static_cast<unsigned char>(0x40 + 9 * archive)};
    memcpy(tag, t, sizeof tag);
}

// An entry's last 4 bytes: an FNV-1a value of the member's name and bytes.
uint32_t entryField(const LabMember &m)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : m.name)
        h = (h ^ c) * 16777619u;
    for (unsigned char c : m.data)
        h = (h ^ c) * 16777619u;
    return h;
}

bool makeFolder(const std::string &path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        printf("Could not make the folder %s: %s\n", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *const usage = "usage: samplegen <archive folder> [<file folder>]\n";
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printf("%s"
                   "Writes the sample game data: DATA000.LAB to DATA004.LAB in the archive folder\n"
                   "and, with a file folder, every model, material and colormap as a loose file\n"
                   "there. Folders are made when missing; the bytes are the same on every run.\n",
                   usage);
            // A help that did not reach standard output (a full disk, /dev/full) is a failure.
            if (fflush(stdout) != 0 || ferror(stdout)) {
                fputs("samplegen: standard output: cannot write\n", stderr);
                return 1;
            }
            return 0;
        }
        // No option other than the help is known; a folder whose name starts with '-' can be
        // given as ./-name.
        if (arg.size() > 1 && arg[0] == '-') {
            printf("samplegen: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    if (argc != 2 && argc != 3) {
        printf("%s", usage);
        return 2;
    }
    std::string archiveFolder = argv[1];
    std::vector<SampleFile> files = makeSampleFiles();

    // Member k of the sample set goes into archive k mod 5, so that every archive holds models,
    // materials and colormaps; the other members come first in each archive.
    std::vector<std::vector<LabMember>> archives(numArchives);
    for (int a = 0; a < numArchives; a++)
        archives[size_t(a)] = otherMembers(a);
    for (size_t k = 0; k < files.size(); k++)
        archives[k % numArchives].push_back({files[k].name, files[k].bytes});

    if (!makeFolder(archiveFolder))
        return 1;
    size_t archiveBytes = 0;
    for (int a = 0; a < numArchives; a++) {
        char name[16];
        snprintf(name, sizeof name, "DATA%03d.LAB", a);
        std::string path = archiveFolder + "/" + name;
        for (LabMember &m : archives[size_t(a)])
            m.field = entryField(m);
        unsigned char tag[8];
        archiveTag(a, tag);
        Bytes lab = writeLab(archives[size_t(a)], tag);
        if (!writeBytesFile(path, lab)) {
            printf("Could not write %s\n", path.c_str());
            return 1;
        }
        archiveBytes += lab.size();
    }
    printf("Wrote %d archives of %zu bytes with %zu sample files to %s\n", numArchives, archiveBytes,
           files.size(), archiveFolder.c_str());

    if (argc == 3) {
        std::string fileFolder = argv[2];
        if (!makeFolder(fileFolder))
            return 1;
        for (const SampleFile &f : files) {
            std::string path = fileFolder + "/" + f.name;
            if (!writeBytesFile(path, f.bytes)) {
                printf("Could not write %s\n", path.c_str());
                return 1;
            }
        }
        printf("Wrote %zu sample files to %s\n", files.size(), fileFolder.c_str());
    }
    return 0;
}
