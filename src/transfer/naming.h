// Where received files go and what they are called.
#pragma once

#include <string>

// Receive directory for a name ("" = the current directory).
const char* receiveDirectoryFor(const char* name, const char* extension);
void compilePattern(const char* pattern);
int patternMatches(const char* name);
void dosShortName(char* text);          // in place, DOS 8.3
std::string uniqueName(const char* path);
// A file name that came from the line: only its last component, never "."
// or ".." or empty (then "UNKNOWN.$$$"). Every receiving engine uses it
// before dosShortName.
std::string safePeerName(const char* peerName);
// After a receive step: delete the received file when the rule says so.
void disposeReceivedFile(int result);
