// Driving and capturing X windows, for tests and screenshots of the real programs: find a window
// by its title, send real input through the XTest extension (keys, buttons, pointer motion and
// drags, as if a user made them), read a window's or a screen area's pixels into RGBA, and save
// a capture as PNG.
//
// Positions given to the input functions are in root (screen) coordinates; toRoot turns a
// position inside a window into one. Input goes to whatever window is under the pointer, as it
// would for a user, so menus and grabs behave as they do on a desktop.
#pragma once

#include <string>
#include <vector>

struct PixelRGBA {
    unsigned char r, g, b, a;
};

// Pixels in rows from the top, 4 bytes per pixel: red, green, blue, alpha (always 255).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;

    // The pixel at (x, y), counted from the top-left corner; (0, 0, 0, 0) outside the image.
    PixelRGBA at(int x, int y) const;
};

struct WindowInfo {
    unsigned long id = 0;           // the X window id; 0 for none
    int x = 0, y = 0;               // top-left corner of the inside, in root coordinates
    int width = 0, height = 0;
    bool overrideRedirect = false;  // set for pop-up menus, which no window manager places
    std::string title;
};

// One connection to an X display. Throws std::runtime_error when the display cannot be opened
// or has no XTest extension. A window that goes away while it is queried or captured gives an
// empty answer, not an X error; the process's own X error handler is left in force.
class XSession {
public:
    // display empty: the one named by $DISPLAY.
    explicit XSession(const std::string &display = "");
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // Waits up to timeoutMs for a viewable window with exactly this title; 0 when none shows.
    unsigned long findWindow(const std::string &title, int timeoutMs = 5000);
    // The viewable windows directly below the root, bottom of the stack first.
    std::vector<WindowInfo> topWindows();
    // Position, size and title of a window; id 0 when it no longer exists.
    WindowInfo windowInfo(unsigned long window);
    // (x, y) inside window, in root coordinates.
    void toRoot(unsigned long window, int x, int y, int &rootX, int &rootY);

    void movePointer(int rootX, int rootY);
    void pressButton(int button);    // 1 left, 2 middle, 3 right
    void releaseButton(int button);
    void click(int button);
    // Press at from, move in steps to to, release there; each step waits stepMs.
    void drag(int button, int fromX, int fromY, int toX, int toY, int steps = 10, int stepMs = 5);
    // Press and release the key of a keysym name: "w", "space", "Escape", "1".
    void tapKey(const std::string &keysym);
    // Sends everything queued and waits until the server has handled it.
    void sync();
    // The key code of a keysym name; throws for a name with no key on this display.
    unsigned keyCode(const std::string &keysym);

    // The screen's size in pixels.
    int screenWidth();
    int screenHeight();
    // Whether the inside of window lies wholly on the screen.
    bool onScreen(unsigned long window);
    // Moves a window to the top-left corner of the screen and waits, up to timeoutMs, until all
    // of its inside shows on the screen; false when it does not get there.
    bool moveOntoScreen(unsigned long window, int timeoutMs);
    // Gives window the input focus; false when the focus is then elsewhere.
    bool focusWindow(unsigned long window);
    // Whether the pointer lies inside window with no other top-level window above it there.
    bool pointerInside(unsigned long window);
    // Whether another client holds the keyboard or the pointer (an active grab), so that keys or
    // button presses would go to it instead of the window under the pointer.
    bool keyboardHeldElsewhere(unsigned long window);
    bool pointerHeldElsewhere(unsigned long window);

    // Watching one window: the key presses the server delivers to it, and every change of its
    // pixels (through the DAMAGE extension). Throws when the server has no DAMAGE extension.
    void watch(unsigned long window);
    // Waits up to timeoutMs for the watched window to receive a press of the key keycode; false
    // when none came (the key went to another window or client).
    bool waitForKeyPress(unsigned keycode, int timeoutMs);
    // Waits up to timeoutMs for the watched window's pixels to change after the last call of
    // this or of waitForQuiet; false when they did not change.
    bool waitForDrawing(int timeoutMs);
    // Takes every change of the watched window's pixels that the server has reported so far as
    // seen, so that waitForDrawing waits for a later one.
    void forgetDrawing();
    // Waits until the watched window's pixels have stayed as they are for quietMs, at most
    // timeoutMs in all; false when they were still changing at the end.
    bool waitForQuiet(int quietMs, int timeoutMs);

    // The inside of a window as it shows on the screen, with whatever lies above it (a pop-up
    // menu); parts off the screen are black. Empty when the window is gone or not shown.
    Image capture(unsigned long window);
    // An area of the screen; parts off the screen are black.
    Image captureArea(int rootX, int rootY, int width, int height);

private:
    bool readEvents(int timeoutMs);
    struct Impl;
    Impl *impl_;
};

// Writes image as an 8-bit RGBA PNG; false when the file cannot be written.
bool savePNG(const Image &image, const std::string &path);
