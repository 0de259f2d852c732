// converter list, unpack and pack: LAB archives listed, unpacked into a folder and packed from
// files, over the LAB format of the formats library.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli.h"
#include "commands.h"
#include "files.h"
#include "lab.h"
#include "listing.h"

int runList(CommandLine &line)
{
    const std::string &path = line.names[0];
    OpenedFile in = openRegularFile(path);
    std::unique_ptr<FILE, int (*)(FILE *)> archive(in.file, fclose);
    if (!archive)
        return reportFailure(path, in.status == OpenStatus::notRegular
                                       ? "not a regular file"
                                       : std::string("cannot open: ") + strerror(errno));
    Result<LabDirectory> dir = readLabDirectory(archive.get(), path);
    if (!dir.ok)
        return reportFailure(dir.problem.path, dir.problem.what);
    std::string listing = formatLabListing(path, dir.value, line.options.count("--json") != 0);
    // Output is buffered, so a full disk may show only at the flush; without it the command could
    // report success for a cut listing.
    if (fwrite(listing.data(), 1, listing.size(), stdout) != listing.size() || fflush(stdout) != 0)
        return reportFailure("standard output", "cannot write");
    return exitOk;
}

int runUnpack(CommandLine &line)
{
    Result<int32_t> r = unpackLab(line.names[0], line.names[1]);
    // Notes go out before ok is tested, so they are seen even when the unpacking then failed.
    for (const Problem &note : r.notes)
        reportFailure(note.path, note.what);
    if (!r.ok)
        return reportFailure(r.problem.path, r.problem.what);
    return r.notes.empty() ? exitOk : exitBadInput;
}

int runPack(CommandLine &line)
{
    // The first name is the archive, the rest its contents: {a.lab, x, y} packs x and y.
    std::vector<std::string> files(line.names.begin() + 1, line.names.end());
    Result<Nothing> packed = packLab(line.names[0], files);
    if (!packed.ok)
        return reportFailure(packed.problem.path, packed.problem.what);
    return exitOk;
}
