// Makes the members of the extraction benchmark: count files of pseudo-random bytes, sizes spread
// evenly from minSize to maxSize, written into <folder>/members/, and the same files as the
// members of the archive <folder>/DATA000.LAB, in the same order.
//
// make_lab <folder> <count> <minSize> <maxSize>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gamefiles.h"

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: make_lab <folder> <count> <minSize> <maxSize>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const long count = atol(argv[2]), minSize = atol(argv[3]), maxSize = atol(argv[4]);
    if (count < 1 || minSize < 0 || maxSize < minSize) {
        fprintf(stderr, "make_lab: bad count or sizes\n");
        return 2;
    }
    static const char *const extensions[] = {".3do", ".mat", ".cmp"};
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<LabMember> members;
    for (long i = 0; i < count; i++) {
        LabMember m;
        m.name = "m" + std::to_string(i) + extensions[i % 3];
        size_t size = size_t(minSize + long(next() % uint64_t(maxSize - minSize + 1)));
        m.data.resize(size);
        for (size_t k = 0; k < size; k += 8) {
            uint64_t v = next();
            for (size_t b = 0; b < 8 && k + b < size; b++)
                m.data[k + b] = static_cast<unsigned char>(v >> (8 * b));
        }
        if (!writeBytesFile(folder + "/members/" + m.name, m.data)) {
            fprintf(stderr, "make_lab: cannot write %s/members/%s\n", folder.c_str(), m.name.c_str());
            return 1;
        }
        members.push_back(std::move(m));
    }
    if (!writeBytesFile(folder + "/DATA000.LAB", writeLab(members))) {
        fprintf(stderr, "make_lab: cannot write %s/DATA000.LAB\n", folder.c_str());
        return 1;
    }
    return 0;
}
