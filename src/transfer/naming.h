// Where received files go and what they are called.
#pragma once

#include <cstdio>
#include <string>

// Receive directory for a name ("" = the current directory).
const char* receiveDirectoryFor(const char* name, const char* extension);
void compilePattern(const char* pattern);
int patternMatches(const char* name);
void dosShortName(char* text);          // in place, DOS 8.3
// The path, or the first variant of it that names nothing yet; "" when all
// 100 variants are taken.
std::string uniqueName(const char* path);
// Creates the file for data from the line: at `path` or, when that is
// taken, at the first free variant in uniqueName's order, and sets `path`
// to the name it got. Nothing that exists is ever opened and no link is
// followed. nullptr when every name is taken (errno EEXIST) or the
// directory refuses: the engine reports "Create error".
std::FILE* createReceivedFile(std::string& path);
// A file name that came from the line: only its last component, never "."
// or ".." or empty (then "UNKNOWN.$$$"). Every receiving engine uses it
// before dosShortName.
std::string safePeerName(const char* peerName);
// After a receive step: delete the received file when the rule says so.
void disposeReceivedFile(int result);
