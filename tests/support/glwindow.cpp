#include "glwindow.h"

#include <GL/freeglut.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <memory>
#include <vector>

#include "testsupport.h"

static std::unique_ptr<XvfbServer> server;

// The GL library unloads its driver at exit, before LeakSanitizer looks; what the driver keeps
// would then be reported from an unknown module that no suppression can name. Keeping every
// loaded driver in memory lets the suppressions match it.
static void pinGlDrivers()
{
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name && strstr(info->dlpi_name, "_dri.so"))
                static_cast<std::vector<std::string> *>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string &name : names)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

GlWindow::GlWindow(int width, int height, const std::string &title)
{
    if (!server) {
        server = std::make_unique<XvfbServer>();
        int argc = 1;
        char name[] = "gltest";
        char *argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
    }
    glutInitWindowSize(width, height);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    id_ = glutCreateWindow(title.c_str());
    glutDisplayFunc([] {});
    pinGlDrivers();
    processEvents();
}

GlWindow::~GlWindow()
{
    glutDestroyWindow(id_);
    glutMainLoopEvent();
}

void GlWindow::processEvents()
{
    for (int i = 0; i < 3; i++)
        glutMainLoopEvent();
}

Rgba GlWindow::pixel(int x, int y) const
{
    Rgba p = {0, 0, 0, 0};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
    return p;
}
