// One reset for everything the program and its virtual PC keep between
// runs, and the hooks by which lower layers call up into upper ones. The
// program installs the hooks at start-up; a test fixture calls
// resetProgramState() first, so that no test depends on what ran before it.
#pragma once

namespace pixvane {

// The picture and trouble reports of the viewer go to the status panel; the
// screen set-up creates the viewer and lays the panel out around it.
void installProgramHooks();

// Closes the line and the screen, shuts the virtual PC down (links, keys,
// clock, interrupt vectors, UARTs) and puts every program record back as it
// is at start-up: settings, file queue, line and UART driver state, the COM
// port table, the hub, the log facts, the console report, the Zmodem
// options and each engine's record (X/Ymodem blocks, Zmodem, B+). Then
// installs the hooks. The virtual PC is left down: the caller boots it with
// the clock it wants.
void resetProgramState();

}  // namespace pixvane
