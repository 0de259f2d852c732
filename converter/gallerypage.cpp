/*
 * Builds the gallery's HTML page as text, a JavaScript data file for a model, and the copies of
 * three.js that the page's 3D view runs on. galleryPage wraps constant HTML and script pieces
 * around one generated section per group, and the entries of written rows carry attributes that
 * viewScript reads back to find a model and its data script. modelDataScript writes that script as
 * a call of galleryModel, the function viewScript defines, so attribute names, JSON keys and file
 * stems have to agree between the C++ and the JavaScript. The gallery command calls copyThreeFiles
 * before galleryPage, because its outcome decides whether the page gets the three.js script tags.
 */
#include "gallerypage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "fileio.h"

namespace {

// Makes text fit for element content and for attributes in double quotes, the two places
// galleryPage puts it. A single quote passes unchanged, so the result does not belong in an
// attribute in single quotes. Each input character is looked at once, so the ampersand of an
// entity just added is not escaped again, and the bytes of multi-byte characters are copied as
// they are.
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

// Encodes with the standard alphabet and padding, the form that atob in the page's bytesOf takes.
// Every three bytes become one 24-bit number, cut into four 6-bit indices: the bytes 1, 2, 3 give
// 0x010203, the indices 0, 16, 8, 3 and the text AQID. Empty input gives an empty string.
std::string base64(const std::vector<unsigned char> &bytes)
{
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact final length, four characters for every group of three bytes that is started: 4
    // bytes give (4 + 2) / 3 * 4 = 8. A large binary is then encoded without the string growing
    // again and again.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 3 <= size rather than i <= size - 3, which would wrap round to a huge number
    // for inputs shorter than three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        // v has at most 24 bits, so the top index is at most 63 without a mask; the lower three
        // need one.
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    // One or two bytes are left over. They sit at the top of the 24 bits with zeros below, and
    // equals signs stand for the characters that hold no data: the single byte 0xFF gives the
    // indices 63 and 48, so /w==, and two such bytes give 63, 63 and 60, so //8=.
    if (i < bytes.size()) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= uint32_t(bytes[i + 1]) << 8;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The row's group, by its position in characterGroups.
int groupOfRow(int row)
{
    // Steps on while the next group starts at or before row, which needs characterGroups sorted by
    // firstRow. With groups starting at 0, 10 and 25, row 12 passes 10, stops before 25 and gives
    // group 1. The test of g + 1 comes first so that the last group never looks past the table;
    // rows beyond its start all belong to it.
    int g = 0;
    while (g + 1 < numGroups && row >= characterGroups[g + 1].firstRow)
        g++;
    return g;
}

// Leaves the main element open for the sections; galleryPage closes it. The rule for #view[hidden]
// is needed because the display: flex of #view would otherwise override the hidden attribute and
// the view would cover the grid. The canvas is positioned absolutely so that its own size does not
// feed back into its holder's, which fitProjection measures.
const char *const pageHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Model gallery</title>
<style>
body { font-family: sans-serif; background: #f4f6f4; color: #222; margin: 1.5em; }
h1 { font-size: 1.6em; }
main { display: flex; flex-wrap: wrap; gap: 0 28px; align-items: flex-start; }
h2 { font-size: 1.1em; border-bottom: 1px solid #bbb; margin: 1em 0 0.5em; }
.models { display: flex; flex-wrap: wrap; gap: 10px; }
.model { width: 140px; background: #fff; border: 1px solid #ccc; padding: 6px; text-align: center; }
.model img { width: 128px; height: 128px; display: block; margin: 0 auto; }
.model .name { font-weight: bold; margin: 4px 0; font-size: 0.9em; word-break: break-all; }
.model a { font-size: 0.8em; }
.missing { color: #888; font-style: italic; }
.failed { color: #a00; }
body.viewing { overflow: hidden; }
#view { position: fixed; top: 0; left: 0; right: 0; bottom: 0; background: #f4f6f4;
  display: flex; flex-direction: column; }
#view[hidden] { display: none; }
#view .bar { display: flex; flex-wrap: wrap; align-items: baseline; gap: 0 1em; padding: 0.6em 1em; }
#view .bar h2 { border: none; margin: 0; font-size: 1.3em; }
#view .bar p { margin: 0.2em 0; font-size: 0.9em; }
#view-message { color: #a00; }
#view-canvas { flex: 1; min-height: 0; position: relative; touch-action: none; }
#view-canvas canvas { position: absolute; top: 0; left: 0; display: block; }
</style>
</head>
<body>
<h1>Model gallery</h1>
<main>
)html";

// The view of one model: a bar with its name, group, counts and files, and the canvas the model
// is drawn in. Hidden until a model is opened.
const char *const viewPart = R"html(<div id="view" hidden>
<div class="bar">
<button id="view-back" type="button" title="Back to the grid (Escape)">&larr; Back to the grid</button>
<h2 id="view-name"></h2>
<span id="view-group"></span>
<p id="view-counts"></p>
<p id="view-files"></p>
<p id="view-message"></p>
</div>
<div id="view-canvas"></div>
</div>
)html";

// Counts the thumbnails the browser has shown, once the page has loaded, on the body's
// data-thumbnails and data-thumbnails-shown.
const char *const countScript = R"html(<script>
window.addEventListener('load', function () {
  var images = document.querySelectorAll('.model img');
  var shown = 0;
  for (var i = 0; i < images.length; i++)
    if (images[i].complete && images[i].naturalWidth > 0) shown++;
  document.body.setAttribute('data-thumbnails', String(images.length));
  document.body.setAttribute('data-thumbnails-shown', String(shown));
});
</script>
)html";

// The 3D view. The URL's hash names the model in view ("index.html#ranger_vell"): a thumbnail is
// a link to its hash, and the back button and Escape clear it. A model's data script is added
// to the page the first time the model is opened; it calls galleryModel with the model's facts
// and its glTF binary in base64, which GLTFLoader parses. The model is drawn as the viewer draws
// it: unlit, with its textures' own colours as they are stored (no colour space conversion),
// texels of alpha 0 dropped and the rest blended, both sides of every face, on the viewer's
// light green, through the viewer's projection and its first camera (5 units from the point
// 0.25 above the origin). The body's data-view says where the view is: "grid", "loading",
// "shown", "failed" or "unavailable" (three.js missing).
const char *const viewScript = R"html(<script>
(function () {
  'use strict';
  var page = {
    view: document.getElementById('view'),
    holder: document.getElementById('view-canvas'),
    name: document.getElementById('view-name'),
    group: document.getElementById('view-group'),
    counts: document.getElementById('view-counts'),
    files: document.getElementById('view-files'),
    message: document.getElementById('view-message')
  };
  var models = {};     // the data of every model whose script has come, by model name
  var requested = {};  // the models whose script has been added to the page
  var wanted = '';     // the model in view, or '' on the grid
  var renderer = null, scene = null, camera = null, controls = null, shown = null;

  function setState(state) { document.body.setAttribute('data-view', state); }

  function entryOf(name) {
    var entries = document.querySelectorAll('.model[data-model]');
    for (var i = 0; i < entries.length; i++)
      if (entries[i].getAttribute('data-model') === name) return entries[i];
    return null;
  }

  function say(text) { page.message.textContent = text; }

  function haveThree() {
    return typeof THREE !== 'undefined' && THREE.GLTFLoader && THREE.OrbitControls;
  }

  // The viewer's glFrustum(-0.01, 0.01, ...) at near 0.05, widened along the longer side.
  function fitProjection() {
    var w = Math.max(page.holder.clientWidth, 1), h = Math.max(page.holder.clientHeight, 1);
    renderer.setSize(w, h);
    camera.fov = 2 * Math.atan(0.2 * (w <= h ? h / w : 1)) * 180 / Math.PI;
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
  }

  function draw() { if (renderer && shown) renderer.render(scene, camera); }

  function makeRenderer() {
    var canvas = document.createElement('canvas');
    var settings = { alpha: false, antialias: false, depth: true };
    var context = canvas.getContext('webgl2', settings) || canvas.getContext('webgl', settings);
    renderer = new THREE.WebGLRenderer({ canvas: canvas, context: context, antialias: false });
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    renderer.setClearColor(0xccffcc, 1);
    page.holder.appendChild(canvas);
    scene = new THREE.Scene();
    camera = new THREE.PerspectiveCamera(22.6, 1, 0.05, 60);
    controls = new THREE.OrbitControls(camera, canvas);
    controls.minDistance = 0.2;
    controls.maxDistance = 40;
    controls.addEventListener('change', draw);
    window.addEventListener('resize', function () {
      if (wanted) { fitProjection(); draw(); }
    });
  }

  function firstView() {
    camera.position.set(0, 0.25, 5);
    camera.up.set(0, 1, 0);
    controls.target.set(0, 0.25, 0);
    controls.update();
  }

  function forget(root) {
    root.traverse(function (node) {
      if (!node.isMesh) return;
      node.geometry.dispose();
      [].concat(node.material).forEach(function (m) {
        if (m.map) m.map.dispose();
        m.dispose();
      });
    });
  }

  function place(name, root) {
    if (wanted !== name) { forget(root); return; }
    root.traverse(function (node) {
      if (!node.isMesh) return;
      [].concat(node.material).forEach(function (m) {
        if (m.map) m.map.encoding = THREE.LinearEncoding;
        m.alphaTest = 0.5 / 255;
        m.transparent = true;
        m.side = THREE.DoubleSide;
        m.needsUpdate = true;
      });
    });
    if (shown) { scene.remove(shown); forget(shown); }
    shown = root;
    scene.add(root);
    renderer.domElement.style.visibility = '';
    fitProjection();
    firstView();
    draw();
    setState('shown');
  }

  function bytesOf(text) {
    var binary = atob(text), bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  function showData(data) {
    page.counts.textContent = data.nodes + ' nodes, ' + data.meshes + ' meshes, ' +
      data.vertices + ' vertices, ' + data.faces + ' faces, ' + data.materials + ' materials';
    page.files.textContent = 'Made of ' + data.files.join(', ');
    if (!renderer) makeRenderer();
    new THREE.GLTFLoader().parse(bytesOf(data.glb), '', function (gltf) {
      place(data.model, gltf.scene);
    }, function (error) {
      if (wanted !== data.model) return;
      say('Cannot show ' + data.model + ': ' + (error && error.message ? error.message : error));
      setState('failed');
    });
  }

  window.galleryModel = function (data) {
    models[data.model] = data;
    if (data.model === wanted) showData(data);
  };

  function open(name) {
    var entry = entryOf(name);
    if (!entry) { close(); return; }
    wanted = name;
    document.body.classList.add('viewing');
    page.view.hidden = false;
    page.name.textContent = name;
    page.group.textContent = entry.getAttribute('data-group');
    page.counts.textContent = '';
    page.files.textContent = '';
    say('');
    if (shown) { scene.remove(shown); forget(shown); shown = null; }
    if (renderer) renderer.domElement.style.visibility = 'hidden';
    setState('loading');
    document.getElementById('view-back').focus();
    if (!haveThree()) {
      say('The 3D view needs three.js (three/three.min.js, three/GLTFLoader.js and ' +
          'three/OrbitControls.js beside this page); ' + name + '.glb holds the model.');
      setState('unavailable');
      return;
    }
    if (renderer) {
      renderer.domElement.style.visibility = '';
      controls.enabled = true;
    }
    if (models[name]) { showData(models[name]); return; }
    if (requested[name]) return;
    requested[name] = true;
    var script = document.createElement('script');
    script.src = entry.getAttribute('data-script');
    script.onerror = function () {
      requested[name] = false;
      if (wanted !== name) return;
      say('Cannot load ' + script.getAttribute('src') + ' beside this page.');
      setState('failed');
    };
    document.head.appendChild(script);
  }

  function close() {
    var was = wanted;
    wanted = '';
    page.view.hidden = true;
    document.body.classList.remove('viewing');
    if (shown) { scene.remove(shown); forget(shown); shown = null; }
    // The controls' arrow keys are the grid's again.
    if (controls) controls.enabled = false;
    setState('grid');
    var entry = was && entryOf(was);
    if (entry && entry.querySelector('a.open')) entry.querySelector('a.open').focus();
  }

  function follow() {
    var name = '';
    try { name = decodeURIComponent(location.hash.slice(1)); } catch (e) { name = ''; }
    if (name) open(name); else if (wanted || !page.view.hidden) close();
  }

  function back() {
    if (location.hash) location.hash = ''; else close();
  }

  document.getElementById('view-back').addEventListener('click', back);
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape' && wanted) { event.preventDefault(); back(); }
  });
  window.addEventListener('hashchange', follow);
  setState('grid');
  follow();
})();
</script>
)html";

}  // namespace

