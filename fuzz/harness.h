// Fuzz harnesses, one per reader of outside bytes. Each parses one input through the reader's
// core, checks what the reader promises about what it returns, and frees everything. They never
// end the process: the libFuzzer targets and the replay tests call the same functions, so a saved
// input replays exactly as it ran.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

struct FuzzOutcome {
    bool accepted;          // the reader returned a record (or walked the archive to its end)
    std::string violation;  // the first promise the reader broke; empty when all held
};

FuzzOutcome fuzz3do(const unsigned char *data, size_t size);
FuzzOutcome fuzzMAT(const unsigned char *data, size_t size);
FuzzOutcome fuzzCMP(const unsigned char *data, size_t size);
FuzzOutcome fuzzLab(const unsigned char *data, size_t size);
FuzzOutcome fuzzImport(const unsigned char *data, size_t size);
FuzzOutcome fuzzLabDirectory(const unsigned char *data, size_t size);
FuzzOutcome fuzzImage(const unsigned char *data, size_t size);
FuzzOutcome fuzzWebp(const unsigned char *data, size_t size);
FuzzOutcome fuzzAvif(const unsigned char *data, size_t size);
FuzzOutcome fuzzFaceStructure(const unsigned char *data, size_t size);
FuzzOutcome fuzzCarried(const unsigned char *data, size_t size);
FuzzOutcome fuzzDraco(const unsigned char *data, size_t size);
FuzzOutcome fuzzDracoFrames(const unsigned char *data, size_t size);

// For the libFuzzer entry points: a broken promise is a finding, so it aborts the run, which
// makes libFuzzer save the input.
inline void abortOnViolation(const char *target, const FuzzOutcome &outcome)
{
    if (outcome.violation.empty())
        return;
    fprintf(stderr, "%s: %s\n", target, outcome.violation.c_str());
    abort();
}
