// The viewer's model switch and frame in a real GL context (a GLUT window on a private Xvfb
// server, Mesa's software GL), set up as the viewer sets itself up.
//
// For every model of the sample catalogue:
//   switch/M           changeCurrentModel, as a menu pick runs it (the previous switch's model and
//                      texture objects are released first), until GL has finished
//   switch.read/M      read3do of the model (freeing it is not timed)
//   switch.textures/M  readCMP, then readMAT and makeTEXTURE for each material, freeMAT, freeCMP
//   switch.upload/M    initTex of every texture (glTexImage2D and gluBuild2DMipmaps) until GL has
//                      finished; the texture objects are deleted between runs, untimed
//   frame/M            one frame as the viewer's display draws it, until GL has finished
// On grid models of 1k to 100k faces:
//   frame/grid/N       one frame through drawMODL, as above
//   glDrawArrays/grid/N the same triangles with the same camera and one texture, drawn by one
//                      vertex-array call: the least GL 1.1 lets a frame of them cost
//   oneBind/grid/N     drawMESH's calls for every face, but its texture bound once per mesh
//                      instead of once per face: what the binds cost
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "benchsupport.h"
#include "camera.h"
#include "catalogue.h"
#include "glwindow.h"
#include "main.h"
#include "readfiles.h"
#include "samplemodels.h"
#include "testsupport.h"
#include "texture.h"
#include "view.h"

