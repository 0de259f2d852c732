// The gallery's web page, index.html: one section per catalogue group, each model with its
// thumbnail and a link to its glTF binary, or why it has none.
#pragma once

#include <string>
#include <vector>

#include "galleryscan.h"

// The page for rows, one per catalogue row in catalogue order.
std::string galleryPage(const std::vector<Row> &rows);
