// The README's list of the catalogue, which users read to know the models and their colormaps,
// against the catalogue itself: every group under its title in the order of the menu, every row's
// model and colormap in row order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue.h"

namespace {

struct ListedGroup {
    std::string title;
    std::vector<std::pair<std::string, std::string>> rows;
};

// The names between backticks in text, in order.
std::vector<std::string> quoted(const std::string &text)
{
    std::vector<std::string> names;
    size_t open = text.find('`');
    while (open != std::string::npos) {
        size_t close = text.find('`', open + 1);
        if (close == std::string::npos)
            break;
        names.push_back(text.substr(open + 1, close - open - 1));
        open = text.find('`', close + 1);
    }
    return names;
}

// The lines "- **TITLE**: `MODEL.3do` `COLORMAP.cmp`, ..." of the section "## The catalogue".
std::vector<ListedGroup> listedGroups(const std::string &readme)
{
    std::vector<ListedGroup> groups;
    std::istringstream in(readme);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            inside = line == "## The catalogue";
            continue;
        }
        size_t titleEnd = line.find("**: ");
        if (!inside || line.rfind("- **", 0) != 0 || titleEnd == std::string::npos)
            continue;
        ListedGroup g;
        g.title = line.substr(4, titleEnd - 4);
        std::vector<std::string> names = quoted(line.substr(titleEnd + 4));
        for (size_t k = 0; k + 1 < names.size(); k += 2)
            g.rows.push_back({names[k], names[k + 1]});
        if (names.size() % 2 != 0)
            g.rows.push_back({names.back(), "(no colormap)"});
        groups.push_back(g);
    }
    return groups;
}

}  // namespace

TEST(Readme, ListsTheCatalogueInTheOrderOfTheMenu)
{
    std::ifstream file(QV_README);
    ASSERT_TRUE(file) << "cannot open " << QV_README;
    std::stringstream text;
    text << file.rdbuf();
    std::vector<ListedGroup> listed = listedGroups(text.str());

    // The main menu shows the groups in this order (the menu's own tests check the menu).
    const int menuOrder[numGroups] = {1, 2, 3, 4, 9, 8, 5, 6, 7, 10, 11, 12};
    ASSERT_EQ(listed.size(), size_t(numGroups));
    for (int place = 0; place < numGroups; place++) {
        const CharacterGroup &g = characterGroups[menuOrder[place] - 1];
        SCOPED_TRACE(g.title);
        EXPECT_EQ(listed[size_t(place)].title, g.title);
        std::vector<std::pair<std::string, std::string>> rows;
        for (int r = g.firstRow; r < g.firstRow + g.numRows; r++)
            rows.push_back({characterNames[r][0], characterNames[r][1]});
        EXPECT_EQ(listed[size_t(place)].rows, rows);
    }
}
