// Reader of binary 3DO model files.
//
// parse3do is the core: it reads a whole file held in memory, checks every read against the
// input and every position against its list, and returns the model or why it was refused. It
// never prints and never ends the process, except when memory runs out. The viewer's read3do
// (viewer/readfiles.h) opens the file and turns a refusal into a message and exit status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cursor.h"
#include "result.h"
#include "structs.h"

// Deepest node nesting that drawing supports. The model-view stack holds at least 32 matrices:
// one at rest, one pushed by the frame around the model, and d + 1 pushed by the renderer for a
// node at depth d (top-level nodes at depth 1), so d + 3 <= 32.
const int maxNodeDepth = 29;

// The problem parse3do gives a file whose geoset count is not 1, the only count drawing knows.
// The viewer shows it without the file's name. Every other refusal says what is damaged and
// where, without a file name ("mesh 0: face 5: ..."); the callers' shells add the name.
extern const char geosetsProblem[];

// Reads and validates one 3DO model: the model when ok, else its problem (path left empty). The
// caller owns the model.
Result<ModelPtr> parse3do(const unsigned char *data, size_t size);

// Checks every position stored in the model against the list it points into, that the child and
// sibling links from node 0 reach no node twice, and that nesting stays within maxNodeDepth.
// Not ok when the model is not sound, with what is wrong in the problem (path left empty).
Result<Nothing> validate3do(const MODL *modl);

// Readers of the file's fields and blocks, at the cursor's position.
// what names the field in the message of a read that does not fit.
int32_t getInt(Cursor &c, const char *what = "an integer");
float getFloat(Cursor &c, const char *what = "a real");
// The name of a 32- (64-) byte name field; field, when given, gets the whole field as stored.
char *getString(Cursor &c, unsigned char *field = nullptr);
char *getString64(Cursor &c, unsigned char *field = nullptr);
vertex *getVertices(Cursor &c, int32_t numVerts);
texVertex *getTexVertices(Cursor &c, int32_t numTexVerts);
FACE *readFace(Cursor &c);
MESH *readMesh(Cursor &c);
NODE *readNode(Cursor &c);
