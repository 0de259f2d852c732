// The gallery's worker processes (not on Windows, which has no fork): each converts catalogue
// rows in a GL context of its own and sends what became of each row to the parent through a pipe.
#pragma once

#include <string>

#include "galleryscan.h"

#ifndef _WIN32
// Converts every catalogue row in up to jobs workers, handing each row to order as its record
// comes; rows no worker sent are converted in this process or, when their worker took them and
// ended without sending them, reported as failed. False when no worker could be started; the
// caller then converts in this process.
bool convertInWorkers(const std::string &folder, const std::string &outFolder, int jobs,
                      InOrder &order);
#endif