// The page: one section per group in the menu's order; a script marks on the body, once the page
// has loaded, how many thumbnails the page has and how many of them the browser has shown.
std::string galleryPage(const std::vector<Row> &rows, bool withThree)
{
    std::string page = pageHead;
    // Sections follow the menu's order, while the rows inside each keep catalogue order.
    for (int g : groupMenuOrder) {
        const CharacterGroup &group = characterGroups[g];
        // Escaped once here, since the title goes into the heading and again into the data-group
        // attribute of each written row.
        std::string title = escapeHtml(group.title);
        page += "<section>\n<h2>" + title + "</h2>\n<div class=\"models\">\n";
        // rows is indexed by catalogue row number, so it must hold an entry for every row the
        // groups cover, whatever became of it. A group with firstRow 10 and numRows 5 shows rows
        // 10 to 14.
        for (int r = group.firstRow; r < group.firstRow + group.numRows; r++) {
            const Row &row = rows[size_t(r)];
            std::string name = escapeHtml(row.model);
            // Only a written row gets data-model, the attribute entryOf searches for, so a hash
            // naming a missing or failed model finds no entry and the page goes back to the grid.
            // It is also the only kind with an img, so the thumbnail count leaves the other rows
            // out.
            if (row.state == RowState::written)
                page += "<div class=\"model\" data-model=\"" + name + "\" data-group=\"" + title +
                        "\" data-script=\"" + name + ".js\"><a class=\"open\" href=\"#" + name +
                        "\" title=\"Turn " + name + " in 3D\"><img src=\"" + name +
                        ".png\" alt=\"" + name + "\"></a><div class=\"name\">" + name +
                        "</div><a href=\"" + name + ".glb\">" + name + ".glb</a>";
            else if (row.state == RowState::missing)
                page += "<div class=\"model\"><div class=\"name\">" + name +
                        "</div><div class=\"missing\">missing: " + escapeHtml(row.note) + "</div>";
            else
                page += "<div class=\"model\"><div class=\"name\">" + name +
                        "</div><div class=\"failed\">not converted: " + escapeHtml(row.note) +
                        "</div>";
            // Closes the model's div, which each of the three branches above leaves open.
            page += "</div>\n";
        }
        page += "</div>\n</section>\n";
    }
    page += "</main>\n";
    // Placed after main, as a sibling of the grid that is laid over it when a model is opened.
    page += viewPart;
    // Its position does not matter much: it waits for the window's load event, by which time each
    // image has either loaded or failed, and a failed one has a naturalWidth of 0.
    page += countScript;
    // Only the scripts that were copied beside the page, so that a page without them loads
    // without errors; the view then says what it needs.
    if (withThree)
        for (const ThreeFile &file : threeFiles)
            page += std::string("<script src=\"three/") + file.name + "\"></script>\n";
    // Comes after the entries, the view's elements and the three.js tags because it runs as soon
    // as it is parsed: it looks the elements up at once, and its closing call of follow opens the
    // model a hash already names. Its variable wanted settles late arrivals. If the user opens one
    // model and moves to another before the first one's data script has come, galleryModel stores
    // that data but does not show it, and place disposes of a parsed model that is no longer
    // wanted.
    page += viewScript;
    page += "</body>\n</html>\n";
    return page;
}

