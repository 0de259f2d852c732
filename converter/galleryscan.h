// The gallery's catalogue scan: for each catalogue row whether its files are in the folder, and
// for a row that has them, its thumbnail, its glTF binary and its data script converted into the output folder.
// The rows come done in any order (the workers of galleryworkers.h take them as they come);
// InOrder hands them on in catalogue order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "problem.h"

struct OffscreenContext;

enum class RowState { written, missing, failed };

struct Row {
    std::string model;  // file stem, as the outputs are named
    RowState state = RowState::written;
    std::string note;  // the missing file, or what failed
};

// One row done: how it went and, for a failed row, what to report.
struct RowDone {
    Row row;
    Problem failure;
};

// Row r of the catalogue: missing when one of its files is not in folder, otherwise converted
// into outFolder (written, or failed with failure set). context is the GL context the thumbnails
// are drawn in, made on first use and kept for the next rows; the caller frees it.
RowDone convertCatalogueRow(const std::string &folder, const std::string &outFolder, int r,
                            OffscreenContext *&context);

// Hands the rows to report in catalogue order while they come done in any order: each as soon as
// it and every row before it have come.
class InOrder {
public:
    explicit InOrder(const std::function<void(int, const RowDone &)> &report) : report_(report) {}
    void add(int r, RowDone done);

private:
    std::function<void(int, const RowDone &)> report_;
    std::vector<RowDone> done_ = std::vector<RowDone>(numCharacters);
    std::vector<bool> have_ = std::vector<bool>(numCharacters, false);
    int next_ = 0;
};

// Every row, one after the other, in this process.
void convertInThisProcess(const std::string &folder, const std::string &outFolder, InOrder &order);
