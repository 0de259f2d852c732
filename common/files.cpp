#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

OpenedFile openRegularFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {nullptr, OpenStatus::notFound};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return {nullptr, OpenStatus::notFound};
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return {nullptr, OpenStatus::notRegular};
    }
    // Reads of a regular file never wait; the flag is cleared all the same, so the stream
    // behaves as one from fopen.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return {nullptr, OpenStatus::notFound};
    }
    return {file, OpenStatus::opened};
}

FILE *createTempFile(const std::string &folder, const std::string &finalName,
                     std::string &tempPath)
{
    // The process id keeps two extractors in one folder apart; the counter steps over names
    // that are taken. O_EXCL with O_CREAT fails on any existing name, a dangling link included.
    const std::string stem = folder + "/" + finalName + "." + std::to_string(getpid());
    for (int n = 0; n < 100; n++) {
        std::string path = stem + (n == 0 ? "" : "-" + std::to_string(n)) + ".tmp";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        FILE *file = fdopen(fd, "wb");
        if (!file) {
            close(fd);
            unlink(path.c_str());
            break;
        }
        tempPath = path;
        return file;
    }
    tempPath.clear();
    return nullptr;
}

bool replaceFile(const std::string &tempPath, const std::string &finalPath)
{
    return rename(tempPath.c_str(), finalPath.c_str()) == 0;
}
