// The converter's commands. Each is called with the arguments after the command's name
// (argv[0] is the first of them) and returns the program's exit status.
#pragma once

int runInfo(int argc, char **argv);
int runPng(int argc, char **argv);
int runGltf(int argc, char **argv);
int runRender(int argc, char **argv);
int runGallery(int argc, char **argv);
int runList(int argc, char **argv);
int runUnpack(int argc, char **argv);
int runPack(int argc, char **argv);
int runImport(int argc, char **argv);
