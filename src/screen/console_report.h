// The console report of a transfer when there is no window: a line when a
// file starts, a progress line redrawn in place when the console is a
// terminal, and a line when the file ends, with the reason for a failure in
// the program's own status words. It listens to the same transfer events as
// the status panel, so every engine reports through it without knowing.
#pragma once

#include <cstdint>

namespace pixvane {

// Registers the report as a listener of the transfer events.
void installConsoleReport();
// Forgets the report of the run before (part of the program's one reset;
// installConsoleReport does it too, at the start of each run).
void resetConsoleReport();
// The dispatcher: the record about to be written is for a skipped file.
void consoleReportSkipped();
// A receiver goes on with a file from `offset` on (said with its start).
void consoleReportResumed(uint32_t offset);
// A receive run waits for its sender on `port` ("COM1 (/dev/ttyS0)"): said
// at once, so that a quiet line is not taken for a hang.
void consoleReportWaiting(uint16_t protocol, const char* port);
// The run is over; when its last step failed without a file's end line to
// say why, a line gives the engine's last word for it.
void consoleReportRunEnded(bool stepFailed);
// The first line of a run: the port, the link it reaches and its speed
// (`COM1 = /dev/ttyS0, 115200 bit/s`), so a wrong port shows at once. A
// paced link shows its pace, which is what the line runs at
// (`COM1 = fd:3, paced at 115200 bit/s`).
void consoleReportLine(int com, const char* link, uint32_t bitsPerSecond, bool paced = false);
// A line about the file on its way that is no failure (it took another
// name than the one offered, and why), below the file's start line.
void consoleReportNote(const char* text);

}  // namespace pixvane
