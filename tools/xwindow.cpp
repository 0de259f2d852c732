/*
 * Finds windows on an X display, injects input through XTest, and reads pixels back from the root
 * window as RGBA images. Display access goes through the connection that XSession opens and Impl
 * holds. Queries that can meet a vanished window run inside an ErrorTrap and are judged by their
 * results. The waiting methods share state: watch must come first, readEvents drains the event
 * queue into keyPresses, drawn and lastDrawn, and the waits consume what it recorded. Captures
 * sync first, clip the area to the screen and convert the XImage by its channel masks.
 */
#include "xwindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "pngfile.h"

PixelRGBA Image::at(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return {0, 0, 0, 0};
    // The index is formed in size_t because it can pass the range of int. In an image 10 wide, (3,
    // 2) is pixel 23 and starts at byte 92.
    const unsigned char *p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

struct XSession::Impl {
    Display *display = nullptr;
    Window root = 0;
    // The watched window, its damage object, and what its events told since they were last read.
    Window watched = 0;
    Damage damage = 0;
    // The server assigns extension event numbers at run time, so readEvents adds this base to
    // XDamageNotify to recognise a report.
    int damageEventBase = 0;
    std::vector<unsigned> keyPresses;
    bool drawn = false;
    std::chrono::steady_clock::time_point lastDrawn;
};

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and stops at 0: 2.7 ms left gives 2, and 0.7 ms already counts
// as expired. A negative value would make poll wait without limit.
static int msUntil(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Reads the events that have come for the watched window, waiting for the first one up to
// timeoutMs; false when none came in time.
bool XSession::readEvents(int timeoutMs)
{
    Impl *impl = impl_;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    XFlush(impl->display);
    // poll can return early, on a signal or on data that yields no event, so the queue is checked
    // again with the time that remains. A timeout of 0 looks once.
    while (!XPending(impl->display)) {
        int left = msUntil(deadline);
        if (left == 0)
            return false;
        pollfd fd = {ConnectionNumber(impl->display), POLLIN, 0};
        poll(&fd, 1, left);
    }
    // Empties the whole queue, so several reports may collapse into one drawn flag. Callers must
    // test their own condition afterwards, since the events may have been of another kind.
    while (XPending(impl->display)) {
        XEvent event;
        XNextEvent(impl->display, &event);
        if (event.type == impl->damageEventBase + XDamageNotify) {
            // Reports come again only once the damage so far is taken away.
            XDamageSubtract(impl->display, impl->damage, None, None);
            impl->drawn = true;
            impl->lastDrawn = Clock::now();
        } else if (event.type == KeyPress) {
            impl->keyPresses.push_back(event.xkey.keycode);
        }
    }
    return true;
}

// A window that goes away between a query and its use raises BadWindow or BadMatch, and the
// default handler would end the process. While one of these traps lives, errors are passed
// over (each call checks its own result); the handler in force before comes back afterwards.
static int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

namespace {
// Xlib has one error handler for the whole process, so traps must end in the reverse order of
// their creation. They may nest, as when topWindows calls windowInfo: the inner one puts back
// ignoreXError.
class ErrorTrap {
public:
    explicit ErrorTrap(Display *display) : display_(display)
    {
        // Errors arrive asynchronously. This round trip delivers those of earlier requests to the
        // old handler before it is replaced.
        XSync(display_, False);
        previous_ = XSetErrorHandler(ignoreXError);
    }
    ~ErrorTrap()
    {
        // Errors from requests made under the trap must arrive before the old handler returns, or
        // it would receive them.
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

private:
    Display *display_;
    XErrorHandler previous_;
};
}  // namespace

XSession::XSession(const std::string &display) : impl_(new Impl)
{
    impl_->display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    // The destructor does not run when a constructor throws, so each failure path releases what
    // exists by then.
    if (!impl_->display) {
        delete impl_;
        throw std::runtime_error("cannot open X display " + display);
    }
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(impl_->display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(impl_->display);
        delete impl_;
        throw std::runtime_error("the X display has no XTest extension");
    }
    impl_->root = DefaultRootWindow(impl_->display);
}

XSession::~XSession()
{
    if (impl_->damage)
        XDamageDestroy(impl_->display, impl_->damage);
    XCloseDisplay(impl_->display);
    delete impl_;
}

static std::string windowTitle(Display *display, Window window)
{
    char *name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name)
        title = name;
    if (name)
        XFree(name);
    return title;
}

WindowInfo XSession::windowInfo(unsigned long window)
{
    ErrorTrap trap(impl_->display);
    // info keeps id 0 until both queries have succeeded, and callers take 0 to mean the window is
    // gone.
    WindowInfo info;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(impl_->display, window, &attributes))
        return info;
    Window child;
    int x = 0, y = 0;
    // The corner is translated to the root because attributes.x and attributes.y are relative to
    // the parent, which may be a window manager's frame.
    if (!XTranslateCoordinates(impl_->display, window, impl_->root, 0, 0, &x, &y, &child))
        return info;
    info.id = window;
    info.x = x;
    info.y = y;
    info.width = attributes.width;
    info.height = attributes.height;
    info.overrideRedirect = attributes.override_redirect;
    info.title = windowTitle(impl_->display, window);
    return info;
}

std::vector<WindowInfo> XSession::topWindows()
{
    ErrorTrap trap(impl_->display);
    std::vector<WindowInfo> windows;
    Window rootReturn, parent;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(impl_->display, impl_->root, &rootReturn, &parent, &children, &count))
        return windows;
    for (unsigned int i = 0; i < count; i++) {
        XWindowAttributes attributes;
        // windowInfo reports unmapped windows too, so they are left out here. A window that
        // vanishes before that call comes back with id 0 and is skipped.
        if (!XGetWindowAttributes(impl_->display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        WindowInfo info = windowInfo(children[i]);
        if (info.id)
            windows.push_back(info);
    }
    if (children)
        XFree(children);
    return windows;
}

// Searches the tree below window, nearest levels first.
static Window findTitled(Display *display, Window window, const std::string &title, int depth)
{
    Window rootReturn, parent;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; i++) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable && windowTitle(display, children[i]) == title)
            found = children[i];
    }
    // depth counts the levels still allowed below these children: a call with 2 reaches the
    // great-grandchildren of window. One child's subtree is searched completely before the next
    // child's.
    for (unsigned int i = 0; i < count && !found && depth > 0; i++)
        found = findTitled(display, children[i], title, depth - 1);
    if (children)
        XFree(children);
    return found;
}

