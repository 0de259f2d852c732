// The extractor: looks for the five LAB archives two folder levels above the working folder and
// then one level above, extracts the model, material and colormap members of each one it finds
// into the working folder, reports the outcome and waits for Enter.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lab.h"

// Walks the archive at path into the working folder and prints what the walk reports. Returns
// true after the archive was processed to its end and false when it cannot be opened; every
// other failure ends the process with status 1, without the closing lines.
static bool readLab(const std::string &path)
{
    Result<LabWalk> result = walkLabFile(path, ".");
    const LabWalk &walk = result.value;
    if (walk.status == LabStatus::notOpened)
        return false;

    if (walk.headerRead) {
        printf("Files: %d\n", walk.fileCount);
        printf("Name Directory Size: %d\n", walk.nameDirectorySize);
    }
    for (const Problem &note : result.notes)
        printf("%s\n", note.what.c_str());

    switch (walk.status) {
    case LabStatus::done:
        printf("Succesfully processed %s\n", path.c_str());
        return true;
    case LabStatus::notOpened:
        return false;
    case LabStatus::damaged:
        printf("%s is damaged: %s\n", path.c_str(), result.problem.what.c_str());
        break;
    case LabStatus::nameTooLong:
        printf("Filename longer than expected./n");
        break;
    case LabStatus::cannotCreate:
        printf("Could not create a file in readLab()\n");
        break;
    case LabStatus::tooBig:
        printf("This file was too big, at %d bytes.\n", walk.memberSize);
        break;
    case LabStatus::copyFailed:
        printf("Did not copy a file correctly.\n");
        break;
    }
    exit(1);
}

// A write past the file size limit then fails like a full disk, with the message and the
// temporary file removed, instead of killing the process in the middle of a copy.
static void keepFileSizeErrors()
{
#ifdef SIGXFSZ
    signal(SIGXFSZ, SIG_IGN);
#endif
}

// True when every message reached standard output; else says so on standard error, the one
// place left to say it (standard output on a full disk, or /dev/full).
static bool messagesWritten()
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return true;
    fputs("Could not write the messages to standard output.\n", stderr);
    return false;
}

int main(int argc, char **argv)
{
    // "--help" or "-h" on its own prints how to use the program and does nothing else; any other
    // command line is ignored.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs("usage: extractor\n"
              "Run it in a folder two levels below the game's archives DATA000.LAB to DATA004.LAB\n"
              "(or one level below). It writes their model (.3do), material (.mat) and colormap\n"
              "(.cmp) files into the folder it runs in, then waits for Enter.\n"
              "Exit status: 0 when all five archives were found and extracted, 1 when one could\n"
              "not be found or an archive could not be extracted.\n",
              stdout);
        return messagesWritten() ? 0 : 1;
    }
    static const char *const archives[] = {"DATA000.LAB", "DATA001.LAB", "DATA002.LAB",
                                           "DATA003.LAB", "DATA004.LAB"};
    keepFileSizeErrors();
    bool missing = false;
    for (const char *archive : archives) {
        std::string name = archive;
        if (!readLab("../../" + name) && !readLab("../" + name)) {
            printf("Could not find %s\n", archive);
            missing = true;
        }
    }
    fputs(missing ? "\nSome files could not be found.\n" : "\nCompleted successfully.\n", stdout);
    fputs("Press enter to quit...\n", stdout);
    fflush(stdout);
    getchar();
    // A run that missed an archive has not done its job, also after the prompt; nor has one
    // whose messages were lost.
    bool written = messagesWritten();
    return missing || !written ? 1 : 0;
}
