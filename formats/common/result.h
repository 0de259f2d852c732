// What a core that reads or writes files gives back: whether the work was done, the value it
// made, the problem that stopped it, and its notes: one line each about something it passed over
// or changed and went on (a member not unpacked, a name that differs from another only in case),
// each naming the file it is about, in the order met. Nothing here prints; the programs' outer
// layers show the notes and the problem their own way.
#pragma once

#include <vector>

#include "problem.h"

template <class T>
struct Result {
    bool ok = false;             // the work was done; otherwise problem says why not
    T value{};                   // what the work made (as far as it got when it stopped)
    Problem problem;             // when not ok: the file it is about and what is wrong
    std::vector<Problem> notes;  // what was passed over or changed, also when not ok
};

// The value of work that makes nothing but its effect (a check, files written): Result<Nothing>
// says only whether it was done, why not, and its notes.
struct Nothing {
};
