/*
 * Rejects null first, so the string comparisons and searches get a real string.
 */
#include "filenames.h"

#include <cstring>

bool isPlainFileName(const char *name)
{
    return name && name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           !strchr(name, '/') && !strchr(name, '\\');
}
