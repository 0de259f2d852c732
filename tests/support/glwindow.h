// A real GL context for tests: a GLUT window on a private Xvfb server, made the way the viewer
// makes its own (double-buffered RGB with a depth buffer). Tests draw into the back buffer and
// read it back with glReadPixels.
#pragma once

#include <string>

struct Rgba {
    unsigned char r, g, b, a;
};

class GlWindow {
public:
    // Starts Xvfb and initialises GLUT the first time any window is made in the process.
    GlWindow(int width, int height, const std::string &title = "test");
    ~GlWindow();
    GlWindow(const GlWindow &) = delete;
    GlWindow &operator=(const GlWindow &) = delete;

    int id() const { return id_; }
    // Lets GLUT handle pending window-system events (map, resize) without blocking.
    void processEvents();
    // The pixel at (x, y) of the back buffer, with y counted from the bottom row as GL does.
    Rgba pixel(int x, int y) const;

private:
    int id_;
};