// Gathers the facts into one JSON object and wraps it in a function call, JSON being usable as a
// JavaScript argument. Nothing is written to disk here: the caller adds the result to the glTF
// files and writes them together. row must be the catalogue row that model was loaded from, since
// names and group come from the tables and the counts from the model.
OutputFile modelDataScript(const MODL *model, int row, const std::vector<unsigned char> &glb,
                           const std::string &path)
{
    // The ordered variant keeps the keys in the order they are set, so the short facts stand ahead
    // of the long base64 text.
    nlohmann::ordered_json data;
    // Has to equal the data-model attribute of the row's entry, which comes from the same stem.
    // galleryModel compares it with the model in view, and on a mismatch the view would stay at
    // "loading".
    data["model"] = stemOf(characterNames[row][0]);
    data["group"] = characterGroups[groupOfRow(row)].title;
    nlohmann::ordered_json files = nlohmann::ordered_json::array({characterNames[row][0],
                                                                  characterNames[row][1]});
    // Several materials can name the same file, so each name is added only if the list does not
    // have it yet: materials a, b, a add two names. The comparison is exact, so names that differ
    // in case are both listed.
    for (int32_t i = 0; i < model->numMaterials; i++)
        if (std::find(files.begin(), files.end(), model->materials[i]) == files.end())
            files.push_back(model->materials[i]);
    data["files"] = files;
    // Summed in 64 bits, so that the counts of many meshes cannot overflow a 32-bit total.
    int64_t vertices = 0, faces = 0;
    for (int32_t i = 0; i < model->numMeshes; i++) {
        vertices += model->meshes[i]->numVerts;
        faces += model->meshes[i]->numFaces;
    }
    data["nodes"] = model->numNodes;
    data["meshes"] = model->numMeshes;
    data["vertices"] = vertices;
    data["faces"] = faces;
    data["materials"] = model->numMaterials;
    // Text a third longer than the binary, 4 characters for every 3 bytes, which is the price of
    // carrying it inside a script.
    data["glb"] = base64(glb);
    // Names from the file need not be UTF-8: invalid bytes become U+FFFD rather than an error.
    std::string text = "galleryModel(" +
                       data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                       ");\n";
    return {path, std::vector<unsigned char>(text.begin(), text.end())};
}