namespace {

std::string modelsPath(const std::string &name)
{
    return "models/" + name;
}

// One frame as the viewer's display draws it, without the buffer swap, finished.
void drawFinishedFrame()
{
    drawFrame(currentModel, currentHeight, viewerCamera());
    glFinish();
}

int64_t countFaces(const MODL *modl)
{
    int64_t faces = 0;
    for (int32_t m = 0; m < modl->numMeshes; m++)
        faces += modl->meshes[m]->numFaces;
    return faces;
}

struct Sample {
    const char *model;
    const char *cmp;
    int64_t faces = 0;
    int64_t texels = 0;
};

std::vector<Sample> samples;

void setCounters(benchmark::State &state, const Sample &s)
{
    state.counters["faces"] = double(s.faces);
    state.counters["texels"] = double(s.texels);
}

std::vector<TEXTURE *> buildTextures(const Sample &s, const MODL *modl)
{
    CMP *cmp = readCMP(modelsPath(s.cmp).c_str());
    std::vector<TEXTURE *> textures;
    for (int32_t i = 0; i < modl->numMaterials; i++) {
        MAT *mat = readMAT(modelsPath(modl->materials[i]).c_str());
        textures.push_back(makeTEXTURE(cmp, mat));
        freeMAT(mat);
    }
    freeCMP(cmp);
    return textures;
}

void freeTextures(std::vector<TEXTURE *> &textures)
{
    for (TEXTURE *t : textures)
        freeTEXTURE(t);
    textures.clear();
}

void switchModel(benchmark::State &state, const Sample &s)
{
    for (auto _ : state) {
        changeCurrentModel(s.model, s.cmp);
        glFinish();
    }
    deleteCurrentModel();
    setCounters(state, s);
}

void readModel(benchmark::State &state, const Sample &s)
{
    std::string path = modelsPath(s.model);
    for (auto _ : state) {
        MODL *modl = read3do(path.c_str());
        state.PauseTiming();
        freeMODL(modl);
        state.ResumeTiming();
    }
    setCounters(state, s);
}

void buildModelTextures(benchmark::State &state, const Sample &s)
{
    ModelPtr modl(read3do(modelsPath(s.model).c_str()));
    for (auto _ : state) {
        std::vector<TEXTURE *> textures = buildTextures(s, modl.get());
        state.PauseTiming();
        freeTextures(textures);
        state.ResumeTiming();
    }
    setCounters(state, s);
}

void uploadTextures(benchmark::State &state, const Sample &s)
{
    ModelPtr modl(read3do(modelsPath(s.model).c_str()));
    std::vector<TEXTURE *> textures = buildTextures(s, modl.get());
    for (auto _ : state) {
        for (size_t i = 0; i < textures.size(); i++)
            initTex(textures[i], int(i) + 1);
        glFinish();
        state.PauseTiming();
        for (size_t i = 0; i < textures.size(); i++) {
            GLuint name = GLuint(i + 1);
            glDeleteTextures(1, &name);
        }
        glFinish();
        state.ResumeTiming();
    }
    freeTextures(textures);
    setCounters(state, s);
}

void drawSampleFrame(benchmark::State &state, const Sample &s)
{
    changeCurrentModel(s.model, s.cmp);
    for (auto _ : state)
        drawFinishedFrame();
    deleteCurrentModel();
    setCounters(state, s);
}

// The grid models and their materials, written into the models folder.
std::string gridName(int64_t faces)
{
    return "grid" + std::to_string(faces) + ".3do";
}

void writeGridFiles(const std::vector<int64_t> &sizes)
{
    for (int64_t faces : sizes)
        writeBytesFile(modelsPath(gridName(faces)), write3do(makeGridModel(int32_t(faces))));
    writeBytesFile(modelsPath("grid0.mat"), makePatternMAT(64));
    writeBytesFile(modelsPath("grid1.mat"), makePatternMAT(64));
    writeBytesFile(modelsPath("ramp.cmp"), makeRampCMP());
}

void drawGridFrame(benchmark::State &state)
{
    changeCurrentModel(gridName(state.range(0)).c_str(), "ramp.cmp");
    for (auto _ : state)
        drawFinishedFrame();
    state.counters["faces"] = double(countFaces(currentModel));
    deleteCurrentModel();
}

// Every triangle of the model's meshes with texture coordinates scaled as drawMESH scales them,
// for one glDrawArrays call.
void drawGridArrays(benchmark::State &state)
{
    changeCurrentModel(gridName(state.range(0)).c_str(), "ramp.cmp");
    std::vector<float> positions, coordinates;
    for (int32_t m = 0; m < currentModel->numMeshes; m++) {
        const MESH *mesh = currentModel->meshes[m];
        for (int32_t f = 0; f < mesh->numFaces; f++) {
            const FACE *face = mesh->faces[f];
            const TEXTURE *tex = currentModel->textures[face->materialIndex];
            for (int32_t j = 0; j < face->numVerts; j++) {
                const vertex &v = mesh->vertices[face->vertexIndices[j]];
                const texVertex &t = mesh->texVertices[face->texVertexIndices[j]];
                positions.insert(positions.end(), {v.x, v.y, v.z});
                coordinates.insert(coordinates.end(),
                                   {t.u / float(tex->width), t.v / float(tex->height)});
            }
        }
    }
    GLsizei count = GLsizei(positions.size() / 3);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadIdentity();
        glTranslatef(0.0f, float(currentHeight), 0.0f);
        cameraTransform();
        glPushMatrix();
        glRotatef(180.0f, 0.0f, 1.0f, 0.0f);
        glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
        glBindTexture(GL_TEXTURE_2D, 1);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, positions.data());
        glTexCoordPointer(2, GL_FLOAT, 0, coordinates.data());
        glDrawArrays(GL_TRIANGLES, 0, count);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        glPopMatrix();
        glFinish();
    }
    state.counters["faces"] = double(count / 3);
    deleteCurrentModel();
}

