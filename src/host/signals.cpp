#include "host/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "host/terminal.h"

namespace host {
namespace {

volatile sig_atomic_t abortCount = 0;
int wakePipe[2] = {-1, -1};
bool installed = false;

// SIGXFSZ (a file-size limit reached) is ignored: the write then fails as a
// write error the engine reports and logs, instead of killing the program
// with the terminal raw and no log line.
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
struct sigaction previous[sizeof kHandled / sizeof kHandled[0]];

constexpr int kFatal[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previousFatal[sizeof kFatal / sizeof kFatal[0]];
bool fatalInstalled = false;

void onAbort(int) {
    int saved = errno;
    abortCount = abortCount + 1;
    if (wakePipe[1] >= 0) {
        char b = 1;
        ssize_t n = write(wakePipe[1], &b, 1);
        (void)n;  // a full pipe already wakes the wait
    }
    errno = saved;
}

void onFatal(int sig) {
    terminalRestore();
    // Hand the signal to whoever had it before (default: die with it).
    for (size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i)
        if (kFatal[i] == sig) sigaction(sig, &previousFatal[i], nullptr);
    raise(sig);
}

}  // namespace

void signalsInstall() {
    if (installed) return;
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    for (size_t i = 0; i < sizeof kHandled / sizeof kHandled[0]; ++i) {
        struct sigaction sa{};
        sigemptyset(&sa.sa_mask);
        if (kHandled[i] == SIGTERM || kHandled[i] == SIGHUP) {
            sa.sa_handler = onAbort;
            sa.sa_flags = SA_RESTART;
        } else {
            sa.sa_handler = SIG_IGN;
        }
        sigaction(kHandled[i], &sa, &previous[i]);
    }
    abortCount = 0;
    installed = true;
}

void signalsRestore() {
    if (!installed) return;
    fatalSignalsRestoreTerminal(false);
    for (size_t i = 0; i < sizeof kHandled / sizeof kHandled[0]; ++i)
        sigaction(kHandled[i], &previous[i], nullptr);
    for (int& fd : wakePipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    abortCount = 0;
    installed = false;
}

unsigned abortSignals() { return unsigned(abortCount); }

int signalWakeFd() { return wakePipe[0]; }

void signalsDrain() {
    if (wakePipe[0] < 0) return;
    char buf[64];
    while (read(wakePipe[0], buf, sizeof buf) > 0) {
    }
}

void fatalSignalsRestoreTerminal(bool on) {
    if (on == fatalInstalled) return;
    for (size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i) {
        if (on) {
            struct sigaction sa{};
            sigemptyset(&sa.sa_mask);
            sa.sa_handler = onFatal;
            sa.sa_flags = SA_RESETHAND | SA_NODEFER;
            sigaction(kFatal[i], &sa, &previousFatal[i]);
        } else {
            sigaction(kFatal[i], &previousFatal[i], nullptr);
        }
    }
    fatalInstalled = on;
}

}  // namespace host