// The order is the order of the script tags, and so the order in which the browser runs them: the
// library comes first because the loader and the controls attach themselves to its global THREE.
// The names are flat while the sources keep their subfolders. The array's size is numThreeFiles in
// the header, which must change along with the list, or the entries left over would have null
// names.
const ThreeFile threeFiles[numThreeFiles] = {
    {"three.min.js", "three.min.js"},
    {"GLTFLoader.js", "examples/js/loaders/GLTFLoader.js"},
    {"OrbitControls.js", "examples/js/controls/OrbitControls.js"},
};

namespace {

// Where three.js is installed: QV_THREE_DIR when set; on Windows the folder "three" beside
// converter.exe, as the zip has it; elsewhere Debian's libjs-three.
std::string threeFolder()
{
    // A variable that is set but empty counts as not set.
    const char *chosen = getenv("QV_THREE_DIR");
    if (chosen && *chosen)
        return chosen;
#ifdef _WIN32
    std::string exe(32768, '\0');
    DWORD n = GetModuleFileNameA(nullptr, &exe[0], DWORD(exe.size()));
    // GetModuleFileNameA returns 0 when it fails and the buffer's size when the path did not fit.
    // Both leave exe empty, so a path cut short is never used; otherwise the string shrinks to the
    // n characters written.
    exe.resize(n < exe.size() ? n : 0);
    return folderOf(exe) + "/three";
#else
    return "/usr/share/javascript/three";
#endif
}

// three.js's licence: in its folder itself, or where Debian keeps it; "" when neither has it.
std::string threeLicence(const std::string &folder)
{
    // With an error code the check does not throw: a path that is absent or cannot be examined
    // just counts as no licence there.
    std::error_code ec;
    std::string beside = folder + "/copyright";
    if (std::filesystem::is_regular_file(beside, ec))
        return beside;
#ifndef _WIN32
    std::string debian = "/usr/share/doc/libjs-three/copyright";
    if (std::filesystem::is_regular_file(debian, ec))
        return debian;
#endif
    return "";
}

}  // namespace

