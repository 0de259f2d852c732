#include "xwindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

PixelRGBA Image::at(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return {0, 0, 0, 0};
    const unsigned char *p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

struct XSession::Impl {
    Display *display = nullptr;
    Window root = 0;
};

// A window that goes away between a query and its use raises BadWindow or BadMatch, and the
// default handler would end the process. While one of these traps lives, errors are passed
// over (each call checks its own result); the handler in force before comes back afterwards.
static int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

namespace {
class ErrorTrap {
public:
    explicit ErrorTrap(Display *display) : display_(display)
    {
        XSync(display_, False);
        previous_ = XSetErrorHandler(ignoreXError);
    }
    ~ErrorTrap()
    {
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
    WindowInfo info;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(impl_->display, window, &attributes))
        return info;
    Window child;
    int x = 0, y = 0;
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
        if (found || std::chrono::steady_clock::now() >= deadline)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void XSession::toRoot(unsigned long window, int x, int y, int &rootX, int &rootY)
{
    ErrorTrap trap(impl_->display);
    Window child;
    rootX = x;
    rootY = y;
    XTranslateCoordinates(impl_->display, window, impl_->root, x, y, &rootX, &rootY, &child);
}

void XSession::movePointer(int rootX, int rootY)
{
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
    if (steps < 1)
        steps = 1;
    movePointer(fromX, fromY);
    sync();
    pressButton(button);
    for (int i = 1; i <= steps; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        movePointer(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    }
    sync();
    releaseButton(button);
    sync();
}

void XSession::tapKey(const std::string &keysym)
{
    KeySym sym = XStringToKeysym(keysym.c_str());
    if (sym == NoSymbol)
        throw std::runtime_error("unknown keysym " + keysym);
    KeyCode code = XKeysymToKeycode(impl_->display, sym);
    if (code == 0)
        throw std::runtime_error("no key for keysym " + keysym);
    XTestFakeKeyEvent(impl_->display, code, True, CurrentTime);
    XTestFakeKeyEvent(impl_->display, code, False, CurrentTime);
    XFlush(impl_->display);
}

void XSession::sync()
{
    XSync(impl_->display, False);
}

// Position of the lowest set bit and the number of bits of a channel mask.
static void maskShape(unsigned long mask, int &shift, int &bits)
{
    shift = 0;
    bits = 0;
    if (!mask)
        return;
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
        unsigned char *to = &image.rgba[(size_t(y0 - rootY + y) * size_t(width) +
                                         size_t(x0 - rootX)) * 4];
        std::copy(from, from + size_t(part.width) * 4, to);
    }
    return image;
}

Image XSession::capture(unsigned long window)
{
    sync();
    {
        ErrorTrap trap(impl_->display);
        XWindowAttributes attributes;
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
    std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path.c_str(), "wb"), fclose);
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_bytep> rows(size_t(image.height));
    for (int y = 0; y < image.height; y++)
        rows[size_t(y)] = const_cast<png_bytep>(&image.rgba[size_t(y) * size_t(image.width) * 4]);
    // libpng reports its failures by jumping back here. Everything with a destructor was made
    // before this point and stays in scope, so the jump skips none of them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fflush(file.get()) == 0;
}
