// Command line, environment and configuration file.
#pragma once

#include <cstdint>

namespace pixvane {

int matchesOption(const char* word, const char* option);
uint16_t readHex(const char* text);
// Leading decimal digits after an optional sign; no digits give 0. Values
// beyond the 32-bit range are held at its ends.
int32_t readDecimal(const char* text);
void setDirectories(const char* text, char which);  // 0 both, 'R', 'S'
// The argument of -p and the value of DSZPORT: "N" (COM1..COM8) or
// "BASE,IRQ" (COM5 at that base address). Sets errorCode 9 when invalid.
void setPortArgument(const char* text);
// Parses words (options, command word, names). On the first error prints the
// report and exits with 1 (tests may catch it: see setExitHook). A command
// word seen in an earlier call (the PIXVANE words) makes every word a name.
void parseOptions(int count, char** words);
void printUsage();
// --help: the usage text without the pager, and where to read more.
void printHelp();
// After "Bad command." (an unknown option or command word): where the
// words are explained.
constexpr const char* kHelpPointer = "Run pixvane --help for the options and commands.\n";
constexpr const char* kHelpTrailer =
    "\r\nThe settings of the virtual PC (PIXVANE_COM1 ... PIXVANE_REPORT), the log record, exit\r\n"
    "codes and recipes for terminal programs, BBSes and serial adapters: man pixvane\r\n";
constexpr const char* kVersionText = "pixvane 1.20\n";
void reportCommandError(int count, char** words, int shown);
// Configuration file (-qx, QXCFG, QX.CFG).
void readConfiguration(const char* path);
// In place; nonzero when the last directory exists. `text` needs room for
// 80 bytes (a directory field): a list may grow by a separator per element.
int normaliseDirectories(char* text);
int directoryExists(const char* directory);
// Where a send name is found: the first send directory that holds it.
const char* findSendDirectory(const char* name, const char* extension);

// Ends the program with an exit code after restoring the PC. Tests replace
// it so that an error report does not end the test binary.
[[noreturn]] void programExit(int code);
using ExitHook = void (*)(int code);
void setExitHook(ExitHook hook);  // the hook must not return (throw in tests)

}  // namespace pixvane