// Reads all the sources into memory before it makes the folder or writes a file, so an
// installation with a file missing leaves the output folder untouched. One unreadable script fails
// the whole copy, which suits galleryPage: it emits the tags for all three or for none.
Result<Nothing> copyThreeFiles(const std::string &outFolder)
{
    Result<Nothing> result;
    std::string from = threeFolder();
    std::vector<OutputFile> files;
    for (const ThreeFile &file : threeFiles) {
        Result<InputBytes> read = readInputFile(from + "/" + file.source);
        if (!read.ok) {
            result.problem = read.problem;
            return result;
        }
        files.push_back({outFolder + "/three/" + file.name, {read.value.begin(), read.value.end()}});
    }
    std::string licence = threeLicence(from);
    // The licence is optional, unlike the scripts: if none is found or it cannot be read, the copy
    // goes on without it and no problem is reported.
    if (!licence.empty()) {
        Result<InputBytes> read = readInputFile(licence);
        if (read.ok)
            files.push_back({outFolder + "/three/copyright", {read.value.begin(), read.value.end()}});
    }
    std::error_code ec;
    std::string folder = outFolder + "/three";
    // The folder is looked for first because create_directory also returns false when it already
    // exists, as it does on a second run. It makes one level only, so outFolder itself must be
    // there already.
    if (!std::filesystem::is_directory(folder, ec) &&
        !std::filesystem::create_directory(folder, ec)) {
        // ec holds the error of create_directory here, the later of the two calls that set it.
        result.problem = {folder, "cannot make the folder: " + ec.message()};
        return result;
    }
    return writeOutputFiles(files);
}
