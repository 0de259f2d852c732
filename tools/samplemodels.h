// The sample game data: one model for every row of the viewer's catalogue, the materials the
// models name and the colormaps the catalogue names, all made from code so that the same bytes
// come out on every run.
//
// Each group of the catalogue is a family of shapes built from simple solids on a node hierarchy
// (a character's torso, head, arms with forearms and hands, legs; a machine's body, wheels,
// arms); the rows of a group vary the family's proportions, pose and fittings, and their
// colormaps give the shared materials their colours. Models stand on their origin with z up,
// about one unit tall, facing +y.
#pragma once

#include <string>
#include <vector>

#include "gamefiles.h"

struct SampleFile {
    std::string name;
    Bytes bytes;
};

// The model of catalogue row row, 0 to 75.
ModelDesc makeSampleModel(int row);

// Every file of the sample set, each once: the 76 models in catalogue order, then every material
// the models name, then every colormap the catalogue names, in order of first use.
std::vector<SampleFile> makeSampleFiles();
