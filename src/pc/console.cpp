// The DOS text screen is the terminal: standard output, or standard error
// when standard output carries the serial line.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "pc/machine.h"

namespace pc {
namespace {
// Which stream carries the screen. The writers, the terminal test and the row count here consult
// it, so they agree after a switch.
bool toStderr = false;
}

void setConsoleToStderr(bool on) {
    // Text still buffered in the stream being left goes out first, so it can't appear after later
    // text on the new stream.
    if (on != toStderr) std::fflush(toStderr ? stderr : stdout);
    toStderr = on;
}

void consoleWrite(const char* text) {
    std::FILE* f = toStderr ? stderr : stdout;
    std::fputs(text, f);
    std::fflush(f);
}

void consolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[512];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy, and each way out must
    // end it.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n leaves out the closing NUL: 511 characters fit, 512 take the heap path.
    if (size_t(n) < sizeof small) {
        va_end(again);
        consoleWrite(small);
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    consoleWrite(big.c_str());
}

bool consoleIsTerminal() { return isatty(toStderr ? STDERR_FILENO : STDOUT_FILENO); }

bool consoleIsInteractive() { return isatty(STDOUT_FILENO) && isatty(STDIN_FILENO); }

int consoleRows() {
    struct winsize ws{};
    if (ioctl(toStderr ? STDERR_FILENO : STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0)
        return ws.ws_row;
    return 25;
}

}  // namespace pc
