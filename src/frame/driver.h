// The program's spine: start-up, the run loops and shut-down.
#pragma once

namespace pixvane {

int pixvaneMain(int argc, char** argv);

// The pieces of pixvaneMain, for tests.
// Start-up up to the command line: built-in defaults, DSZLOG, DSZPORT, DIRRX,
// the PIXVANE words, then the command-line words (argv[0] is the program).
// A command-line error is reported and ends the program (programExit).
void readStartupSettings(int argc, char** argv);
// The command check after both parses: 0 when the command may run, else 1
// after the usage text or the error report has been printed.
int checkCommand(int argc, char** argv);
// Handler for failed allocations: text screen back, message, exit code 1.
[[noreturn]] void outOfMemory();

}  // namespace pixvane
