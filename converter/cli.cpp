#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "files.h"

CommandLine readCommandLine(int argc, char **argv, const std::vector<std::string> &valueOptions,
                            const std::vector<std::string> &flagOptions)
{
    CommandLine line;
    auto listed = [](const std::vector<std::string> &list, const std::string &name) {
        for (const std::string &entry : list)
            if (entry == name)
                return true;
        return false;
    };
    bool optionsEnded = false;
    for (int i = 0; i < argc; i++) {
        std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            line.names.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            line.help = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (listed(flagOptions, name)) {
            if (hasValue && line.error.empty())
                line.error = "option " + name + " takes no value";
            line.options[name] = "";
        } else if (listed(valueOptions, name)) {
            if (!hasValue) {
                if (i + 1 >= argc) {
                    if (line.error.empty())
                        line.error = "option " + name + " needs a value";
                    continue;
                }
                value = argv[++i];
            }
            line.options[name] = value;
        } else if (line.error.empty()) {
            line.error = "unknown option " + name;
        }
    }
    return line;
}

int reportFailure(const std::string &path, const std::string &what)
{
    fprintf(stderr, "converter: %s: %s\n", path.c_str(), what.c_str());
    return exitBadInput;
}

int reportUsage(const std::string &what, const char *usage, const char *command)
{
    fprintf(stderr, "converter: %s\nusage: %s\nTry 'converter %s --help' for more.\n", what.c_str(),
            usage, command);
    return exitUsage;
}

int printHelp(const char *text)
{
    fputs(text, stdout);
    return finishStandardOutput();
}

int finishStandardOutput()
{
    // Text that did not reach standard output (a full disk, /dev/full, a closed pipe) is a
    // failure like any other output that cannot be written.
    if (fflush(stdout) != 0 || ferror(stdout))
        return reportFailure("standard output", "cannot write");
    return exitOk;
}

namespace {

// Writes bytes to a new temporary file beside path and sets tempPath to it; on failure removes
// it and sets error. The temporary file is created exclusively and follows no link.
bool writeTemporary(const std::string &path, const void *bytes, size_t size, std::string &tempPath,
                    std::string &error)
{
    FILE *out = createTempFile(folderOf(path), baseNameOf(path), tempPath);
    if (!out) {
        error = std::string("cannot create the output file: ") + strerror(errno);
        return false;
    }
    bool written = size == 0 || fwrite(bytes, 1, size, out) == size;
    int writeErrno = errno;
    bool flushed = fflush(out) == 0;
    if (written && !flushed)
        writeErrno = errno;
    bool closed = fclose(out) == 0;
    if (written && flushed && !closed)
        writeErrno = errno;
    if (!written || !flushed || !closed) {
        remove(tempPath.c_str());
        error = std::string("cannot write the output file: ") + strerror(writeErrno);
        return false;
    }
    return true;
}

}  // namespace

bool writeOutputFile(const std::string &path, const void *bytes, size_t size, std::string &error)
{
    std::string temp;
    if (!writeTemporary(path, bytes, size, temp, error))
        return false;
    if (!replaceFile(temp, path)) {
        error = std::string("cannot replace the output file: ") + strerror(errno);
        remove(temp.c_str());
        return false;
    }
    return true;
}

bool writeOutputFiles(const std::vector<OutputFile> &files, std::string &failedPath,
                      std::string &error)
{
    std::vector<std::string> temps;
    for (const OutputFile &file : files) {
        std::string temp;
        if (!writeTemporary(file.path, file.bytes.data(), file.bytes.size(), temp, error)) {
            failedPath = file.path;
            for (const std::string &t : temps)
                remove(t.c_str());
            return false;
        }
        temps.push_back(temp);
    }
    for (size_t i = 0; i < files.size(); i++) {
        if (!replaceFile(temps[i], files[i].path)) {
            failedPath = files[i].path;
            error = std::string("cannot replace the output file: ") + strerror(errno);
            // The files put in place before stay (each is whole); the rest go.
            for (size_t j = i; j < files.size(); j++)
                remove(temps[j].c_str());
            return false;
        }
    }
    return true;
}

bool writeOutputFile(const std::string &path, const std::vector<unsigned char> &bytes,
                     std::string &error)
{
    return writeOutputFile(path, bytes.data(), bytes.size(), error);
}

bool readInputFile(const std::string &path, std::vector<unsigned char> &bytes, std::string &error)
{
    // Only regular files are read: a FIFO or a device could block or never end.
    OpenedFile opened = openRegularFile(path);
    if (opened.status == OpenStatus::notFound) {
        error = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    if (opened.status == OpenStatus::notRegular) {
        error = "not a regular file";
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> in(opened.file, fclose);
    bytes.clear();
    unsigned char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in.get())) > 0)
        bytes.insert(bytes.end(), block, block + got);
    if (ferror(in.get())) {
        error = std::string("cannot read: ") + strerror(errno);
        return false;
    }
    return true;
}

std::string folderOf(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
