// Whole files in and out: output files that appear whole or not at all, one file or several
// that belong together, the reading of a whole regular input file, and the parts of a path.
// Failures come back as words; nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "problem.h"
#include "result.h"

// Writes bytes to path completely or not at all: they go to a new temporary file beside it
// (created exclusively, following no link), which replaces path once it is written and closed.
// On failure the temporary file is removed, path is left as it was, and the problem (naming
// path) says what went wrong.
Result<Nothing> writeOutputFile(const std::string &path, const void *bytes, size_t size);
Result<Nothing> writeOutputFile(const std::string &path, const std::vector<unsigned char> &bytes);

// One output file to write: its path and its bytes.
struct OutputFile {
    std::string path;
    std::vector<unsigned char> bytes;
};

// Writes several files that belong together: each goes to a temporary file beside it first, and
// only when all are written are they renamed, in the order given (so the file that names the
// others comes last). On failure no temporary file is left, and the problem names the file that
// could not be written and says why.
Result<Nothing> writeOutputFiles(const std::vector<OutputFile> &files);

// An allocator whose elements made without a value are left as they are: a buffer that a read
// is about to fill is not zeroed first (for a model of 124 MB, the zeroing and its page faults
// took as long as the read).
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U> &) noexcept
    {
    }
    template <class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

// The bytes of an input file.
using InputBytes = std::vector<unsigned char, UninitializedAllocator<unsigned char>>;

// The one reading of a whole file: reads what is left of in, at most limit bytes, into bytes.
// sizeHint (the file's size when it was opened) sizes the buffer once; a file that has grown
// since is read on to its end all the same (up to limit), one that has shrunk gives what it
// holds. False when the stream reports a read error (errno tells why).
bool readOpenedFile(FILE *in, uint64_t sizeHint, InputBytes &bytes, size_t limit = SIZE_MAX);

// Reads a whole regular file: its bytes, or a problem naming path that says "cannot open:
// <reason>", "not a regular file" or "cannot read: <reason>".
Result<InputBytes> readInputFile(const std::string &path);

// The folder part of path ("." when it has none), and the last component.
std::string folderOf(const std::string &path);
std::string baseNameOf(const std::string &path);

// The file name without its last extension: "a.b.glb" gives "a.b"; a name without a dot, or
// whose only dot is its first character (".glb"), is kept whole.
std::string stemOf(const std::string &name);
