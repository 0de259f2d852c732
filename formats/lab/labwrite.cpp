#include "labwrite.h"

#include <climits>

namespace {

// The first 8 bytes of the header of an archive the converter makes.
const unsigned char packTag[8] = {'Q', 'V', 'L', 'A', 'B', 0, 0, 1};

// The entries and the name directory of members of the given names and sizes laid out one after
// the other; false when an offset would not fit the format's signed 32-bit fields.
bool layOutLab(const std::vector<std::string> &names, const std::vector<uint64_t> &sizes,
               std::vector<LabEntry> &entries, Bytes &nameDirectory)
{
    for (const std::string &name : names) {
        nameDirectory.insert(nameDirectory.end(), name.begin(), name.end());
        nameDirectory.push_back(0);
    }
    // Every name offset and data offset, and the last member's end, must fit a signed 32-bit
    // field: the data offsets are the largest and grow with each member.
    const uint64_t limit = uint64_t(INT32_MAX);
    uint64_t dataOffset = 16 + 16 * uint64_t(names.size()) + nameDirectory.size();
    if (names.size() != sizes.size() || dataOffset > limit)
        return false;
    size_t nameOffset = 0;
    for (size_t i = 0; i < names.size(); i++) {
        if (sizes[i] > limit || dataOffset > limit - sizes[i])
            return false;
        entries.push_back({int32_t(nameOffset), int32_t(dataOffset), int32_t(sizes[i])});
        nameOffset += names[i].size() + 1;
        dataOffset += sizes[i];
    }
    return true;
}

}  // namespace

Bytes writeLabRaw(int32_t fileCount, const std::vector<LabEntry> &entries, const Bytes &nameDirectory,
                  const Bytes &rest, const unsigned char *tag, const std::vector<uint32_t> &fields)
{
    if (!tag)
        tag = packTag;
    Bytes out(tag, tag + 8);
    putInt(out, fileCount);
    putInt(out, int32_t(nameDirectory.size()));
    for (size_t i = 0; i < entries.size(); i++) {
        const LabEntry &e = entries[i];
        putInt(out, e.nameOffset);
        putInt(out, e.dataOffset);
        putInt(out, e.size);
        putInt(out, int32_t(i < fields.size() ? fields[i] : 0));
    }
    out.insert(out.end(), nameDirectory.begin(), nameDirectory.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

bool writeLabDirectory(const std::vector<std::string> &names, const std::vector<uint64_t> &sizes,
                       Bytes &out)
{
    std::vector<LabEntry> entries;
    Bytes nameDirectory;
    if (!layOutLab(names, sizes, entries, nameDirectory))
        return false;
    out = writeLabRaw(int32_t(names.size()), entries, nameDirectory, Bytes());
    return true;
}

Bytes writeLab(const std::vector<LabMember> &members, const unsigned char *tag)
{
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    std::vector<uint32_t> fields;
    for (const LabMember &m : members) {
        names.push_back(m.name);
        sizes.push_back(m.data.size());
        fields.push_back(m.field);
    }
    std::vector<LabEntry> entries;
    Bytes nameDirectory;
    layOutLab(names, sizes, entries, nameDirectory);
    Bytes out = writeLabRaw(int32_t(names.size()), entries, nameDirectory, Bytes(), tag, fields);
    for (const LabMember &m : members)
        out.insert(out.end(), m.data.begin(), m.data.end());
    return out;
}
