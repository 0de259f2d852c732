/*
 * Turns an archive's directory into a checked list of members, then looks through that list for
 * shared data and repeated names. The reader takes header and entries from readLabHead, fetches
 * each name from the file by its own seek, and stops at the first fault, so a successful result
 * holds every entry. The search for findings works on the list alone and relies on the reader's
 * range checks. Findings carry member indices, which the line functions turn into text.
 */
#include "labdirectory.h"

#include <algorithm>
#include <map>

#include "files.h"

namespace {

// Reads the name at pos, which lies inside the archive, the way the extractor does: up to a zero
// byte, a 0xFF byte or the end of the archive, none of which is kept. False when it runs on past
// maxListedNameLength bytes or cannot be read.
bool readNameAt(FILE *archive, int64_t pos, int64_t archiveSize, std::string &name)
{
    // One byte above the limit tells a longest name from one too long: 255 bytes and a zero give
    // length 255 and pass, while 256 bytes with no end among them fill the buffer and are refused.
    unsigned char bytes[maxListedNameLength + 1];
    // Near the archive's end fewer bytes are asked for, so a short read means failure and not
    // merely a name close to the end.
    size_t want = size_t(std::min<int64_t>(int64_t(sizeof bytes), archiveSize - pos));
    if (!seekFile(archive, pos) || fread(bytes, 1, want, archive) != want)
        return false;
    size_t length = labNameLength(bytes, want);
    if (length == sizeof bytes)
        return false;
    name.assign(reinterpret_cast<const char *>(bytes), length);
    return true;
}

}  // namespace

std::string memberWhere(size_t index)
{
    return "member " + std::to_string(index);
}

Result<LabDirectory> readLabDirectory(FILE *archive, const std::string &path)
{
    Result<LabDirectory> result;
    result.problem.path = path;
    LabDirectory &dir = result.value;
    std::string &what = result.problem.what;
    LabHead head;
    HeadFault fault = readLabHead(archive, head);
    dir.archiveSize = head.archiveSize;
    dir.fileCount = head.fileCount;
    dir.nameDirectorySize = head.nameDirectorySize;
    switch (fault) {
    case HeadFault::none:
        break;
    case HeadFault::unreadable:
    case HeadFault::directoryUnreadable:
        what = "cannot be read";
        return result;
    default:
        what = "damaged archive: " + headFaultText(fault, head);
        return result;
    }
    // Refused here; the extractor's walk walks no entry instead.
    if (dir.fileCount < 0) {
        // The loop below converts the count to size_t, where -1 would become an enormous bound.
        what = "damaged archive: negative file count " + std::to_string(dir.fileCount);
        return result;
    }
    const int64_t nameDirectory = head.nameDirectory;

    for (size_t i = 0; i < size_t(dir.fileCount); i++) {
        const LabEntry e = labEntryAt(head.directory.bytes.get() + labEntrySize * int64_t(i));
        const int32_t nameOffset = e.nameOffset;
        LabMemberInfo m{"", e.dataOffset, e.size};
        std::string at = "damaged archive: " + memberWhere(i);
        // The sum is made in 64 bits, so no offset can wrap. A negative offset is accepted as long
        // as it still lands inside the archive; the name directory's size is not consulted.
        int64_t namePos = nameDirectory + nameOffset;
        if (namePos < 0 || namePos >= dir.archiveSize) {
            what = at + ": its name lies outside the archive (name offset " +
                   std::to_string(nameOffset) + ")";
            return result;
        }
        if (!readNameAt(archive, namePos, dir.archiveSize, m.name)) {
            what = at + ": its name is longer than " + std::to_string(maxListedNameLength) +
                   " bytes or cannot be read";
            return result;
        }
        at += " \"" + escapeName(m.name) + "\"";
        // Signs come first because the range check below subtracts the size. In an archive of 1000
        // bytes, a member of 300 may start at 700 at the latest; an empty one may start at 1000.
        if (m.size < 0 || m.dataOffset < 0) {
            what = at + ": negative " + (m.size < 0 ? "size " + std::to_string(m.size)
                                                    : "data offset " + std::to_string(m.dataOffset));
            return result;
        }
        // By subtraction, so that the check cannot overflow.
        if (m.size > dir.archiveSize || m.dataOffset > dir.archiveSize - m.size) {
            what = at + ": its " + std::to_string(m.size) + " bytes at offset " +
                   std::to_string(m.dataOffset) + " run past the end of the archive (" +
                   std::to_string(dir.archiveSize) + " bytes)";
            return result;
        }
        dir.members.push_back(std::move(m));
    }
    result.ok = true;
    // Drops the path set at the start, so that success carries no problem.
    result.problem = Problem();
    return result;
}

LabFindings findLabFindings(const LabDirectory &dir)
{
    LabFindings found;
    std::vector<size_t> order;
    for (size_t i = 0; i < dir.members.size(); i++)
        if (dir.members[i].size > 0)
            order.push_back(i);
    // Equal offsets fall back to the index, which keeps the reported pairs the same from run to
    // run.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return dir.members[a].dataOffset != dir.members[b].dataOffset
                   ? dir.members[a].dataOffset < dir.members[b].dataOffset
                   : a < b;
    });
    // Every member was checked to lie inside the archive: offset + size fits in 64 bits.
    int64_t furthestEnd = -1;
    size_t furthest = 0;
    // Comparing with the furthest end, not the previous member, catches nesting: with members at 0
    // to 100, 10 to 20 and 50 to 60, the third clears the second but still overlaps the first. A
    // member starting exactly at the furthest end shares nothing.
    for (size_t i : order) {
        const LabMemberInfo &m = dir.members[i];
        if (m.dataOffset < furthestEnd)
            found.overlaps.push_back({std::min(furthest, i), std::max(furthest, i)});
        int64_t end = int64_t(m.dataOffset) + m.size;
        if (end > furthestEnd)
            furthestEnd = end, furthest = i;
    }
    std::sort(found.overlaps.begin(), found.overlaps.end(), [](const LabOverlap &a, const LabOverlap &b) {
        return a.member != b.member ? a.member < b.member : a.earlier < b.earlier;
    });
    std::map<std::string, size_t> firstOfName;
    for (size_t i = 0; i < dir.members.size(); i++) {
        // A failed emplace keeps the stored index, so for a.mat, A.MAT and a.Mat both later
        // members refer to member 0.
        auto inserted = firstOfName.emplace(lowerAscii(dir.members[i].name), i);
        if (!inserted.second)
            found.repeats.push_back({inserted.first->second, i});
    }
    return found;
}

std::string overlapLine(const LabOverlap &o)
{
    return "members " + std::to_string(o.earlier) + " and " + std::to_string(o.member) + " overlap";
}

// The indices in r must come from this same directory, as they are used unchecked.
std::string repeatLine(const LabDirectory &dir, const LabRepeat &r)
{
    return memberWhere(r.member) + " \"" + escapeName(dir.members[r.member].name) +
           "\" repeats the name of " + memberWhere(r.earlier) + " \"" +
           escapeName(dir.members[r.earlier].name) + "\" (ignoring case)";
}
