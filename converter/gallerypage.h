// The gallery's web page, index.html, and what it loads: one section per catalogue group in the
// menu's order, each model with its thumbnail, a link to its glTF binary and, for the 3D view in
// the page, its data script; and three.js (the library, its glTF loader and its orbit controls,
// classic scripts) copied into the folder "three" beside the page. The page works opened as a
// local file: it loads only classic scripts, each model's data script only when the model is
// opened.
#pragma once

#include <string>
#include <vector>

#include "fileio.h"  // OutputFile
#include "galleryscan.h"
#include "result.h"
#include "structs.h"

// The page for rows, one per catalogue row in catalogue order; withThree when copyThreeFiles
// has put three.js beside it (without, the page loads no script it does not have, and its view
// says what it needs).
std::string galleryPage(const std::vector<Row> &rows, bool withThree);

// The data script of catalogue row row, whose model is model and whose glTF binary is glb, to be
// written to path: one call of galleryModel with the model's name, group, files, counts and the
// binary in base64, so that a <script src> loads it from a local folder.
OutputFile modelDataScript(const MODL *model, int row, const std::vector<unsigned char> &glb,
                           const std::string &path);

// three.js's files as the page loads them from its folder "three", and where each is found
// below the folder three.js is installed in.
struct ThreeFile {
    const char *name;
    const char *source;
};
const int numThreeFiles = 3;
extern const ThreeFile threeFiles[numThreeFiles];

// Copies three.js's files (and its licence, "copyright", when it is found) into outFolder's
// folder "three". Not ok with the problem naming the file that could not be read or written.
Result<Nothing> copyThreeFiles(const std::string &outFolder);
