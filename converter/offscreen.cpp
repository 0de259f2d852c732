/*
 * Makes an OpenGL context whose drawing lands in memory, through WGL on Windows and EGL elsewhere,
 * behind a struct that each branch defines for itself. Creation is a chain of platform calls in
 * which a failing step records its message, releases what earlier steps made and returns a Result
 * that is not ok. The struct keeps the handles that freeOffscreenContext needs later. The context
 * is left current on the calling thread, so GL calls can follow at once.
 */
#include "offscreen.h"

namespace {

// What createOffscreenContext gives when the platform made the context.
Result<OffscreenContext *> made(OffscreenContext *context)
{
    Result<OffscreenContext *> result;
    result.ok = true;
    result.value = context;
    return result;
}

}  // namespace

#ifdef _WIN32

// Windows: a GL context that draws into a device-independent bitmap in memory, through WGL and
// GDI. Windows gives such a context its own software renderer (OpenGL 1.1), which is all the
// viewer's drawing needs; no window is made and no display is asked.
#include <windows.h>

struct OffscreenContext {
    HDC dc;
    HBITMAP bitmap;
    // The object that the bitmap displaced from dc, kept because it has to be selected back before
    // the bitmap can be deleted.
    HGDIOBJ previous;
    HGLRC context;
};

// The order matters: GDI does not delete a bitmap that is still selected into a device context.
static void releaseBitmap(HDC dc, HBITMAP bitmap, HGDIOBJ previous)
{
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

Result<OffscreenContext *> createOffscreenContext(int width, int height,
                                                  const std::string &picturePath)
{
    Result<OffscreenContext *> result;
    // Set first, so that every early return below names the picture.
    result.problem.path = picturePath;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) {
        result.problem.what = "cannot draw offscreen: no memory device context";
        return result;
    }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // CreateDIBSection stores the address of the pixels here. The memory belongs to the bitmap and
    // goes with it, so it is not freed separately.
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) {
        result.problem.what = "cannot draw offscreen: no bitmap of that size";
        DeleteDC(dc);
        return result;
    }
    // A new memory device context holds a 1 by 1 monochrome bitmap, so the real one has to be in
    // place before a pixel format is chosen for it.
    HGDIOBJ previous = SelectObject(dc, bitmap);

    PIXELFORMATDESCRIPTOR format = {};
    format.nSize = sizeof format;
    format.nVersion = 1;
    // No PFD_DOUBLEBUFFER: GL draws straight into the bitmap, and no buffer swap is needed.
    format.dwFlags = PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL | PFD_SUPPORT_GDI;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cDepthBits = 24;
    format.iLayerType = PFD_MAIN_PLANE;
    int chosen = ChoosePixelFormat(dc, &format);
    // The format must be set before wglCreateContext, which makes a context to suit the device
    // context's pixel format.
    if (chosen == 0 || !SetPixelFormat(dc, chosen, &format)) {
        result.problem.what = "cannot draw offscreen: no GL pixel format for a bitmap";
        releaseBitmap(dc, bitmap, previous);
        return result;
    }
    HGLRC context = wglCreateContext(dc);
    // Two failures share this branch: no context at all, or one that could not be made current.
    // Only the second leaves a context to delete.
    if (!context || !wglMakeCurrent(dc, context)) {
        result.problem.what = "cannot draw offscreen: no GL context";
        if (context)
            wglDeleteContext(context);
        releaseBitmap(dc, bitmap, previous);
        return result;
    }
    return made(new OffscreenContext{dc, bitmap, previous, context});
}

void freeOffscreenContext(OffscreenContext *context)
{
    if (!context)
        return;
    // The context is detached from the thread first, then deleted, and only then do the bitmap and
    // device context it drew on go.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(context->context);
    releaseBitmap(context->dc, context->bitmap, context->previous);
    delete context;
}

#else

// Mesa's EGL without a surface platform: no X server or display device is needed, and with no
// GPU Mesa draws in software. The context draws into a pixel buffer of the picture's size.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>

// The display is kept along with the other two because the EGL calls that destroy them take it as
// an argument.
struct OffscreenContext {
    EGLDisplay display;
    EGLContext context;
    EGLSurface surface;
};

namespace {

// eglGetError reports on the latest EGL call of this thread and resets the code, so this has to
// run before any cleanup call. The longest code, "0x" and eight digits, fits the 16 bytes.
std::string eglFailure(const char *what)
{
    char code[16];
    snprintf(code, sizeof code, "0x%04X", unsigned(eglGetError()));
    return std::string(what) + " (EGL error " + code + ")";
}

}  // namespace

Result<OffscreenContext *> createOffscreenContext(int width, int height,
                                                  const std::string &picturePath)
{
    Result<OffscreenContext *> result;
    result.problem.path = picturePath;
    // The function belongs to an EGL extension, so its address is looked up at run time and may be
    // null.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        result.problem.what = "cannot draw offscreen: EGL has no platform displays";
        return result;
    }
    EGLDisplay display =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        result.problem.what = eglFailure("cannot draw offscreen: no EGL display without a surface");
        return result;
    }
    // The sizes are minimums, not exact values. EGL_OPENGL_BIT asks for desktop OpenGL rather than
    // OpenGL ES, and EGL_NONE ends the list.
    const EGLint configAttributes[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
        EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config;
    EGLint configs = 0;
    // The call can succeed and still match nothing, hence the test of configs; the message then
    // carries EGL's success code.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs < 1) {
        result.problem.what = eglFailure("cannot draw offscreen: no RGBA configuration with a depth buffer");
        eglTerminate(display);
        return result;
    }
    // EGL starts out with OpenGL ES as the current API, so without this eglCreateContext would not
    // make a desktop context.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        result.problem.what = eglFailure("cannot draw offscreen: no desktop OpenGL");
        eglTerminate(display);
        return result;
    }
    // EGL_LARGEST_PBUFFER is not requested, so a size that cannot be allocated fails instead of
    // giving a smaller buffer.
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
    if (surface == EGL_NO_SURFACE) {
        result.problem.what = eglFailure("cannot draw offscreen: no pixel buffer of that size");
        eglTerminate(display);
        return result;
    }
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, surface, surface, context)) {
        result.problem.what = eglFailure("cannot draw offscreen: no GL context");
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        // The surface and context go before eglTerminate, while the display they belong to is
        // still initialised.
        eglDestroySurface(display, surface);
        eglTerminate(display);
        return result;
    }
    return made(new OffscreenContext{display, context, surface});
}

void freeOffscreenContext(OffscreenContext *context)
{
    if (!context)
        return;
    // EGL puts off destroying a context or surface that is current, so both are detached first.
    eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(context->display, context->context);
    eglDestroySurface(context->display, context->surface);
    // The display stays initialised: terminating it unloads the driver, whose allocations kept for
    // the process then cannot be told apart from ours by a leak checker.
    delete context;
}

#endif
