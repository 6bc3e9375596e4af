// CompuServe B+ as the terminal side: the whole `qb` command.
#pragma once

#include "common/engine_result.h"

namespace pixvane {

// Where an upload name without a directory is found: the directory (ending
// in a separator, or empty for the current one) that holds NAME plus
// EXTENSION. The program's file list installs it; B+ sits below the list.
using BpSendLookup = const char* (*)(const char* name, const char* extension);
void bpSetSendLookup(BpSendLookup lookup);

// kResultEnd when the one file the host named went through, kResultFailed
// otherwise.
EngineResult bpRun();

// Frees the buffers and puts the B+ record back as at start-up (the send
// lookup too: the file list installs it again for each `qb`).
void resetBplusState();

}  // namespace pixvane
