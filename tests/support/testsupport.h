// Helpers the tests share: temporary folders, running the real programs as a user would, and a
// private X server for everything that needs a display.
#pragma once

#include <optional>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

enum class Stdin { text, closed, empty };

struct RunResult {
    std::string out;  // everything the program wrote to standard output
    std::string err;  // and to standard error
    int status;       // exit status, or 128 + signal number when killed by a signal
};

struct RunOptions {
    std::string cwd;                    // working folder; empty for the current one
    Stdin stdinMode = Stdin::empty;     // text: input given below; closed: fd 0 not open
    std::string input;
    std::vector<std::string> env;       // extra "NAME=value" entries
    int timeoutSeconds = 120;           // killed after this long (status then 128 + SIGKILL)
};

// Starts argv[0] with the arguments argv[1...] and waits for it to end.
RunResult runProgram(const std::vector<std::string> &argv, const RunOptions &options = RunOptions());

// A private Xvfb server. While the object lives, DISPLAY names it in this process's
// environment, so GLUT in this process and programs it starts use it.
class XvfbServer {
public:
    explicit XvfbServer(const std::string &screen = "1024x768x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;
    const std::string &display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
};
