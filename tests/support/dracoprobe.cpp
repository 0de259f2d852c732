// A stand-in for the converter's Draco decoder program, put beside a copy of the converter by the
// tests of how the converter starts its decoder. It reads the stream it is given, then refuses it
// with a line saying what it was started with, which the converter prints as why the stream is
// damaged: "environment: NAME NAME ...; descriptors: 0 1 2" on Linux (the names of its environment
// variables, the descriptors it holds open), "environment: ...; job: yes" on Windows (whether it
// runs in a job object).
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>

#include "dracoframes.h"

#ifndef _WIN32
extern char **environ;
#endif

int main(int argc, char **argv)
{
    size_t size = argc == 2 ? strtoul(argv[1], nullptr, 10) : 0;
    std::string stream(size, '\0');
    size_t done = 0;
    std::string why = "environment:";
#ifdef _WIN32
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD n = 0;
    while (done < size && ReadFile(in, &stream[done], DWORD(size - done), &n, nullptr) && n > 0)
        done += n;
    char *block = GetEnvironmentStringsA();
    for (const char *p = block; p && *p; p += strlen(p) + 1)
        why += " " + std::string(p, strcspn(p, "="));
    FreeEnvironmentStringsA(block);
    BOOL inJob = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
    why += std::string("; job: ") + (inJob ? "yes" : "no");
#else
    ssize_t n = 0;
    while (done < size && (n = read(0, &stream[done], size - done)) > 0)
        done += size_t(n);
    for (char **e = environ; *e; e++)
        why += " " + std::string(*e, strcspn(*e, "="));
    why += "; descriptors:";
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *entry = readdir(d))
            if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(d))
                why += std::string(" ") + entry->d_name;
        closedir(d);
    }
#endif
    Bytes frames = writeDracoRefusalFrames(why);
#ifdef _WIN32
    return WriteFile(out, frames.data(), DWORD(frames.size()), &n, nullptr) ? 0 : 1;
#else
    return write(1, frames.data(), frames.size()) == ssize_t(frames.size()) ? 0 : 1;
#endif
}
