#include "gallerypage.h"

#include "catalogue.h"

namespace {

std::string escapeHtml(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

// The page: one section per group; a script marks on the body, once the page has loaded, how many
// thumbnails the page has and how many of them the browser has shown.
std::string galleryPage(const std::vector<Row> &rows)
{
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Model gallery</title>\n<style>\n"
        "body { font-family: sans-serif; background: #f4f6f4; color: #222; margin: 1.5em; }\n"
        "h1 { font-size: 1.6em; }\n"
        "main { display: flex; flex-wrap: wrap; gap: 0 28px; align-items: flex-start; }\n"
        "h2 { font-size: 1.1em; border-bottom: 1px solid #bbb; margin: 1em 0 0.5em; }\n"
        ".models { display: flex; flex-wrap: wrap; gap: 10px; }\n"
        ".model { width: 140px; background: #fff; border: 1px solid #ccc; padding: 6px; "
        "text-align: center; }\n"
        ".model img { width: 128px; height: 128px; display: block; margin: 0 auto; }\n"
        ".model .name { font-weight: bold; margin: 4px 0; font-size: 0.9em; word-break: break-all; }\n"
        ".model a { font-size: 0.8em; }\n"
        ".missing { color: #888; font-style: italic; }\n"
        ".failed { color: #a00; }\n"
        "</style>\n</head>\n<body>\n<h1>Model gallery</h1>\n<main>\n";
    for (const CharacterGroup &group : characterGroups) {
        page += "<section>\n<h2>" + escapeHtml(group.title) + "</h2>\n<div class=\"models\">\n";
        for (int r = group.firstRow; r < group.firstRow + group.numRows; r++) {
            const Row &row = rows[size_t(r)];
            std::string name = escapeHtml(row.model);
            page += "<div class=\"model\">";
            if (row.state == RowState::written)
                page += "<img src=\"" + name + ".png\" alt=\"" + name + "\"><div class=\"name\">" +
                        name + "</div><a href=\"" + name + ".glb\">" + name + ".glb</a>";
            else if (row.state == RowState::missing)
                page += "<div class=\"name\">" + name +
                        "</div><div class=\"missing\">missing: " + escapeHtml(row.note) + "</div>";
            else
                page += "<div class=\"name\">" + name +
                        "</div><div class=\"failed\">not converted: " + escapeHtml(row.note) +
                        "</div>";
            page += "</div>\n";
        }
        page += "</div>\n</section>\n";
    }
    page += "</main>\n<script>\n"
            "window.addEventListener('load', function () {\n"
            "  var images = document.querySelectorAll('.model img');\n"
            "  var shown = 0;\n"
            "  for (var i = 0; i < images.length; i++)\n"
            "    if (images[i].complete && images[i].naturalWidth > 0) shown++;\n"
            "  document.body.setAttribute('data-thumbnails', String(images.length));\n"
            "  document.body.setAttribute('data-thumbnails-shown', String(shown));\n"
            "});\n"
            "</script>\n</body>\n</html>\n";
    return page;
}
