// converter update: members of a LAB archive replaced by files of their names and files of new
// names added, everything else of the archive kept, over the LAB update of the formats library.
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "labupdate.h"

int runUpdate(CommandLine &line)
{
    const std::string &archive = line.names[0];
    std::vector<std::string> files(line.names.begin() + 1, line.names.end());
    const std::string out = line.options.count("--out") ? line.options["--out"] : archive;
    if (out.empty())
        return reportCommandUsage("update", "--out takes the name of the archive to write");
    Result<LabUpdateCounts> r = updateLab(archive, files, out);
    if (!r.ok)
        return reportFailure(r.problem.path, r.problem.what);
    for (const Problem &note : r.notes)
        reportFailure(note.path, note.what);
    return exitOk;
}