unsigned long XSession::findWindow(const std::string &title, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A window manager, where there is one, puts each window inside a frame of its own.
        Window found;
        {
            ErrorTrap trap(impl_->display);
            found = findTitled(impl_->display, impl_->root, title, 2);
        }
        // The deadline is tested after the search, so even a timeout of 0 searches once.
        if (found || std::chrono::steady_clock::now() >= deadline)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void XSession::toRoot(unsigned long window, int x, int y, int &rootX, int &rootY)
{
    ErrorTrap trap(impl_->display);
    Window child;
    // Set beforehand so that the outputs hold the untranslated position when the query gets no
    // answer.
    rootX = x;
    rootY = y;
    XTranslateCoordinates(impl_->display, window, impl_->root, x, y, &rootX, &rootY, &child);
}

void XSession::movePointer(int rootX, int rootY)
{
    // The last argument is a delay, and CurrentTime is 0, so the server acts at once. XFlush sends
    // the request without waiting for it to be handled; sync does that.
    XTestFakeMotionEvent(impl_->display, DefaultScreen(impl_->display), rootX, rootY, CurrentTime);
    XFlush(impl_->display);
}

void XSession::pressButton(int button)
{
    XTestFakeButtonEvent(impl_->display, unsigned(button), True, CurrentTime);
    XFlush(impl_->display);
}

void XSession::releaseButton(int button)
{
    XTestFakeButtonEvent(impl_->display, unsigned(button), False, CurrentTime);
    XFlush(impl_->display);
}

void XSession::click(int button)
{
    pressButton(button);
    releaseButton(button);
}

void XSession::drag(int button, int fromX, int fromY, int toX, int toY, int steps, int stepMs)
{
    // Keeps the division below from dividing by zero.
    if (steps < 1)
        steps = 1;
    movePointer(fromX, fromY);
    sync();
    pressButton(button);
    for (int i = 1; i <= steps; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        // Each position is computed from the start, so rounding does not add up: from 0 to 25 in
        // 10 steps gives 2, 5, 7 and so on, and the last step lands exactly on 25.
        movePointer(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    }
    sync();
    releaseButton(button);
    sync();
}

unsigned XSession::keyCode(const std::string &keysym)
{
    KeySym sym = XStringToKeysym(keysym.c_str());
    if (sym == NoSymbol)
        throw std::runtime_error("unknown keysym " + keysym);
    KeyCode code = XKeysymToKeycode(impl_->display, sym);
    if (code == 0)
        throw std::runtime_error("no key for keysym " + keysym);
    return code;
}

void XSession::tapKey(const std::string &keysym)
{
    // Looked up first, so an unknown name throws before any event is sent. No modifier is pressed,
    // so a keysym that needs Shift gets the plain key.
    unsigned code = keyCode(keysym);
    XTestFakeKeyEvent(impl_->display, code, True, CurrentTime);
    XTestFakeKeyEvent(impl_->display, code, False, CurrentTime);
    XFlush(impl_->display);
}

void XSession::sync()
{
    XSync(impl_->display, False);
}

int XSession::screenWidth()
{
    return DisplayWidth(impl_->display, DefaultScreen(impl_->display));
}

int XSession::screenHeight()
{
    return DisplayHeight(impl_->display, DefaultScreen(impl_->display));
}

bool XSession::onScreen(unsigned long window)
{
    WindowInfo info = windowInfo(window);
    return info.id && info.x >= 0 && info.y >= 0 && info.x + info.width <= screenWidth() &&
           info.y + info.height <= screenHeight();
}

bool XSession::moveOntoScreen(unsigned long window, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    {
        ErrorTrap trap(impl_->display);
        XMoveWindow(impl_->display, window, 0, 0);
    }
    // With a window manager the move is a request that it carries out in its own time.
    while (!onScreen(window)) {
        // A window that is gone ends the wait at once. One that stays larger than the screen
        // cannot pass onScreen, so it uses up the whole timeout.
        if (msUntil(deadline) == 0 || !windowInfo(window).id)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool XSession::focusWindow(unsigned long window)
{
    ErrorTrap trap(impl_->display);
    // A window that is not viewable raises BadMatch here, which the trap swallows, so success is
    // judged by asking who holds the focus.
    XSetInputFocus(impl_->display, window, RevertToPointerRoot, CurrentTime);
    XSync(impl_->display, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(impl_->display, &focus, &revert);
    return focus == window;
}

// window and its ancestors below the root.
static std::vector<Window> ancestry(Display *display, Window window, Window root)
{
    std::vector<Window> chain;
    // The limit of 64 bounds the walk. A failed query ends it early, and the windows found so far,
    // window itself included, are still returned.
    while (window && window != root && chain.size() < 64) {
        chain.push_back(window);
        Window rootReturn, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        window = parent;
    }
    return chain;
}

bool XSession::pointerInside(unsigned long window)
{
    ErrorTrap trap(impl_->display);
    Window rootReturn, child = 0;
    int rootX, rootY, x, y;
    unsigned int mask;
    // For the root, child is the top-level window under the pointer, or 0 over bare background.
    // chain never holds 0, so that case gives false.
    if (!XQueryPointer(impl_->display, impl_->root, &rootReturn, &child, &rootX, &rootY, &x, &y,
                       &mask))
        return false;
    // The top-level window under the pointer must be the window itself or its frame.
    std::vector<Window> chain = ancestry(impl_->display, window, impl_->root);
    if (std::find(chain.begin(), chain.end(), child) == chain.end())
        return false;
    // Over the frame's title bar or border the check above passes, so the position is also
    // compared with the inside of window.
    WindowInfo info = windowInfo(window);
    return info.id && rootX >= info.x && rootX < info.x + info.width && rootY >= info.y &&
           rootY < info.y + info.height;
}

bool XSession::keyboardHeldElsewhere(unsigned long window)
{
    ErrorTrap trap(impl_->display);
    // Trying a grab is the test: success shows that no other client holds the keyboard, and it is
    // given back at once. Failures such as GrabNotViewable count as not held.
    int result = XGrabKeyboard(impl_->display, window, False, GrabModeAsync, GrabModeAsync,
                               CurrentTime);
    if (result == GrabSuccess)
        XUngrabKeyboard(impl_->display, CurrentTime);
    return result == AlreadyGrabbed || result == GrabFrozen;
}

bool XSession::pointerHeldElsewhere(unsigned long window)
{
    ErrorTrap trap(impl_->display);
    int result = XGrabPointer(impl_->display, window, False, 0, GrabModeAsync, GrabModeAsync, None,
                              None, CurrentTime);
    if (result == GrabSuccess)
        XUngrabPointer(impl_->display, CurrentTime);
    return result == AlreadyGrabbed || result == GrabFrozen;
}

void XSession::watch(unsigned long window)
{
    int errorBase = 0;
    if (!XDamageQueryExtension(impl_->display, &impl_->damageEventBase, &errorBase))
        throw std::runtime_error("the X display has no DAMAGE extension");
    if (impl_->damage)
        XDamageDestroy(impl_->display, impl_->damage);
    impl_->watched = window;
    // Presses and changes recorded for an earlier window must not satisfy a wait on this one.
    impl_->keyPresses.clear();
    impl_->drawn = false;
    ErrorTrap trap(impl_->display);
    // Key presses can be selected by every client; the viewer's own selection stays in force.
    XSelectInput(impl_->display, window, KeyPressMask);
    // At this level the server reports only when the damage goes from empty to non-empty, which is
    // why readEvents subtracts it after each report.
    impl_->damage = XDamageCreate(impl_->display, window, XDamageReportNonEmpty);
}

bool XSession::waitForKeyPress(unsigned keycode, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto found = std::find(impl_->keyPresses.begin(), impl_->keyPresses.end(), keycode);
        if (found != impl_->keyPresses.end()) {
            // Presses before the match go too: with 38, 40, 38 recorded, waiting for 40 leaves the
            // last 38. A press recorded before this call also counts.
            impl_->keyPresses.erase(impl_->keyPresses.begin(), found + 1);
            return true;
        }
        if (!readEvents(msUntil(deadline)))
            return false;
    }
}

bool XSession::waitForDrawing(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // readEvents also returns true for key presses alone, so the loop runs until a damage report
    // has set drawn. A change recorded before the call returns at once.
    while (!impl_->drawn)
        if (!readEvents(msUntil(deadline)))
            return false;
    impl_->drawn = false;
    return true;
}

void XSession::forgetDrawing()
{
    // The round trip brings in the reports the server sent before its reply, and False keeps them
    // queued for readEvents, which subtracts the damage so that later changes are reported.
    XSync(impl_->display, False);
    readEvents(0);
    impl_->drawn = false;
}

bool XSession::waitForQuiet(int quietMs, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto quietFrom = Clock::now();
    for (;;) {
        auto quietUntil = quietFrom + std::chrono::milliseconds(quietMs);
        // The quiet span no longer fits. With quietMs 100 and timeoutMs 500, a change at 450 would
        // need quiet until 550, so the answer is already false.
        if (quietUntil > deadline) {
            readEvents(msUntil(deadline));
            impl_->drawn = false;
            return false;
        }
        if (!readEvents(msUntil(quietUntil))) {
            impl_->drawn = false;
            return true;
        }
        // Only drawing restarts the span; a key press wakes readEvents but leaves quietFrom alone.
        if (impl_->drawn)
            quietFrom = impl_->lastDrawn;
        impl_->drawn = false;
    }
}

// Position of the lowest set bit and the number of bits of a channel mask.
static void maskShape(unsigned long mask, int &shift, int &bits)
{
    shift = 0;
    bits = 0;
    if (!mask)
        return;
    // For mask 0xF800 this loop gives shift 11 and the next one bits 5. On a mask of 0 it would
    // never end, hence the return above.
    while (!(mask & 1)) {
        mask >>= 1;
        shift++;
    }
    while (mask & 1) {
        mask >>= 1;
        bits++;
    }
}

static unsigned char channel(unsigned long pixel, int shift, int bits)
{
    if (bits == 0)
        return 0;
    // Scales the full range to 0..255, rounding down: with 5 bits, 31 gives 255 and 16 gives 131.
    // Without the return above, 0 bits would divide by zero.
    unsigned long value = (pixel >> shift) & ((1ul << bits) - 1);
    return static_cast<unsigned char>(value * 255 / ((1ul << bits) - 1));
}

static Image toImage(XImage *ximage)
{
    Image image;
    image.width = ximage->width;
    image.height = ximage->height;
    image.rgba.resize(size_t(image.width) * size_t(image.height) * 4);
    int rs, rb, gs, gb, bs, bb;
    maskShape(ximage->red_mask, rs, rb);
    maskShape(ximage->green_mask, gs, gb);
    maskShape(ximage->blue_mask, bs, bb);
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            unsigned long pixel = XGetPixel(ximage, x, y);
            unsigned char *p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            p[0] = channel(pixel, rs, rb);
            p[1] = channel(pixel, gs, gb);
            p[2] = channel(pixel, bs, bb);
            p[3] = 255;
        }
    return image;
}

// Reads the part of the area that lies on the screen into an image of the area's size; what lies
// off the screen stays (0, 0, 0, 255). Reading through the root shows what the screen shows, pop-up
// menus above the area included, and never fails for a window that reaches past the screen.
static Image readScreen(Display *display, Window root, int rootX, int rootY, int width, int height)
{
    Image image;
    if (width <= 0 || height <= 0)
        return image;
    image.width = width;
    image.height = height;
    image.rgba.assign(size_t(width) * size_t(height) * 4, 0);
    for (size_t i = 3; i < image.rgba.size(); i += 4)
        image.rgba[i] = 255;
    int screenWidth = DisplayWidth(display, DefaultScreen(display));
    int screenHeight = DisplayHeight(display, DefaultScreen(display));
    // Clipping is required, as XGetImage raises BadMatch for a rectangle reaching past the root.
    // With rootX -10 and width 100, x0 is 0 and x1 is 90.
    int x0 = rootX < 0 ? 0 : rootX, y0 = rootY < 0 ? 0 : rootY;
    int x1 = rootX + width > screenWidth ? screenWidth : rootX + width;
    int y1 = rootY + height > screenHeight ? screenHeight : rootY + height;
    if (x1 <= x0 || y1 <= y0)
        return image;
    ErrorTrap trap(display);
    XImage *ximage = XGetImage(display, root, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0),
                               AllPlanes, ZPixmap);
    if (!ximage)
        return image;
    Image part = toImage(ximage);
    XDestroyImage(ximage);
    for (int y = 0; y < part.height; y++) {
        const unsigned char *from = &part.rgba[size_t(y) * size_t(part.width) * 4];
        // The offsets put the clipped part back in its place: with rootX -10, column 0 of part
        // goes to column 10 of image.
        unsigned char *to = &image.rgba[(size_t(y0 - rootY + y) * size_t(width) +
                                         size_t(x0 - rootX)) * 4];
        std::copy(from, from + size_t(part.width) * 4, to);
    }
    return image;
}

Image XSession::capture(unsigned long window)
{
    // Requests sent before must have been handled by the server, or the pixels could predate them.
    sync();
    {
        ErrorTrap trap(impl_->display);
        XWindowAttributes attributes;
        // windowInfo does not look at the map state, and an unmapped window's area would show
        // whatever else is on the screen there.
        if (!XGetWindowAttributes(impl_->display, window, &attributes) ||
            attributes.map_state != IsViewable)
            return Image();
    }
    WindowInfo info = windowInfo(window);
    if (!info.id)
        return Image();
    return readScreen(impl_->display, impl_->root, info.x, info.y, info.width, info.height);
}

Image XSession::captureArea(int rootX, int rootY, int width, int height)
{
    sync();
    return readScreen(impl_->display, impl_->root, rootX, rootY, width, height);
}

bool savePNG(const Image &image, const std::string &path)
{
    if (image.width <= 0 || image.height <= 0)
        return false;
    Result<std::vector<unsigned char>> png = encodePNG(image.rgba.data(), image.width, image.height);
    if (!png.ok)
        return false;
    std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path.c_str(), "wb"), fclose);
    // release keeps the deleter from closing the file twice. The result of fclose counts because
    // buffered bytes may only be written then; after a short write the deleter closes the file.
    return file && fwrite(png.value.data(), 1, png.value.size(), file.get()) == png.value.size() &&
           fclose(file.release()) == 0;
}
