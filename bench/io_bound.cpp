// The I/O bound of a converter command, as the reference it is timed against: what reading its
// input and writing its output costs at the least, in one process started as the converter is.
// Each input is read through, and the output of the given size written, through one buffer of
// 1 MB used again and again (so no fresh memory is touched beyond it); the output goes to a
// temporary file beside it and is renamed into place, as the converter writes its files. No
// parsing, no checks beyond the system calls.
//
// io_bound OUTPUT OUTPUT_BYTES INPUT...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static unsigned char buffer[1 << 20];

static bool readThrough(const char *path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    }
    close(fd);
    return got == 0;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: io_bound OUTPUT OUTPUT_BYTES INPUT...\n");
        return 2;
    }
    for (int i = 3; i < argc; i++)
        if (!readThrough(argv[i])) {
            fprintf(stderr, "io_bound: cannot read %s\n", argv[i]);
            return 1;
        }
    size_t size = size_t(strtoull(argv[2], nullptr, 10));
    memset(buffer, 0x5A, sizeof buffer);
    std::string temp = std::string(argv[1]) + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t done = 0;
    while (fd >= 0 && done < size) {
        size_t part = size - done < sizeof buffer ? size - done : sizeof buffer;
        ssize_t put = write(fd, buffer, part);
        if (put <= 0)
            break;
        done += size_t(put);
    }
    if (fd < 0 || done != size || close(fd) != 0 || rename(temp.c_str(), argv[1]) != 0) {
        fprintf(stderr, "io_bound: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
