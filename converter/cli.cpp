/*
 * Sorts a command's arguments into names, options and a help flag, and turns outcomes into
 * messages and exit statuses. Reading never prints or stops early: a mistake is only recorded in
 * error, for the caller to report. The report functions return the status, so a command can end
 * with a single return statement.
 */
#include "cli.h"

#include <cstdio>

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
        // An empty argument and a lone "-" count as names; after "--" so does "-x".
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
            // Only the first mistake is kept, here and below, while reading goes on, so a later
            // --help is still seen.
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
                // Takes the next argument whatever it looks like, so "--azimuth -30" gives "-30".
                // A repeated option overwrites the earlier value.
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
    // A failed write leaves the stream's error flag set, which finishStandardOutput reads, so the
    // result needs no check here.
    fputs(text, stdout);
    return finishStandardOutput();
}

// The flush pushes out buffered text; ferror also catches a write that failed earlier, even when
// this last flush succeeds.
int finishStandardOutput()
{
    // Text that did not reach standard output (a full disk, /dev/full, a closed pipe) is a
    // failure like any other output that cannot be written.
    if (fflush(stdout) != 0 || ferror(stdout))
        return reportFailure("standard output", "cannot write");
    return exitOk;
}
