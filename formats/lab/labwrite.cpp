#include "labwrite.h"

#include <climits>


Bytes writeLabRaw(int32_t fileCount, const std::vector<LabEntry> &entries, const Bytes &nameDirectory,
                  const Bytes &rest)
{
    const unsigned char tag[8] = {'Q', 'V', 'L', 'A', 'B', 0, 0, 1};
    Bytes out(tag, tag + 8);
    putInt(out, fileCount);
    putInt(out, int32_t(nameDirectory.size()));
    for (const LabEntry &e : entries) {
        putInt(out, e.nameOffset);
        putInt(out, e.dataOffset);
        putInt(out, e.size);
        putInt(out, 0);
    }
    out.insert(out.end(), nameDirectory.begin(), nameDirectory.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

bool writeLabDirectory(const std::vector<std::string> &names, const std::vector<uint64_t> &sizes,
                       Bytes &out)
{
    Bytes nameDirectory;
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
    std::vector<LabEntry> entries;
    size_t nameOffset = 0;
    for (size_t i = 0; i < names.size(); i++) {
        if (sizes[i] > limit || dataOffset > limit - sizes[i])
            return false;
        entries.push_back({int32_t(nameOffset), int32_t(dataOffset), int32_t(sizes[i])});
        nameOffset += names[i].size() + 1;
        dataOffset += sizes[i];
    }
    out = writeLabRaw(int32_t(names.size()), entries, nameDirectory, Bytes());
    return true;
}

Bytes writeLab(const std::vector<LabMember> &members)
{
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    for (const LabMember &m : members) {
        names.push_back(m.name);
        sizes.push_back(m.data.size());
    }
    Bytes out;
    writeLabDirectory(names, sizes, out);
    for (const LabMember &m : members)
        out.insert(out.end(), m.data.begin(), m.data.end());
    return out;
}
