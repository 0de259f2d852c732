// converter list, unpack and pack: LAB archives listed, unpacked into a folder and packed from
// files, over the cores in labarchive.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli.h"
#include "commands.h"
#include "files.h"
#include "labarchive.h"

namespace {

const char *const listUsage = "converter list ARCHIVE.LAB [--json]";
const char *const listHelp =
    "Usage: converter list ARCHIVE.LAB [--json]\n"
    "\n"
    "Prints every member of the archive in directory order, with the offset of its data and its\n"
    "size in bytes, then the number of members, the bytes they hold and the archive's size.\n"
    "Names are shown with bytes outside printable ASCII as \\xHH. Members whose data overlap\n"
    "and names that repeat an earlier member's (ignoring case) are listed as they are, each\n"
    "with one more line after the totals.\n"
    "\n"
    "  --json   print one JSON object instead: archive (the path), members (name, offset,\n"
    "           size), memberCount, memberBytes, archiveBytes, findings (those lines).\n";

const char *const unpackUsage = "converter unpack ARCHIVE.LAB OUT_DIR";
const char *const unpackHelp =
    "Usage: converter unpack ARCHIVE.LAB OUT_DIR\n"
    "\n"
    "Writes every member of the archive, of every kind, into OUT_DIR (made when missing) under\n"
    "its own name. Only plain file names are written: a member named with a folder, \"..\" or a\n"
    "control character, or whose name repeats one unpacked before (also when only the case of\n"
    "its letters differs), is passed over with one line, and the status is then 1. A damaged\n"
    "archive, and one whose members overlap, is refused before anything is written; each\n"
    "member appears whole or not at all.\n";

const char *const packUsage = "converter pack OUT.LAB FILE...";
const char *const packHelp =
    "Usage: converter pack OUT.LAB FILE...\n"
    "\n"
    "Writes a LAB archive of the files, in the order given, each under its base name. Refused\n"
    "with one line, before anything is written: a name longer than 30 characters (the longest\n"
    "the extractor reads), a name that is no plain file name or holds a 0xFF byte, and a name\n"
    "given twice (also when only the case of its letters differs), and a file larger than\n"
    "1080000 bytes (the largest member the extractor copies). The archive appears whole or\n"
    "not at all.\n";

}  // namespace

int runList(int argc, char **argv)
{
    CommandLine line = readCommandLine(argc, argv, {}, {"--json"});
    if (line.help)
        return printHelp(listHelp);
    if (!line.error.empty())
        return reportUsage(line.error, listUsage, "list");
    if (line.names.size() != 1)
        return reportUsage("list takes one archive", listUsage, "list");

    const std::string &path = line.names[0];
    OpenedFile in = openRegularFile(path);
    std::unique_ptr<FILE, int (*)(FILE *)> archive(in.file, fclose);
    if (!archive)
        return reportFailure(path, in.status == OpenStatus::notRegular
                                       ? "not a regular file"
                                       : std::string("cannot open: ") + strerror(errno));
    LabDirectory dir;
    LabProblem problem;
    if (!readLabDirectory(archive.get(), dir, problem))
        return reportFailure(path, problem.what);
    std::string listing = formatLabListing(path, dir, line.options.count("--json") != 0);
    if (fwrite(listing.data(), 1, listing.size(), stdout) != listing.size() || fflush(stdout) != 0)
        return reportFailure("standard output", "cannot write");
    return exitOk;
}

int runUnpack(int argc, char **argv)
{
    CommandLine line = readCommandLine(argc, argv, {}, {});
    if (line.help)
        return printHelp(unpackHelp);
    if (!line.error.empty())
        return reportUsage(line.error, unpackUsage, "unpack");
    if (line.names.size() != 2)
        return reportUsage("unpack takes an archive and an output folder", unpackUsage, "unpack");

    UnpackResult r = unpackLab(line.names[0], line.names[1]);
    for (const std::string &skipped : r.skipped)
        reportFailure(line.names[0], skipped);
    if (!r.ok)
        return reportFailure(r.problem.path, r.problem.what);
    return r.skipped.empty() ? exitOk : exitBadInput;
}

int runPack(int argc, char **argv)
{
    CommandLine line = readCommandLine(argc, argv, {}, {});
    if (line.help)
        return printHelp(packHelp);
    if (!line.error.empty())
        return reportUsage(line.error, packUsage, "pack");
    if (line.names.size() < 2)
        return reportUsage("pack takes an output archive and at least one file", packUsage, "pack");

    std::vector<std::string> files(line.names.begin() + 1, line.names.end());
    LabProblem problem;
    if (!packLab(line.names[0], files, problem))
        return reportFailure(problem.path, problem.what);
    return exitOk;
}
