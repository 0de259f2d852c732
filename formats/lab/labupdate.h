// Updating a LAB archive in the way a modder puts changed files back into a game's archive: each
// file replaces the members of exactly its name, a file of a new name is added, and every other
// byte of the archive stays as it was: the header's first 8 bytes, every entry's last 4 bytes
// (which the readers skip), the member order, the name directory, every other member's data and
// whatever lies between and after the members.
//
// The new archive is the old one cut at a few points:
//   header            the old 16 bytes with the file count and name directory size of the new one
//   directory         the old entries in their order, each with its own name offset (moved only
//                     when bytes before its name grew or shrank), data offset and size made new,
//                     its last 4 bytes kept; then one entry per new member, whose last 4 bytes
//                     are those of the old last entry (zero in an archive without entries)
//   everything after  the old bytes from the end of the old directory on, with the new names
//                     (each with its terminating zero) inserted where the header's name
//                     directory size says the name directory ends, each replaced member's data
//                     cut out and the file's bytes put in its place, and the new members' data
//                     after the old archive's last byte, in the order given
// Replacing members by files of their own sizes moves nothing, so an update with every member's
// own bytes writes the archive it read.
//
// A name that several members share: every one of them is replaced, so that whichever of them a
// reader takes (the extractor keeps the last), it gets the new file. Names are compared exactly,
// byte for byte, as the extractor compares them: a file whose name differs from a member's only
// in the case of its letters is added as a new member, with a note.
//
// Nothing here prints or ends the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "labdirectory.h"
#include "labformat.h"
#include "problem.h"
#include "result.h"

// A member read raw: its entry as the archive holds it, the 4 bytes the readers skip included,
// and its name.
struct LabRawMember {
    LabEntry entry;
    unsigned char field[4];
    std::string name;
};

// What an update needs of the old archive, read once: its header as it stands and every entry.
struct LabLayout {
    std::string path;  // the archive's, as the problems of its update name it
    int64_t archiveSize = 0;
    unsigned char header[16] = {};
    int32_t nameDirectorySize = 0;
    std::vector<LabRawMember> members;  // in directory order
    LabFindings findings;
};

// Reads the directory of the archive open in archive, which path names, with readLabDirectory (so
// an archive that list and unpack refuse is refused alike, with its words) and then its header
// and entries raw.
Result<LabLayout> readLabLayout(FILE *archive, const std::string &path);

// A file to go into the archive: its member name and its size.
struct LabIncoming {
    std::string name;
    uint64_t size;
};

// One stretch of the new archive, front to back.
struct LabPiece {
    enum Kind { ownBytes, oldBytes, fileBytes } kind;
    Bytes data;          // ownBytes: written as they are
    int64_t start = 0;   // oldBytes: the old archive's bytes from start
    int64_t size = 0;    // oldBytes: how many; fileBytes: the file's size
    size_t file = 0;     // fileBytes: the index of the incoming file
};

struct LabUpdatePlan {
    std::vector<LabPiece> pieces;
    int64_t outputSize = 0;
    size_t replaced = 0;              // members replaced
    size_t added = 0;                 // members added
    std::vector<std::string> notes;   // one line per file added whose name differs from a
                                      // member's only in case, without newline, by file
    std::vector<size_t> noteFile;     // the incoming file of each note
};

// Plans the update of the archive read into layout with the files, whose names the caller has
// checked as packLab checks them (plain, at most 30 characters, none twice) and whose sizes are
// at most maxMemberSize. Refused, with a problem naming layout.path, when the archive holds
// members whose data overlap (as unpack refuses them), when something the update must keep in
// place lies inside a stretch that the update cuts or grows (a name inside the header, the
// directory or a replaced member's data; member data inside the header or the directory; the
// name directory's end, when a name is added, inside a name or a member's data), and when an
// offset of the new archive would not fit the format's signed 32-bit fields.
Result<LabUpdatePlan> planLabUpdate(const LabLayout &layout, const std::vector<LabIncoming> &files);

// Writes the planned archive to out: the pieces in order, the old archive's bytes read from
// archive, the files' bytes through putFile (which appends file k's bytes to out, its problem's
// path left empty when out fails). Not ok when a read or a write fails, the problem naming
// archivePath, outPath or the file.
Result<Nothing> writeLabUpdate(FILE *archive, const std::string &archivePath, const LabUpdatePlan &plan,
                               const std::function<Result<Nothing>(size_t file, FILE *out)> &putFile,
                               FILE *out, const std::string &outPath);

// How many members an update replaced and how many it added.
struct LabUpdateCounts {
    size_t replaced = 0;
    size_t added = 0;
};

// Updates the archive at archivePath with the files (each under its base name) and writes the
// new archive to outPath, which may be archivePath itself. Everything is checked before anything
// is written: the archive as list and unpack check it, the files as pack checks them, and the
// plan. The new archive is written beside outPath and renamed over it when complete, after the
// old archive was closed: outPath holds the old bytes or the whole new archive, never a part.
// problem: when it was refused or failed; notes: the files added whose name differs from a
// member's only in case, each naming the file.
Result<LabUpdateCounts> updateLab(const std::string &archivePath, const std::vector<std::string> &files,
                                  const std::string &outPath);
