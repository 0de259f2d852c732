// The documentation against what it describes: the list of the catalogue in docs/programs.md,
// which users read to know the models and their colormaps, against the catalogue itself (every
// group under its title in the order of the menu, every row's model and colormap in row order),
// and every link of the README and the pages of docs/ against the files and headings it names.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

std::string readText(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "cannot open " << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The anchor a heading gets on the pages' host: lower case, spaces to '-', and everything but
// letters, digits, '-' and '_' left out ("## Converting models: `converter`" gives
// "converting-models-converter").
std::string anchorOf(const std::string &heading)
{
    std::string anchor;
    for (unsigned char c : heading) {
        if (c == ' ')
            anchor += '-';
        else if (std::isalnum(c) || c == '-' || c == '_')
            anchor += char(std::tolower(c));
        else if (c >= 0x80)
            anchor += char(c);
    }
    return anchor;
}

// The anchors of a page's headings, outside code blocks.
std::set<std::string> anchorsOf(const std::string &text)
{
    std::set<std::string> anchors;
    std::istringstream in(text);
    std::string line;
    bool code = false;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, 3, "```") == 0)
            code = !code;
        if (code || line.empty() || line[0] != '#')
            continue;
        size_t title = line.find_first_not_of('#');
        if (title != std::string::npos && line[title] == ' ')
            anchors.insert(anchorOf(line.substr(title + 1)));
    }
    return anchors;
}

// The targets of a page's inline links and pictures, "[text](target)", outside code blocks and
// code spans.
std::vector<std::string> linksOf(const std::string &text)
{
    std::vector<std::string> links;
    bool code = false;
    bool span = false;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 3, "```") == 0 && (i == 0 || text[i - 1] == '\n' || text[i - 1] == ' ')) {
            code = !code;
            i += 2;
            continue;
        }
        if (code)
            continue;
        if (text[i] == '`') {
            span = !span;
            continue;
        }
        if (span || text.compare(i, 2, "](") != 0)
            continue;
        size_t close = text.find(')', i + 2);
        if (close == std::string::npos)
            break;
        links.push_back(text.substr(i + 2, close - i - 2));
        i = close;
    }
    return links;
}

}  // namespace

// A page that moved, a heading that was renamed or a picture that was not added shows here as a
// link that leads nowhere; links out of the project (with a scheme) are not followed.
TEST(Docs, EveryLinkLeadsToAFileAndHeadingThatExist)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> pages = {fs::path(QV_SOURCE_DIR) / "README.md"};
    for (const fs::directory_entry &e : fs::directory_iterator(fs::path(QV_SOURCE_DIR) / "docs"))
        if (e.path().extension() == ".md")
            pages.push_back(e.path());
    ASSERT_GT(pages.size(), 5u) << "the pages of docs/ are missing";
    std::map<fs::path, std::set<std::string>> anchors;
    for (const fs::path &page : pages)
        anchors[fs::weakly_canonical(page)] = anchorsOf(readText(page.string()));
    for (const fs::path &page : pages) {
        SCOPED_TRACE(page.string());
        std::vector<std::string> links = linksOf(readText(page.string()));
        for (const std::string &link : links) {
            if (link.find("://") != std::string::npos || link.rfind("mailto:", 0) == 0)
                continue;
            size_t hash = link.find('#');
            std::string file = link.substr(0, hash);
            fs::path target = file.empty() ? page : page.parent_path() / file;
            EXPECT_TRUE(fs::exists(target)) << link << ": no file " << target.string();
            if (hash == std::string::npos || !fs::exists(target))
                continue;
            const std::set<std::string> &there = anchors[fs::weakly_canonical(target)];
            EXPECT_TRUE(there.count(link.substr(hash + 1)))
                << link << ": no heading with that anchor in " << target.string();
        }
    }
}

TEST(Docs, ListTheCatalogueInTheOrderOfTheMenu)
{
    std::vector<ListedGroup> listed = listedGroups(readText(QV_SOURCE_DIR "/docs/programs.md"));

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

// The layout that the development page draws (its "Layout" section: a folder per line at four
// spaces, its sub-folders at six) against the tree: every folder it names exists, and every
// format folder of formats/ is named.
TEST(Docs, LayoutNamesTheFoldersOfTheTree)
{
    namespace fs = std::filesystem;
    const fs::path root(QV_SOURCE_DIR);
    std::string page = readText(QV_SOURCE_DIR "/docs/development.md");
    size_t begin = page.find("\n## Layout\n");
    ASSERT_NE(begin, std::string::npos) << "docs/development.md has no Layout section";
    size_t end = page.find("\n## ", begin + 1);
    std::istringstream block(page.substr(begin, end == std::string::npos ? std::string::npos : end - begin));

    std::set<fs::path> named;
    fs::path top;
    std::string line;
    while (std::getline(block, line)) {
        size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || (indent != 4 && indent != 6))
            continue;
        // Words ending in '/' at the start of the line: "    tools/ fuzz/ bench/" names three.
        std::istringstream words(line.substr(indent));
        std::string word;
        while (words >> word && word.size() > 1 && word.back() == '/') {
            fs::path folder = indent == 4 ? fs::path(word.substr(0, word.size() - 1))
                                          : top / word.substr(0, word.size() - 1);
            if (indent == 4)
                top = folder;
            named.insert(folder);
            EXPECT_TRUE(fs::is_directory(root / folder)) << folder.string() << "/ is named but not in the tree";
        }
    }
    ASSERT_TRUE(named.count("formats")) << "the layout does not name formats/";
    for (const fs::directory_entry &e : fs::directory_iterator(root / "formats")) {
        if (e.is_directory()) {
            EXPECT_TRUE(named.count(fs::path("formats") / e.path().filename()))
                << "formats/" << e.path().filename().string() << "/ is not in the layout";
        }
    }
}