// The frame of drawGridFrame with drawMESH's calls written out, except that a mesh's texture is
// bound once, before its faces (the grid's faces of one mesh share one material).
void drawGridOneBind(benchmark::State &state)
{
    changeCurrentModel(gridName(state.range(0)).c_str(), "ramp.cmp");
    const MODL *model = currentModel;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadIdentity();
        glTranslatef(0.0f, float(currentHeight), 0.0f);
        cameraTransform();
        glPushMatrix();
        glRotatef(180.0f, 0.0f, 1.0f, 0.0f);
        glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
        for (int32_t m = 0; m < model->numMeshes; m++) {
            const MESH *mesh = model->meshes[m];
            glPushMatrix();
            glBindTexture(GL_TEXTURE_2D, GLuint(mesh->faces[0]->materialIndex + model->textureOffset));
            for (int32_t i = 0; i < mesh->numFaces; i++) {
                const FACE *face = mesh->faces[i];
                const TEXTURE *tex = model->textures[face->materialIndex];
                glBegin(GL_POLYGON);
                for (int32_t j = 0; j < face->numVerts; j++) {
                    const texVertex &t = mesh->texVertices[face->texVertexIndices[j]];
                    glTexCoord2f(t.u / float(tex->width), t.v / float(tex->height));
                    const vertex &v = mesh->vertices[face->vertexIndices[j]];
                    glVertex3f(v.x, v.y, v.z);
                }
                glEnd();
            }
            glPopMatrix();
        }
        glPopMatrix();
        glFinish();
    }
    state.counters["faces"] = double(countFaces(currentModel));
    deleteCurrentModel();
}

}  // namespace

int main(int argc, char **argv)
{
    // Messages show at once; the viewer's own readers print on standard output.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    TempDir dir;
    std::filesystem::create_directories(dir.file("models"));
    for (const SampleFile &f : makeSampleFiles())
        if (!writeBytesFile(dir.file("models/" + f.name), f.bytes)) {
            fprintf(stderr, "cannot write %s\n", f.name.c_str());
            return 1;
        }
    if (chdir(dir.path().c_str()) != 0)
        return 1;
    const std::vector<int64_t> gridSizes = {1000, 10000, 100000};
    writeGridFiles(gridSizes);

    GlWindow window(600, 600, "bench");
    initGL();
    initCamera(600, 600);
    glClearColor(0.8f, 1.0f, 0.8f, 0.0f);
    benchmark::AddCustomContext("gl_renderer", reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
    benchmark::AddCustomContext("gl_version", reinterpret_cast<const char *>(glGetString(GL_VERSION)));

    // The size of every sample: its faces, and the texels of its materials.
    for (int row = 0; row < numCharacters; row++) {
        Sample s;
        s.model = characterNames[row][0];
        s.cmp = characterNames[row][1];
        ModelPtr modl(read3do(modelsPath(s.model).c_str()));
        if (!modl)
            return 1;
        s.faces = countFaces(modl.get());
        for (int32_t i = 0; i < modl->numMaterials; i++) {
            MatPtr mat(readMAT(modelsPath(modl->materials[i]).c_str()));
            s.texels += int64_t(mat->width) * mat->height;
        }
        samples.push_back(s);
    }

    int status = runBenchmarks(argc, argv, [&] {
        std::vector<Sample> chosen = samples;
        if (smokeRun)
            chosen = {*std::min_element(samples.begin(), samples.end(),
                                        [](const Sample &a, const Sample &b) { return a.faces < b.faces; })};
        for (const Sample &s : chosen) {
            std::string name = s.model;
            name.resize(name.size() - 4);  // without ".3do"
            auto with = [s](void (*f)(benchmark::State &, const Sample &)) {
                return [s, f](benchmark::State &state) { f(state, s); };
            };
            addBenchmark("switch/" + name, with(switchModel), 0.05);
            addBenchmark("switch.read/" + name, with(readModel), 0.05);
            addBenchmark("switch.textures/" + name, with(buildModelTextures), 0.05);
            addBenchmark("switch.upload/" + name, with(uploadTextures), 0.05);
            addBenchmark("frame/" + name, with(drawSampleFrame), 0.05);
        }
        for (int64_t faces : benchSizes(gridSizes)) {
            addBenchmark("frame/grid", drawGridFrame, 0.2)->Arg(faces);
            addBenchmark("glDrawArrays/grid", drawGridArrays, 0.2)->Arg(faces);
            addBenchmark("oneBind/grid", drawGridOneBind, 0.2)->Arg(faces);
        }
    });
    if (chdir("/") != 0)
        return 1;
    return status;
}
