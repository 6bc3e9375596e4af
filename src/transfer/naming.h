// Where received files go and what they are called.
#pragma once

#include <cstdio>
#include <string>

#include "transfer/peer_name.h"

namespace pixvane {

// Receive directory for a name ("" = the current directory).
const char* receiveDirectoryFor(const char* name, const char* extension);
void compilePattern(const char* pattern);
int patternMatches(const char* name);
// The path, or the first variant of it that names nothing yet; "" when all
// 100 variants are taken.
std::string uniqueName(const char* path);
// Creates the file for data from the line: at `path` or, when that is
// taken, at the first free variant in uniqueName's order, and sets `path`
// to the name it got. Nothing that exists is ever opened and no link is
// followed. nullptr when every name is taken (errno EEXIST) or the
// directory refuses: the engine reports "Create error".
std::FILE* createReceivedFile(std::string& path);
// After a receive step: delete the received file when the rule says so.
void disposeReceivedFile(int result);

}  // namespace pixvane
