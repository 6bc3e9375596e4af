// Signals: SIGINT is ignored like Ctrl-Break, SIGTERM and SIGHUP ask the
// program to abort, SIGPIPE is ignored so a vanished peer shows up as a
// failed write, SIGXFSZ so a file-size limit does too. A self-pipe lets an idle wait wake on them.
#pragma once

namespace host {

void signalsInstall();   // idempotent; remembers the previous dispositions
void signalsRestore();   // puts them back
unsigned abortSignals(); // SIGTERM/SIGHUP received since install
int signalWakeFd();      // readable after a signal; -1 when not installed
void signalsDrain();     // empties the self-pipe

// While the terminal is raw, fatal signals restore it before the process
// dies with them.
void fatalSignalsRestoreTerminal(bool on);

}  // namespace host
