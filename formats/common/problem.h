// Why an input or an output could not be used: the file it is about and one line that says what
// is wrong, without a newline. The LAB cores, the whole-file output and the converter's loading
// return their failures as one of these; only the programs' outer layers print them.
#pragma once

#include <string>

struct Problem {
    std::string path;
    std::string what;
};
