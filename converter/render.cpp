// converter render: a picture of a model as the viewer's window shows it, drawn offscreen.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "loadfiles.h"
#include "offscreen.h"
#include "picture.h"
#include "pngfile.h"

namespace {

// readSide's upper limit. The --size message in readView spells the number out, so the two must
// change together.
const int maxSide = 8192;

// Accepts text only if strtod consumes it whole: "1.5x" stops at the x and is refused, "1e999"
// overflows and sets errno, and "inf" or "nan" parse cleanly but fail isfinite. value may be
// overwritten even when the result is false.
bool readNumber(const std::string &text, double &value)
{
    // On empty text strtod would leave end at the terminator, which would pass below as a valid 0.
    if (text.empty())
        return false;
    // strtod leaves errno alone on success, so an error left from earlier would refuse a good
    // number.
    errno = 0;
    char *end = nullptr;
    value = strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

bool readSide(const std::string &text, int &side)
{
    // Digits only, so no sign or space reaches atoi, and at most five of them, so the value fits
    // an int; 99999 gets this far and fails the range check.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    side = atoi(text.c_str());
    return side >= 1 && side <= maxSide;
}

// Reads the view options into view; returns what is wrong, or an empty string.
std::string readView(CommandLine &line, PictureView &view)
{
    if (line.options.count("--size")) {
        const std::string &size = line.options["--size"];
        // Splits at the first x: "640x480" gives 640 and 480, while in "640x480x2" the second part
        // is "480x2", which readSide refuses.
        size_t x = size.find('x');
        if (x == std::string::npos || !readSide(size.substr(0, x), view.width) ||
            !readSide(size.substr(x + 1), view.height))
            return "--size wants WxH with sides from 1 to 8192, not '" + size + "'";
    }
    double value;
    struct AngleOption {
        const char *name;
        float *target;
        double lo, hi;
    };
    // The limits of 1e9 keep the later conversion to float in range, since readNumber alone would
    // let 1e300 through. The message recognises the azimuth row by its lo of -90, so a new limit
    // there needs new wording too.
    const AngleOption numbers[] = {{"--azimuth", &view.azimuth, -90, 90},
                                   {"--pivot", &view.pivot, -1e9, 1e9},
                                   {"--distance", &view.distance, -1e9, 1e9}};
    for (const AngleOption &option : numbers) {
        if (!line.options.count(option.name))
            continue;
        const std::string &text = line.options[option.name];
        if (!readNumber(text, value) || value < option.lo || value > option.hi)
            return std::string(option.name) + " wants a number" +
                   (option.lo == -90 ? " from -90 to 90" : "") + ", not '" + text + "'";
        *option.target = float(value);
    }
    if (line.options.count("--height")) {
        const std::string &text = line.options["--height"];
        if (!readNumber(text, view.offset))
            return "--height wants a number, not '" + text + "'";
    }
    if (line.options.count("--background")) {
        const std::string &text = line.options["--background"];
        std::string rest = text;
        for (int k = 0; k < 3; k++) {
            size_t comma = rest.find(',');
            // For "0.2,0.5,1" the parts are 0.2, then 0.5, then all that remains. A fourth
            // component stays in that last part, as "1,1", and readNumber refuses it.
            std::string part = k < 2 ? rest.substr(0, comma) : rest;
            if ((k < 2 && comma == std::string::npos) || !readNumber(part, value) || value < 0 ||
                value > 1)
                return "--background wants R,G,B with components from 0 to 1, not '" + text + "'";
            view.background[k] = float(value);
            if (k < 2)
                rest = rest.substr(comma + 1);
        }
    }
    return "";
}

}  // namespace

int runRender(CommandLine &line)
{
    PictureView view;
    std::string wrong = readView(line, view);
    if (!wrong.empty())
        return reportCommandUsage("render", wrong);
    bool fit = line.options.count("--fit") > 0;
    // fitView would overwrite both values; the size and angles stay allowed because it works from
    // them.
    if (fit && (line.options.count("--distance") || line.options.count("--height")))
        return reportCommandUsage("render",
                                  "--fit chooses the distance and the height; give neither with it");
    const std::string &modelPath = line.names[0];
    const std::string &outPath = line.names[2];
    Result<ModelPtr> loaded = loadTexturedModel(line.names[0], line.names[1], materialsFolder(line));
    if (!loaded.ok)
        return reportFailure(loaded.problem.path, loaded.problem.what);
    const ModelPtr &model = loaded.value;
    if (fit)
        fitView(model.get(), view);
    Result<OffscreenContext *> made = createOffscreenContext(view.width, view.height, outPath);
    if (!made.ok)
        return reportFailure(made.problem.path, made.problem.what);
    OffscreenContext *context = made.value;
    // Asks GL for its texture limit, so it needs the context just made, and it must pass before
    // drawPicture loads the textures.
    Result<Nothing> fits = texturesFit(model.get(), modelPath, materialsFolder(line));
    if (!fits.ok) {
        freeOffscreenContext(context);
        return reportFailure(fits.problem.path, fits.problem.what);
    }
    std::vector<unsigned char> picture = drawPicture(model.get(), view);
    // The pixels are already in picture, so freeing here covers both a failed and a successful
    // write.
    freeOffscreenContext(context);

    Result<Nothing> written = writePNGFile(outPath, picture.data(), view.width, view.height);
    if (!written.ok)
        return reportFailure(written.problem.path, written.problem.what);
    return exitOk;
}
