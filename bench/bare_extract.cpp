// The least an extractor of one LAB archive must do, as the reference the real extractor is timed
// against: the whole archive in one read, then each member written with one open, one write and
// one close into the working folder. It trusts the archive (the benchmark makes it) and filters
// nothing. Not a tool: no messages beyond a failure, no checks beyond the system calls' results.
//
// bare_extract ARCHIVE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int32_t intAt(const unsigned char *p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: bare_extract ARCHIVE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return 1;
    size_t size = size_t(st.st_size);
    unsigned char *archive = static_cast<unsigned char *>(malloc(size));
    if (!archive || read(fd, archive, size) != ssize_t(size))
        return 1;
    close(fd);

    int32_t count = intAt(archive + 8);
    const char *names = reinterpret_cast<const char *>(archive + 16 + 16 * size_t(count));
    for (int32_t i = 0; i < count; i++) {
        const unsigned char *entry = archive + 16 + 16 * size_t(i);
        int32_t nameOffset = intAt(entry), dataOffset = intAt(entry + 4), memberSize = intAt(entry + 8);
        int out = open(names + nameOffset, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || write(out, archive + dataOffset, size_t(memberSize)) != ssize_t(memberSize) ||
            close(out) != 0) {
            fprintf(stderr, "bare_extract: cannot write %s\n", names + nameOffset);
            return 1;
        }
    }
    free(archive);
    return 0;
}
